/*
 * Implements wide-character file streams on a POSIX descriptor, with one stream buffer that
 * encodes on writing and decodes on reading. Reads fill a byte buffer, decode a chunk of it into
 * the get area and note the byte width of each decoded character, so that a file position can be
 * worked out in the middle of a chunk. Writes are encoded into a second byte buffer that goes out
 * when it is large enough, on sync, on a move or on close. Both directions share one file offset,
 * so a change of direction first settles where the descriptor stands.
 */
#include "KXFileStream.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "KXFileSystem.h"
#include "KXPath.h"
#include "KXTextInternal.h"

namespace {

// Decoding waits for this many bytes unless the file ends first: enough for a CR LF in UTF-16, a
// surrogate pair and the longest UTF-8 sequence.
constexpr size_t kLookahead = 4;
constexpr size_t kReadChunk = 65536;
constexpr size_t kDecodeChunk = 8192;
constexpr size_t kFlushAt = 65536;

bool IsHighSurrogate(char32_t c) noexcept {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) noexcept {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The open(2) flags of a standard open mode; -1 for a combination the standard streams refuse.
int OpenFlags(std::ios_base::openmode mode) {
    // binary and ate have no say in the flags; Attach and open deal with them.
    const bool in = mode & std::ios_base::in;
    const bool out = mode & std::ios_base::out;
    const bool app = mode & std::ios_base::app;
    const bool trunc = mode & std::ios_base::trunc;
    if (app && trunc) {
        return -1;
    }
    if (!in) {
        if (app) {
            return O_WRONLY | O_CREAT | O_APPEND;
        }
        return out ? O_WRONLY | O_CREAT | O_TRUNC : -1;
    }
    if (app) {
        return O_RDWR | O_CREAT | O_APPEND;
    }
    if (trunc) {
        return out ? O_RDWR | O_CREAT | O_TRUNC : -1;
    }
    // Without trunc or app the file must exist: in|out gives plain O_RDWR, with no O_CREAT.
    return out ? O_RDWR : O_RDONLY;
}

// The codeset follows the current LC_CTYPE locale, so a later setlocale can change the answer.
// Attach asks once, and an open file keeps the encoding chosen then.
bool LocaleIsUtf8() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset && std::strcmp(codeset, "UTF-8") == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The stream buffer

KXFileStreamBuf::~KXFileStreamBuf() {
    // The result is lost here, so a caller who must know whether the last bytes were written has
    // to call close first.
    close();
}

// Each failure returns null with errno set, and the buffer's own state changes only in Attach,
// after all the checks have passed.
KXFileStreamBuf* KXFileStreamBuf::open(const KXString& name, std::ios_base::openmode mode) {
    if (is_open()) {
        errno = EBUSY;
        return nullptr;
    }
    const int flags = OpenFlags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::string native;
    if (!kxfs::NativePath(KXPath(name), native)) {
        return nullptr;
    }
    int fd;
    do {
        fd = ::open(native.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status;
    // open(2) accepts a directory for reading, so the type is tested here. The error is put aside
    // because ::close may overwrite errno.
    const bool statusRead = fstat(fd, &status) == 0;
    if (!statusRead || S_ISDIR(status.st_mode)) {
        const int error = statusRead ? EISDIR : errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    // ESPIPE is tolerated because a pipe has no end to move to.
    if ((mode & std::ios_base::ate) && lseek(fd, 0, SEEK_END) < 0 && errno != ESPIPE) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    Attach(fd, mode);
    return this;
}

// Takes ownership of the descriptor: close will release it. The buffer must not be open already,
// since fd_ is simply overwritten.
void KXFileStreamBuf::Attach(int fd, std::ios_base::openmode mode) {
    fd_ = fd;
    readable_ = mode & std::ios_base::in;
    writable_ = mode & (std::ios_base::out | std::ios_base::app);
    text_ = !(mode & std::ios_base::binary);
    // Without pass-through a character is one byte. With it, binary files hold UTF-16LE units and
    // text files follow the locale. The choice is made here, so passThrough_ must be set before
    // opening.
    if (!passThrough_) {
        encoding_ = Encoding::Latin1;
    } else if (!text_) {
        encoding_ = Encoding::Utf16LE;
    } else {
        encoding_ = LocaleIsUtf8() ? Encoding::Utf8 : Encoding::Latin1;
    }
    // Takes the starting offset from the descriptor, which need not be 0 after ate or when the
    // descriptor was opened elsewhere.
    MoveTo(0, SEEK_CUR);
}

KXFileStreamBuf* KXFileStreamBuf::close() {
    if (!is_open()) {
        return nullptr;
    }
    // A high surrogate still waiting for its other half can no longer get it, so the replacement
    // character is written instead.
    if (pendingHigh_) {
        pendingHigh_ = 0;
        EncodeUnit(KXText::kReplacement);
    }
    bool ok = FlushOutput();
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    if (::close(fd_) != 0) {
        ok = false;
    }
    // The state is reset even after a failed write, which leaves the buffer ready for another
    // open.
    fd_ = -1;
    readable_ = writable_ = writing_ = false;
    output_.clear();
    input_.clear();
    inputBegin_ = 0;
    decoded_.clear();
    widths_.clear();
    setg(nullptr, nullptr, nullptr);
    return ok ? this : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Writing

void KXFileStreamBuf::EncodeUnit(char32_t c) {
    switch (encoding_) {
        case Encoding::Latin1:
            output_ += static_cast<char>(c);
            break;
        case Encoding::Utf16LE:
            // Splits into a surrogate pair: for 0x1F600 the rest is 0xF600, which gives 0xD83D and
            // 0xDE00, stored low byte first as 3D D8 00 DE.
            if (c >= 0x10000) {
                EncodeUnit(0xD800 + ((c - 0x10000) >> 10));
                EncodeUnit(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                output_ += static_cast<char>(c & 0xFF);
                output_ += static_cast<char>(c >> 8);
            }
            break;
        case Encoding::Utf8: {
            const auto wide = static_cast<wchar_t>(c);
            // Two units are enough because Encode lets nothing above 0x10FFFF through.
            char16_t units[2];
            size_t n = 0;
            KXText::PutWide(&wide, 1, [&](char16_t unit) { units[n++] = unit; });
            KXText::AppendUtf8(output_, units, n);
            break;
        }
    }
}

// Returns false for a character the encoding cannot hold. In UTF-8 a high surrogate returns true
// but produces no bytes yet: it waits in pendingHigh_, across calls if need be, for the next
// character.
bool KXFileStreamBuf::Encode(char32_t c) {
    if (encoding_ == Encoding::Utf8) {
        if (pendingHigh_) {
            const char32_t high = pendingHigh_;
            pendingHigh_ = 0;
            if (IsLowSurrogate(c)) {
                // 0xD83D followed by 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as a
                // single UTF-8 sequence.
                EncodeUnit(0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00));
                return true;
            }
            // The waiting half had no partner. It is replaced, and c then goes on as a character
            // of its own.
            EncodeUnit(KXText::kReplacement);
        }
        if (IsHighSurrogate(c)) {
            pendingHigh_ = c;
            return true;
        }
        if (IsLowSurrogate(c)) {
            c = KXText::kReplacement;
        }
    }
    if (c > (encoding_ == Encoding::Latin1 ? 0xFFu : 0x10FFFFu)) {
        return false;
    }
    // Each newline gains a CR, even after a CR the caller wrote: "\r\n" becomes CR CR LF, which
    // Decode turns back into "\r\n".
    if (text_ && c == U'\n') {
        EncodeUnit(U'\r');
    }
    EncodeUnit(c);
    return true;
}

// write may take only part of the bytes, so the loop goes on from done until all are out.
bool KXFileStreamBuf::FlushOutput() {
    size_t done = 0;
    while (done < output_.size()) {
        const ssize_t n = ::write(fd_, output_.data() + done, output_.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // What could not be written is dropped, so that one failure is reported once.
            output_.clear();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    output_.clear();
    return true;
}

// Prepares for writing. The descriptor has run ahead of the caller by whatever was read but not
// consumed, so it is set back to the logical position; otherwise new bytes would land behind the
// read-ahead.
bool KXFileStreamBuf::LeaveReading() {
    if (!decoded_.empty() || inputBegin_ < input_.size()) {
        const int64_t position = Position();
        // A pipe cannot go back; its unread bytes are dropped.
        if (lseek(fd_, position, SEEK_SET) < 0 && errno != ESPIPE) {
            return false;
        }
    }
    input_.clear();
    inputBegin_ = 0;
    decoded_.clear();
    widths_.clear();
    setg(nullptr, nullptr, nullptr);
    return true;
}

// Returns how many characters were accepted; a short count tells the stream that writing failed.
// The bytes may still sit in output_ until the next flush.
std::streamsize KXFileStreamBuf::xsputn(const char_type* s, std::streamsize n) {
    if (!writable_ || !LeaveReading()) {
        return 0;
    }
    writing_ = true;
    for (std::streamsize i = 0; i < n; ++i) {
        if (!Encode(static_cast<char32_t>(s[i]))) {
            return i;
        }
        if (output_.size() >= kFlushAt && !FlushOutput()) {
            return i;
        }
    }
    return n;
}

// No put area is ever set, so single characters arrive here too and take the same path as blocks.
KXFileStreamBuf::int_type KXFileStreamBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char_type ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

// A high surrogate held in pendingHigh_ stays there, since its other half may still follow.
int KXFileStreamBuf::sync() {
    return !is_open() || FlushOutput() ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------
// Reading

bool KXFileStreamBuf::Fill() {
    // Moves the undecoded tail to the front, so that a character split between two reads becomes
    // contiguous. Returns false at the end of the file.
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(inputBegin_));
    inputBegin_ = 0;
    const size_t kept = input_.size();
    input_.resize(kept + kReadChunk);
    ssize_t n;
    do {
        n = ::read(fd_, input_.data() + kept, kReadChunk);
    } while (n < 0 && errno == EINTR);
    input_.resize(kept + static_cast<size_t>(n > 0 ? n : 0));
    if (n < 0) {
        // The stream that calls underflow turns this into badbit.
        throw std::ios_base::failure(std::strerror(errno));
    }
    return n > 0;
}

// Decodes from inputBegin_ into decoded_ and widths_, which stay parallel: one width per
// character. Returns the number of characters, 0 when more bytes are needed or none are left.
size_t KXFileStreamBuf::Decode(bool atEnd) {
    decoded_.clear();
    widths_.clear();
    // inputOffset_ is the file offset of the first undecoded byte, so at this point it is also the
    // offset of the first character about to be decoded.
    decodedOffset_ = inputOffset_;
    const unsigned char* const end = input_.data() + input_.size();
    // One character at p: its code and its length in bytes.
    auto decodeOne = [&](const unsigned char* p, char32_t& c) -> size_t {
        const size_t available = static_cast<size_t>(end - p);
        switch (encoding_) {
            case Encoding::Latin1:
                c = *p;
                return 1;
            case Encoding::Utf16LE: {
                // An odd byte at the end of the file becomes one replacement character.
                if (available < 2) {
                    c = KXText::kReplacement;
                    return 1;
                }
                c = static_cast<char32_t>(p[0] | (p[1] << 8));
                // A surrogate without its partner is kept as it is, two bytes wide.
                if (IsHighSurrogate(c) && available >= 4) {
                    const auto low = static_cast<char32_t>(p[2] | (p[3] << 8));
                    if (IsLowSurrogate(low)) {
                        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                        return 4;
                    }
                }
                return 2;
            }
            case Encoding::Utf8: {
                bool ok;
                const size_t length = KXText::ReadUtf8(p, end, c, ok);
                if (!ok) {
                    c = KXText::kReplacement;
                }
                return length;
            }
        }
        return 1;
    };
    while (decoded_.size() < kDecodeChunk) {
        const unsigned char* p = input_.data() + inputBegin_;
        const size_t available = static_cast<size_t>(end - p);
        // Stops before a character that might be cut off. At the end of the file nothing more will
        // come, so the remaining bytes are decoded as they stand.
        if (available == 0 || (!atEnd && available < kLookahead)) {
            break;
        }
        char32_t c = 0;
        size_t width = decodeOne(p, c);
        // CR LF becomes one newline whose width covers both, 2 in Latin-1; a CR on its own stays.
        if (text_ && c == U'\r' && width < available) {
            char32_t next = 0;
            const size_t nextWidth = decodeOne(p + width, next);
            if (next == U'\n') {
                c = U'\n';
                width += nextWidth;
            }
        }
        decoded_.push_back(static_cast<wchar_t>(c));
        widths_.push_back(static_cast<uint8_t>(width));
        inputBegin_ += width;
        inputOffset_ += static_cast<int64_t>(width);
    }
    return decoded_.size();
}

// Returns the next character without consuming it, refilling the get area when it is used up.
KXFileStreamBuf::int_type KXFileStreamBuf::underflow() {
    if (gptr() && gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (!readable_) {
        return traits_type::eof();
    }
    if (writing_ && MoveTo(0, SEEK_CUR) < 0) {
        // Reading after writing goes on behind what was written.
        return traits_type::eof();
    }
    for (;;) {
        bool atEnd = false;
        // A short read may still leave fewer than kLookahead bytes. Decode then returns 0 and the
        // loop reads again until there are enough or the file ends.
        if (input_.size() - inputBegin_ < kLookahead) {
            atEnd = !Fill();
        }
        if (Decode(atEnd) > 0) {
            wchar_t* begin = decoded_.data();
            setg(begin, begin, begin + decoded_.size());
            return traits_type::to_int_type(*begin);
        }
        if (atEnd) {
            setg(nullptr, nullptr, nullptr);
            return traits_type::eof();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Positions

int64_t KXFileStreamBuf::Position() const {
    // Bytes waiting in output_ count as written, although the descriptor has not reached them yet.
    if (writing_) {
        const off_t position = lseek(fd_, 0, SEEK_CUR);
        return position < 0 ? -1 : static_cast<int64_t>(position) + static_cast<int64_t>(output_.size());
    }
    if (gptr()) {
        int64_t position = decodedOffset_;
        // Adds the widths of the consumed characters: after "a" and a newline read from CR LF in a
        // chunk starting at 0, the position is 1 + 2 = 3.
        for (std::ptrdiff_t i = 0; i < gptr() - eback(); ++i) {
            position += widths_[static_cast<size_t>(i)];
        }
        return position;
    }
    return inputOffset_;
}

// Ends reading or writing and moves the descriptor. Output must go out first, because it belongs
// at the old position. Returns the new byte offset or -1.
int64_t KXFileStreamBuf::MoveTo(int64_t offset, int whence) {
    if (pendingHigh_) {
        pendingHigh_ = 0;
        EncodeUnit(KXText::kReplacement);
    }
    const bool flushed = FlushOutput();
    writing_ = false;
    if (!flushed) {
        return -1;
    }
    input_.clear();
    inputBegin_ = 0;
    decoded_.clear();
    widths_.clear();
    setg(nullptr, nullptr, nullptr);
    const off_t position = lseek(fd_, offset, whence);
    if (position < 0) {
        // A pipe or terminal has no position: reading and writing go on where they are.
        inputOffset_ = 0;
        return errno == ESPIPE && whence == SEEK_CUR && offset == 0 ? 0 : -1;
    }
    inputOffset_ = position;
    return position;
}

// Bytes per character, or 0 where the width varies and an offset in characters cannot be turned
// into bytes.
int64_t KXFileStreamBuf::FixedWidth() const noexcept {
    switch (encoding_) {
        case Encoding::Latin1:
            return 1;
        case Encoding::Utf16LE:
            return 2;
        case Encoding::Utf8:
            return 0;
    }
    return 0;
}

KXFileStreamBuf::pos_type KXFileStreamBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                   std::ios_base::openmode) {
    const pos_type failed(off_type(-1));
    if (!is_open()) {
        return failed;
    }
    if (direction == std::ios_base::cur) {
        // A plain query of the position: nothing is flushed and the get area stays.
        if (offset == 0) {
            const int64_t position = Position();
            return position < 0 ? failed : pos_type(off_type(position));
        }
        // A relative move needs characters and bytes to agree one to one, which line-end
        // translation also breaks.
        if (FixedWidth() != 1 || text_) {
            return failed;
        }
        const int64_t position = Position();
        if (position < 0) {
            return failed;
        }
        const int64_t moved = MoveTo(position + offset, SEEK_SET);
        return moved < 0 ? failed : pos_type(off_type(moved));
    }
    const int64_t width = FixedWidth();
    if (offset != 0 && width == 0) {
        return failed;
    }
    // The offset counts characters but the result is in bytes: 3 from the start of a UTF-16LE file
    // moves to byte 6 and returns 6.
    const int64_t moved =
        MoveTo(offset * (width ? width : 1), direction == std::ios_base::beg ? SEEK_SET : SEEK_END);
    return moved < 0 ? failed : pos_type(off_type(moved));
}

KXFileStreamBuf::pos_type KXFileStreamBuf::seekpos(pos_type position, std::ios_base::openmode) {
    if (!is_open()) {
        return pos_type(off_type(-1));
    }
    // Takes a byte position as seekoff returned it, so no scaling applies; a failed move passes
    // its -1 on.
    const int64_t moved = MoveTo(off_type(position), SEEK_SET);
    return pos_type(off_type(moved));
}

// ---------------------------------------------------------------------------------------------
// The streams

namespace {

// A successful open clears old error bits. If a file is already open, failbit is set and that file
// stays open.
void OpenOn(std::wios& stream, KXFileStreamBuf& buffer, const KXString& name, std::ios_base::openmode mode) {
    if (buffer.open(name, mode)) {
        stream.clear();
    } else {
        stream.setstate(std::ios_base::failbit);
    }
}

void CloseOn(std::wios& stream, KXFileStreamBuf& buffer) {
    // Closing a stream that is not open also sets failbit, since close returns null for it.
    if (!buffer.close()) {
        stream.setstate(std::ios_base::failbit);
    }
}

}  // namespace

KXFileStream::KXFileStream(bool passThrough) : std::wiostream(&buffer) {
    buffer.SetPassThrough(passThrough);
}

KXFileStream::KXFileStream(const KXString& name, std::ios_base::openmode mode, bool passThrough)
    : KXFileStream(passThrough) {
    // The delegated constructor has already set pass-through, which Attach reads while opening.
    open(name, mode);
}

KXFileStream::~KXFileStream() = default;

void KXFileStream::open(const KXString& name, std::ios_base::openmode mode) {
    OpenOn(*this, buffer, name, mode);
}

void KXFileStream::close() {
    CloseOn(*this, buffer);
}

std::string KXFileStream::ConvertFileNameForWFStream(const KXString& name) {
    return KXPath(name).GetCompletePath().AsUTF8();
}

KXOFileStream::KXOFileStream(bool passThrough) : std::wostream(&buffer) {
    buffer.SetPassThrough(passThrough);
}

KXOFileStream::KXOFileStream(const KXString& name, std::ios_base::openmode mode, bool passThrough)
    : KXOFileStream(passThrough) {
    open(name, mode);
}

KXOFileStream::~KXOFileStream() = default;

void KXOFileStream::open(const KXString& name, std::ios_base::openmode mode) {
    // out is added here, so a caller may pass only app or binary.
    OpenOn(*this, buffer, name, mode | std::ios_base::out);
}

void KXOFileStream::close() {
    CloseOn(*this, buffer);
}
