/*
 * Implements the growth and hand-over of the string writer and both directions of UTF-8
 * conversion. The writer stores units through raw pointers into its string's buffer, so the string
 * learns its length just when the writer grows or finishes. ReadUtf8 checks a single sequence,
 * while AppendUtf8 encodes a whole run in one pass.
 */
#include "KXTextInternal.h"

#include <stdexcept>

void KXStringWriter::Grow(size_t n) {
    const size_t count = Count();
    const uint64_t wanted = uint64_t{count} + n;
    if (wanted >= KXString::npos) {
        throw std::length_error("KXString: text too long");
    }
    if (out_) {
        // The string must know the units written through out_ before Reserve, or they could be
        // lost when the buffer moves.
        text_.SetLength(static_cast<uint32_t>(count));
    }
    // Reserve grows by half at least, so that long outputs stay linear.
    text_.Reserve(static_cast<uint32_t>(wanted));
    char16_t* units = text_.data_->Units();
    out_ = units + count;
    end_ = units + text_.Capacity();
}

KXString KXStringWriter::Finish() {
    const size_t count = Count();
    if (count == 0) {
        return KXString();
    }
    text_.SetLength(static_cast<uint32_t>(count));
    // With null pointers Count gives 0 and the next Put grows a new buffer instead of writing into
    // the one handed over.
    out_ = end_ = nullptr;
    return std::move(text_);
}

namespace KXText {

size_t ReadUtf8(const unsigned char* p, const unsigned char* end, char32_t& c, bool& ok) noexcept {
    const unsigned char lead = *p;
    ok = false;
    if (lead < 0x80) {
        c = lead;
        ok = true;
        return 1;
    }
    size_t length;
    // The range that the second byte must fall in; the others are 80..BF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of values below 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        // After ED a second byte above 9F would give a surrogate, D800 to DFFF.
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 1;
    }
    for (size_t i = 1; i < length; ++i) {
        if (p + i >= end) {
            return i;
        }
        const unsigned char b = p[i];
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) {
            // The offending byte is not counted: E2 28 returns 1, so 28 can be read as a character
            // of its own.
            return i;
        }
        // E2 82 AC runs through 0x2, 0x82 and 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    ok = true;
    return length;
}

void AppendUtf8(std::string& out, const char16_t* units, size_t n) {
    const size_t start = out.size();
    out.resize(start + 3 * n);
    char* o = out.data() + start;
    for (size_t i = 0; i < n; ++i) {
        char32_t c = units[i];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
            } else {
                c = kReplacement;
            }
        }
        // Four bytes for a pair, which took two units: the room of 3 per unit suffices.
        if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    // Cuts off the part of the worst-case room that was not used.
    out.resize(static_cast<size_t>(o - out.data()));
}

}  // namespace KXText
