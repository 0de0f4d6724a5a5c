// The binary stream's fuzz target: images from the corpus (reproducers), then random, written and
// mutated ones, read with every reader of the stream. Each read gives a value or the stream's clear
// error; no read gives a value its type cannot hold (the sanitizer build checks), moves backwards or
// past the data. scripts/fuzz.sh runs it for a set time.
//
// An input is one byte of options (bit 0: a raw stream, without tags) and the image.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FuzzRunner.h"
#include "KXBinaryStream.h"

namespace {

template <class T>
void ReadScalar(KXBinaryStream& in, KXBinaryStream::DataType tag) {
    T value{};
    KXBinaryStream_Get(in, value, tag);
    if constexpr (std::is_same_v<T, bool>) {
        unsigned char byte;
        std::memcpy(&byte, &value, 1);
        EXPECT_LE(byte, 1);
    }
}

// Reads the image to its end or to the first error, choosing each reader by the next byte (in a typed
// image, mostly its tag).
void ReadImage(const std::string& input) {
    if (input.empty())
        return;
    const bool typed = (input[0] & 1) == 0;
    const auto* image = reinterpret_cast<const unsigned char*>(input.data()) + 1;
    const auto size = static_cast<uint32_t>(input.size() - 1);
    KXMemoryBuffer buffer(size ? image : nullptr, size, 0);
    KXBinaryStream in(buffer, typed);
    try {
        while (!in.EndOfFile()) {
            const uint32_t before = in.TellG();
            const unsigned char next = image[before];
            const auto tag = static_cast<KXBinaryStream::DataType>(next % 16);
            switch (next % 19) {
                case 0: ReadScalar<bool>(in, tag); break;
                case 1: ReadScalar<char>(in, tag); break;
                case 2: ReadScalar<int32_t>(in, tag); break;
                case 3: ReadScalar<uint32_t>(in, tag); break;
                case 4: ReadScalar<int16_t>(in, tag); break;
                case 5: ReadScalar<uint16_t>(in, tag); break;
                case 6: ReadScalar<int32_t>(in, KXBinaryStream::TypeLong); break;
                case 7: ReadScalar<uint32_t>(in, KXBinaryStream::TypeULong); break;
                case 8: ReadScalar<float>(in, tag); break;
                case 9: ReadScalar<double>(in, tag); break;
                case 10: ReadScalar<int64_t>(in, tag); break;
                case 11: {
                    KXString text;
                    KXBinaryStream_Get(in, text, tag);
                    break;
                }
                case 12: {
                    std::u16string text;
                    KXBinaryStream_Get(in, text, tag);
                    break;
                }
                case 13: {
                    char16_t* text = nullptr;
                    KXBinaryStream_Get(in, text, tag);
                    delete[] text;
                    break;
                }
                case 14: ReadScalar<uint64_t>(in, tag); break;
                case 15: {
                    char16_t array[5];
                    KXBinaryStream_Get(in, array, 5, tag);
                    EXPECT_NE(std::char_traits<char16_t>::find(array, 5, 0), nullptr);
                    break;
                }
                case 16: ReadScalar<bool>(in, KXBinaryStream::TypeBool); break;
                case 17: ReadScalar<unsigned char>(in, KXBinaryStream::TypeChar); break;
                default: {
                    KXString text;
                    KXBinaryStream_Get(in, text, KXBinaryStream::TypeWString);
                    break;
                }
            }
            ASSERT_GT(in.TellG(), before);
        }
    } catch (const KXException&) {
        // the stream's own error for a value it cannot read
    }
    EXPECT_LE(in.TellG(), in.Size());
}

// An image written with the stream's own writers, in random order.
std::string Written(std::mt19937_64& r) {
    KXBinaryStream out((r() & 1) == 0);
    for (int i = static_cast<int>(r() % 12); i > 0; --i) {
        switch (r() % 6) {
            case 0: KXBinaryStream_Put(out, (r() & 1) == 0); break;
            case 1: KXBinaryStream_Put(out, static_cast<int32_t>(r()), KXBinaryStream::TypeLong); break;
            case 2: KXBinaryStream_Put(out, static_cast<double>(r()) / 7.0); break;
            case 3: KXBinaryStream_Put(out, static_cast<int64_t>(r())); break;
            case 4: KXBinaryStream_Put(out, std::u16string(r() % 40, u'x')); break;
            default: KXBinaryStream_Put(out, static_cast<int16_t>(r())); break;
        }
    }
    const auto* data = static_cast<const char*>(out.GetBuffer());
    return std::string(1, out.IsTyped() ? '\0' : '\1') + (data ? std::string(data, out.Size()) : std::string());
}

std::string Generate(std::mt19937_64& r, const std::vector<std::string>& corpus) {
    std::string input;
    switch (r() % 3) {
        case 0:
            input = Written(r);
            break;
        case 1:
            input = corpus[r() % corpus.size()];
            break;
        default:
            input.resize(1 + r() % 80);
            for (char& c : input)
                c = static_cast<char>(r());
            break;
    }
    for (int e = static_cast<int>(r() % 4); e > 0 && input.size() > 1; --e) {
        const size_t at = 1 + r() % (input.size() - 1);
        switch (r() % 3) {
            case 0: input[at] = static_cast<char>(r()); break;
            case 1: input.erase(at, 1 + r() % 4); break;
            default: input.insert(at, std::string(1 + r() % 4, static_cast<char>(r() % 16))); break;
        }
    }
    return input;
}

TEST(Fuzz, BinaryImagesReadAsValuesOrTheStreamsError) {
    orvtest::FuzzTarget target;
    target.name = "binary-stream";
    target.corpus = CORE_TEST_DATA "/binary-stream-corpus";
    target.suiteCount = 3000;
    target.run = [](const std::string& input, bool) { ReadImage(input); };
    target.generate = Generate;
    orvtest::RunFuzz(target);
}

}  // namespace
