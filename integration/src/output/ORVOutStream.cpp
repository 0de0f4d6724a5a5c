/*
 * Buffers wide text and hands it to attached handlers, which write to a console or to a UTF-8
 * file. An insertion runs under the stream's lock and is dropped while output is off or no handler
 * is attached. Deliver runs when the buffer reaches the auto-flush size, or on flush and endl.
 * Three global streams carry ordinary, warning and error text, and ORVConsole and ORVConsoleToFile
 * attach one handler to each of them.
 */
#include "output/ORVOutStream.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "KXLockedCOUT.h"

// ---- Streams -------------------------------------------------------------------------------------

ORVOutStream::Handler::~Handler() {
    // Does no harm after a derived destructor has already detached, since erasing an absent
    // handler changes nothing.
    DetachFromStream();
}

void ORVOutStream::Handler::AttachToStream() {
    stream_.Attach(this);
}

void ORVOutStream::Handler::DetachFromStream() {
    stream_.Detach(this);
}

ORVOutStream::ORVOutStream(uint32_t autoFlushSize) : autoFlushSize_(autoFlushSize) {}

ORVOutStream::~ORVOutStream() = default;

void ORVOutStream::Attach(Handler* handler) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    handlers_.insert(handler);
}

void ORVOutStream::Detach(Handler* handler) {
    // The mutex is recursive because Deliver calls handlers while holding it, and a handler may
    // come back here from the same thread.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    handlers_.erase(handler);
}

bool ORVOutStream::IsOpen() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return outputMode_ && !handlers_.empty();
}

uint32_t ORVOutStream::size() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return buffer_.GetStr().Length();
}

template <class Write>
void ORVOutStream::Append(bool technical, const Write& write) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!outputMode_ || handlers_.empty()) {
        return;
    }
    // Holds for this insertion and a delivery it triggers, then returns to false.
    technical_ = technical;
    write(buffer_);
    // An auto-flush size of 0 is met by any length, so WrnStream and ErrStream deliver at each
    // insertion.
    if (buffer_.GetStr().Length() >= autoFlushSize_) {
        Deliver();
    }
    technical_ = false;
}

ORVOutStream& ORVOutStream::operator<<(const KXString& text) {
    Append(false, [&](std::wostream& buffer) { buffer << text; });
    return *this;
}

ORVOutStream& ORVOutStream::operator<<(const char16_t* text) {
    Append(false, [&](std::wostream& buffer) { buffer << (text ? text : u""); });
    return *this;
}

ORVOutStream& ORVOutStream::operator<<(const wchar_t* text) {
    // Inserting a null pointer into a standard stream is undefined, so it is replaced first.
    Append(false, [&](std::wostream& buffer) { buffer << (text ? text : L""); });
    return *this;
}

ORVOutStream& ORVOutStream::operator<<(char16_t unit) {
    Append(false, [&](std::wostream& buffer) { buffer << unit; });
    return *this;
}

ORVOutStream& ORVOutStream::operator<<(int32_t number) {
    Append(false, [&](std::wostream& buffer) { buffer << number; });
    return *this;
}

ORVOutStream& ORVOutStream::operator<<(int64_t number) {
    Append(false, [&](std::wostream& buffer) { buffer << number; });
    return *this;
}

ORVOutStream& ORVOutStream::operator<<(const ORVStatus& status) {
    Append(status.Is(ORVStatusNumber::TechnicalMarker), [&](std::wostream& buffer) { buffer << status; });
    return *this;
}

ORVOutStream& ORVOutStream::operator<<(std::wostream& (*manipulator)(std::wostream&)) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!outputMode_ || handlers_.empty()) {
        return *this;
    }
    // Runs on the buffer before the delivery, so the newline of endl goes out with the text it
    // ends.
    manipulator(buffer_);
    using Manipulator = std::wostream& (*)(std::wostream&);
    if (manipulator == static_cast<Manipulator>(std::flush) || manipulator == static_cast<Manipulator>(std::endl)) {
        Deliver();
    }
    return *this;
}

void ORVOutStream::Deliver() {
    // Copied and cleared before the handlers run, so text that a handler writes to this stream
    // starts a new buffer and nothing is sent twice.
    const KXString text = buffer_.GetStr();
    buffer_.Reset();
    // A handler may detach itself or another one while it is called.
    const std::vector<Handler*> handlers(handlers_.begin(), handlers_.end());
    std::u16string piece;
    // A handler gets at most kPieceSize units per call; a text of two and a half pieces takes
    // three calls.
    for (uint32_t start = 0; start < text.Length(); start += kPieceSize) {
        piece.assign(text.c_str() + start, std::min(kPieceSize, text.Length() - start));
        for (Handler* handler : handlers) {
            // The copied list may name a handler that was detached, or even destroyed, during this
            // delivery, so the live set decides.
            if (handlers_.count(handler)) {
                handler->OnOutput(piece.c_str());
            }
        }
    }
}

ORVOutStream OutStream(ORVOutStream::kDefaultAutoFlushSize);
std::atomic<int32_t> ORVCurrentVerboseMode{0};
ORVOutStream WrnStream(0);
ORVOutStream ErrStream(0);

void ORVStreamStatus(const ORVStatus& status) {
    if (status.IsError()) {
        ErrStream << status;
    } else if (status.IsWarning()) {
        WrnStream << status;
    } else {
        OutStream << status;
    }
}

// ---- Handlers ------------------------------------------------------------------------------------

ORVOutStreamStd::ORVOutStreamStd(ORVOutStream& stream, std::wostream& target) : Handler(stream), target_(target) {
    AttachToStream();
}

ORVOutStreamStd::~ORVOutStreamStd() {
    // Flushed while still attached, so that buffered text reaches target_. The detach is done here
    // because in the base destructor the OnOutput of this class can no longer be called.
    GetStream().flush();
    DetachFromStream();
}

void ORVOutStreamStd::OnOutput(const char16_t* text) {
    target_ << text;
    target_.flush();
}

namespace {

// Appends the stream's characters (code points) to a file as UTF-8.
class Utf8AppendBuf : public std::wstreambuf {
public:
    // No put area is set up, so characters arrive through overflow or xsputn and are encoded at
    // once. The buffer owns the file and closes it when destroyed.
    explicit Utf8AppendBuf(std::FILE* file) : file_(file) {}
    ~Utf8AppendBuf() override { std::fclose(file_); }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            Put(static_cast<char32_t>(traits_type::to_char_type(c)));
        }
        // Turns eof into some other value, so that a call with eof counts as success.
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const wchar_t* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) {
            Put(static_cast<char32_t>(s[i]));
        }
        return n;
    }
    int sync() override { return std::fflush(file_) == 0 ? 0 : -1; }

private:
    void Put(char32_t c) {
        // Surrogates and values above 0x10FFFF have no valid UTF-8 form and are written as U+FFFD.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            c = 0xFFFD;
        }
        char bytes[4];
        size_t n = 0;
        if (c < 0x80) {
            bytes[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Takes the top 4, middle 6 and low 6 bits: U+20AC becomes the bytes E2 82 AC.
            bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        std::fwrite(bytes, 1, n, file_);
    }

    std::FILE* file_;
};

// A wide stream that owns its buffer.
class Utf8AppendStream : public std::wostream {
public:
    // The base is built before buffer_, so it starts with a null buffer. The rdbuf call then
    // installs the real one and clears the error state that the null one caused.
    explicit Utf8AppendStream(std::FILE* file) : std::wostream(nullptr), buffer_(file) { rdbuf(&buffer_); }

private:
    Utf8AppendBuf buffer_;
};

}  // namespace

ORVConsole::ORVConsole(bool open) {
    if (open) {
        Open();
    }
}

ORVConsole::~ORVConsole() {
    // The handlers flush into the console as they are destroyed, so they go before it closes.
    out_.reset();
    warnings_.reset();
    errors_.reset();
    console_.Close();
}

void ORVConsole::Open() {
    if (open_) {
        return;
    }
    open_ = true;
    console_.Open();
    out_ = std::make_unique<ORVOutStreamStd>(OutStream, KXConsoleOut());
    warnings_ = std::make_unique<ORVOutStreamStd>(WrnStream, KXConsoleErr());
    errors_ = std::make_unique<ORVOutStreamStd>(ErrStream, KXConsoleErr());
}

ORVConsoleToFile::~ORVConsoleToFile() {
    Close();
}

bool ORVConsoleToFile::Open(const KXString& fileName) {
    // A file that is already open stays in use, whatever fileName says.
    if (open_) {
        return true;
    }
    // Mode a appends to an existing file, and e closes the descriptor on exec.
    std::FILE* file = std::fopen(fileName.AsUTF8().c_str(), "ae");
    if (!file) {
        return false;
    }
    file_ = std::make_unique<Utf8AppendStream>(file);
    open_ = true;
    out_ = std::make_unique<ORVOutStreamStd>(OutStream, *file_);
    warnings_ = std::make_unique<ORVOutStreamStd>(WrnStream, *file_);
    errors_ = std::make_unique<ORVOutStreamStd>(ErrStream, *file_);
    return true;
}

void ORVConsoleToFile::Close() {
    if (!open_) {
        return;
    }
    // Each handler refers to *file_ and flushes into it when destroyed, so the file stream must go
    // last.
    out_.reset();
    warnings_.reset();
    errors_.reset();
    file_.reset();
    open_ = false;
}

// After the streams they attach to, so that they go first at unload.
ORVConsole StdConsole;
ORVConsoleToFile StdConsoleToFile;
