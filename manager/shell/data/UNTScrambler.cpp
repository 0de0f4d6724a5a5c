/*
 * One loop serves both directions, which differ only in which byte drives the rolling value on;
 * the text pair adds the UTF-8 conversion around the byte pair.
 */
#include "UNTScrambler.h"

namespace {

enum class Direction { Scramble, Unscramble };

QByteArray Run(const QByteArray& input, Direction direction) {
    QByteArray output(input.size(), '\0');
    uint32_t rolling = kScrambleSeed;
    for (qsizetype i = 0; i < input.size(); ++i) {
        const auto in = static_cast<uint8_t>(input[i]);
        const auto key = static_cast<uint8_t>(rolling >> 8);
        // The first key byte is 0x3C: 'A' (0x41) becomes 0x7D, while '<' (0x3C) is copied, and
        // copied back the same way.
        const uint8_t out = key == in ? in : static_cast<uint8_t>(in ^ key);
        output[i] = static_cast<char>(out);
        const uint8_t scrambled = direction == Direction::Scramble ? out : in;
        rolling = (rolling + scrambled) * kScrambleMultiplier + kScrambleAddend;
    }
    return output;
}

}  // namespace

QByteArray ScrambleBytes(const QByteArray& plain) { return Run(plain, Direction::Scramble); }

QByteArray UnscrambleBytes(const QByteArray& scrambled) { return Run(scrambled, Direction::Unscramble); }

QByteArray ScrambleText(const QString& text) { return ScrambleBytes(text.toUtf8()); }

QString UnscrambleText(const QByteArray& scrambled) { return QString::fromUtf8(UnscrambleBytes(scrambled)); }
