// ORVStatus: the result of every operation of the integration library, its adapters and the server.
//
//   ORVStatus status = connection.Open(...);
//   if (status.IsError()) { OutStream << status; return status; }
//   status.Add(ORVErrorAt(__FILE__, __LINE__, 3030, name));   // collects; the worst member dominates
//
// - A handle over a shared, counted record. The empty handle is plain success: returning OK, copying
//   and testing it allocate nothing, and ORVStatus(ORV::OK, 0) is the empty handle too.
// - Four kinds of record: a plain one (severity and number), an error (plus file, line, text), a list
//   of members with one dominant member (the first of the highest severity), and a context (named
//   ORVData values over an inner status). Queries of a list answer its dominant member's values.
// - Copies share the record. Add, Delete, SetContext and DelContext on a handle whose record already is
//   a list or a context change that record in place, so every copy sees the change; only replacing
//   the record (the first Add or SetContext, Clear, assignment) stays private to the handle. Records
//   carry no lock: a shared record must not be changed while another thread uses it.
// - Add flattens: a list added to a list gives its members; an empty status changes nothing.
// - Get on a list with an index outside it (-1 is the last) throws an ORVStatus numbered -1,
//   "ORVStatus out of bound (<index>/<count>d)"; on anything else Get returns the status itself.
// - Text form (operator<<): "<label>[ (<number>)][: <text>]\n" with the labels "OK", "Warning",
//   "Error", "Fatal Error"; the number is left out for OK 0 and for errors numbered -1. A list writes
//   each member followed by "\n". The technical marker 3121 writes nothing. In development mode
//   (KXDEVENV) "\nSource: <file>(<line>)" precedes a member's line feed. A record with its own context
//   adds "Context:\n" and one "\t<name> = <value>\n" per entry, in code-unit order of the names.
// - Makers with a number take the text from the library's catalogue, with the arguments filled in
//   by KXString::Format (typed: a text that does not fit its arguments gives wrong text, never a read
//   past them). Texts are cut at 4,095 characters. Most makers return a list of two: the status, then
//   the OK marker numbered 3121, which marks the error as technical for output streams.
#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <map>

#include "KXFormatArg.h"
#include "KXRefCount.h"
#include "KXString.h"
#include "ORVLibExport.h"
#include "data/ORVData.h"

class KXException;

namespace ORV {
enum StatusType : int8_t { OK = 0, Warning = 1, Error = 2, Fatal = 3 };
}  // namespace ORV

// Numbers the library's own code tests.
namespace ORVStatusNumber {
inline constexpr int32_t ObjectFailed = 3049;
inline constexpr int32_t StopTransfer = 3050;
inline constexpr int32_t EndOfIteration = 3051;
inline constexpr int32_t HookHandled = 3088;
inline constexpr int32_t Win32Error = 3091;
inline constexpr int32_t DropObject = 3106;
// The OK member that the makers append: the error is technical.
inline constexpr int32_t TechnicalMarker = 3121;
// Free text without a catalogue number.
inline constexpr int32_t FreeText = -1;
}  // namespace ORVStatusNumber

class ORV_LIB_API ORVStatus {
public:
    // Context entries, in code-unit order of their names.
    using ContextMap = std::map<KXString, ORVData>;
    // The context of every status without one.
    static const ContextMap gEmptyContext;

    // The counted record behind a handle. The library's four kinds derive from it; the defaults are
    // those of a record without text, context or members.
    class ORV_LIB_API Internal {
    public:
        Internal() = default;
        Internal(const Internal&) = delete;
        Internal& operator=(const Internal&) = delete;
        virtual ~Internal();

        void AddRef() const noexcept { ++count_; }
        void Release() const noexcept {
            if (--count_ == 0) {
                delete this;
            }
        }
        uint32_t NbRef() const noexcept { return count_; }

        virtual int32_t vGetVal() const = 0;
        virtual ORV::StatusType vGetSeverity() const = 0;
        virtual KXString vGetSource() const;
        virtual KXString vGetFile() const;
        virtual uint32_t vGetLine() const;
        virtual KXString vGetMsg() const;
        virtual bool vHasContext(bool own) const;
        virtual bool vDelContext(const KXString& name);
        virtual const ContextMap& vGetContext() const;
        virtual ORVData vGetContext(const KXString& name) const;
        virtual bool vSetContext(const KXString& name, const ORVData& value);
        virtual bool vIsContainer(bool strict) const;
        virtual uint32_t vGetNbStatus() const;
        virtual ORVStatus vGet(int32_t index) const;
        virtual void vAdd(const ORVStatus& other);
        virtual void vDelete(int32_t index);

    private:
        KXSafeCounter count_;
    };

    ORVStatus() noexcept = default;
    // Severity and number 0 give the empty handle.
    ORVStatus(ORV::StatusType severity, int32_t number);
    explicit ORVStatus(Internal* record) noexcept;
    // Inline: returning and dropping success must cost no call.
    ORVStatus(const ORVStatus& other) noexcept
        : record_(other.record_), hasWarningMessages_(other.hasWarningMessages_) {
        if (record_) {
            record_->AddRef();
        }
    }
    ORVStatus(ORVStatus&& other) noexcept : record_(other.record_), hasWarningMessages_(other.hasWarningMessages_) {
        other.record_ = nullptr;
    }
    ORVStatus& operator=(const ORVStatus& other) noexcept;
    ORVStatus& operator=(ORVStatus&& other) noexcept;
    ~ORVStatus() {
        if (record_) {
            record_->Release();
        }
    }

    void Clear() noexcept;

    // A flag for callers; the library never reads it. Add takes the added status's flag.
    void SetHasWarningMessages(bool value) noexcept { hasWarningMessages_ = value; }
    bool HasWarningMessages() const noexcept { return hasWarningMessages_; }

    // The empty handle answers severity 0, number 0, empty texts and line 0.
    ORV::StatusType GetSeverity() const { return record_ ? record_->vGetSeverity() : ORV::OK; }
    int32_t GetVal() const;
    KXString GetSource() const;
    KXString GetFile() const;
    uint32_t GetLine() const;
    KXString GetMsg() const;

    bool IsOk() const { return GetSeverity() == ORV::OK; }
    bool IsWarning() const { return GetSeverity() == ORV::Warning; }
    bool IsError() const { return GetSeverity() >= ORV::Error; }
    bool IsFatal() const { return GetSeverity() == ORV::Fatal; }
    // OK, number 0, no reachable context and no text. Inline for the empty handle, as Add asks it of
    // every status added.
    bool IsEmpty() const { return !record_ || RecordIsEmpty(); }

    // strict: the record is a list; otherwise also a context over a list.
    bool IsContainer(bool strict = false) const;
    // A container's member count; else 1 for a record, 0 for the empty handle.
    uint32_t GetNbStatus() const;
    // A container's member (-1 the last); throws out of range. Anything else answers itself.
    ORVStatus Get(int32_t index) const;
    // Whether a member (or the status itself) has the number; false for the empty handle, answered
    // inline: a transfer asks many times per object, mostly of empty statuses.
    bool Is(int32_t number) const { return record_ && RecordIs(number); }

    // own false: a context is reachable (a list's through its dominant member); own true: the record
    // itself is a context.
    bool HasContext(bool own = false) const;
    const ContextMap& GetContext() const;
    // Undefined when there is no such entry.
    ORVData GetContext(const KXString& name) const;
    // Always true. A name already present keeps its value. A list sets it on its dominant member.
    bool SetContext(const KXString& name, const ORVData& value);
    // Whether an entry was removed.
    bool DelContext(const KXString& name);

    void Add(const ORVStatus& other) {
        if (!other.IsEmpty()) {
            AddRecord(other);
        }
    }
    // A container loses the member (-1 the last; out of range removes nothing) and becomes empty with
    // its last member; anything else becomes empty.
    void Delete(int32_t index);
    // Removes, last to first, every member whose number is that of a member of `set`; the count.
    uint32_t Delete(const ORVStatus& set);
    // Removes every member with the number; the count. Inline for the empty handle, as the transfer
    // asks it of every object's statuses.
    uint32_t DeleteNumber(int32_t number) { return record_ ? DeleteRecordNumber(number) : 0; }

    // Throws a copy unless OK.
    void Throw() const;

    // The text form on standard error, in pieces of at most 512 characters.
    void Dump() const;

    Internal* GetInternal() const noexcept { return record_; }

private:
    bool RecordIs(int32_t number) const;
    bool RecordIsEmpty() const;
    void AddRecord(const ORVStatus& other);
    uint32_t DeleteRecordNumber(int32_t number);

    Internal* record_ = nullptr;
    bool hasWarningMessages_ = false;
};

ORV_LIB_API std::wostream& operator<<(std::wostream& stream, const ORVStatus& status);
// The text form as a string.
ORV_LIB_API KXString ORVStatusText(const ORVStatus& status);

// Removes the hook protocol's members (3049, 3050, 3088, 3106, 3111) in place; returns what remains.
ORV_LIB_API ORVStatus RemoveUnwantedStatus(ORVStatus& status);

// ---- Makers ------------------------------------------------------------------------------------
// `file` is the raising source file (UTF-8, usually __FILE__), `line` its line.

// The text as it stands.
ORV_LIB_API ORVStatus ORVErrorCondition(ORV::StatusType severity, int32_t number, const char* file,
                                        uint32_t line, const KXString& text);
// With the marker only when `technical`.
ORV_LIB_API ORVStatus ORVErrorConditionFuncTech(bool technical, ORV::StatusType severity, int32_t number,
                                                const char* file, uint32_t line, const KXString& text);
// The format filled in when it holds a "%".
ORV_LIB_API ORVStatus ORVErrorConditionFormat(ORV::StatusType severity, int32_t number, const char* file,
                                              uint32_t line, const char16_t* format, KXFormatArgs args);
// A catalogue text with the arguments filled in.
ORV_LIB_API ORVStatus ORVCatalogueStatus(ORV::StatusType severity, int32_t number, const char* file,
                                         uint32_t line, KXFormatArgs args);
// The "Stack" entry of the calling thread's stack, one frame per line.
ORV_LIB_API ORVStatus ORVAddStack(ORVStatus status);
// The calling thread's errno: OK when 0, else Fatal 3091 with "Error" (ORVFormatErrorCode) and
// "Message" (ORVWin32ErrorText).
ORV_LIB_API ORVStatus ORVGetLastError(const char* file, uint32_t line);
// Fatal 3091 for a core-library exception, with "Detail" (its message) and "Stack" (its stack).
ORV_LIB_API ORVStatus ORVCoreExceptionStatus(const char* file, uint32_t line, const KXException& exception);

namespace ORVStatusDetail {
// Calls `call` with the typed list of the arguments, which lives for the call.
template <class Call, class... Args>
ORVStatus WithArgs(const Call& call, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return call(KXFormatArgs());
    } else {
        const KXFormatArg list[] = {KXFormatArg(args)...};
        return call(KXFormatArgs(list));
    }
}
template <class... Args>
ORVStatus Catalogue(ORV::StatusType severity, int32_t number, const char* file, uint32_t line,
                    const Args&... args) {
    return WithArgs(
        [&](KXFormatArgs list) { return ORVCatalogueStatus(severity, number, file, line, list); }, args...);
}
template <class... Args>
ORVStatus Format(ORV::StatusType severity, int32_t number, const char* file, uint32_t line,
                 const char16_t* format, const Args&... args) {
    return WithArgs(
        [&](KXFormatArgs list) { return ORVErrorConditionFormat(severity, number, file, line, format, list); },
        args...);
}
}  // namespace ORVStatusDetail

template <class... Args>
ORVStatus ORVErrorCondition(ORV::StatusType severity, int32_t number, const char* file, uint32_t line,
                            const char16_t* format, const Args&... args) {
    return ORVStatusDetail::Format(severity, number, file, line, format, args...);
}
template <class... Args>
ORVStatus ORVErrorFromMessage(int32_t number, const Args&... args) {
    return ORVStatusDetail::Catalogue(ORV::Error, number, nullptr, 0, args...);
}
template <class... Args>
ORVStatus ORVErrorAt(const char* file, uint32_t line, int32_t number, const Args&... args) {
    return ORVStatusDetail::Catalogue(ORV::Error, number, file, line, args...);
}
template <class... Args>
ORVStatus ORVFatalAt(const char* file, uint32_t line, int32_t number, const Args&... args) {
    return ORVStatusDetail::Catalogue(ORV::Fatal, number, file, line, args...);
}
template <class... Args>
ORVStatus ORVFatalFromMessage(int32_t number, const Args&... args) {
    return ORVStatusDetail::Catalogue(ORV::Fatal, number, nullptr, 0, args...);
}
template <class... Args>
ORVStatus ORVWarningFromMessage(int32_t number, const Args&... args) {
    return ORVStatusDetail::Catalogue(ORV::Warning, number, nullptr, 0, args...);
}
template <class... Args>
ORVStatus ORVWarningAt(const char* file, uint32_t line, int32_t number, const Args&... args) {
    return ORVStatusDetail::Catalogue(ORV::Warning, number, file, line, args...);
}
template <class... Args>
ORVStatus ORVErrorWithStack(int32_t number, const Args&... args) {
    return ORVAddStack(ORVStatusDetail::Catalogue(ORV::Error, number, nullptr, 0, args...));
}
// Error -1 with the formatted text.
template <class... Args>
ORVStatus ORVErrorText(const char* file, uint32_t line, const char16_t* format, const Args&... args) {
    return ORVStatusDetail::Format(ORV::Error, ORVStatusNumber::FreeText, file, line, format, args...);
}
template <class... Args>
ORVStatus ORVWarningText(const char* file, uint32_t line, int32_t number, const char16_t* format,
                         const Args&... args) {
    return ORVStatusDetail::Format(ORV::Warning, number, file, line, format, args...);
}
