/*
 * Turns result codes and the thread's error information into exceptions and texts. The order of
 * calls matters: ClearServerErrorInfo, then the server call, then CheckServerResult or
 * TakeErrorDescription, all on one thread. Either reader takes the error information off the
 * thread, so a second one finds nothing.
 */
#include "UNTServerResult.h"

#include "ComObject.h"
#include "OleAuto.h"
#include "UNTLanguage.h"
#include "UNTManagerLog.h"

namespace {

// String resources.
constexpr int32_t kMessageTooLong = 2124;
constexpr int32_t kUnknownError = 2125;
constexpr int32_t kServerAborted = 2187;

}  // namespace

EServerAbortException::EServerAbortException()
    : std::runtime_error(GetLanguageString(kServerAborted).toStdString()), message_(GetLanguageString(kServerAborted)) {}

bool IsServerAbort(HRESULT result) { return result == kRpcCallFailed || result == RPC_E_DISCONNECTED; }

void ClearServerErrorInfo() { SetErrorInfo(0, nullptr); }

QString TakeErrorDescription() {
    orvcom::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) {
        return QString();
    }
    orvcom::Bstr description;
    if (FAILED(info->GetDescription(description.Put()))) {
        return QString();
    }
    return FromServerText(description.View());
}

QString HResultText(HRESULT result) {
    // The cast lets %08X print the bit pattern of a negative code: -2147024809 becomes 0x80070057.
    return QString::asprintf("0x%08X", static_cast<uint32_t>(result));
}

orvcom::Bstr ServerText(const QString& text) {
    return orvcom::Bstr(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                            static_cast<size_t>(text.size())));
}

QString FromServerText(std::u16string_view text) {
    // The QString copies the units, so the string behind the view may be freed afterwards.
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

void CheckServerResult(HRESULT result, IUnknown* server, REFIID iid) {
    if (result == S_OK) {
        return;
    }
    if (IsServerAbort(result)) {
        throw EServerAbortException();
    }
    // Read before asking the object anything more, which is a call of its own.
    orvcom::ComPtr<IErrorInfo> info;
    const bool hasInfo = GetErrorInfo(0, info.Put()) == S_OK && info;
    orvcom::ComPtr<ISupportErrorInfo> support;
    if (server == nullptr || FAILED(server->QueryInterface(IID_ISupportErrorInfo, support.PutVoid())) || !support ||
        support->InterfaceSupportsErrorInfo(iid) != S_OK) {
        return;
    }
    // S_FALSE without error information passes here, while E_FAIL without it goes on and is thrown
    // with string 2125.
    if (!hasInfo && SUCCEEDED(result)) {
        return;
    }
    // This text also stands when there is error information but its description cannot be read.
    QString text = GetLanguageString(kUnknownError);
    if (hasInfo) {
        orvcom::Bstr description;
        if (SUCCEEDED(info->GetDescription(description.Put()))) {
            text = FromServerText(description.View());
        }
    }
    // 2048 units are still shown whole; from 2049 on the text goes to the log.
    if (text.size() > kMaxShownServerError) {
        WriteManagerLog(text);
        text = GetLanguageString(kMessageTooLong) + QStringLiteral(" ORVMANAGER.LOG");
    }
    throw EORVOLEException(text);
}
