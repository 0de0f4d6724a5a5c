// The regular-expression engine: range sets, the parser's trees, the NFA, the compiled automaton
// with its dumps, folding and limits.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "KXCollator.h"
#include "KXNFA.h"
#include "KXRangeSet.h"
#include "KXRegEx.h"
#include "KXRegExParser.h"
#include "KXStringPrint.h"
#include "KXStringStream.h"

namespace {

// Parses and compiles afresh on each call. A malformed pattern gives false for every text, so a
// false alone does not tell a mismatch from a syntax error.
bool Matches(const KXString& pattern, const KXString& text) {
    KXStringRegExParser parser(pattern);
    return KXRegEx(parser.Parse()).Match(text);
}

KXString Printed(const KXRangeSet<uint16_t>& set) {
    KXStringStream out;
    out << set;
    return out.GetStr();
}

// The dump that construction writes.
KXString Dump(const KXString& pattern) {
    KXStringStream out;
    KXStringRegExParser parser(pattern);
    KXRegEx regex(parser.Parse(), out);
    return out.GetStr();
}

KXSmartPtr<KXRegExSyntaxNode> Tree(const KXString& pattern) {
    KXStringRegExParser parser(pattern);
    // The returned pointer holds its own reference, so the tree outlives the local parser.
    return parser.Parse().root;
}

// The tree in a short notation: units as themselves, S(...) sequences, A(...) alternatives,
// R{min,max}(...) repeats (max -1 for none), C[n] sets of n units.
std::string Shape(const KXRegExSyntaxNode* node) {
    switch (node->GetType()) {
        case KXRegExSyntaxNode::CharSet: {
            const KXUWCharSet& set = static_cast<const KXRegExSyntaxNodeCharSet*>(node)->GetCharSet();
            // A one-unit set prints as the unit itself, which is why `[a-a]` and `a` have the same
            // shape. The cast to `char` suits only the ASCII units that the tables use.
            if (set.GetCount() == 1) {
                return std::string(1, static_cast<char>(set[0].from));
            }
            return "C[" + std::to_string(set.GetCount()) + "]";
        }
        case KXRegExSyntaxNode::Sequence:
            return "S(" + Shape(node->GetLeftChild()) + "," + Shape(node->GetRightChild()) + ")";
        case KXRegExSyntaxNode::Alternate:
            return "A(" + Shape(node->GetLeftChild()) + "," + Shape(node->GetRightChild()) + ")";
        case KXRegExSyntaxNode::Repeat: {
            const auto* repeat = static_cast<const KXRegExSyntaxNodeRepeat*>(node);
            // The missing maximum is turned into -1 for the notation: `a{2,}` prints as
            // R{2,-1}(a).
            const long max = repeat->GetMax() == KXRegExSyntaxNodeRepeat::kNoMaximum ? -1 : long{repeat->GetMax()};
            return "R{" + std::to_string(repeat->GetMin()) + "," + std::to_string(max) + "}(" +
                   Shape(node->GetLeftChild()) + ")";
        }
    }
    return "?";
}

// ---------------------------------------------------------------------------------------------
// Range sets

TEST(KXRangeSet, RangesMergeSplitAndCount) {
    KXRangeSet<uint16_t> set;
    // Ranges are half-open: this adds 0x61 and 0x62. The next range starts at 0x63, exactly where
    // this one ends, and the two become one.
    set.Add(0x61, 0x63);
    set.Add(0x63, 0x65);
    ASSERT_EQ(set.GetRangeCount(), 1u);
    EXPECT_EQ(set[0].from, 0x61);
    EXPECT_EQ(set[0].to, 0x65);

    // Removes the single key 0x62 and splits the range into 0x61 to 0x62 and 0x63 to 0x65, ends
    // excluded.
    set.Del(0x62, 0x63);
    ASSERT_EQ(set.GetRangeCount(), 2u);
    EXPECT_EQ(set[0].to, 0x62);
    EXPECT_EQ(set[1].from, 0x63);
    EXPECT_TRUE(set.IsInSet(0x61));
    EXPECT_FALSE(set.IsInSet(0x62));
    EXPECT_TRUE(set.IsInSet(0x64));
    EXPECT_FALSE(set.IsInSet(0x65));

    // Overwriting across several ranges leaves one.
    set.Add(0x40, 0x70);
    EXPECT_EQ(set.GetRangeCount(), 1u);
    EXPECT_EQ(set.GetKeyLength(), 0x30);

    KXUWCharSet letters;
    // Unlike `Add()`, `AddRange()` includes its last unit: a to z are 26 units, and 25 remain
    // without m.
    letters.AddRange(u'a', u'z');
    letters.DelChar(u'm');
    EXPECT_EQ(letters.GetRangeCount(), 2u);
    EXPECT_EQ(letters.GetCount(), 25u);
    EXPECT_TRUE(letters.IsInSet('a'));
    EXPECT_FALSE(letters.IsInSet('m'));

    KXUWCharSet all;
    all.AddAllChars();
    ASSERT_EQ(all.GetRangeCount(), 1u);
    EXPECT_EQ(all[0].from, 0);
    // The end is exclusive, so 0xFFFE is the last member and the set has 65535 units.
    EXPECT_EQ(all[0].to, 0xFFFF);
    EXPECT_TRUE(all.IsInSet(uint16_t{0xFFFE}));
    EXPECT_FALSE(all.IsInSet(uint16_t{0xFFFF}));
    EXPECT_EQ(all.GetCount(), 65535u);

    // The unit 0xFFFF never becomes a member.
    KXUWCharSet high;
    high.AddChar(uint16_t{0xFFFF});
    EXPECT_TRUE(high.IsEmpty());
    // Only 0xFFF0 to 0xFFFE enter, 15 units; the requested 0xFFFF is left out silently.
    high.AddRange(0xFFF0, 0xFFFF);
    EXPECT_EQ(high.GetCount(), 15u);
    EXPECT_FALSE(high.IsInSet(uint16_t{0xFFFF}));

    // Bytes count as unsigned.
    const KXUWCharSet byte('\xE9');
    // Where `char` is signed, widening it directly would give 0xFFE9 instead of 0xE9.
    EXPECT_TRUE(byte.IsInSet(uint16_t{0xE9}));
}

TEST(KXRangeSet, PrintsInBracketNotation) {
    KXUWCharSet all;
    all.AddAllChars();
    EXPECT_EQ(Printed(all), u".");
    KXUWCharSet butA(all);
    butA.DelChar(u'a');
    // A set that lacks a single unit prints as the complement of that unit.
    EXPECT_EQ(Printed(butA), u"[^a]");
    KXUWCharSet bracketAndB;
    bracketAndB.AddChar(u'[');
    bracketAndB.AddChar(u'b');
    // The bracket is escaped because it has a meaning in the notation; it comes first since 0x5B
    // is below the code of b.
    EXPECT_EQ(Printed(bracketAndB), u"[\\[b]");
    EXPECT_EQ(Printed(KXUWCharSet(uint16_t{7})), u"[\\x0007]");
    KXUWCharSet runs;
    runs.AddRange(u'a', u'b');
    runs.AddRange(u'x', u'z');
    runs.AddChar(uint16_t{0x100});
    // Two neighbours print side by side as ab, three or more as a run with a dash, and units
    // outside the printable range as four hex digits.
    EXPECT_EQ(Printed(runs), u"[abx-z\\x0100]");
    EXPECT_EQ(Printed(KXUWCharSet()), u"[]");
    // The complement ends at 0xFFFE.
    KXUWCharSet low;
    low.AddRange(0, 0x9000);
    // The set holds 36865 units, 0 to 0x9000; the dump names the 28670 it lacks.
    EXPECT_EQ(Printed(low), u"[^\\x9001-\\xFFFE]");
}

TEST(KXRangeSet, SetAlgebra) {
    KXUWCharSet set;
    set.AddRange(u'a', u'f');
    set.AddRange(u'x', u'z');
    const KXUWCharSet before(set);
    // Here the argument is the target itself, so an operator that changed its ranges while still
    // reading them would spoil the result.
    set |= set;
    EXPECT_TRUE(set == before);
    set &= set;
    EXPECT_TRUE(set == before);
    EXPECT_FALSE(set < set);
    // Between two sets, `&` only asks whether they share a unit; `&=` computes the intersection.
    EXPECT_TRUE(set & set);
    set /= set;
    EXPECT_TRUE(set.IsEmpty());

    KXUWCharSet a;
    a.AddRange(u'a', u'f');
    KXUWCharSet b;
    b.AddRange(u'd', u'k');
    KXUWCharSet common;
    // Splits two overlapping sets into three disjoint ones, changing both arguments: a-f and d-k
    // leave a-c in `a`, g-k in `b`, and the shared d-f in `common`.
    common.ComputeDifference(a, b);
    KXUWCharSet expectA;
    expectA.AddRange(u'a', u'c');
    KXUWCharSet expectB;
    expectB.AddRange(u'g', u'k');
    KXUWCharSet expectCommon;
    expectCommon.AddRange(u'd', u'f');
    EXPECT_TRUE(a == expectA);
    EXPECT_TRUE(b == expectB);
    EXPECT_TRUE(common == expectCommon);
    EXPECT_FALSE(a & b);

    // Order: the smaller start first, then the shorter range, and a prefix before its extensions.
    KXUWCharSet ab;
    ab.AddRange(u'a', u'b');
    KXUWCharSet ac;
    ac.AddRange(u'a', u'c');
    KXUWCharSet abx(ab);
    abx.AddChar(u'x');
    EXPECT_TRUE(ab < ac);
    EXPECT_TRUE(ab < abx);
    EXPECT_FALSE(abx < ab);
    // The start decides first: a range from a comes before b, however many ranges follow it.
    EXPECT_TRUE(abx < KXUWCharSet(u'b'));
}

// ---------------------------------------------------------------------------------------------
// Parser

TEST(KXRegExParser, BuildsLeftNestedTrees) {
    struct Case {
        const char16_t* pattern;
        const char* shape;
    };
    // Some rows pin down less obvious rules. A repeat of exactly one leaves no Repeat node, and a
    // missing minimum counts as 1, so `a{,3}` is {1,3}. Digits in a count may be escaped, and a
    // lone backslash at the end is a literal. `[^a-c]` has 65535 - 3 = 65532 units.
    const Case cases[] = {
        {u"a|b|c", "A(A(a,b),c)"},
        {u"abc", "S(S(a,b),c)"},
        {u"(ab)*", "R{0,-1}(S(a,b))"},
        {u"a+b?", "S(R{1,-1}(a),R{0,1}(b))"},
        {u"a{}", "a"},
        {u"a{1}", "a"},
        {u"a{1,1}", "a"},
        {u"a{,3}", "R{1,3}(a)"},
        {u"a{,}", "R{1,-1}(a)"},
        {u"a{2,}", "R{2,-1}(a)"},
        {u"a{12}", "R{12,12}(a)"},
        {u"a{\\1\\2}", "R{12,12}(a)"},
        {u"\\*\\n", "S(*,n)"},
        {u"ab\\", "S(S(a,b),\\)"},
        {u"[a\\]]", "C[2]"},
        {u"[.*(]", "C[3]"},
        {u"[a-a]", "a"},
        {u"[^a-c]", "C[65532]"},
        {u"[^]", "C[65535]"},
        {u"[]", "C[0]"},
        {u".", "C[65535]"},
    };
    for (const Case& c : cases) {
        const KXSmartPtr<KXRegExSyntaxNode> root = Tree(c.pattern);
        ASSERT_TRUE(root) << KXString(c.pattern).AsUTF8();
        EXPECT_EQ(Shape(root), c.shape) << KXString(c.pattern).AsUTF8();
    }
    KXStringRegExParser parser(u"[.*(]");
    // The reference points into the tree. The result of `Parse()` is gone after this statement,
    // but the parser keeps the tree alive, so `parser` has to be a named local here.
    const KXUWCharSet& set = static_cast<const KXRegExSyntaxNodeCharSet*>(parser.Parse().root.GetPtr())->GetCharSet();
    EXPECT_TRUE(set.IsInSet('.') && set.IsInSet('*') && set.IsInSet('('));
}

TEST(KXRegExParser, MalformedPatternsHaveNoTree) {
    // One level deeper than allowed, with balanced brackets, so that only the depth can be the
    // reason for rejecting it.
    const std::u16string deep = std::u16string(KXRegExParserBase::kMaxGroupDepth + 1, u'(') + u"a" +
                                std::u16string(KXRegExParserBase::kMaxGroupDepth + 1, u')');
    // Besides unbalanced and empty parts, this covers a repeat directly after a repeat, a bare
    // `[`, `^` or misplaced dash inside a set, reversed ranges and counts, and counts above 1000.
    const std::vector<KXString> malformed = {
        u"",      u"a|",     u"|a",    u"a||b",  u"()",   u"a**",  u"a+?",   u"a{2}{3}", u"(a",   u"a)",
        u"]",     u"}",      u"*a",    u"{2}",   u"[a",   u"[a[b]", u"[a^b]", u"[-a]",   u"[a-]", u"[z-a]",
        u"[a-c-e]", u"a{3,2}", u"a{2x5}", u"a{2", u"a{2,x}", u"a{1001}", u"a{,1001}", u"a{99999999999}",
        KXString(deep),
    };
    for (const KXString& pattern : malformed) {
        KXStringRegExParser parser(pattern);
        EXPECT_FALSE(parser.Parse().root) << pattern.AsUTF8();
        // The verdict stays.
        EXPECT_FALSE(parser.Parse().root) << pattern.AsUTF8();
        // A missing tree still compiles, into one state that does not accept; not even the empty
        // text matches.
        const KXRegEx regex(parser.Parse());
        EXPECT_FALSE(regex.Match(u"")) << pattern.AsUTF8();
        EXPECT_FALSE(regex.Match(u"a")) << pattern.AsUTF8();
        EXPECT_EQ(regex.GetStateCount(), 1u);
    }
    // The deepest nesting allowed still parses.
    const std::u16string deepest = std::u16string(KXRegExParserBase::kMaxGroupDepth, u'(') + u"a" +
                                   std::u16string(KXRegExParserBase::kMaxGroupDepth, u')');
    EXPECT_TRUE(Matches(KXString(deepest), u"a"));
}

TEST(KXRegExParser, ParsesOnceAndSharesTheTree) {
    KXStringRegExParser parser(u"ab");
    const KXParsedRegEx first = parser.Parse();
    const KXParsedRegEx second = parser.Parse();
    ASSERT_TRUE(first.root);
    // The second call returns the same tree, not an equal one built anew.
    EXPECT_EQ(first.root.GetPtr(), second.root.GetPtr());
    EXPECT_EQ(first.root->NbRef(), 3u);  // the parser and the two results

    // A long pattern's tree goes without recursion; its automaton would pass the node limit.
    const KXString longPattern(u'a', 200000);
    EXPECT_TRUE(Tree(longPattern));
    EXPECT_FALSE(Matches(longPattern, longPattern));
    const KXString shorter(u'a', 5000);
    // 5000 units stay within the automaton's limits, so a long literal as such is no obstacle.
    EXPECT_TRUE(Matches(shorter, shorter));
}

// ---------------------------------------------------------------------------------------------
// Matching

TEST(KXRegEx, MatchesWholeTextsOnly) {
    struct Case {
        const char16_t* pattern;
        const char16_t* text;
        bool match;
    };
    // `a|ab` against ab shows that alternatives are not tried first come, first served: the
    // shorter one succeeds early, yet the text still matches through the longer one.
    const Case cases[] = {
        // Literals and anchoring
        {u"abc", u"abc", true}, {u"abc", u"ab", false}, {u"abc", u"abcd", false}, {u"abc", u"xabc", false},
        {u"abc", u"", false},
        // Repeats, with a missing minimum counted as 1
        {u"a*", u"", true}, {u"a*", u"aaa", true}, {u"a+", u"", false}, {u"a+", u"aa", true},
        {u"a{,3}", u"a", true}, {u"a{,3}", u"aaa", true}, {u"a{,3}", u"", false}, {u"a{,3}", u"aaaa", false},
        {u"a{}", u"a", true}, {u"a{}", u"aa", false}, {u"a{}", u"", false},
        {u"a{2,3}", u"a", false}, {u"a{2,3}", u"aa", true}, {u"a{2,3}", u"aaa", true}, {u"a{2,3}", u"aaaa", false},
        {u"a{2,}", u"aaaaa", true}, {u"a{2,}", u"a", false}, {u"(ab){0,2}c", u"ababc", true},
        {u"a{0}", u"", true}, {u"xa{0}", u"x", true}, {u"xa{0}", u"xa", false}, {u"a{0,0}b", u"b", true},
        // Any unit but U+FFFF
        {u"a.c", u"abc", true}, {u"a.c", u"a-c", true}, {u"a.c", u"ac", false}, {u".", u"\uFFFF", false},
        {u".", u"\uFFFE", true}, {u".*", u"", true}, {u".*", u"ab", true}, {u".*", u"ab\uFFFF", false},
        {u".*", u"\uFFFFab", false}, {u"a.*", u"a\uFFFEz", true}, {u"a.*", u"a\uFFFE\uFFFF", false},
        // Sets
        {u"[^a]*", u"bcd", true}, {u"[^a]*", u"", true}, {u"[^a]*", u"bad", false},
        {u"[a\\]]", u"a", true}, {u"[a\\]]", u"]", true}, {u"[a\\]]", u"\\", false}, {u"[a-a]", u"a", true},
        {u"[]", u"", false}, {u"x[]?", u"x", true}, {u"[a-\uFFFF]+", u"z\uFFFE", true}, {u"[a-\uFFFF]", u"\uFFFF", false},
        {u"\uFFFF", u"\uFFFF", false},
        // Escapes and the literal backslash at the end
        {u"a\\", u"a\\", true}, {u"\\*", u"*", true}, {u"\\n", u"n", true}, {u"\\(\\)", u"()", true},
        // Alternatives
        {u"a|ab", u"a", true}, {u"a|ab", u"ab", true}, {u"a|ab", u"abb", false}, {u"(a|b)*c", u"abbac", true},
        // A loop of an inner item never runs where the item was skipped
        {u"(ab*)*", u"b", false}, {u"(ab*)*", u"abbab", true}, {u"(ab*)*", u"", true},
        {u"x(ab*)?", u"xb", false}, {u"x(ab*)?", u"xabb", true}, {u"x(ab*)?", u"x", true},
        {u"(ab*){0,2}", u"b", false}, {u"(ab*){0,2}", u"abab", true}, {u"(ab*){0,2}c", u"c", true},
        {u"(a*)*b", u"aab", true}, {u"(a|b*)+c", u"bbac", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Matches(c.pattern, c.text), c.match)
            << KXString(c.pattern).AsUTF8() << " ~ " << KXString(c.text).AsUTF8();
    }
    // The first 0 unit ends both the pattern and the text.
    KXString pattern(u"ab");
    // The string now holds four units, a, b, 0 and c; the parser stops at the third, so the
    // pattern means ab.
    pattern += u'\0';
    pattern += u'c';
    EXPECT_TRUE(Matches(pattern, u"ab"));
    const char16_t text[] = {u'a', u'b', 0, u'c', 0};
    EXPECT_TRUE(Matches(u"ab", text));
}

// ---- A reference matcher read straight from the pattern syntax ------------------------------------
//
// Literals, ".", bracket sets, groups, "|" and the repetitions "*", "+", "?", "{n}", "{n,m}", "{n,}" and
// "{,m}" (a missing minimum is 1), parsed here without the engine's parser; a match is the whole text.
class ReferencePattern {
public:
    // Keeps only a view, so the pattern's characters must outlive this object; the string literals
    // in the test do.
    explicit ReferencePattern(std::u16string_view pattern) : pattern_(pattern) {
        root_ = Alternation();
        // `Sequence()` stops at a ")" that no group has opened; such a leftover shows up here as
        // an unread rest.
        EXPECT_EQ(at_, pattern_.size()) << "the reference reads only what the table uses";
    }
    // Collects all positions where a match from 0 can end and accepts if the text's end is among
    // them. For `a|ab` on ab the ends are {1, 2}, and 2 is the size.
    bool Matches(std::u16string_view text) const { return Ends(root_, text, {0}).count(text.size()) > 0; }

private:
    struct Node {
        enum Kind { Units, Sequence, Alternate, Repeat } kind;
        std::u16string units;  // Units: the members; a leading U+FFFF means any unit but U+FFFF
        // A vector of the type still being defined; this works since C++17 as long as the type is
        // complete before the vector is used.
        std::vector<Node> items;
        uint32_t min = 1, max = 1;
    };
    // The largest `uint32_t`, so the test `pass <= node.max` in `Ends()` holds for every pass and
    // the other conditions end the loop.
    static constexpr uint32_t kNoMaximum = 0xFFFFFFFF;

    bool More() const { return at_ < pattern_.size(); }
    char16_t Peek() const { return pattern_[at_]; }

    Node Alternation() {
        // A pattern without "|" becomes an alternative with one branch, which matches the same as
        // the branch itself.
        Node alternate{Node::Alternate, {}, {Sequence()}};
        while (More() && Peek() == u'|') {
            ++at_;
            alternate.items.push_back(Sequence());
        }
        return alternate;
    }
    Node Sequence() {
        Node sequence{Node::Sequence, {}, {}};
        // The "|" or ")" stays unread, so that `Alternation()` or the group in `Item()` can act on
        // it. An empty sequence is allowed and matches the empty text.
        while (More() && Peek() != u'|' && Peek() != u')') {
            sequence.items.push_back(Repeated(Item()));
        }
        return sequence;
    }
    Node Item() {
        // Reads without a check; `Sequence()` calls this only while units are left.
        const char16_t unit = pattern_[at_++];
        if (unit == u'(') {
            // Comes back with the position on the closing bracket, which the next step consumes.
            Node group = Alternation();
            ++at_;  // ")"
            return group;
        }
        if (unit == u'.') {
            return Node{Node::Units, std::u16string(1, u'\uFFFF'), {}};
        }
        if (unit == u'[') {
            Node set{Node::Units, {}, {}};
            // Each unit up to the bracket is a plain member: ranges, escapes and `^` are not
            // understood here, so the patterns in the test must do without them.
            while (Peek() != u']') {
                set.units += pattern_[at_++];
            }
            ++at_;
            return set;
        }
        return Node{Node::Units, std::u16string(1, unit), {}};
    }
    uint32_t Count(uint32_t fallback) {
        // Without a digit nothing is consumed and the fallback counts: 1 for the minimum in
        // `{,3}`, no limit for the maximum in `{2,}`.
        if (!More() || Peek() < u'0' || Peek() > u'9') {
            return fallback;
        }
        uint32_t count = 0;
        while (More() && Peek() >= u'0' && Peek() <= u'9') {
            count = count * 10 + (pattern_[at_++] - u'0');
        }
        return count;
    }
    Node Repeated(Node item) {
        uint32_t min = 1, max = 1;
        if (!More()) {
            return item;
        }
        switch (Peek()) {
            case u'*': min = 0, max = kNoMaximum; break;
            case u'+': min = 1, max = kNoMaximum; break;
            case u'?': min = 0, max = 1; break;
            case u'{':
                ++at_;
                min = Count(1);
                // The comma operator first steps over the "," and then reads the maximum; without
                // a comma the maximum equals the minimum. So `{2}` gives 2 and 2, `{2,}` gives 2
                // and no limit.
                max = Peek() == u',' ? (++at_, Count(kNoMaximum)) : min;
                break;
            default: return item;
        }
        // Steps over the sign itself or, after a count, over the closing brace on which the
        // position now stands.
        ++at_;
        Node repeat{Node::Repeat, {}, {std::move(item)}};
        repeat.min = min;
        repeat.max = max;
        return repeat;
    }

    static bool Holds(const std::u16string& units, char16_t unit) {
        // A leading U+FFFF marks "any unit"; it cannot be confused with a member, as U+FFFF itself
        // never matches.
        return units.starts_with(u'\uFFFF') ? unit != u'\uFFFF' : units.find(unit) != std::u16string::npos;
    }
    // Where the node's matches that begin at one of the starts end.
    static std::set<size_t> Ends(const Node& node, std::u16string_view text, std::set<size_t> starts) {
        // Works on sets of positions instead of backtracking. A branch that fails adds no
        // position, and duplicates fall together, so the work stays small for nested repeats.
        std::set<size_t> ends;
        switch (node.kind) {
            case Node::Units:
                for (size_t start : starts) {
                    // A start may be the text's end, where no unit is left to read.
                    if (start < text.size() && Holds(node.units, text[start])) {
                        ends.insert(start + 1);
                    }
                }
                return ends;
            case Node::Sequence:
                for (const Node& item : node.items) {
                    // The ends of one item are the starts of the next; once the set is empty it
                    // remains so. `starts` is a by-value parameter, so overwriting it leaves the
                    // caller's set alone.
                    starts = Ends(item, text, starts);
                }
                return starts;
            case Node::Alternate:
                for (const Node& item : node.items) {
                    const std::set<size_t> some = Ends(item, text, starts);
                    ends.insert(some.begin(), some.end());
                }
                return ends;
            case Node::Repeat: {
                // Zero passes consume nothing, so each start is an end as well.
                if (node.min == 0) {
                    ends = starts;
                }
                // Every pass ends further on or adds nothing new: the text bounds the passes.
                std::set<size_t> current = starts;
                // For `(ab+){2,}` on abab the ends are {2} after pass 1, {4} after pass 2 and none
                // after pass 3, which stops the loop. An item that matches the empty text never
                // runs dry; the bound by text size and minimum stops that case.
                for (uint32_t pass = 1; pass <= node.max && !current.empty() && pass <= text.size() + node.min + 1;
                     ++pass) {
                    current = Ends(node.items.front(), text, current);
                    // Earlier passes only move `current` on; in the example, position 2 after one
                    // pass is no valid end.
                    if (pass >= node.min) {
                        ends.insert(current.begin(), current.end());
                    }
                }
                return ends;
            }
        }
        return ends;
    }

    std::u16string_view pattern_;
    size_t at_ = 0;
    Node root_;
};

// Every text over the units up to the length.
std::vector<std::u16string> TextsOver(std::u16string_view units, size_t longest) {
    // The list serves as its own queue: each text shorter than the limit appends its extensions
    // behind it. Reading by index stays valid while the vector grows. Three units up to length 6
    // give 1 + 3 + 9 + 27 + 81 + 243 + 729 = 1093 texts.
    std::vector<std::u16string> texts{u""};
    for (size_t from = 0; from < texts.size(); ++from) {
        if (texts[from].size() < longest) {
            for (char16_t unit : units) {
                texts.push_back(texts[from] + unit);
            }
        }
    }
    return texts;
}

// A loop of an inner item ("+", "{n,}", "*") never runs where an enclosing "?" or "*" skipped it.
TEST(KXRegEx, NestedRepeatsMatchWhatTheSyntaxSays) {
    // Only syntax that `ReferencePattern` reads may appear here: plain bracket members, no
    // escapes, no ranges.
    const char16_t* patterns[] = {
        u"x(ab+)?", u"x(ab{2,})?", u"x(ab*)?", u"x(ab+)*", u"x(ab{2,})*", u"(ab+)*", u"(ab+)?b",
        u"x(a(b+)?)?", u"x(a(b+)*)?", u"x(ab+|b)?", u"x(a+b+)?", u"(ab+){0,2}", u"(ab+){2,}",
        u"(ab{1,}){0,}", u"x(ab+)?(ba+)?", u"(a(ab+)?)+", u"x((ab+)+)?", u"x(b+a+)?b", u"x([ab]b+)?",
        u"(x(ab+)?)*", u"x(.b+)?", u"(ab+)?(ab+)?",
    };
    const std::vector<std::u16string> texts = TextsOver(u"abx", 6);
    for (const char16_t* pattern : patterns) {
        const ReferencePattern reference(pattern);
        KXStringRegExParser parser(pattern);
        // Compiled once per pattern and then run over all the texts, so a match must not leave
        // anything behind that alters the next.
        const KXRegEx compiled(parser.Parse());
        for (const std::u16string& text : texts) {
            ASSERT_EQ(compiled.Match(text.c_str()), reference.Matches(text))
                << KXString(pattern).AsUTF8() << " ~ \"" << KXString(text).AsUTF8() << "\"";
        }
    }
    // Two results stated by hand, independent of the reference: after x the group is skipped, and
    // its inner `b+` must not be reachable from there.
    EXPECT_FALSE(Matches(u"x(ab+)?", u"xb"));
    EXPECT_TRUE(Matches(u"x(ab+)?", u"xabb"));
}

TEST(KXRegEx, CopiesGiveTheSameResults) {
    KXStringRegExParser parser(u"[A-Z][a-z]+");
    const KXRegEx original(parser.Parse());
    const KXRegEx copy(original);
    // Starts with a different pattern, so the assignment has to replace an existing automaton. The
    // parser is a temporary, and the expression must work after it is gone.
    KXRegEx assigned(KXStringRegExParser(u"x").Parse());
    assigned = original;
    for (const char16_t* text : {u"Word", u"word", u"W", u"Words2"}) {
        EXPECT_EQ(copy.Match(text), original.Match(text));
        EXPECT_EQ(assigned.Match(text), original.Match(text));
    }
    // Equal results could come from different automata; the state count compares their size too.
    EXPECT_EQ(copy.GetStateCount(), original.GetStateCount());
}

TEST(KXRegEx, PatternsBeyondTheLimitsMatchNothing) {
    // 1000 is the largest count: its copies still compile.
    EXPECT_TRUE(Matches(u"a{1000}", KXString(u'a', 1000)));
    // Even the fitting text of 1001 units fails, since the count itself is malformed.
    EXPECT_FALSE(Matches(u"a{1001}", KXString(u'a', 1001)));
    // Nested counts multiply past the automaton's limits.
    EXPECT_FALSE(Matches(u"(a{1000}){1000}", u"a"));
    EXPECT_FALSE(Matches(u"((a?){1000}){1000}", u""));
    // Few states of very many nodes each: past the construction's work.
    EXPECT_FALSE(Matches(u"(a{,100}){50}", u"a"));
    EXPECT_TRUE(Matches(u"(a?){500}b", KXString(u'a', 400) + u"b"));
    // By the syntax ab would match, but twice as many optional items as above exceed the limits,
    // and then every text is refused.
    EXPECT_FALSE(Matches(u"(a?){1000}b", u"ab"));
    // Subset construction that would need more than kMaxStates states.
    EXPECT_FALSE(Matches(u"(a|b)*a(a|b){20}", KXString(u'a', 21)));
    // The automaton must remember which of the last 6 units were a, about 2^6 = 64 states. With
    // {20} above it is 21 units and 2^21, over two million states.
    EXPECT_TRUE(Matches(u"(a|b)*a(a|b){5}", KXString(u'a', 6)));
}

// ---------------------------------------------------------------------------------------------
// Dumps

TEST(KXRegEx, DumpsTheAutomata) {
    // The dump has three parts: the NFA, the deterministic automaton with `*` on accepting states,
    // and a verdict per state. NFA node 0 is the start and 1 the end. Reading a reaches nodes 2
    // and 4 at once; 2 leads to 1 without input, so state 1 accepts, and b leads on by way of node
    // 3 to state 2.
    EXPECT_EQ(Dump(u"a|ab"),
              u"0:\n"
              u"    e-transtions = {}\n"
              u"    [a] --> 2\n"
              u"    [a] --> 4\n"
              u"1:\n"
              u"    e-transtions = {}\n"
              u"2:\n"
              u"    e-transtions = {1}\n"
              u"3:\n"
              u"    e-transtions = {1}\n"
              u"4:\n"
              u"    e-transtions = {}\n"
              u"    [b] --> 3\n"
              u"0:\n"
              u"    a --> 1\n"
              u"1*:\n"
              u"    b --> 2\n"
              u"2*:\n"
              u"Node 0 : Continue\n"
              u"Node 1 : Continue\n"
              u"Node 2 : Continue\n");
    // State 1 accepts and returns to itself on the whole range, and it is marked STOP. State 0
    // accepts with the same range but leads to another state, so it remains Continue.
    EXPECT_EQ(Dump(u".*"),
              u"0:\n"
              u"    e-transtions = {1}\n"
              u"1:\n"
              u"    e-transtions = {}\n"
              u"    . --> 1\n"
              u"0*:\n"
              u"    \\x0000-\\xFFFE --> 1\n"
              u"1*:\n"
              u"    \\x0000-\\xFFFE --> 1\n"
              u"Node 0 : Continue\n"
              u"Node 1 : STOP\n");
    // A malformed pattern: one state that accepts nothing.
    EXPECT_EQ(Dump(u"(a"),
              u"0:\n"
              u"    e-transtions = {}\n"
              u"    [] --> 1\n"
              u"1:\n"
              u"    e-transtions = {}\n"
              u"0:\n"
              u"Node 0 : Continue\n");
}

TEST(KXNFA, BuildsFragmentsBetweenTheGivenNodes) {
    auto dumped = [](const KXString& pattern, bool closed) {
        KXNFA nfa;
        EXPECT_TRUE(nfa.Build(Tree(pattern)));
        // Changes what the dump shows: before this step the direct empty transitions, afterwards
        // all nodes reachable through them.
        if (closed) {
            nfa.ComputeClosures();
        }
        KXStringStream out;
        nfa.Dump(out);
        return out.GetStr();
    };
    // Node 0 is the given start and node 1 the given end; further nodes are numbered from 2.
    EXPECT_EQ(dumped(u"a", false), u"0:\n    e-transtions = {}\n    [a] --> 1\n1:\n    e-transtions = {}\n");
    // Each branch ends in a node of its own, which leads to the common end without input.
    EXPECT_EQ(dumped(u"a|b", false),
              u"0:\n    e-transtions = {}\n    [a] --> 2\n    [b] --> 3\n1:\n    e-transtions = {}\n"
              u"2:\n    e-transtions = {1}\n3:\n    e-transtions = {1}\n");
    EXPECT_EQ(dumped(u"ab", false),
              u"0:\n    e-transtions = {}\n    [a] --> 2\n1:\n    e-transtions = {}\n"
              u"2:\n    e-transtions = {}\n    [b] --> 1\n");
    // The loop sits on the end node: node 0 enters it without input, so no unit at all is enough.
    EXPECT_EQ(dumped(u"a*", false), u"0:\n    e-transtions = {1}\n1:\n    e-transtions = {}\n    [a] --> 1\n");
    // The extra node 2 is the only place that reads a. The start leads to it but not to the end,
    // so at least one unit is required; the end leads back to it for more.
    EXPECT_EQ(dumped(u"a+", false),
              u"0:\n    e-transtions = {2}\n1:\n    e-transtions = {2}\n2:\n    e-transtions = {}\n    [a] --> 1\n");
    // The item is copied three times, 0 to 2 to 3 to 1. The empty transition from 3 to 1 makes the
    // third copy optional.
    EXPECT_EQ(dumped(u"a{2,3}", false),
              u"0:\n    e-transtions = {}\n    [a] --> 2\n1:\n    e-transtions = {}\n"
              u"2:\n    e-transtions = {}\n    [a] --> 3\n3:\n    e-transtions = {1}\n    [a] --> 1\n");
    // After the closures every node holds itself.
    EXPECT_EQ(dumped(u"a*", true), u"0:\n    e-closure = {0, 1}\n1:\n    e-closure = {1}\n    [a] --> 1\n");
    // The closure of node 0 lacks node 1, which shows that `a+` does not accept the empty text.
    EXPECT_EQ(dumped(u"a+", true),
              u"0:\n    e-closure = {0, 2}\n1:\n    e-closure = {1, 2}\n2:\n    e-closure = {2}\n    [a] --> 1\n");
}

TEST(KXNFANodeSet, OrdersByItsBitmapFirst) {
    KXNFANodeSet set;
    EXPECT_TRUE(set.Insert(3));
    EXPECT_TRUE(set.Insert(200));
    // A repeated insertion changes nothing and says so by returning false.
    EXPECT_FALSE(set.Insert(200));
    EXPECT_EQ(std::vector<uint32_t>(set.begin(), set.end()), (std::vector<uint32_t>{3, 200}));
    EXPECT_EQ(set.GetFirstSmallID(), 3u);
    // 200 is in the set but too large for the bitmap, so the search over small ids ends after 3,
    // while the iteration above yields both.
    EXPECT_EQ(set.GetNextSmallID(3), KXNFANodeSet::kNone);
    KXNFANodeSet three;
    three.Insert(3);
    KXNFANodeSet four;
    four.Insert(4);
    EXPECT_TRUE(three < set);
    // The small ids decide first: 3 against 4 settles it, whatever 200 would say.
    EXPECT_TRUE(set < four);
    EXPECT_FALSE(set < three);

    // Large ids compare as ascending lists.
    KXNFANodeSet a;
    a.Insert(300);
    KXNFANodeSet b;
    b.Insert(300);
    b.Insert(5000);
    KXNFANodeSet c;
    c.Insert(301);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < c);
    EXPECT_TRUE(a < c);
    EXPECT_FALSE(c < a);
    KXNFANodeSet copy(b);
    EXPECT_TRUE(copy == b);
    // Inserting a whole set returns whether anything was new: 300 was present already, while 301
    // is added and takes its place in the ascending order.
    EXPECT_FALSE(copy.Insert(a));
    EXPECT_TRUE(copy.Insert(c));
    EXPECT_EQ(std::vector<uint32_t>(copy.begin(), copy.end()), (std::vector<uint32_t>{300, 301, 5000}));
}

TEST(KXRegEx, ConstantStart) {
    auto start = [](const KXString& pattern) {
        KXStringRegExParser parser(pattern);
        return KXRegEx(parser.Parse()).GetConstantStart();
    };
    EXPECT_EQ(start(u"abc"), u"abc");
    // The fixed start ends at the first part that allows more than one unit, here the group and
    // below the set; later literals such as e no longer count.
    EXPECT_EQ(start(u"ab(c|d)"), u"ab");
    // A match may begin with a or with b, so there is no common start.
    EXPECT_EQ(start(u"a*b"), u"");
    EXPECT_EQ(start(u"ab[cd]e"), u"ab");
    EXPECT_EQ(start(u"(a"), u"");
}

// ---------------------------------------------------------------------------------------------
// Folding

// A parser that hands folding tables on, as the compiled expression's caller may supply them.
class FoldingParser : public KXStringRegExParser {
public:
    FoldingParser(const KXString& pattern, KXCollatingTable<char>* narrow, KXCollatingTable<unsigned short>* wide)
        : KXStringRegExParser(pattern) {
        // Set in the constructor, before any `Parse()`, so that the parsed result can carry the
        // tables to the compiled expression.
        collatingTable = narrow;
        wCollatingTable = wide;
    }
};

TEST(KXRegEx, FoldsTheTextThroughItsTables) {
    // Patterns name the folded units: upper case without accents.
    KXSmartPtr<KXCollatingTable<unsigned short>> wide(new KXCollatingTable<unsigned short>);
    wide->IgnoreCase();
    wide->IgnoreAccent();
    FoldingParser wideParser(u"ABC", nullptr, wide);
    const KXRegEx wideRegex(wideParser.Parse());
    EXPECT_TRUE(wideRegex.Match(u"\u00C4BC"));
    EXPECT_TRUE(wideRegex.Match(u"abc"));
    EXPECT_TRUE(wideRegex.Match(u"\u00e4bc"));
    EXPECT_FALSE(wideRegex.Match(u"abd"));
    EXPECT_FALSE(Matches(u"ABC", u"\u00C4BC"));

    KXSmartPtr<KXCollatingTable<char>> narrow(new KXCollatingTable<char>);
    narrow->IgnoreCase();
    narrow->IgnoreAccent();
    FoldingParser narrowParser(u"ABC", narrow, wide);
    const KXRegEx narrowRegex(narrowParser.Parse());
    EXPECT_TRUE(narrowRegex.Match(u"\u00C4BC"));
    EXPECT_TRUE(narrowRegex.Match(u"abc"));

    // Narrow entries are bytes widened with their sign; units from 256 on are not folded, and the
    // wide table is then not used.
    KXSmartPtr<KXCollatingTable<char>> signedTable(new KXCollatingTable<char>);
    // The byte 0xE9 is negative as a signed `char` and widens to 0xFFE9, so x in a text becomes
    // U+FFE9.
    signedTable->Set('x', '\xE9');
    FoldingParser signedParser(u"\uFFE9\u0100\uFF80", signedTable, wide);
    const KXRegEx signedRegex(signedParser.Parse());
    // Unit by unit: x becomes U+FFE9 through its entry, U+0100 lies beyond the narrow table and
    // stays, and U+0080 keeps its byte but widens to U+FF80.
    EXPECT_TRUE(signedRegex.Match(u"x\u0100\u0080"));
    FoldingParser plainParser(u"\u00E9", signedTable, nullptr);
    const KXRegEx plain(plainParser.Parse());
    // The folded x is U+FFE9, not U+00E9, so a pattern with the plain accented letter misses it.
    EXPECT_FALSE(plain.Match(u"x"));
    // Unchanged entries from 0x80 on widen to 0xFF80 and above as well.
    EXPECT_FALSE(plain.Match(u"\u00E9"));
    // A narrow entry of 0xFF folds to U+FFFF, which nothing matches, not even ".*".
    signedTable->Set('y', '\xFF');
    FoldingParser anyParser(u".*", signedTable, nullptr);
    const KXRegEx any(anyParser.Parse());
    EXPECT_TRUE(any.Match(u"xz"));
    // x passes as U+FFE9, but y turns into U+FFFF, and the whole text fails.
    EXPECT_FALSE(any.Match(u"xy"));
}

}  // namespace
