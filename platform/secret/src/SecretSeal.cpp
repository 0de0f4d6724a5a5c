/*
 * Turns text into sealed text and back with libsodium's sealed boxes: the public key is enough to
 * seal, while opening takes the key pair. A sealed value is a fixed prefix followed by the base64
 * of the box, and keys are exchanged as base64 too. Making, loading, sealing and opening each
 * initialise the library first. A SecretKey carries its secret bytes, its public bytes and the
 * public key's text, and wipes the secret when it is moved from or destroyed.
 */
#include "SecretSeal.h"

#include <sodium.h>

#include <cstdlib>
#include <vector>

namespace orvsecret {

namespace {

constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;

void Ready() {
    // Safe to call again and from several threads; fails only where no random source exists.
    if (sodium_init() < 0) {
        std::abort();
    }
}

std::string ToBase64(const uint8_t* bytes, size_t count) {
    // The computed length counts the terminating NUL: 32 bytes need 45 characters here and leave
    // 44 after the trim.
    std::string out(sodium_base64_encoded_len(count, kVariant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, count, kVariant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// The bytes of strict base64 (no blanks, padding as written); false for anything else.
bool FromBase64(std::string_view text, std::vector<uint8_t>& out) {
    // Rounds up generously: 44 characters get 36 bytes of room for a key of 32. The final resize
    // cuts this to what was decoded.
    out.assign(text.size() / 4 * 3 + 3, 0);
    size_t length = 0;
    const char* end = nullptr;
    // With an end pointer given, libsodium may report success after stopping at a foreign
    // character, so only end standing at the very end proves that the whole text was read.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end, kVariant) !=
            0 ||
        end != text.data() + text.size()) {
        // A decoding that broke off may already have written part of a secret.
        sodium_memzero(out.data(), out.size());
        out.clear();
        return false;
    }
    out.resize(length);
    return true;
}

}  // namespace

SecretKey SecretKey::Make() {
    Ready();
    SecretKey key;
    crypto_box_keypair(key.public_.data(), key.secret_.data());
    key.publicKey_ = ToBase64(key.public_.data(), key.public_.size());
    return key;
}

SecretKey SecretKey::FromBase64(std::string_view text) {
    Ready();
    std::vector<uint8_t> bytes;
    // The qualified name reaches the free function; the bare one would find this member. Valid
    // base64 of another length, such as "AAAA" with its 3 bytes, is refused too.
    if (!orvsecret::FromBase64(text, bytes) || bytes.size() != kBytes) {
        sodium_memzero(bytes.data(), bytes.size());
        throw SecretError(SecretError::Kind::BadKeyFile, "it holds no key");
    }
    SecretKey key;
    std::copy(bytes.begin(), bytes.end(), key.secret_.begin());
    sodium_memzero(bytes.data(), bytes.size());
    key.DerivePublic();
    return key;
}

// The public key follows from the secret one, which is why a key file needs to hold the secret
// alone. secret_ must be filled before this runs.
void SecretKey::DerivePublic() {
    crypto_scalarmult_base(public_.data(), secret_.data());
    publicKey_ = ToBase64(public_.data(), public_.size());
}

// The byte arrays are copied, not handed over, so the source's secret has to be wiped explicitly.
SecretKey::SecretKey(SecretKey&& other) noexcept
    : secret_(other.secret_), public_(other.public_), publicKey_(std::move(other.publicKey_)) {
    sodium_memzero(other.secret_.data(), other.secret_.size());
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    // Without this test, assigning a key to itself would wipe its own secret.
    if (this != &other) {
        secret_ = other.secret_;
        public_ = other.public_;
        publicKey_ = std::move(other.publicKey_);
        sodium_memzero(other.secret_.data(), other.secret_.size());
    }
    return *this;
}

SecretKey::~SecretKey() {
    sodium_memzero(secret_.data(), secret_.size());
}

std::string SecretKey::SecretBase64() const {
    return ToBase64(secret_.data(), secret_.size());
}

// Looks at the prefix only, so true does not promise that Open succeeds. Text shorter than the
// prefix is simply unequal.
bool IsSealed(std::string_view text) noexcept {
    return text.substr(0, kSealedPrefix.size()) == kSealedPrefix;
}

size_t SealedLength(size_t bytes) noexcept {
    // Base64 takes 4 characters for each started group of 3 bytes. With 48 bytes of overhead, a
    // value of 153 bytes makes 201, hence 67 groups and 268 characters after the prefix.
    return kSealedPrefix.size() + 4 * ((crypto_box_SEALBYTES + bytes + 2) / 3);
}

std::string Seal(std::string_view utf8, std::string_view publicKeyBase64) {
    Ready();
    std::vector<uint8_t> publicKey;
    if (!FromBase64(publicKeyBase64, publicKey) || publicKey.size() != crypto_box_PUBLICKEYBYTES) {
        throw SecretError(SecretError::Kind::BadPublicKey,
                          "the public key is not the base64 of a key of " +
                              std::to_string(crypto_box_PUBLICKEYBYTES) + " bytes");
    }
    // The overhead holds a one-time public key and the authentication tag. The one-time key is new
    // for each call, so equal values give different boxes.
    std::vector<uint8_t> box(crypto_box_SEALBYTES + utf8.size());
    crypto_box_seal(box.data(), reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(),
                    publicKey.data());
    return std::string(kSealedPrefix) + ToBase64(box.data(), box.size());
}

std::string Open(std::string_view sealed, const SecretKey& key) {
    Ready();
    if (!IsSealed(sealed)) {
        throw SecretError(SecretError::Kind::NotSealed, "the value is not sealed");
    }
    std::vector<uint8_t> box;
    // The length test guards the subtraction below, which would wrap around for a shorter box. A
    // box of exactly the overhead is valid and holds an empty value.
    if (!FromBase64(sealed.substr(kSealedPrefix.size()), box) || box.size() < crypto_box_SEALBYTES) {
        throw SecretError(SecretError::Kind::Damaged, "the sealed text is damaged");
    }
    std::string value(box.size() - crypto_box_SEALBYTES, '\0');
    // Authentication fails alike for a wrong key and for altered bytes, so one message has to
    // cover both.
    if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(value.data()), box.data(), box.size(),
                             key.PublicBytes().data(), key.SecretBytes().data()) != 0) {
        throw SecretError(SecretError::Kind::Damaged,
                          "the key does not open it: it was sealed with another key, or changed");
    }
    return value;
}

void Wipe(std::string& text) noexcept {
    // The characters are overwritten first because clear only resets the length. Unlike a plain
    // memset, sodium_memzero is not optimised away.
    if (!text.empty()) {
        sodium_memzero(text.data(), text.size());
    }
    text.clear();
}

}  // namespace orvsecret
