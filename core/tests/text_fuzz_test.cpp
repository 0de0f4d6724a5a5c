// Fuzz targets of the text tools: regular-expression patterns, condition texts and XML documents,
// each from its corpus (core/tests/data/*-corpus, one UTF-8 input a file) and then random and
// mutated. Every input must give a clear result, never a fault, a hang or unbounded memory. Patterns
// small enough are also matched against a reference matcher over their syntax tree, and conditions
// must read back from their own native text.
//
// The suite runs a short count (testsupport/FuzzRunner.h for ORV_FUZZ_SECONDS, ORV_FUZZ_SEED and
// ORV_FUZZ_ARTIFACT); ORV_FUZZ_COUNT sets the count, and KX_FUZZ_SLOW_MS fails a pattern that takes
// longer to compile and match (timings are no test on a shared machine, so by default the slowest is
// only reported). Long runs, in the sanitizer build:
//   KX_NO_MEMPOOL=1 ORV_FUZZ_COUNT=100000 KX_FUZZ_SLOW_MS=1000
//     build/sanitize/bin/core_tests --gtest_filter=TextFuzz.Patterns*   (Conditions*, Documents*)
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ComError.h"
#include "FuzzRunner.h"
#include "KXCondition.h"
#include "KXDOM.h"
#include "KXError.h"
#include "KXNFA.h"
#include "KXRegEx.h"
#include "KXRegExParser.h"
#include "KXSAX.h"
#include "KXStringPrint.h"

namespace {

// An unset or empty variable gives the fallback. Text that is no number gives 0 from strtoull, not
// the fallback.
uint64_t Setting(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

long PeakMemoryKB() {
    // The peak covers the whole process since its start, so tests that ran earlier in the same
    // process count too. Linux reports it in kilobytes.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Inputs travel as UTF-8; a byte sequence that is none reads as Latin-1.
KXString Text(const std::string& input) {
    KXString text;
    if (text.SetFromUTF8(input).Bad()) {
        text.ConvertToUnicode(input.c_str());
    }
    return text;
}

std::string Utf8(const std::u16string& text) {
    return KXString(text).AsUTF8();
}

size_t Below(std::mt19937_64& random, size_t n) {
    // An empty range gives 0 instead of dividing by zero. A caller that uses the result as an
    // index must still make sure there is something to index.
    return n ? static_cast<size_t>(random() % n) : 0;
}

// Inserts, deletes, replaces or repeats pieces of the text, drawing new units from the alphabet.
std::u16string Mutated(std::mt19937_64& random, std::u16string text, const std::u16string& alphabet,
                       size_t maxEdits = 3) {
    const size_t edits = 1 + Below(random, maxEdits);
    for (size_t i = 0; i < edits; ++i) {
        // The position may equal the length, so an insertion can also land at the end. The edits
        // that need an existing unit check for that case themselves.
        const size_t at = Below(random, text.size() + 1);
        switch (Below(random, 5)) {
            case 0: text.insert(at, 1, alphabet[Below(random, alphabet.size())]); break;
            case 1:
                if (at < text.size()) {
                    text.erase(at, 1 + Below(random, 3));
                }
                break;
            case 2:
                if (at < text.size()) {
                    text[at] = alphabet[Below(random, alphabet.size())];
                }
                break;
            case 3:
                if (at < text.size()) {
                    // Doubles a piece of up to eight units in place; substr shortens the piece at
                    // the end of the text.
                    text.insert(at, text.substr(at, 1 + Below(random, 8)));
                }
                break;
            default:
                // Cut short, now and then.
                if (Below(random, 4) == 0) {
                    // The position is at most the length, so this can cut the text but not pad it.
                    text.resize(at);
                }
                break;
        }
    }
    return text;
}

// Either a corpus input mutated, or one from the generator.
template <class Fresh>
std::string Generated(std::mt19937_64& random, const std::vector<std::string>& corpus, const std::u16string& alphabet,
                      size_t maxEdits, Fresh fresh) {
    // An empty corpus leaves the generator as the one source, which also keeps the pick below from
    // indexing an empty list.
    if (corpus.empty() || random() % 2) {
        return Utf8(fresh(random));
    }
    return Utf8(Mutated(random, std::u16string(Text(corpus[Below(random, corpus.size())]).c_str()), alphabet, maxEdits));
}

// ---------------------------------------------------------------------------------------------
// Patterns

// The ends of the matches of the node that start at one of the positions.
std::set<size_t> Ends(const KXRegExSyntaxNode* node, const std::u16string& text, const std::set<size_t>& starts) {
    // Follows sets of positions instead of single paths, so there is no backtracking and ambiguous
    // patterns stay cheap. For a|ab on "ab" from position 0, the left branch ends at 1 and the
    // right one at 2, so the result is {1, 2}.
    std::set<size_t> ends;
    switch (node->GetType()) {
        case KXRegExSyntaxNode::CharSet: {
            const KXUWCharSet& set = static_cast<const KXRegExSyntaxNodeCharSet*>(node)->GetCharSet();
            for (size_t start : starts) {
                // A set takes exactly one unit, so a start at the end of the text yields no end.
                if (start < text.size() && set.IsInSet(text[start])) {
                    ends.insert(start + 1);
                }
            }
            return ends;
        }
        case KXRegExSyntaxNode::Sequence:
            // The ends of the left part are the starts of the right part.
            return Ends(node->GetRightChild(), text, Ends(node->GetLeftChild(), text, starts));
        case KXRegExSyntaxNode::Alternate: {
            ends = Ends(node->GetLeftChild(), text, starts);
            const std::set<size_t> right = Ends(node->GetRightChild(), text, starts);
            ends.insert(right.begin(), right.end());
            return ends;
        }
        case KXRegExSyntaxNode::Repeat: {
            const auto* repeat = static_cast<const KXRegExSyntaxNodeRepeat*>(node);
            // With no repetition required, each start is an end already.
            if (repeat->GetMin() == 0) {
                ends = starts;
            }
            std::set<size_t> current = starts;
            // After round i, current holds the positions reached by exactly i repetitions. For b+
            // on "abb" from 1 the rounds give {2}, {3} and then nothing, so the ends are {2, 3}.
            for (uint32_t i = 1; i <= repeat->GetMax() && !current.empty(); ++i) {
                current = Ends(node->GetLeftChild(), text, current);
                if (i >= repeat->GetMin()) {
                    const size_t before = ends.size();
                    ends.insert(current.begin(), current.end());
                    // If a round adds no end, later rounds cannot either, since they start from
                    // positions already followed. Without this stop, an unbounded repeat of
                    // something that matches the empty text, such as (a*)*, would keep current
                    // filled and go on counting.
                    if (ends.size() == before && repeat->GetMax() == KXRegExSyntaxNodeRepeat::kNoMaximum) {
                        break;
                    }
                }
            }
            return ends;
        }
    }
    return ends;
}

bool ReferenceMatch(const KXRegExSyntaxNode* root, const std::u16string& text) {
    // The match must cover the whole text: it starts at 0, and one of its ends must be the length.
    // In the example of a|ab on "ab" that is the end at 2.
    return Ends(root, text, {0}).count(text.size()) > 0;
}

// Mostly operators, so that nesting and malformed patterns come up often. 0xFFFF is the highest
// 16-bit unit and tries the upper edge of sets and ranges.
const std::u16string kPatternAlphabet = u"ab.x|()[]{}*+?\\-^,0123456789\uFFFF\u00e9";

// Lives through one fuzz run and gathers over its inputs what the report line prints at the end.
struct PatternStats {
    double slowestMs = 0;
    std::string slowest;
    uint64_t checked = 0;
};

void TryPattern(const std::string& input, PatternStats& stats, uint64_t slowLimitMs) {
    const KXString pattern = Text(input);
    const std::u16string units(pattern.c_str());
    // The time covers parsing, building the expression and the matches against the 14 texts; the
    // reference check further down is outside it.
    const auto started = std::chrono::steady_clock::now();
    KXStringRegExParser parser(pattern);
    const KXParsedRegEx parsed = parser.Parse();
    // Built even from a pattern that failed to parse. Such an expression has to match nothing, as
    // checked below.
    const KXRegEx regex(parsed);
    // Texts from the pattern's own units, and the pattern itself.
    std::mt19937_64 random(std::hash<std::u16string>()(units));
    // The seed comes from the pattern alone, so a failing input meets the same texts when it is
    // run by itself.
    std::vector<std::u16string> texts{u"", units};
    for (int t = 0; t < 12; ++t) {
        std::u16string text;
        for (size_t i = Below(random, 7); i > 0; --i) {
            // A unit comes from the pattern three times in four, which makes matches likely.
            // Otherwise, and for an empty pattern, it is one of three fixed units.
            text += units.empty() || Below(random, 4) == 0 ? u"ax\uFFFF"[Below(random, 3)] : units[Below(random, units.size())];
        }
        texts.push_back(text);
    }
    std::vector<bool> results;
    for (const std::u16string& text : texts) {
        results.push_back(regex.Match(text.c_str()));
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (ms > stats.slowestMs) {
        stats.slowestMs = ms;
        stats.slowest = input;
    }
    if (slowLimitMs) {
        // A failed assertion leaves this function, so the checks below are skipped for that input.
        ASSERT_LT(ms, static_cast<double>(slowLimitMs)) << input;
    }
    // No root means the pattern was refused: there is no tree to compare with, and each text must
    // have been turned down.
    if (!parsed.root) {
        for (size_t i = 0; i < texts.size(); ++i) {
            ASSERT_FALSE(results[i]) << input;
        }
        return;
    }
    // Small automata cannot reach the state limit (at most 2^13 states): compare with the reference.
    KXNFA nfa;
    // This automaton is built just to count its nodes; the matching above went through KXRegEx.
    // Patterns left out here have still been parsed and matched.
    if (!nfa.Build(parsed.root) || nfa.GetNodeCount() > 13) {
        return;
    }
    ++stats.checked;
    // Short texts of the pattern's own letters too, every one of them: a pattern that matches too much
    // often does so on a text it spells only in part ("xb" for "x(ab+)?").
    std::u16string letters;
    // Collects each ordinary unit of the pattern once. Digits count as letters, even when they
    // stand in a repeat count.
    for (char16_t unit : units) {
        if (std::u16string_view(u"|()[]{}*+?\\-^,.").find(unit) == std::u16string_view::npos &&
            letters.find(unit) == std::u16string::npos) {
            letters += unit;
        }
    }
    // Five letters spell 5 + 25 + 125 = 155 texts of one to three units; the limit keeps the
    // number from growing much further.
    if (letters.size() <= 5) {
        std::vector<std::u16string> spelled{u""};
        // The list grows while it is walked, shorter texts first, so it is read by index: an
        // iterator would not survive the growth. Texts of three units are not extended, which ends
        // the loop.
        for (size_t from = 0; from < spelled.size(); ++from) {
            for (char16_t letter : spelled[from].size() < 3 ? letters : std::u16string()) {
                spelled.push_back(spelled[from] + letter);
                texts.push_back(spelled.back());
                // Results are added in step with the texts, since the comparison below pairs them
                // by index.
                results.push_back(regex.Match(texts.back().c_str()));
            }
        }
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(results[i], ReferenceMatch(parsed.root, texts[i])) << "pattern " << input << " text "
                                                                      << KXString(texts[i]).AsUTF8();
    }
}

TEST(TextFuzz, PatternsGiveClearResults) {
    PatternStats stats;
    const uint64_t slowLimitMs = Setting("KX_FUZZ_SLOW_MS", 0);
    orvtest::FuzzTarget target;
    target.name = "regex";
    target.corpus = CORE_TEST_DATA "/regex-corpus";
    // The same variable sets the count of all three targets, each with its own default.
    target.suiteCount = Setting("ORV_FUZZ_COUNT", 3000);
    // The statistics are captured by reference and add up over the run, so they must outlive the
    // RunFuzz call.
    target.run = [&](const std::string& input, bool) { TryPattern(input, stats, slowLimitMs); };
    target.generate = [](std::mt19937_64& random, const std::vector<std::string>& corpus) {
        return Generated(random, corpus, kPatternAlphabet, 3, [](std::mt19937_64& r) {
            std::u16string pattern;
            // Fresh patterns have 0 to 23 units, the empty pattern included.
            for (size_t i = Below(r, 24); i > 0; --i) {
                pattern += kPatternAlphabet[Below(r, kPatternAlphabet.size())];
            }
            return pattern;
        });
    };
    orvtest::RunFuzz(target);
    std::printf("regex: %llu checked against the reference, slowest %.1f ms (%s), peak memory %ld KB\n",
                static_cast<unsigned long long>(stats.checked), stats.slowestMs, stats.slowest.c_str(),
                PeakMemoryKB());
}

// ---------------------------------------------------------------------------------------------
// Conditions

class Fields : public KXConditionParams {};

class Probe : public KXCondition {
public:
    // Nested conditions are created through this method, so they are probes too and evaluate by
    // the same rule.
    KXSmartPtr<KXCondition> NewChild() const override { return new Probe; }

protected:
    bool OnEvaluate(const KXConditionParams&) const override {
        // Needs no field values: the outcome depends on the parsed condition alone, so a condition
        // read back must evaluate to the same. A pattern condition is matched against its own
        // field name; others hold when the name has an even length, so N@ME is true and PRICE is
        // false.
        return GetValueType() == Pattern ? MatchRexExp(GetFieldName()) : GetFieldName().Length() % 2 == 0;
    }
};

std::u16string RandomCondition(std::mt19937_64& random, int depth = 0) {
    // The lists mix well-formed pieces with broken ones, such as an empty field, an unclosed quote
    // or a TO_DATE without its bracket, so both accepted and refused conditions turn up.
    static const std::vector<std::u16string> fields = {u"A", u"PRICE", u"N@ME", u"x", u"@@", u"AND", u"(", u""};
    static const std::vector<std::u16string> operators = {u"=", u"<", u"<=", u">", u">=", u"!=", u"%", u"/=",
                                                          u"==", u"~", u""};
    static const std::vector<std::u16string> values = {
        u"1", u"10.5", u"-5", u"007", u"1.2.3", u"\"a\"\"b\"", u"\"open", u"'q'", u"SYSDATE", u"A.*", u"(a",
        u"[0-9]+", u"TO_DATE('%d.%m.%Y', '01.02.2003')", u"TO_DATE(2003/02/01 00:00:00)", u"TO_DATE()",
        u"TO_DATE(x", u"\"", u"@@1@A@3@2@1@0@", u"",
    };
    auto pick = [&](const std::vector<std::u16string>& items) { return items[Below(random, items.size())]; };
    std::u16string text;
    // One text in five is a bracketed condition, and a quarter of those lack the closing bracket.
    // The depth limits here and below make sure the recursion ends.
    if (depth < 3 && Below(random, 5) == 0) {
        text = u"(" + RandomCondition(random, depth + 1) + (Below(random, 4) ? u")" : u"");
    } else {
        text = pick(fields) + u" " + pick(operators) + u" " + pick(values);
    }
    if (depth < 4 && Below(random, 3) == 0) {
        static const std::vector<std::u16string> links = {u" AND ", u" OR ", u" and ", u" oR ", u"  AND\t"};
        text += pick(links) + RandomCondition(random, depth + 1);
    }
    return text;
}

void TryCondition(const std::string& input) {
    const KXString text = Text(input);
    KXSmartPtr<KXCondition> condition(new Probe);
    const bool ok = condition->FromString(text);
    // Runs after a failed parse too: what FromString leaves behind must still evaluate and print
    // without a fault.
    condition->Evaluate(Fields());
    const KXString display = condition->ToString(false);
    const KXString native = condition->ToString(true);
    // A refused text, or a condition whose native text is empty, promises no round trip.
    if (ok && !native.IsNull()) {
        // Whatever parsed reads back from its own native text, to the same text.
        const KXSmartPtr<KXCondition> back(new Probe);
        ASSERT_TRUE(back->FromString(native)) << native.AsUTF8();
        // Reading the native text back must give the same native text, the same display text and
        // the same outcome, so nothing is lost or regrouped on the way.
        ASSERT_EQ(back->ToString(true), native) << input;
        ASSERT_EQ(back->ToString(false), display) << input;
        ASSERT_EQ(back->Evaluate(Fields()), condition->Evaluate(Fields())) << input;
    }
    KXSmartPtr<KXCondition> again(new Probe);
    // The display text has to be readable without a fault; whether it parses is not checked.
    again->FromString(display);
}

TEST(TextFuzz, ConditionsGiveClearResults) {
    orvtest::FuzzTarget target;
    target.name = "condition";
    target.corpus = CORE_TEST_DATA "/condition-corpus";
    target.suiteCount = Setting("ORV_FUZZ_COUNT", 3000);
    target.run = [](const std::string& input, bool) { TryCondition(input); };
    target.generate = [](std::mt19937_64& random, const std::vector<std::string>& corpus) {
        const std::u16string alphabet = u"@0123456789ANDOR ()\"'=<>%/!.\t";
        std::string input = Generated(random, corpus, alphabet, 3, [](std::mt19937_64& r) { return RandomCondition(r); });
        // In a third of the cases a native text takes the place of the input made above, which
        // tries the native form close to its valid shape. If the random condition does not parse,
        // the first input stays.
        if (random() % 3 == 0) {
            // A native text of a random condition, mutated.
            Probe condition;
            if (condition.FromString(KXString(RandomCondition(random)))) {
                input = Utf8(Mutated(random, std::u16string(condition.ToString(true).c_str()), alphabet));
            }
        }
        return input;
    };
    orvtest::RunFuzz(target);
    std::printf("condition: peak memory %ld KB\n", PeakMemoryKB());
}

// ---------------------------------------------------------------------------------------------
// XML documents

class Counter : public KXSAXContentHandlerImpl {
public:
    bool OnStartDocument() override { return true; }
    bool OnEndDocument() override { return true; }
    bool OnStartElement(const KXString&, KXSAXElementAttributes& attributes) override {
        KXString value;
        attributes.GetValue(u"id", value);
        // Answers the 97th, 194th and so on start tag with false, so longer documents also try a
        // handler that refuses an element. Shorter ones get true throughout.
        return ++events % 97 != 0;
    }
    bool OnEndElement(const KXString&) override { return true; }
    bool OnText(const KXString&) override { return true; }
    int events = 0;
};

void TryDocument(const std::string& input, const KXDOMDocument& stylesheet) {
    const KXString text = Text(input);
    // Declared before the reader, which is given its address, so it is destroyed after it.
    Counter counter;
    KXSAXReader reader;
    reader.PutContentHandler(&counter);
    // The result is not checked: for this reader it is enough that the input causes no fault or
    // hang. The document tree below has the stricter checks.
    reader.Parse(text);
    const KXDOMDocument document = KXDOMDocument::Create();
    if (!document.Load(text, false)) {
        // A refused document must say why: an error code of 0 would mean a failure without a
        // cause.
        ASSERT_NE(document.GetLastParseError().GetErrorCode(), 0) << input;
        return;
    }
    try {
        document.GetText();
        KXString formatted;
        document.Format(formatted, 2, true, 0);
        // Selects the nodes below the root and the attributes, so the loop reads names and values
        // of each kind of node the document has.
        KXDOMNodeList all = document.SelectNodes(u"//node()|//@*");
        for (KXDOMNode node = all.GetNextNode(); node.IsValid(); node = all.GetNextNode()) {
            node.GetName();
            node.GetValue(true);
            // The conversion to an element is made for element nodes alone, as the list also holds
            // text, comments and attributes.
            if (node.GetNodeType() == KXDOM_ELEMENT) {
                node.AsElement().GetAttrAsString(u"id");
                node.Clone(true);
            }
        }
        const KXDOMDocument copy = KXDOMDocument::Create();
        // What the document writes out must load again, whatever the mutated input looked like.
        ASSERT_TRUE(copy.Load(document.GetXML(), false)) << document.GetXML().AsUTF8();
        document.TransformNode(stylesheet);
        // Replacing the content of the root comes last, as the steps before it need the tree as it
        // was loaded.
        if (KXDOMElement root = document.GetRootElement(); root.IsValid()) {
            root.SetText(u"replaced");
        }
    } catch (const orvcom::ComError&) {
        // A clear error is a result.
    }
}

TEST(TextFuzz, DocumentsGiveClearResults) {
    const KXDOMDocument stylesheet = KXDOMDocument::Create();
    ASSERT_TRUE(stylesheet.Load(
        u"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        u"<xsl:template match='/'><o><xsl:value-of select='count(//*)'/></o></xsl:template></xsl:stylesheet>",
        false));
    orvtest::FuzzTarget target;
    target.name = "xml";
    target.corpus = CORE_TEST_DATA "/xml-corpus";
    target.suiteCount = Setting("ORV_FUZZ_COUNT", 500);
    target.run = [&](const std::string& input, bool) { TryDocument(input, stylesheet); };
    target.generate = [](std::mt19937_64& random, const std::vector<std::string>& corpus) {
        // Documents mutated a little stay documents often enough to reach past the parser.
        return Utf8(Mutated(random, std::u16string(Text(corpus[Below(random, corpus.size())]).c_str()),
                            u"<>/=\"'&;!-[]?xab:# \n\u00e9\uFFFF", 2));
    };
    orvtest::RunFuzz(target);
    std::printf("xml: peak memory %ld KB\n", PeakMemoryKB());
}

}  // namespace
