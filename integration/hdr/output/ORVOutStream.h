// Output streams: all console and log output of the library, the adapters and the server. Text is
// written into a stream's buffer and, when the buffer is delivered, handed to every handler attached to
// the stream; the server attaches handlers that forward each text to its clients.
//
//   OutStream << u"Connected to " << name << std::endl;    // delivered at the line end
//   ORVStreamStatus(status);                               // to ErrStream, WrnStream or OutStream
//
// - A write to a stream that is paused or has no handler is dropped; it is not delivered later.
// - A write appends under the stream's lock and delivers when the buffer has reached the auto-flush
//   size (OutStream: 1,024 characters; ErrStream and WrnStream: 0, every write delivers). std::flush
//   and std::endl deliver; std::endl writes its line feed first.
// - Delivery: the buffered text in pieces of at most 4,096 characters, each piece to every handler
//   in address order, on the writing thread and under the lock; then the buffer is empty. Writes of
//   several threads never split one another's text.
// - A status written carries the technical flag (GetTechnicalFlag) while it is delivered when it
//   holds the marker 3121 (the makers' statuses do).
// - Attach and Detach take the lock: once Detach has returned, the handler is never called again.
//   Delivery runs on other threads, so a handler class attaches at the end of its constructor
//   (AttachToStream) and detaches at the start of its destructor (DetachFromStream): it is never
//   called while it is only partly built or already partly destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>

#include "KXConsoleInfo.h"
#include "KXStringStream.h"
#include "ORVLibExport.h"
#include "status/ORVStatus.h"

class ORV_LIB_API ORVOutStream {
public:
    class ORV_LIB_API Handler {
    public:
        explicit Handler(ORVOutStream& stream) noexcept : stream_(stream) {}
        Handler(const Handler&) = delete;
        Handler& operator=(const Handler&) = delete;
        // Detaches, when the derived class has not done so already.
        virtual ~Handler();

        // One piece of delivered text, zero-terminated.
        virtual void OnOutput(const char16_t* text) = 0;
        ORVOutStream& GetStream() const noexcept { return stream_; }

    protected:
        void AttachToStream();
        void DetachFromStream();

    private:
        ORVOutStream& stream_;
    };

    static constexpr uint32_t kDefaultAutoFlushSize = 1024;
    static constexpr uint32_t kPieceSize = 4096;

    explicit ORVOutStream(uint32_t autoFlushSize = kDefaultAutoFlushSize);
    ORVOutStream(const ORVOutStream&) = delete;
    ORVOutStream& operator=(const ORVOutStream&) = delete;
    // Drops the buffer; nothing is delivered.
    ~ORVOutStream();

    ORVOutStream& operator<<(const KXString& text);
    ORVOutStream& operator<<(const char16_t* text);
    ORVOutStream& operator<<(const wchar_t* text);
    ORVOutStream& operator<<(char16_t unit);
    ORVOutStream& operator<<(int32_t number);
    ORVOutStream& operator<<(int64_t number);
    ORVOutStream& operator<<(const ORVStatus& status);
    // std::flush and std::endl deliver; other manipulators change the buffer's format.
    ORVOutStream& operator<<(std::wostream& (*manipulator)(std::wostream&));
    void flush() { *this << static_cast<std::wostream& (*)(std::wostream&)>(std::flush); }

    void Attach(Handler* handler);
    void Detach(Handler* handler);
    void Pause() noexcept { outputMode_ = false; }
    void UnPause() noexcept { outputMode_ = true; }
    void SetOutputMode(bool on) noexcept { outputMode_ = on; }
    // Not paused and with a handler.
    bool IsOpen() const;

    // 0 sets the default, 1,024.
    void SetAutoFlushSize(uint32_t size) noexcept { autoFlushSize_ = size ? size : kDefaultAutoFlushSize; }
    uint32_t GetAutoFlushSize() const noexcept { return autoFlushSize_; }
    // Buffered characters.
    uint32_t size() const;
    std::recursive_mutex& GetCSection() noexcept { return lock_; }
    bool GetTechnicalFlag() const noexcept { return technical_; }
    void SetTechnicalFlag(bool technical) noexcept { technical_ = technical; }

private:
    // Appends under the lock when the stream is open, then delivers at the auto-flush size.
    template <class Write>
    void Append(bool technical, const Write& write);
    // Under the lock.
    void Deliver();

    std::atomic<uint32_t> autoFlushSize_;
    std::atomic<bool> outputMode_{true};
    bool technical_ = false;
    mutable std::recursive_mutex lock_;
    std::set<Handler*> handlers_;
    KXStringStream buffer_;
};

// The process's streams.
ORV_LIB_API extern ORVOutStream OutStream;
ORV_LIB_API extern ORVOutStream WrnStream;
ORV_LIB_API extern ORVOutStream ErrStream;

// The process's verbosity (0 quiet, 1, 2), set by the host from its run arguments.
ORV_LIB_API extern std::atomic<int32_t> ORVCurrentVerboseMode;

// To ErrStream when an error, WrnStream when a warning, else OutStream.
ORV_LIB_API void ORVStreamStatus(const ORVStatus& status);

// Forwards each delivered piece of a stream to its owner's OnStreamOutput (stream, text). Attached
// once made; flushes the stream, then detaches, when destroyed, so the owner still gets what the
// stream buffered.
template <class Owner>
class ORVOutStreamT : public ORVOutStream::Handler {
public:
    ORVOutStreamT(ORVOutStream& stream, Owner& owner) : Handler(stream), owner_(owner) { AttachToStream(); }
    ~ORVOutStreamT() override {
        GetStream().flush();
        DetachFromStream();
    }
    void OnOutput(const char16_t* text) override { owner_.OnStreamOutput(GetStream(), text); }

private:
    Owner& owner_;
};

// Copies a stream's text to a wide stream (the console writers, a file) and flushes it each time.
class ORV_LIB_API ORVOutStreamStd : public ORVOutStream::Handler {
public:
    ORVOutStreamStd(ORVOutStream& stream, std::wostream& target);
    // Delivers what the stream still buffers, then detaches.
    ~ORVOutStreamStd() override;
    void OnOutput(const char16_t* text) override;

private:
    std::wostream& target_;
};

// The process console: OutStream to standard output, WrnStream and ErrStream to standard error,
// through the core's console writers (a process without a console gets the core's console file).
class ORV_LIB_API ORVConsole {
public:
    explicit ORVConsole(bool open = false);
    ~ORVConsole();
    void Open();
    bool IsOpen() const noexcept { return open_; }

private:
    bool open_ = false;
    KXConsoleInfo console_;
    std::unique_ptr<ORVOutStreamStd> out_;
    std::unique_ptr<ORVOutStreamStd> warnings_;
    std::unique_ptr<ORVOutStreamStd> errors_;
};

// The three streams appended to a file as UTF-8, whatever the locale.
class ORV_LIB_API ORVConsoleToFile {
public:
    ORVConsoleToFile() = default;
    // Delivers what the streams still buffer into the file, then closes it.
    ~ORVConsoleToFile();
    // False, and closed, when the file cannot be opened for appending.
    bool Open(const KXString& fileName);
    void Close();
    bool IsOpen() const noexcept { return open_; }
    std::wostream* RealStream() noexcept { return file_.get(); }

private:
    bool open_ = false;
    std::unique_ptr<std::wostream> file_;
    std::unique_ptr<ORVOutStreamStd> out_;
    std::unique_ptr<ORVOutStreamStd> warnings_;
    std::unique_ptr<ORVOutStreamStd> errors_;
};

ORV_LIB_API extern ORVConsole StdConsole;
ORV_LIB_API extern ORVConsoleToFile StdConsoleToFile;
