// Random and mutated inputs for the text tools: regular-expression patterns, condition texts and XML
// documents. Each must give a clear result, never a fault, a hang or unbounded memory; patterns small
// enough are also checked against a reference matcher over their syntax tree, and conditions read
// back from their own native text.
//
// The suite runs a short count. Longer runs, in the sanitizer build:
//   KX_FUZZ_PATTERNS=100000 KX_FUZZ_CONDITIONS=100000 KX_FUZZ_DOCUMENTS=20000 KX_FUZZ_SLOW_MS=1000
//     build/sanitize/bin/core_tests --gtest_filter='TextFuzz.*'
// KX_FUZZ_SEED picks another sequence; KX_FUZZ_SLOW_MS fails a pattern that takes longer to compile
// and match (by default the slowest is only reported, as timings are no test on a shared machine).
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
#include "KXCondition.h"
#include "KXDOM.h"
#include "KXNFA.h"
#include "KXRegEx.h"
#include "KXRegExParser.h"
#include "KXSAX.h"
#include "KXStringPrint.h"

namespace {

uint64_t Setting(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

std::mt19937_64& Random() {
    static std::mt19937_64 random(Setting("KX_FUZZ_SEED", 47));
    return random;
}

size_t Below(size_t n) {
    return n ? static_cast<size_t>(Random()() % n) : 0;
}

template <class T>
const T& Pick(const std::vector<T>& items) {
    return items[Below(items.size())];
}

long PeakMemoryKB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Inserts, deletes, replaces or repeats pieces of the text, drawing new units from the alphabet.
std::u16string Mutated(std::u16string text, const std::u16string& alphabet, size_t maxEdits = 3) {
    const size_t edits = 1 + Below(maxEdits);
    for (size_t i = 0; i < edits; ++i) {
        const size_t at = Below(text.size() + 1);
        switch (Below(5)) {
            case 0: text.insert(at, 1, alphabet[Below(alphabet.size())]); break;
            case 1:
                if (at < text.size()) {
                    text.erase(at, 1 + Below(3));
                }
                break;
            case 2:
                if (at < text.size()) {
                    text[at] = alphabet[Below(alphabet.size())];
                }
                break;
            case 3:
                if (at < text.size()) {
                    text.insert(at, text.substr(at, 1 + Below(8)));
                }
                break;
            default:
                // Cut short, now and then.
                if (Below(4) == 0) {
                    text.resize(at);
                }
                break;
        }
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Patterns

// The ends of the matches of the node that start at one of the positions.
std::set<size_t> Ends(const KXRegExSyntaxNode* node, const std::u16string& text, const std::set<size_t>& starts) {
    std::set<size_t> ends;
    switch (node->GetType()) {
        case KXRegExSyntaxNode::CharSet: {
            const KXUWCharSet& set = static_cast<const KXRegExSyntaxNodeCharSet*>(node)->GetCharSet();
            for (size_t start : starts) {
                if (start < text.size() && set.IsInSet(text[start])) {
                    ends.insert(start + 1);
                }
            }
            return ends;
        }
        case KXRegExSyntaxNode::Sequence:
            return Ends(node->GetRightChild(), text, Ends(node->GetLeftChild(), text, starts));
        case KXRegExSyntaxNode::Alternate: {
            ends = Ends(node->GetLeftChild(), text, starts);
            const std::set<size_t> right = Ends(node->GetRightChild(), text, starts);
            ends.insert(right.begin(), right.end());
            return ends;
        }
        case KXRegExSyntaxNode::Repeat: {
            const auto* repeat = static_cast<const KXRegExSyntaxNodeRepeat*>(node);
            if (repeat->GetMin() == 0) {
                ends = starts;
            }
            std::set<size_t> current = starts;
            for (uint32_t i = 1; i <= repeat->GetMax() && !current.empty(); ++i) {
                current = Ends(node->GetLeftChild(), text, current);
                if (i >= repeat->GetMin()) {
                    const size_t before = ends.size();
                    ends.insert(current.begin(), current.end());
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
    return Ends(root, text, {0}).count(text.size()) > 0;
}

const std::u16string kPatternAlphabet = u"ab.x|()[]{}*+?\\-^,0123456789\uFFFF\u00e9";

std::u16string RandomPattern() {
    std::u16string pattern;
    const size_t length = Below(24);
    for (size_t i = 0; i < length; ++i) {
        pattern += kPatternAlphabet[Below(kPatternAlphabet.size())];
    }
    return pattern;
}

const std::vector<std::u16string> kPatterns = {
    u"abc",           u"a*b+c?",      u"(a|b)*abb",   u"[a-z]{2,5}",   u"[^ab]*",          u".*x.*",
    u"(ab*)*c",       u"x(ab*)?y",    u"a{,3}b{2,}",  u"((a|b)c)+",    u"[\\]\\-a]+",      u"a\\*\\\\",
    u"(a|ab)(c|bcd)", u"[0-9]+(\\.[0-9]*)?", u"(a?){5}a{5}", u"(.|\\n)*", u"(x{2}|y{3}){2,4}", u"(a*)*b",
    u"(((a)))",       u"[^]{3}",      u"a{0}b",       u"(a|b|c|d|e)*e", u"a{999}",       u"(a{100}){50}",
};

TEST(TextFuzz, PatternsGiveClearResults) {
    const uint64_t count = Setting("KX_FUZZ_PATTERNS", 3000);
    const uint64_t slowLimitMs = Setting("KX_FUZZ_SLOW_MS", 0);
    double slowestMs = 0;
    std::u16string slowest;
    uint64_t checked = 0;
    for (uint64_t n = 0; n < count; ++n) {
        const std::u16string pattern = n % 2 ? RandomPattern() : Mutated(Pick(kPatterns), kPatternAlphabet);
        const auto started = std::chrono::steady_clock::now();
        KXStringRegExParser parser{KXString(pattern)};
        const KXParsedRegEx parsed = parser.Parse();
        const KXRegEx regex(parsed);
        // Texts from the pattern's own units, and the pattern itself.
        std::vector<std::u16string> texts{u"", pattern};
        for (int t = 0; t < 12; ++t) {
            std::u16string text;
            const size_t length = Below(7);
            for (size_t i = 0; i < length; ++i) {
                text += pattern.empty() || Below(4) == 0 ? u"ax\uFFFF"[Below(3)] : pattern[Below(pattern.size())];
            }
            if (text.find(u'\0') == std::u16string::npos) {
                texts.push_back(text);
            }
        }
        std::vector<bool> results;
        for (const std::u16string& text : texts) {
            results.push_back(regex.Match(text.c_str()));
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (ms > slowestMs) {
            slowestMs = ms;
            slowest = pattern;
        }
        if (slowLimitMs) {
            ASSERT_LT(ms, static_cast<double>(slowLimitMs)) << KXString(pattern).AsUTF8();
        }
        if (!parsed.root) {
            for (size_t i = 0; i < texts.size(); ++i) {
                ASSERT_FALSE(results[i]) << KXString(pattern).AsUTF8();
            }
            continue;
        }
        // Small automata cannot reach the state limit (at most 2^13 states): compare with the
        // reference.
        KXNFA nfa;
        if (!nfa.Build(parsed.root) || nfa.GetNodeCount() > 13) {
            continue;
        }
        ++checked;
        for (size_t i = 0; i < texts.size(); ++i) {
            ASSERT_EQ(results[i], ReferenceMatch(parsed.root, texts[i]))
                << "pattern " << KXString(pattern).AsUTF8() << " text " << KXString(texts[i]).AsUTF8();
        }
    }
    std::printf("patterns: %llu, %llu checked against the reference, slowest %.1f ms (%s), peak memory %ld KB\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(checked), slowestMs,
                KXString(slowest).AsUTF8().c_str(), PeakMemoryKB());
}

// ---------------------------------------------------------------------------------------------
// Conditions

class Fields : public KXConditionParams {};

class Probe : public KXCondition {
public:
    KXSmartPtr<KXCondition> NewChild() const override { return new Probe; }

protected:
    bool OnEvaluate(const KXConditionParams&) const override {
        return GetValueType() == Pattern ? MatchRexExp(GetFieldName()) : GetFieldName().Length() % 2 == 0;
    }
};

std::u16string RandomCondition(int depth = 0) {
    static const std::vector<std::u16string> fields = {u"A", u"PRICE", u"N@ME", u"x", u"@@", u"AND", u"(", u""};
    static const std::vector<std::u16string> operators = {u"=", u"<", u"<=", u">", u">=", u"!=", u"%", u"/=",
                                                          u"==", u"~", u""};
    static const std::vector<std::u16string> values = {
        u"1", u"10.5", u"-5", u"007", u"1.2.3", u"\"a\"\"b\"", u"\"open", u"'q'", u"SYSDATE", u"A.*", u"(a",
        u"[0-9]+", u"TO_DATE('%d.%m.%Y', '01.02.2003')", u"TO_DATE(2003/02/01 00:00:00)", u"TO_DATE()",
        u"TO_DATE(x", u"\"", u"@@1@A@3@2@1@0@", u"",
    };
    std::u16string text;
    if (depth < 3 && Below(5) == 0) {
        text = u"(" + RandomCondition(depth + 1) + (Below(4) ? u")" : u"");
    } else {
        text = Pick(fields) + u" " + Pick(operators) + u" " + Pick(values);
    }
    if (depth < 4 && Below(3) == 0) {
        static const std::vector<std::u16string> links = {u" AND ", u" OR ", u" and ", u" oR ", u"  AND\t"};
        text += Pick(links) + RandomCondition(depth + 1);
    }
    return text;
}

TEST(TextFuzz, ConditionsGiveClearResults) {
    const uint64_t count = Setting("KX_FUZZ_CONDITIONS", 3000);
    const std::u16string alphabet = u"@0123456789ANDOR ()\"'=<>%/!.\t";
    uint64_t parsed = 0;
    for (uint64_t n = 0; n < count; ++n) {
        std::u16string text = RandomCondition();
        if (n % 3 == 1) {
            text = Mutated(text, alphabet);
        }
        KXSmartPtr<KXCondition> condition(new Probe);
        bool ok = condition->FromString(KXString(text));
        if (n % 3 == 2 && ok) {
            // Native texts, whole and mutated.
            const KXString native = condition->ToString(true);
            condition = new Probe;
            ok = condition->FromString(Mutated(std::u16string(native.c_str()), alphabet).c_str());
        }
        condition->Evaluate(Fields());
        const KXString display = condition->ToString(false);
        const KXString native = condition->ToString(true);
        if (!ok) {
            continue;
        }
        ++parsed;
        // Whatever parsed reads back from its own native text, to the same text.
        if (!native.IsNull()) {
            const KXSmartPtr<KXCondition> back(new Probe);
            ASSERT_TRUE(back->FromString(native)) << native.AsUTF8();
            ASSERT_EQ(back->ToString(true), native) << KXString(text).AsUTF8();
            ASSERT_EQ(back->ToString(false), display) << KXString(text).AsUTF8();
            ASSERT_EQ(back->Evaluate(Fields()), condition->Evaluate(Fields())) << KXString(text).AsUTF8();
        }
        KXSmartPtr<KXCondition> again(new Probe);
        again->FromString(display);
    }
    std::printf("conditions: %llu, %llu parsed, peak memory %ld KB\n", static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(parsed), PeakMemoryKB());
}

// ---------------------------------------------------------------------------------------------
// XML documents

const std::vector<std::u16string> kDocuments = {
    u"<?xml version=\"1.0\"?><orders><order id=\"1\" paid=\"true\"><line n='1'>a &amp; b</line></order></orders>",
    u"<!DOCTYPE r [<!ENTITY e \"text\"><!ATTLIST r a CDATA \"d\">]><r>&e;<x/>&e;</r>",
    u"<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\"><p:b p:c=\"1\"><d/></p:b></p:a>",
    u"<a><![CDATA[<not a tag>]]><!-- comment --><?pi data?>text</a>",
    u"<a>\u00e9\u4e2d\U0001F600<b c='&#x41;&#65;'/></a>",
    u"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    u"<xsl:template match='/'><o><xsl:value-of select='count(//*)'/></o></xsl:template></xsl:stylesheet>",
    u"<!DOCTYPE r SYSTEM \"r.dtd\"><r xml:space='preserve'>  <s>  </s></r>",
    u"<a><b><c><d><e><f/></e></d></c></b></a>",
};

class Counter : public KXSAXContentHandlerImpl {
public:
    bool OnStartDocument() override { return true; }
    bool OnEndDocument() override { return true; }
    bool OnStartElement(const KXString&, KXSAXElementAttributes& attributes) override {
        KXString value;
        attributes.GetValue(u"id", value);
        return ++events % 97 != 0;
    }
    bool OnEndElement(const KXString&) override { return true; }
    bool OnText(const KXString&) override { return true; }
    int events = 0;
};

TEST(TextFuzz, DocumentsGiveClearResults) {
    const uint64_t count = Setting("KX_FUZZ_DOCUMENTS", 500);
    const std::u16string alphabet = u"<>/=\"'&;!-[]?xab:# \n\u00e9\uFFFF";
    const KXDOMDocument stylesheet = KXDOMDocument::Create();
    ASSERT_TRUE(stylesheet.Load(KXString(kDocuments[5]), false));
    uint64_t loaded = 0;
    for (uint64_t n = 0; n < count; ++n) {
        const std::u16string text = Mutated(Pick(kDocuments), alphabet, 2);
        const KXDOMDocument document = KXDOMDocument::Create();
        Counter counter;
        KXSAXReader reader;
        reader.PutContentHandler(&counter);
        reader.Parse(KXString(text));
        if (!document.Load(KXString(text), false)) {
            ASSERT_NE(document.GetLastParseError().GetErrorCode(), 0) << KXString(text).AsUTF8();
            continue;
        }
        ++loaded;
        try {
            document.GetXML();
            document.GetText();
            KXString formatted;
            document.Format(formatted, 2, true, 0);
            KXDOMNodeList all = document.SelectNodes(u"//node()|//@*");
            for (KXDOMNode node = all.GetNextNode(); node.IsValid(); node = all.GetNextNode()) {
                node.GetName();
                node.GetValue(true);
                if (node.GetNodeType() == KXDOM_ELEMENT) {
                    node.AsElement().GetAttrAsString(u"id");
                    node.Clone(true);
                }
            }
            const KXDOMDocument copy = KXDOMDocument::Create();
            ASSERT_TRUE(copy.Load(document.GetXML(), false)) << document.GetXML().AsUTF8();
            document.TransformNode(stylesheet);
            if (KXDOMElement root = document.GetRootElement(); root.IsValid()) {
                root.SetText(u"replaced");
            }
        } catch (const orvcom::ComError&) {
            // A clear error is a result.
        }
    }
    std::printf("documents: %llu, %llu loaded, peak memory %ld KB\n", static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(loaded), PeakMemoryKB());
}

}  // namespace
