// Text files as wide streams. The core's wide streams are std::wistream / std::wostream, each wchar_t
// one code point; a file stream turns them into bytes with one of three encoders, chosen when the file
// is opened:
//
//   - without pass-through: ISO-8859-1, one byte per character; a character above 255 cannot be
//     written (the write fails and the stream goes bad);
//   - with pass-through, binary mode: UTF-16LE, two bytes per unit, a character beyond U+FFFF as a
//     surrogate pair;
//   - with pass-through, text mode: the C library's character set of the calling thread at that time:
//     UTF-8 in a UTF-8 locale, else (the "C" locale) one byte per character as without pass-through.
//
// Text mode (no std::ios_base::binary) writes LF as CR LF; reading turns CR LF into LF in every mode
// of text, so that files with either line end read alike. A lone CR stays.
//
// Reading decodes the same way; a UTF-16LE surrogate pair becomes one character, an ill-formed UTF-8
// sequence or a stray last byte U+FFFD. A read error of the system makes the stream bad; end of file
// is eof as usual.
//
// Open modes are those of the standard file streams (in, out, app, trunc, binary, ate and their
// valid combinations); a file opened for writing is created with 0666 less the umask. A directory
// does not open. Opening never throws: a failure leaves the stream in the failure state. Positions
// (tellg, seekg, tellp, seekp) are byte offsets; a relative move by a non-zero count works only for
// one-byte characters in binary mode, an absolute one for any fixed width (one byte, or UTF-16 units).
//
// One stream serves one thread at a time.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "KXString.h"
#include "KXStringStream.h"

class KXFileStreamBuf : public std::wstreambuf {
public:
    KXFileStreamBuf() = default;
    KXFileStreamBuf(const KXFileStreamBuf&) = delete;
    KXFileStreamBuf& operator=(const KXFileStreamBuf&) = delete;
    ~KXFileStreamBuf() override;

    // Takes effect at the next open.
    void SetPassThrough(bool passThrough) noexcept { passThrough_ = passThrough; }
    bool GetPassThrough() const noexcept { return passThrough_; }

    // Null when a file is open already, the mode is not valid, or the system refuses (errno).
    KXFileStreamBuf* open(const KXString& name, std::ios_base::openmode mode);
    // Writes what is pending and closes; null when nothing was open or writing or closing failed.
    KXFileStreamBuf* close();
    bool is_open() const noexcept { return fd_ >= 0; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* s, std::streamsize n) override;
    int_type underflow() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode) override;
    int sync() override;

private:
    // For writers inside the library that make their file themselves (a temporary file beside the one
    // they replace).
    friend struct KXFileStreamAccess;

    enum class Encoding { Latin1, Utf16LE, Utf8 };

    // Takes over an open descriptor as open would set it up for the mode.
    void Attach(int fd, std::ios_base::openmode mode);

    // Appends the bytes of one character to the output; false when the encoding cannot hold it.
    bool Encode(char32_t c);
    void EncodeUnit(char32_t c);
    bool FlushOutput();
    // Makes the buffer ready to write after reading: the file goes back to the first unread byte.
    bool LeaveReading();
    // Reads more bytes behind those not yet decoded; false at end of file. Throws on a read error.
    bool Fill();
    // Decodes what the buffer holds into the get area; the number of characters.
    size_t Decode(bool atEnd);
    // The byte offset of the next character to read, or of the next byte to write.
    int64_t Position() const;
    // Drops both buffers and moves the file to the byte offset; -1 on failure.
    int64_t MoveTo(int64_t offset, int whence);
    // Bytes per character for absolute moves; 0 when characters differ in length.
    int64_t FixedWidth() const noexcept;

    bool passThrough_ = true;
    int fd_ = -1;
    bool readable_ = false;
    bool writable_ = false;
    bool text_ = false;
    Encoding encoding_ = Encoding::Latin1;

    // Set by a write, until the next move: the file position lies behind what was written.
    bool writing_ = false;
    // Encoded bytes not yet written, and a high surrogate waiting for its partner (UTF-8 only).
    std::string output_;
    char32_t pendingHigh_ = 0;

    // Bytes read and not yet decoded: input_[inputBegin_, input_.size()); inputOffset_ is the file offset
    // of input_[inputBegin_].
    std::vector<unsigned char> input_;
    size_t inputBegin_ = 0;
    int64_t inputOffset_ = 0;
    // The decoded characters of the get area, the bytes each came from, and the file offset of the first.
    std::vector<wchar_t> decoded_;
    std::vector<uint8_t> widths_;
    int64_t decodedOffset_ = 0;
};

// A file stream for reading and writing.
class KXFileStream : private KXStreamDetail::BufferHolder<KXFileStreamBuf>, public std::wiostream {
public:
    // No file; the pass-through flag chooses the encoding of every file opened later (see above).
    explicit KXFileStream(bool passThrough = true);
    KXFileStream(const KXString& name, std::ios_base::openmode mode, bool passThrough = true);
    KXFileStream(const KXFileStream&) = delete;
    KXFileStream& operator=(const KXFileStream&) = delete;
    ~KXFileStream() override;

    // Sets failbit when the file does not open (also when one is open already), else clears the state.
    void open(const KXString& name, std::ios_base::openmode mode);
    // Sets failbit when closing fails.
    void close();
    bool is_open() const noexcept { return buffer.is_open(); }
    KXFileStreamBuf* rdbuf() const noexcept { return const_cast<KXFileStreamBuf*>(&buffer); }

    // The bytes of the name that the system's open call receives: the UTF-8 form of the name as a path
    // (see KXPath: a backslash separates levels too).
    static std::string ConvertFileNameForWFStream(const KXString& name);
};

// A file stream for writing only.
class KXOFileStream : private KXStreamDetail::BufferHolder<KXFileStreamBuf>, public std::wostream {
public:
    explicit KXOFileStream(bool passThrough = true);
    KXOFileStream(const KXString& name, std::ios_base::openmode mode, bool passThrough = true);
    KXOFileStream(const KXOFileStream&) = delete;
    KXOFileStream& operator=(const KXOFileStream&) = delete;
    ~KXOFileStream() override;

    // Opens with out added to the mode.
    void open(const KXString& name, std::ios_base::openmode mode);
    void close();
    bool is_open() const noexcept { return buffer.is_open(); }
    KXFileStreamBuf* rdbuf() const noexcept { return const_cast<KXFileStreamBuf*>(&buffer); }
};
