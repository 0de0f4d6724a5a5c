/*
 * Encrypts a KXString into letters from A to P and back, by combining each byte with a keystream
 * from three shift registers. SetKey loads the registers from up to twelve key bytes, or from the
 * shared default seed when no key is given, and TransformChar uses up eight keystream bits per
 * byte. The registers move on with each byte, so decryption has to start from the same key and
 * take the bytes in the same order. A text ending in "{}" counts as encrypted.
 */
#include <cstring>
#include <mutex>
#include <string>

#include "KXCryptor.h"
#include "KXTextInternal.h"

namespace {

constexpr uint32_t kStateA = 0x13579BDF;
constexpr uint32_t kStateB = 0x2468ACE0;
constexpr uint32_t kStateC = 0xFDB97531;

// A setting: the built-in value is only the default.
struct Seed {
    std::mutex mutex;
    std::string value = "Tessaro-Seed";
};

Seed& DefaultSeed() {
    static Seed seed;
    return seed;
}

// Reads four bytes, highest first, with 0 for those past the end: key "AB" gives 0x41420000 for
// the first register and 0 for the others.
uint32_t Load(const std::string& key, size_t first) noexcept {
    uint32_t v = 0;
    for (size_t i = first; i < first + 4; ++i) {
        v = (v << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0);
    }
    return v;
}

}  // namespace

void KXString::SetCryptDefaultSeed(const std::string& seed) {
    Seed& s = DefaultSeed();
    const std::lock_guard lock(s.mutex);
    // Twelve bytes are what the three registers take.
    s.value = seed.substr(0, 12);
}

std::string KXString::GetCryptDefaultSeed() {
    Seed& s = DefaultSeed();
    const std::lock_guard lock(s.mutex);
    return s.value;
}

// The low bit is the output and also picks the path: 1 mixes in feedback and sets the forcedOn
// bits, 0 shifts and clears the bits outside kept.
uint32_t KXString::Cryptor::Register::Step() noexcept {
    if (state & 1) {
        state = ((state ^ feedback) >> 1) | forcedOn;
        return 1;
    }
    state = (state >> 1) & kept;
    return 0;
}

KXString::Cryptor::Cryptor() noexcept
    : a_{kStateA, 0x80000062, 0x80000000, 0x7FFFFFFF},
      b_{kStateB, 0x40000020, 0xC0000000, 0x3FFFFFFF},
      c_{kStateC, 0x10000002, 0xF0000000, 0x0FFFFFFF} {}

void KXString::Cryptor::SetKey(const char* key) {
    key_ = key;
    const std::string k = key && *key ? std::string(key, strnlen(key, 12)) : GetCryptDefaultSeed();
    a_.state = Load(k, 0);
    b_.state = Load(k, 4);
    c_.state = Load(k, 8);
    // A register of 0 would stay 0 at each step, so it gets its fixed start value instead.
    if (!a_.state) {
        a_.state = kStateA;
    }
    if (!b_.state) {
        b_.state = kStateB;
    }
    if (!c_.state) {
        c_.state = kStateC;
    }
}

// Register a chooses whether b or c steps; the other one's last bit is used again. XOR undoes
// itself, so this serves both directions.
unsigned char KXString::Cryptor::TransformChar(unsigned char byte) noexcept {
    uint32_t outB = b_.state & 1;
    uint32_t outC = c_.state & 1;
    unsigned keystream = 0;
    for (int i = 0; i < 8; ++i) {
        if (a_.Step()) {
            outB = b_.Step();
        } else {
            outC = c_.Step();
        }
        keystream = (keystream << 1) | (outB ^ outC);
    }
    return static_cast<unsigned char>(byte ^ keystream);
}

bool KXString::IsEncrypted() const noexcept {
    const uint32_t n = Length();
    return n >= 2 && c_str()[n - 2] == u'{' && c_str()[n - 1] == u'}';
}

KXString KXString::Encrypt(const char* key, Cryptor* cryptor) const {
    if (IsEncrypted()) {
        return *this;
    }
    Cryptor local;
    Cryptor& c = cryptor ? *cryptor : local;
    c.SetKey(key);
    const uint32_t n = Length();
    KXStringWriter out(4 * size_t{n} + 2);
    auto put = [&](unsigned char byte) {
        const unsigned char b = c.TransformChar(byte);
        // One letter per half byte, high half first: 0x3C gives "DM".
        out.Put(static_cast<char16_t>(u'A' + (b >> 4)));
        out.Put(static_cast<char16_t>(u'A' + (b & 15)));
    };
    for (uint32_t i = 0; i < n; ++i) {
        // Low byte first, the order in which Decrypt puts units together.
        put(static_cast<unsigned char>(c_str()[i] & 0xFF));
        put(static_cast<unsigned char>(c_str()[i] >> 8));
    }
    out.Put(cryptSuffix, 2);
    return out.Finish();
}

KXString KXString::Decrypt(const char* key, Cryptor* cryptor, bool wide) const {
    if (!IsEncrypted()) {
        return *this;
    }
    Cryptor local;
    Cryptor& c = cryptor ? *cryptor : local;
    c.SetKey(key);
    const uint32_t pairs = (Length() - 2) / 2;
    KXStringWriter out(wide ? pairs : pairs / 2);
    char16_t low = 0;
    for (uint32_t i = 0; i < pairs; ++i) {
        // Letters outside A to P are taken modulo 16, so that a damaged text decodes to something.
        const unsigned high = (c_str()[2 * i] - u'A') & 15;
        const unsigned lowNibble = (c_str()[2 * i + 1] - u'A') & 15;
        const unsigned char byte = c.TransformChar(static_cast<unsigned char>(high << 4 | lowNibble));
        if (wide) {
            // With wide set, each byte becomes a unit of its own.
            out.Put(byte);
        } else if (i % 2 == 0) {
            low = byte;
        } else {
            out.Put(static_cast<char16_t>(low | byte << 8));
        }
    }
    return out.Finish();
}
