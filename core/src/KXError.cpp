/*
 * Turns error objects into text. A KXErrorID that holds no error renders as SUCCESS; otherwise it
 * asks its error, and a KXError passes itself on to its message source, which builds the text.
 * KXWinLastError differs only in bringing a message-table source of its own, while KXErrorString
 * answers the text it holds.
 */
#include "KXError.h"

#include <cerrno>

#include "KXMessageSource.h"

constinit const KXFormatContext KXFormatContext::defaultContext;

KXString KXErrorID::AsString() const {
    if (error_.IsNull()) {
        return KXString(u"SUCCESS");
    }
    KXString text;
    error_->AsString(text, KXFormatContext());
    return text;
}

KXError::KXError(const KXSmartPtrToConst<KXMessageSource>& source, int32_t code, Severity severity)
    : KXCountedImpl(code, severity), source_(source) {}

KXError::KXError(const KXError& other) : KXCountedImpl(other), source_(other.source_) {}

KXError& KXError::operator=(const KXError& other) {
    if (this != &other) {
        KXErrorI::operator=(other);
        source_ = other.source_;
    }
    return *this;
}

KXError::~KXError() = default;

KXSmartPtr<KXObjectI> KXError::QueryInterface(int id) const {
    if (id == KXIUID::Error) {
        return KXSmartPtr<KXObjectI>(const_cast<KXError*>(this));
    }
    return KXErrorI::QueryInterface(id);
}

KXErrorID KXError::AsString(KXString& text, const KXFormatContext& context) const {
    // Without a source the caller's string is emptied, so that its old content cannot pass for a
    // message, and the call still answers success.
    if (source_.IsNull()) {
        text.Clear();
        return KXErrorID::Success;
    }
    // The source may be asked to render while the last other holder lets go of this error.
    const KXSmartPtrToConst<KXErrorI> self(this);
    return source_->AsString(text, self, context);
}

KXSmartPtrToConst<KXMessageSource> KXError::GetFormatter() const {
    return source_;
}

// errno is read before the other constructor allocates the source, because an allocation may
// change it.
KXWinLastError::KXWinLastError() : KXWinLastError(errno) {}

KXWinLastError::KXWinLastError(int32_t code) : KXError(new RCMessageTableSource(nullptr), code) {}

KXErrorID KXErrorString::AsString(KXString& text, const KXFormatContext&) const {
    text = text_;
    return KXErrorID::Success;
}
