/*
 * Supplies the copying and the two renderings of an XML error, as plain text and as an "error"
 * element. The element takes its content from the text form, so both carry the same message.
 */
#include "KXXMLError.h"

#include "ComError.h"

KXXMLError::KXXMLError(int32_t code, Severity severity) : KXErrorWithArgs(nullptr, code, severity) {}

KXXMLError::KXXMLError(const KXXMLError& other) : KXErrorWithArgs(other), resultCode_(other.resultCode_) {}

KXXMLError& KXXMLError::operator=(const KXXMLError& other) {
    KXErrorWithArgs::operator=(other);
    resultCode_ = other.resultCode_;
    return *this;
}

KXXMLError::~KXXMLError() = default;

KXErrorID KXXMLError::AsString(KXString& text, const KXFormatContext& context) const {
    // A negative code is read as an HRESULT, whose message is cut to 1024 UTF-16 units; zero and
    // positive codes use the base class's text.
    if (resultCode_ < 0) {
        constexpr size_t kMaxUnits = 1024;
        const std::u16string message = orvcom::ComError(resultCode_).ErrorMessage();
        text.Assign(message.c_str(), static_cast<uint32_t>(std::min(message.size(), kMaxUnits)));
        return KXErrorID::Success;
    }
    return KXErrorWithArgs::AsString(text, context);
}

KXDOMElement KXXMLError::AsElement(const KXDOMDocument& document) const {
    static constexpr const char16_t* kSeverities[] = {u"warning", u"error", u"fatal"};
    KXDOMElement element = document.CreateElement(u"error");
    element.SetAttribute(u"code", static_cast<int32_t>(GetCode()));
    const int severity = GetSeverity();
    // A severity outside 0 to 2 gives an empty attribute instead of reading past the table.
    element.SetAttribute(u"severity", severity >= 0 && severity <= 2 ? kSeverities[severity] : u"");
    KXString text;
    AsString(text, KXFormatContext(u"", u"", nullptr));
    element.SetText(text);
    return element;
}
