#include "UNTServerScriptCheck.h"

#include "UNTServerCall.h"
#include "UNTServerLib.h"
#include "UserPrompt.h"

namespace {

orvcom::Bstr ToBstr(const QString& text) {
    return orvcom::Bstr(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                            static_cast<size_t>(text.size())));
}

}  // namespace

bool ValidateScript(TServerManager* server, const QString& code, const QString& fileName, bool& scriptError) {
    const orvcom::ComPtr<IORVServerMain6> main = server ? server->GetServer() : orvcom::ComPtr<IORVServerMain6>();
    if (code.isEmpty() || !main) {
        scriptError = false;
        return true;
    }
    const orvcom::Bstr text = ToBstr(code);
    const orvcom::Bstr name = ToBstr(fileName);
    orvcom::Bstr error;
    HRESULT hr = S_OK;
    CallAwayFromWindow([&] {
        ClearServerErrorInfo();
        hr = main->ValidateScriptEx(text.Get(), name.Get(), error.Put());
        CheckServerResult(hr, main.Get(), IORVServerMain::iid);
    });
    scriptError = hr != S_OK;
    if (scriptError) {
        const std::u16string_view view = error.View();
        UserPrompt::error(QString(reinterpret_cast<const QChar*>(view.data()), static_cast<qsizetype>(view.size())),
                          QStringLiteral("Script Error"));
    }
    return !scriptError;
}
