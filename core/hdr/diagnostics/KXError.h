// Results of the core library's fallible operations: a KXErrorID is either success (no error object) or
// a counted error object with a code, a severity and a message source that renders its text on demand,
// in the language of the asker's KXFormatContext.
//
// Codes of KXWinLastError are the POSIX errno values of the failing call.
#pragma once

#include <cstdint>
#include <vector>

#include "KXObject.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "KXTimeZone.h"

class KXDateTime;
class KXDouble;
class KXErrorID;
class KXExecContext;
class KXMessageSource;

// The language ("enu", "fra" ...; empty for the source's own), date-time format ("" for the default)
// and time zone (UTC when none is given) that error texts are rendered in. Longer texts are cut to 3
// and 29 units.
class KXFormatContext {
public:
    constexpr KXFormatContext(const char16_t* language = u"", const char16_t* dateTimeFormat = u"",
                              const KXTimeZone* zone = nullptr) noexcept
        : language_(), dateTimeFormat_(), zone_(zone ? *zone : KXTimeZone()) {
        CopyCut(language_, language, 3);
        CopyCut(dateTimeFormat_, dateTimeFormat, 29);
    }

    const char16_t* GetLanguage() const noexcept { return language_; }
    const char16_t* GetDateTimeFormat() const noexcept { return dateTimeFormat_; }
    const KXTimeZone& GetTimeZone() const noexcept { return zone_; }

    static const KXFormatContext defaultContext;

private:
    static constexpr void CopyCut(char16_t* to, const char16_t* from, int n) noexcept {
        for (int i = 0; from && i < n && from[i]; ++i) {
            to[i] = from[i];
        }
    }

    char16_t language_[4];
    char16_t dateTimeFormat_[30];
    KXTimeZone zone_;
};

// What text rendering is given: a format context, and whatever a derived context adds.
class KXExecContext {
public:
    KXExecContext() noexcept : context_(&KXFormatContext::defaultContext) {}
    // The caller keeps the context alive as long as this one.
    KXExecContext(const KXFormatContext& context) noexcept : context_(&context) {}
    KXExecContext(const KXExecContext&) noexcept = default;
    KXExecContext& operator=(const KXExecContext&) noexcept = default;
    virtual ~KXExecContext() = default;

    virtual const void* GetExtraInfoP() const { return nullptr; }
    const KXFormatContext& GetFormatContext() const noexcept { return *context_; }
    const KXFormatContext* GetFormatContextP() const noexcept { return context_; }

private:
    const KXFormatContext* context_;
};

class KXErrorI : public KXObjectI {
public:
    enum Severity { Warning = 0, Error = 1, Fatal = 2 };
    // The type of one argument of an error; ParamNone also answers an index out of range.
    enum ErrorParamType {
        ParamNone = 0,
        ParamDouble = 1,
        ParamInt = 2,
        ParamLong = 3,
        ParamString = 4,
        ParamDateTime = 5,
        ParamKXDouble = 6,
    };

    int GetIUID() const override { return KXIUID::ErrorI; }
    // Writes the error's text in the context's language.
    virtual KXErrorID AsString(KXString& text, const KXFormatContext& context) const = 0;
    // The arguments that message sources insert into the text; none here.
    virtual uint32_t GetParameterCount() const { return 0; }
    virtual ErrorParamType GetParameterType(uint32_t) const { return ParamNone; }
    virtual const void* GetParameterValue(uint32_t) const { return nullptr; }
    virtual KXString GetParameterValueAsString(uint32_t, const KXExecContext&) const { return {}; }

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

protected:
    // For errors made before their source is known; set before the error is handed out.
    void SetFormatter(const KXSmartPtrToConst<KXMessageSource>& source);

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

// An error with typed arguments for the marks of its text. Arguments are added while the error is
// built, before it is handed out; the error owns copies of them.
class KXErrorWithArgs : public KXError {
public:
    KXErrorWithArgs(const KXSmartPtrToConst<KXMessageSource>& source, int32_t code,
                    Severity severity = Error);
    KXErrorWithArgs(const KXErrorWithArgs& other);
    KXErrorWithArgs& operator=(const KXErrorWithArgs& other);
    ~KXErrorWithArgs() override;

    int GetIUID() const override { return KXIUID::ErrorWithArgs; }
    KXSmartPtr<KXObjectI> QueryInterface(int id) const override;

    // Each returns the new argument's index. A long is kept whole (64 bits here); a KXDouble is
    // stored by the zeroing rule of its assignment.
    uint32_t AddParam(const double& value);
    uint32_t AddParam(const int& value);
    uint32_t AddParam(const long& value);
    uint32_t AddParam(const KXString& value);
    uint32_t AddParam(const KXDateTime& value);
    uint32_t AddParam(const KXDouble& value);

    // False for an index out of range or an argument of another type.
    bool GetParam(double& value, uint32_t index) const;
    bool GetParam(int& value, uint32_t index) const;
    bool GetParam(long& value, uint32_t index) const;
    bool GetParam(KXString& value, uint32_t index) const;
    bool GetParam(KXDateTime& value, uint32_t index) const;
    bool GetParam(KXDouble& value, uint32_t index) const;

    uint32_t GetParameterCount() const override { return static_cast<uint32_t>(params_.size()); }
    ErrorParamType GetParameterType(uint32_t index) const override;
    const void* GetParameterValue(uint32_t index) const override;
    // Numbers as "%f", "%d" and "%ld"; strings as they are; date-times in the context's format (else
    // the default one) in the local zone; empty out of range.
    KXString GetParameterValueAsString(uint32_t index, const KXExecContext& context) const override;

private:
    struct Param {
        ErrorParamType type;
        void* value;
    };
    // Takes over a value allocated for its type.
    uint32_t AddParam(ErrorParamType type, void* value);
    void ClearParams() noexcept;
    static void FreeValue(const Param& param) noexcept;
    void CopyParams(const std::vector<Param>& params);
    template <class T>
    bool Read(T& value, ErrorParamType type, uint32_t index) const;

    std::vector<Param> params_;
};

// An error that carries its own finished text; code -1.
class KXErrorString : public KXCountedImpl<KXErrorI> {
public:
    explicit KXErrorString(const KXString& text) : KXCountedImpl(-1), text_(text) {}

    KXSmartPtr<KXObjectI> QueryInterface(int id) const override { return KXObjectI::QueryInterface(id); }
    KXErrorID AsString(KXString& text, const KXFormatContext& context) const override;

protected:
    KXErrorString() noexcept : KXCountedImpl(0) {}

private:
    KXString text_;
};
