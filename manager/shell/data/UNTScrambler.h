// The scrambled form in which the user's connection strings are stored: keyless and reversible, so
// that a string is not read at a glance in the registry file. It protects nothing (the file's mode
// does) and is never called encryption.
//
//   const QByteArray stored = ScrambleText(u"Driver=SQLite3;Database=/srv/orv/repo.db"_s);
//   UnscrambleText(stored);                 // the string again
//
// - Over the UTF-8 bytes of the text; the result has as many bytes as its input.
// - A 32-bit rolling value starts at kScrambleSeed. Each byte is XORed with bits 8 to 15 of it,
//   except where those bits equal the byte (the XOR would make a zero byte), which is copied; then the
//   rolling value becomes (value + the scrambled byte) x kScrambleMultiplier + kScrambleAddend,
//   wrapping. Both directions advance with the scrambled byte, so unscrambling restores any input
//   that holds no zero byte.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

inline constexpr uint32_t kScrambleSeed = 0x2F6A3C51;
inline constexpr uint32_t kScrambleMultiplier = 0x9E37;
inline constexpr uint32_t kScrambleAddend = 0x7F4A;

QByteArray ScrambleBytes(const QByteArray& plain);
QByteArray UnscrambleBytes(const QByteArray& scrambled);

QByteArray ScrambleText(const QString& text);
QString UnscrambleText(const QByteArray& scrambled);
