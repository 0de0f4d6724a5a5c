/*
 * Adapts the server manager to the callbacks that the script editors and the import and export
 * dialog expect. The two factories at the end wrap AskServerToCheck and RunServerCommand in
 * lambdas, and in both an empty optional means success.
 */
#include "UNTServerScriptCheck.h"

#include "UNTLanguage.h"
#include "UNTServerCall.h"
#include "UNTServerLib.h"

namespace {

// String resources.
constexpr int32_t kNoServer = 2183;

}  // namespace

std::optional<QString> AskServerToCheck(TServerManager* server, const QString& code, const QString& fileName) {
    const orvcom::ComPtr<IORVServerMain6> main = server ? server->GetServer() : orvcom::ComPtr<IORVServerMain6>();
    if (code.isEmpty() || !main) {
        return std::nullopt;
    }
    const orvcom::Bstr text = ServerText(code);
    const orvcom::Bstr name = ServerText(fileName);
    orvcom::Bstr error;
    // Kept outside the lambda because CheckServerResult lets some codes other than S_OK through,
    // such as S_FALSE without error information. Such a code means the script was rejected, and
    // the reason is in error.
    HRESULT hr = S_OK;
    CallAwayFromWindow([&] {
        ClearServerErrorInfo();
        hr = main->ValidateScriptEx(text.Get(), name.Get(), error.Put());
        CheckServerResult(hr, main.Get(), IORVServerMain::iid);
    });
    if (hr == S_OK) {
        return std::nullopt;
    }
    return FromServerText(error.View());
}

std::optional<QString> RunServerCommand(TServerManager* server, const QString& command) {
    const orvcom::ComPtr<IORVServerMain6> main = server ? server->GetServer() : orvcom::ComPtr<IORVServerMain6>();
    if (!main) {
        return GetLanguageString(kNoServer);
    }
    const orvcom::Bstr line = ServerText(command);
    try {
        CallAwayFromWindow([&] {
            ClearServerErrorInfo();
            CheckServerResult(main->Execute(line.Get()), main.Get(), IORVServerMain::iid);
        });
    } catch (const EORVOLEException& e) {
        return e.Message();
    }
    return std::nullopt;
}

TServerScriptCheck ServerScriptCheck(QWidget* owner, TServerManager* server) {
    // The check passes the name first, AskServerToCheck takes the code first. Both are QStrings,
    // so the compiler would not notice a swap.
    return TServerScriptCheck(owner, [server](const QString& name, const QString& text) {
        return AskServerToCheck(server, text, name);
    });
}

TImportExportFRM::Runner ServerCommandRunner(TServerManager* server) {
    // Only the pointer is captured; the server is fetched anew at each run.
    return [server](const QString& command) { return RunServerCommand(server, command); };
}
