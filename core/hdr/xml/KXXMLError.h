// An error of the XML tools: a core error with arguments that also carries the result code of the
// failing call, and renders itself as text or as an XML element.
//
//   KXSmartPtr<KXXMLError> error(new KXXMLError(1200, KXErrorI::Error));
//   error->SetResultCode(E_FAIL);
//   KXDOMElement element = error->AsElement(document);  // <error code="1200" severity="error">...</error>
#pragma once

#include <cstdint>

#include "KXDOM.h"
#include "KXError.h"
#include "KXMessageSource.h"

class KXXMLError : public KXErrorWithArgs {
public:
    // Without a message source; the result code is 0.
    KXXMLError(int32_t code, Severity severity);
    KXXMLError(const KXXMLError& other);
    KXXMLError& operator=(const KXXMLError& other);
    ~KXXMLError() override;

    int32_t GetResultCode() const noexcept { return resultCode_; }
    void SetResultCode(int32_t resultCode) noexcept { resultCode_ = resultCode; }
    void SetMessageSource(const KXSmartPtrToConst<KXMessageSource>& source) { SetFormatter(source); }

    // For a failed result code (negative), the system's text for it; else the message source's text.
    KXErrorID AsString(KXString& text, const KXFormatContext& context) const override;
    // A new element "error" of the document, with the attributes "code" and "severity" ("warning",
    // "error", "fatal") and the text in the default context.
    KXDOMElement AsElement(const KXDOMDocument& document) const;

private:
    int32_t resultCode_ = 0;
};
