// Writers that stand beside the log channels: a thread-safe log file whose entries are dated lines,
// a stream that writes to a file and the console at once, and the system's event log.
//
// A log file is UTF-16 little-endian text without a byte-order mark, appended to. An entry written by
// Log is one line: "YYYYMMDD hhmmss> " in local time, the message with each newline inside it
// written as "~", then CR LF.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>

#include "KXFile.h"
#include "KXFileStream.h"
#include "KXFormatArg.h"
#include "KXLock.h"
#include "KXRefCount.h"
#include "KXString.h"
#include "WinEventLog.h"

class KXLogFileI : public KXRefCountI {
public:
    virtual void Close() = 0;
    virtual void Flush() = 0;
    virtual bool GetAutoFlush() const = 0;
    virtual void SetAutoFlush(bool autoFlush) = 0;
    // Writes the date-time prefix of an entry.
    virtual void PutDateTime() = 0;
    // Writes the text: a newline inside it as "~", a final one as CR LF.
    virtual void PutString(const char16_t* text) = 0;
    // One entry: the formatted message (KXString::Format rules) with a line end unless the format is
    // empty or ends with one.
    virtual void LogArgList(const char16_t* format, KXFormatArgs arguments) = 0;

    template <class... Args>
    requires(std::constructible_from<KXFormatArg, const Args&>&&...) void Log(const char16_t* format,
                                                                              const Args&... args) {
        if constexpr (sizeof...(Args) == 0) {
            LogArgList(format, KXFormatArgs());
        } else {
            const KXFormatArg list[] = {KXFormatArg(args)...};
            LogArgList(format, KXFormatArgs(list));
        }
    }
};

class KXLogFile : public KXCountedImpl<KXLogFileI> {
public:
    // A message longer than this is cut.
    static constexpr uint32_t kMaxMessage = 16367;

    KXLogFile() = default;
    ~KXLogFile() override;
    KXLogFile(const KXLogFile&) = delete;
    KXLogFile& operator=(const KXLogFile&) = delete;

    uint32_t NbRef() const noexcept { return CurrentCount(); }

    // Opens the file for writing while others may read it, creating it when missing, at its end.
    virtual bool Open(const char16_t* fileName);
    virtual bool IsOpen() const { return file_.IsOpen(); }

    void Close() override;
    // The file's data to the disk.
    void Flush() override;
    // Off at first.
    bool GetAutoFlush() const override;
    void SetAutoFlush(bool autoFlush) override;
    void PutDateTime() override;
    void PutString(const char16_t* text) override;
    void LogArgList(const char16_t* format, KXFormatArgs arguments) override;

private:
    void WriteUnits(const char16_t* units, size_t n);

    bool autoFlush_ = false;
    mutable KXCriticalSection lock_;
    KXFile file_;
};

class KXDualLogStream;

// Hands every character to its stream, which writes it to both places.
class KXDualLogStreamBuf : public std::wstreambuf {
public:
    void SetOwner(KXDualLogStream* owner) noexcept { owner_ = owner; }

protected:
    int_type overflow(int_type c) override;
    int_type underflow() override { return traits_type::eof(); }
    int sync() override;

private:
    KXDualLogStream* owner_ = nullptr;
};

// A wide stream that copies what is written to it into a file (in the character set of the C
// library's locale, LF written as CR LF) and onto the process console. No lock: one writer at a time.
class KXDualLogStream : public std::wostream {
public:
    // The console alone.
    KXDualLogStream();
    // The file is created anew; when it does not open, the console alone and IsGood false.
    explicit KXDualLogStream(const KXString& fileName);
    ~KXDualLogStream() override;
    KXDualLogStream(const KXDualLogStream&) = delete;
    KXDualLogStream& operator=(const KXDualLogStream&) = delete;

    virtual bool IsGood() const { return good_; }

protected:
    friend class KXDualLogStreamBuf;
    virtual void OnChar(wchar_t c);
    // At each flush: flushes the file and the console.
    virtual void OnEOL();

private:
    std::unique_ptr<KXDualLogStreamBuf> buffer_;
    std::unique_ptr<KXOFileStream> file_;
    bool good_ = true;
};

// Information entries in the system log under a source name.
class KXEventLog {
public:
    explicit KXEventLog(const char16_t* sourceName);
    ~KXEventLog();
    KXEventLog(const KXEventLog&) = delete;
    KXEventLog& operator=(const KXEventLog&) = delete;

    // The formatted message (at most 2047 units), with the raw data when given; 0 when the source
    // could not be registered.
    int Report(uint32_t dataSize, const void* rawData, const char16_t* format, KXFormatArgs arguments);
    template <class... Args>
    requires(std::constructible_from<KXFormatArg, const Args&>&&...) int Report(const char16_t* format,
                                                                                const Args&... args) {
        if constexpr (sizeof...(Args) == 0) {
            return Report(0, nullptr, format, KXFormatArgs());
        } else {
            const KXFormatArg list[] = {KXFormatArg(args)...};
            return Report(0, nullptr, format, KXFormatArgs(list));
        }
    }

private:
    orvwin::HANDLE_EVENTSOURCE source_;
};
