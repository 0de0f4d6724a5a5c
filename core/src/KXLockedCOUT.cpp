/*
 * Provides one wide output stream for the process, written as UTF-8 to file descriptor 1.
 * ConsoleBuf joins surrogate pairs, encodes the characters and collects the bytes until a newline,
 * a full buffer or a flush sends them out. A KXLockedCOUT object holds the console mutex for its
 * lifetime, so one thread's insertions stay together; the mutex is recursive because the buffer
 * locks it again underneath.
 */
#include "KXLockedCOUT.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <streambuf>
#include <string>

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
        // write may take fewer bytes than asked for, so the loop goes on with the rest.
        data += written;
        n -= static_cast<size_t>(written);
    }
}

// Encodes the stream's characters (code points, or UTF-16 units one by one) as UTF-8.
class ConsoleBuf : public std::wstreambuf {
public:
    void Flush() {
        std::lock_guard<std::recursive_mutex> guard(ConsoleLock());
        WriteAll(1, pending_.data(), pending_.size());
        pending_.clear();
    }

protected:
    int_type overflow(int_type c) override {
        // An eof argument carries no character to store; not_eof then answers a value that does
        // not signal failure.
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const wchar_t ch = traits_type::to_char_type(c);
            xsputn(&ch, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const wchar_t* s, std::streamsize n) override {
        std::lock_guard<std::recursive_mutex> guard(ConsoleLock());
        for (std::streamsize i = 0; i < n; ++i) {
            Put(static_cast<char32_t>(s[i]));
        }
        // Only the last character of the chunk is tested: "a\n" goes out at once, while "a\nb"
        // stays pending until a later flush.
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

    void Put(char32_t c) {
        if (c >= 0xDC00 && c <= 0xDFFF && high_) {
            // Each half gives ten bits: D83D and DE00 make 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((high_ - 0xD800) << 10) + (c - 0xDC00);
            high_ = 0;
        } else {
            // The waiting high half got no low half, so a replacement character takes its place
            // before the current character is handled.
            if (high_) {
                Encode(0xFFFD);
                high_ = 0;
            }
            if (c >= 0xD800 && c <= 0xDBFF) {
                high_ = c;
                return;
            }
            // A low half on its own, or a value beyond the Unicode range, has no valid encoding.
            if ((c >= 0xDC00 && c <= 0xDFFF) || c > 0x10FFFF) {
                c = 0xFFFD;
            }
        }
        Encode(c);
    }
    void Encode(char32_t c) {
        if (c < 0x80) {
            pending_ += static_cast<char>(c);
        } else if (c < 0x800) {
            // For 0xE9 the upper bits give C3 and the lower six give A9.
            pending_ += static_cast<char>(0xC0 | (c >> 6));
            pending_ += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            pending_ += static_cast<char>(0xE0 | (c >> 12));
            pending_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            pending_ += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            pending_ += static_cast<char>(0xF0 | (c >> 18));
            pending_ += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            pending_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            pending_ += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    std::string pending_;
    // A high half waiting for its partner, 0 when there is none. It is kept between calls because
    // the two halves may arrive in separate writes.
    char32_t high_ = 0;
};

struct Console {
    ConsoleBuf buffer;
    std::wostream stream{&buffer};
};

Console& TheConsole() {
    // Never destroyed, so that the destructors of other objects may still write; what is pending is
    // written at exit.
    static Console* console = [] {
        Console* made = new Console;
        std::atexit([] { TheConsole().buffer.Flush(); });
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

// The argument is ignored, and no lock is taken here: a caller that needs several insertions kept
// together must hold a KXLockedCOUT meanwhile.
std::wostream& KXLockedCOUT::GetCout(uint32_t) {
    return TheConsole().stream;
}

std::wostream& KXConsoleOut() {
    return TheConsole().stream;
}

uint32_t GlbGetTraceLevel() {
    return 1;
}
