// Whole-text matching of 1,000,000 texts of 20 to 40 units: KXRegEx against PCRE2's 16-bit JIT
// matcher with the same semantics (anchored at both ends, "." matching line ends too), for five
// patterns: a literal, ".*x.*", an alternation of 20 words, bracket ranges and a counted repeat.
// Both engines must agree on every text; each iteration matches all texts once. The texts lie in one
// block, ended by 0 (ours reads them so, PCRE2 gets their lengths), and again as the KXStrings that
// conditions hand over (both read those, ours through Match(KXString)).
#define PCRE2_CODE_UNIT_WIDTH 16
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "KXRegEx.h"
#include "KXRegExParser.h"
#include "RatioReporter.h"

namespace {

constexpr size_t kTextCount = 1000000;

// These words feed both the Words pattern and a sixth of the texts, so a change here keeps the two
// in step.
const std::vector<std::u16string> kWords = {
    u"alpha", u"bravo", u"charlie", u"delta", u"echo",   u"foxtrot", u"golf",  u"hotel",   u"india", u"juliet",
    u"kilo",  u"lima",  u"mike",    u"nov",   u"oscar",  u"papa",    u"quebec", u"romeo", u"sierra", u"tango",
};

// Gives "((alpha|bravo|...|tango) )*(alpha|bravo|...|tango)": one or more words with single spaces
// between them and none at the end. The bar is left out before the first word, as it would add an
// empty alternative.
std::u16string WordAlternation() {
    std::u16string words;
    for (const std::u16string& word : kWords) {
        words += (words.empty() ? u"" : u"|") + word;
    }
    return u"((" + words + u") )*(" + words + u")";
}

struct Pattern {
    const char* name;
    std::u16string text;  // the same text in both languages
};

// Benchmarks refer to a pattern by its index in this list, which main passes to them as an
// argument.
const std::vector<Pattern>& Patterns() {
    static const std::vector<Pattern> patterns = {
        {"Literal", u"the quick brown fox jumps"},
        {"DotStarX", u".*x.*"},
        {"Words", WordAlternation()},
        {"Ranges", u"[A-Za-z][a-z0-9 _\\-]+[0-9]"},
        {"Repeat", u"[a-z]{3,8}-[0-9]{4}(-[a-z0-9]{2})*"},
    };
    return patterns;
}

// The texts, each ended by 0, in one block: a mix of random ones and ones made to match each
// pattern, so that both engines also run to the end.
struct Texts {
    std::vector<char16_t> units;
    // Offsets into units, not pointers, because units moves its storage while it grows.
    std::vector<size_t> starts;
    std::vector<size_t> lengths;
    std::vector<KXString> strings;

    Texts() {
        // The fixed seed gives the same texts on every run of the program, so figures of different
        // runs can be compared.
        std::mt19937_64 random(47);
        auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
        // The order matters: the first 26 are the small letters and the next 10 the digits, so
        // below(26) picks a letter and below(36) a letter or digit.
        const std::u16string letters = u"abcdefghijklmnopqrstuvwxyz0123456789 -_ABCX";
        for (size_t i = 0; i < kTextCount; ++i) {
            std::u16string text;
            // below(21) gives 0 to 20, so length lies between 20 and 40.
            const size_t length = 20 + below(21);
            // Each of the first three cases makes a sixth of the texts, and the random default
            // takes the remaining half.
            switch (i % 6) {
                case 0: text = u"the quick brown fox jumps"; break;
                case 1:
                    // The last word may run past length. The trailing space is then dropped,
                    // because the Words pattern wants a word at the end.
                    while (text.size() < length) {
                        text += kWords[below(kWords.size())] + u" ";
                    }
                    text.pop_back();
                    break;
                case 2:
                    // Starts with 10 units such as "order-7123". Groups of three like "-k4" follow
                    // while they fit: a length of 25 takes five of them.
                    text = u"order-" + std::u16string(1, char16_t(u'0' + below(10))) + u"123";
                    while (text.size() + 3 <= length) {
                        text += u"-" + std::u16string(1, letters[below(26)]) + letters[below(36)];
                    }
                    break;
                default:
                    for (size_t k = 0; k < length; ++k) {
                        text += letters[below(letters.size())];
                    }
                    break;
            }
            // Only the word texts can get here: 39 units plus "charlie " make 47, or 46 without
            // the space. The cut can split the last word, which gives the Words pattern texts that
            // fail late.
            if (text.size() > 40) {
                text.resize(40);
            }
            // The start is taken before the units are appended. The closing 0 is not counted in
            // lengths.
            starts.push_back(units.size());
            lengths.push_back(text.size());
            units.insert(units.end(), text.begin(), text.end());
            units.push_back(0);
            strings.emplace_back(text);
        }
    }
};

// Built on first use, which is in CheckAgreement, so no benchmark's time includes it.
const Texts& AllTexts() {
    static const Texts texts;
    return texts;
}

// Parsing and building happen here, outside the timed loops, so these measure matching alone.
KXRegEx Ours(const Pattern& pattern) {
    KXStringRegExParser parser{KXString(pattern.text)};
    return KXRegEx(parser.Parse());
}

// Owns the compiled code and the match data and frees both, so an object must not be copied. Match
// writes to the shared match data although it is const, so an object serves one thread at a time.
class Pcre {
public:
    explicit Pcre(const Pattern& pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        // Both anchors are set at compile time because JIT matching does not support them as match
        // options. Without PCRE2_UTF, matching goes by 16-bit units.
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.text.c_str()), pattern.text.size(),
                              PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_DOTALL, &error, &offset, nullptr);
        // pcre2_jit_match has no interpreter to fall back on, so a pattern without JIT code ends
        // the program.
        if (!code_ || pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) != 0) {
            std::fprintf(stderr, "PCRE2 refuses %s\n", pattern.name);
            std::exit(1);
        }
        data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    }
    ~Pcre() {
        pcre2_match_data_free(data_);
        pcre2_code_free(code_);
    }
    bool Match(const char16_t* text, size_t length) const {
        // Zero or more means a match, while no match and errors are both negative, so an error
        // counts as no match.
        return pcre2_jit_match(code_, reinterpret_cast<PCRE2_SPTR>(text), length, 0, 0, data_, nullptr) >= 0;
    }

private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* data_ = nullptr;
};

// Both engines give the same verdict on every text.
void CheckAgreement() {
    // Runs before any timing and ends the program at the first difference. Each text is matched
    // three times: by ours as a KXString and as 0-ended units, and by PCRE2 with its length.
    const Texts& texts = AllTexts();
    for (const Pattern& pattern : Patterns()) {
        const KXRegEx ours = Ours(pattern);
        const Pcre pcre(pattern);
        size_t matches = 0;
        for (size_t i = 0; i < kTextCount; ++i) {
            const char16_t* text = texts.units.data() + texts.starts[i];
            const bool a = ours.Match(texts.strings[i]);
            if (a != ours.Match(text)) {
                std::fprintf(stderr, "%s: KXRegEx::Match disagrees with itself on text %zu\n", pattern.name, i);
                std::exit(1);
            }
            if (a != pcre.Match(text, texts.lengths[i])) {
                std::fprintf(stderr, "%s: the engines disagree on text %zu\n", pattern.name, i);
                std::exit(1);
            }
            matches += a;
        }
        std::printf("%-8s %7zu of %zu texts match\n", pattern.name, matches, kTextCount);
    }
}

void BM_Ours(benchmark::State& state, size_t which) {
    const Texts& texts = AllTexts();
    const KXRegEx regex = Ours(Patterns()[which]);
    for (auto _ : state) {
        size_t matches = 0;
        for (size_t i = 0; i < kTextCount; ++i) {
            matches += regex.Match(texts.units.data() + texts.starts[i]);
        }
        benchmark::DoNotOptimize(matches);
    }
    // Counts texts, not passes, so the reported rate is texts per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTextCount));
}

void BM_OursStrings(benchmark::State& state, size_t which) {
    const Texts& texts = AllTexts();
    const KXRegEx regex = Ours(Patterns()[which]);
    for (auto _ : state) {
        size_t matches = 0;
        for (const KXString& text : texts.strings) {
            matches += regex.Match(text);
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTextCount));
}

// The length comes from the KXString itself, so reading it is part of the measured time here,
// whereas BM_Pcre2Jit takes it from the lengths array.
void BM_Pcre2JitStrings(benchmark::State& state, size_t which) {
    const Texts& texts = AllTexts();
    const Pcre pcre(Patterns()[which]);
    for (auto _ : state) {
        size_t matches = 0;
        for (const KXString& text : texts.strings) {
            matches += pcre.Match(text.c_str(), text.Length());
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTextCount));
}

void BM_Pcre2Jit(benchmark::State& state, size_t which) {
    const Texts& texts = AllTexts();
    const Pcre pcre(Patterns()[which]);
    for (auto _ : state) {
        size_t matches = 0;
        for (size_t i = 0; i < kTextCount; ++i) {
            matches += pcre.Match(texts.units.data() + texts.starts[i], texts.lengths[i]);
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTextCount));
}

}  // namespace

int main(int argc, char** argv) {
    CheckAgreement();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i < Patterns().size(); ++i) {
        const std::string ours = std::string("KXRegEx/") + Patterns()[i].name;
        const std::string anchor = std::string("Pcre2Jit/") + Patterns()[i].name;
        benchmark::RegisterBenchmark(ours.c_str(), BM_Ours, i)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(anchor.c_str(), BM_Pcre2Jit, i)->Unit(benchmark::kMillisecond);
        pairs.emplace_back(ours, anchor);
    }
    // The same patterns again over the KXStrings, added to the same list, which ends with ten
    // pairs. Ours is compared with PCRE2 on the same form of the texts, never across forms.
    for (size_t i = 0; i < Patterns().size(); ++i) {
        const std::string ours = std::string("KXRegExStrings/") + Patterns()[i].name;
        const std::string anchor = std::string("Pcre2JitStrings/") + Patterns()[i].name;
        benchmark::RegisterBenchmark(ours.c_str(), BM_OursStrings, i)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(anchor.c_str(), BM_Pcre2JitStrings, i)->Unit(benchmark::kMillisecond);
        pairs.emplace_back(ours, anchor);
    }
    return orvbench::RunWithRatios(argc, argv, pairs);
}
