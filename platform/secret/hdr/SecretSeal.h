// Sealed secure values: a secret of the repository (the Secure connect property of a component
// instance, a property whose PASSWORD flag is 1) stored as a text that only the holder of the
// repository's secret key can open. The repository's public key lies in system parameter
// SECRET_PUBLIC_KEY; its secret key in a key file (SecretKeyFile.h), never in the repository.
//
//   // Whoever stores a value the user typed (the manager's editors, orv-repository seal):
//   std::string stored = orvsecret::Seal(typedUtf8, publicKeyParameter);   // "sealed:..."
//   // The server's main, as it loads the configuration:
//   if (orvsecret::IsSealed(stored)) {
//       const orvsecret::SecretKey key = orvsecret::ReadKeyFile(orvsecret::KeyFilePath(repositoryName));
//       std::string value = orvsecret::Open(stored, key);   // the typed text again
//   }
//
// - The sealed form is "sealed:" followed by the base64 (standard alphabet, padded, no line breaks)
//   of libsodium's sealed box (crypto_box_seal: X25519, XSalsa20-Poly1305) of the value's UTF-8
//   bytes: SealedLength(bytes) = 7 + 4 * ceil((48 + bytes) / 3) characters, so a text column of 275
//   holds a value of up to 153 bytes. Two seals of one value differ: each takes a fresh key.
// - IsSealed: the text begins with "sealed:". Any other text is a plain value, used as it stands.
// - Seal takes any UTF-8 text, the empty one too. A public key that is not the base64 of 32 bytes
//   throws SecretError(BadPublicKey); nothing else fails.
// - Open answers the value's bytes. A text without the prefix throws NotSealed; base64 that does not
//   decode, a box too short, or one this key does not open (another repository's key, changed text)
//   throws Damaged: a box that fails tells nothing about which it was.
// - No function here writes a value or a key anywhere, and no error text holds one.
// - SecretKey holds the 32 secret bytes and wipes them when it goes; its public key is derived
//   from them, so a key file holds the secret bytes alone.
// - Safe to call from any thread; the library is initialised on first use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvsecret {

inline constexpr std::string_view kSealedPrefix = "sealed:";

class SecretError : public std::runtime_error {
public:
    enum class Kind {
        BadPublicKey,  // not the base64 of a 32-byte public key
        NotSealed,     // Open of a text without the prefix
        Damaged,       // a sealed text that this key does not open
        NoKeyFile,     // the key file does not exist
        BadKeyFile,    // the key file cannot be read, or holds no key
        KeyFileExists, // a new key file would replace one
        Unwritable,    // the key file or its folder cannot be made
    };
    SecretError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind GetKind() const noexcept { return kind_; }

private:
    Kind kind_;
};

class SecretKey {
public:
    static constexpr size_t kBytes = 32;

    // A new random key pair.
    static SecretKey Make();
    // The key of 32 secret bytes given as base64; throws BadKeyFile for anything else.
    static SecretKey FromBase64(std::string_view text);

    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    SecretKey(SecretKey&& other) noexcept;
    SecretKey& operator=(SecretKey&& other) noexcept;
    ~SecretKey();

    // The base64 of the public key, as SECRET_PUBLIC_KEY holds it.
    const std::string& PublicKey() const noexcept { return publicKey_; }
    // The base64 of the secret bytes, as the key file holds them. Whoever asks wipes it.
    std::string SecretBase64() const;
    const std::array<uint8_t, kBytes>& SecretBytes() const noexcept { return secret_; }
    const std::array<uint8_t, kBytes>& PublicBytes() const noexcept { return public_; }

private:
    SecretKey() = default;
    void DerivePublic();

    std::array<uint8_t, kBytes> secret_{};
    std::array<uint8_t, kBytes> public_{};
    std::string publicKey_;
};

bool IsSealed(std::string_view text) noexcept;
std::string Seal(std::string_view utf8, std::string_view publicKeyBase64);
std::string Open(std::string_view sealed, const SecretKey& key);
size_t SealedLength(size_t bytes) noexcept;
// Overwrites the text's bytes before it is let go, so that an opened value leaves no copy behind.
void Wipe(std::string& text) noexcept;

}  // namespace orvsecret
