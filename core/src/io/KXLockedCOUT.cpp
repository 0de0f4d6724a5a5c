#include "KXLockedCOUT.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <streambuf>
#include <string>

#include "KXTextInternal.h"

namespace {

std::recursive_mutex& ConsoleLock() {
    // Never destroyed: writers may run during the process's exit.
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

void WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(fd, data, n);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // a closed or full console loses the text; the program goes on
        }
        data += written;
        n -= static_cast<size_t>(written);
    }
}

// Collects the stream's characters (code points, or UTF-16 units one by one) as UTF-16 and writes them
// as UTF-8 to its descriptor.
class ConsoleBuf : public std::wstreambuf {
public:
    explicit ConsoleBuf(int fd) : fd_(fd) {}

    // A high surrogate at the end waits for its partner, unless the process ends.
    void Flush(bool final = false) {
        std::lock_guard<std::recursive_mutex> guard(ConsoleLock());
        size_t n = pending_.size();
        if (!final && n > 0 && pending_[n - 1] >= 0xD800 && pending_[n - 1] <= 0xDBFF) {
            --n;
        }
        std::string bytes;
        KXText::AppendUtf8(bytes, pending_.data(), n);
        WriteAll(fd_, bytes.data(), bytes.size());
        pending_.erase(0, n);
    }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const wchar_t ch = traits_type::to_char_type(c);
            xsputn(&ch, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const wchar_t* s, std::streamsize n) override {
        std::lock_guard<std::recursive_mutex> guard(ConsoleLock());
        KXText::PutWide(s, static_cast<size_t>(n), [&](char16_t unit) { pending_ += unit; });
        if (pending_.size() >= kLimit || (n > 0 && s[n - 1] == L'\n')) {
            Flush();
        }
        return n;
    }
    int sync() override {
        Flush();
        return 0;
    }

private:
    static constexpr size_t kLimit = 4096;

    int fd_;
    std::u16string pending_;
};

struct Console {
    explicit Console(int fd) : buffer(fd) {}
    ConsoleBuf buffer;
    std::wostream stream{&buffer};
};

Console& TheConsole() {
    // Never destroyed, so that the destructors of other objects may still write; what is pending is
    // written at exit.
    static Console* console = [] {
        Console* made = new Console(1);
        std::atexit([] { TheConsole().buffer.Flush(true); });
        return made;
    }();
    return *console;
}

// The twin on standard error, under the same lock.
Console& TheErrorConsole() {
    static Console* console = [] {
        Console* made = new Console(2);
        std::atexit([] { TheErrorConsole().buffer.Flush(true); });
        return made;
    }();
    return *console;
}

}  // namespace

KXLockedCOUT::KXLockedCOUT() {
    ConsoleLock().lock();
}

KXLockedCOUT::~KXLockedCOUT() {
    ConsoleLock().unlock();
}

std::wostream& KXConsoleOut() {
    return TheConsole().stream;
}

std::wostream& KXConsoleErr() {
    return TheErrorConsole().stream;
}
