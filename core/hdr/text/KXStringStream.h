// Building text with the stream insertion operators.
//
// The core's wide streams are std::wostream (libstdc++ has numeric facets for wchar_t only). A
// KXStringStream collects into a KXString: each wchar_t is a code point, written as one UTF-16 unit
// or a surrogate pair; units D800 to DFFF written one by one are kept, so that a string's surrogate
// pairs survive being written unit by unit.
//
// 8-bit text inserted into a wide stream is read as UTF-8, a byte outside a UTF-8 sequence as
// Latin-1. Nothing here writes through std::wcout.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

#include "KXString.h"

class KXStringStream;
class KXSingleByteStringStream;

// A stream buffer without a put area, collecting for its owning stream while the owner's IsGood says
// so, and telling the owner of each flush. Reading gives end of file.
template <class Char, class Owner>
class KXCollectingStreamBuf : public std::basic_streambuf<Char> {
    using Base = std::basic_streambuf<Char>;

public:
    using typename Base::int_type;
    using typename Base::traits_type;

    void SetOwner(Owner* owner) noexcept { owner_ = owner; }

protected:
    // Takes characters the owner collects.
    virtual void Collect(const Char* s, size_t n) = 0;
    bool Collects() const { return owner_ && owner_->IsGood(); }

    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        if (Collects()) {
            const Char ch = traits_type::to_char_type(c);
            Collect(&ch, 1);
        }
        return c;
    }
    std::streamsize xsputn(const Char* s, std::streamsize n) override {
        if (n > 0 && Collects()) {
            Collect(s, static_cast<size_t>(n));
        }
        return n;
    }
    int_type underflow() override { return traits_type::eof(); }
    int sync() override {
        if (Collects()) {
            owner_->OnEOL();
        }
        return 0;
    }

private:
    Owner* owner_ = nullptr;
};

class KXStringStreamBuf : public KXCollectingStreamBuf<wchar_t, KXStringStream> {
public:
    KXString& GetStr() noexcept { return text_; }
    const KXString& GetStr() const noexcept { return text_; }
    // Appends UTF-16 units as they are, when the owner collects.
    void AppendUnits(const char16_t* units, size_t n);

protected:
    void Collect(const wchar_t* s, size_t n) override;

private:
    KXString text_;
};

class KXSingleByteStringStreamBuf : public KXCollectingStreamBuf<char, KXSingleByteStringStream> {
public:
    std::string& GetStr() noexcept { return text_; }
    const std::string& GetStr() const noexcept { return text_; }

protected:
    void Collect(const char* s, size_t n) override { text_.append(s, n); }

private:
    std::string text_;
};

namespace KXStreamDetail {
template <class Buffer>
struct BufferHolder {
    Buffer buffer;
};
}  // namespace KXStreamDetail

class KXStringStream : private KXStreamDetail::BufferHolder<KXStringStreamBuf>, public std::wostream {
public:
    // Makes the string at least `capacity` units large, for texts of a known size.
    explicit KXStringStream(uint32_t capacity = 0);
    KXStringStream(const KXStringStream&) = delete;
    KXStringStream& operator=(const KXStringStream&) = delete;
    ~KXStringStream() override;

    // The text so far; the reference lives as long as the stream.
    KXString& GetStr() noexcept { return buffer.GetStr(); }
    const KXString& GetStr() const noexcept { return buffer.GetStr(); }
    const char16_t* AsWChar() const noexcept { return buffer.GetStr().c_str(); }
    void Reset() noexcept { buffer.GetStr().Clear(); }

protected:
    friend class KXCollectingStreamBuf<wchar_t, KXStringStream>;
    // Called at each flush (std::flush, std::endl) while the stream collects.
    virtual void OnEOL() {}
    // False makes the stream drop everything written to it.
    virtual bool IsGood() { return true; }
};

// The 8-bit twin, over a std::string.
class KXSingleByteStringStream : private KXStreamDetail::BufferHolder<KXSingleByteStringStreamBuf>,
                                 public std::ostream {
public:
    KXSingleByteStringStream();
    KXSingleByteStringStream(const KXSingleByteStringStream&) = delete;
    KXSingleByteStringStream& operator=(const KXSingleByteStringStream&) = delete;
    ~KXSingleByteStringStream() override;

    std::string& GetStr() noexcept { return buffer.GetStr(); }
    const std::string& GetStr() const noexcept { return buffer.GetStr(); }

protected:
    friend class KXCollectingStreamBuf<char, KXSingleByteStringStream>;
    virtual void OnEOL() {}
    virtual bool IsGood() { return true; }
};

// UTF-16 text and units into wide streams (the standard library refuses char16_t there).
std::wostream& operator<<(std::wostream& stream, const char16_t* text);
std::wostream& operator<<(std::wostream& stream, char16_t unit);
// 8-bit text into wide streams.
std::wostream& operator<<(std::wostream& stream, const char* text);
std::wostream& operator<<(std::wostream& stream, const std::string& text);
// One 8-bit character: a byte below 0x80 as it is, another as Latin-1.
std::wostream& operator<<(std::wostream& stream, char c);
