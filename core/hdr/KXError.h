// Results of the core library's fallible operations: a KXErrorID is either success (no error object) or
// a counted error object with a code, a severity and a message source that renders its text on demand,
// in the language of the asker's KXFormatContext.
//
// Codes of KXWinLastError are the POSIX errno values of the failing call.
#pragma once

#include <cstdint>

#include "KXObject.h"
#include "KXSmartPtr.h"
#include "KXString.h"

class KXErrorID;
class KXMessageSource;

// The language ("enu", "fra" ...; empty for the source's own) and date-time format ("" for the default)
// that error texts are rendered in. Longer texts are cut to 3 and 29 units.
class KXFormatContext {
public:
    constexpr KXFormatContext(const char16_t* language = u"", const char16_t* dateTimeFormat = u"") noexcept
        : language_(), dateTimeFormat_() {
        CopyCut(language_, language, 3);
        CopyCut(dateTimeFormat_, dateTimeFormat, 29);
    }

    const char16_t* GetLanguage() const noexcept { return language_; }
    const char16_t* GetDateTimeFormat() const noexcept { return dateTimeFormat_; }

    static const KXFormatContext defaultContext;

private:
    static constexpr void CopyCut(char16_t* to, const char16_t* from, int n) noexcept {
        for (int i = 0; from && i < n && from[i]; ++i) {
            to[i] = from[i];
        }
    }

    char16_t language_[4];
    char16_t dateTimeFormat_[30];
};

class KXErrorI : public KXObjectI {
public:
    enum Severity { Warning = 0, Error = 1, Fatal = 2 };

    int GetIUID() const override { return KXIUID::ErrorI; }
    // Writes the error's text in the context's language.
    virtual KXErrorID AsString(KXString& text, const KXFormatContext& context) const = 0;

    int32_t GetCode() const noexcept { return code_; }
    Severity GetSeverity() const noexcept { return severity_; }

protected:
    explicit KXErrorI(int32_t code = 0, Severity severity = Error) noexcept
        : code_(code), severity_(severity) {}
    KXErrorI(const KXErrorI&) = default;
    KXErrorI& operator=(const KXErrorI&) = default;

private:
    int32_t code_;
    Severity severity_;
};

// Success, or a held error. An error whose code is 0 counts as success.
class KXErrorID {
public:
    enum DefaultConstant { Success = 0 };

    KXErrorID(KXSmartPtrToConst<KXErrorI> error = {}) noexcept : error_(std::move(error)) {}
    KXErrorID(DefaultConstant) noexcept {}
    KXErrorID& operator=(DefaultConstant) noexcept {
        error_.Clear();
        return *this;
    }

    const KXSmartPtrToConst<KXErrorI>& operator->() const noexcept { return error_; }
    operator int() const noexcept { return error_.IsNull() ? 0 : error_->GetCode(); }
    bool IsSuccess() const noexcept { return int(*this) == 0; }
    bool Good() const noexcept { return IsSuccess(); }
    bool Bad() const noexcept { return !IsSuccess(); }
    // "SUCCESS", or the error's text in the default context.
    KXString AsString() const;

private:
    KXSmartPtrToConst<KXErrorI> error_;
};

// An error rendered by a message source.
class KXError : public KXCountedImpl<KXErrorI> {
public:
    KXError(const KXSmartPtrToConst<KXMessageSource>& source, int32_t code, Severity severity = Error);
    KXError(const KXError& other);
    KXError& operator=(const KXError& other);
    ~KXError() override;

    uint32_t NbRef() const noexcept { return CurrentCount(); }
    KXSmartPtr<KXObjectI> QueryInterface(int id) const override;
    KXErrorID AsString(KXString& text, const KXFormatContext& context) const override;
    KXSmartPtrToConst<KXMessageSource> GetFormatter() const;

private:
    KXSmartPtrToConst<KXMessageSource> source_;
};

// The error of the last failing system call of this thread (errno), with the system's text for it.
class KXWinLastError : public KXError {
public:
    KXWinLastError();
    // For a code already saved.
    explicit KXWinLastError(int32_t code);
};

// An error that carries its own finished text; code -1.
class KXErrorString : public KXCountedImpl<KXErrorI> {
public:
    explicit KXErrorString(const KXString& text) : KXCountedImpl(-1), text_(text) {}

    KXSmartPtr<KXObjectI> QueryInterface(int id) const override { return KXObjectI::QueryInterface(id); }
    KXErrorID AsString(KXString& text, const KXFormatContext& context) const override;

private:
    KXString text_;
};
