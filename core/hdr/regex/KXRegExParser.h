// The pattern language of the regular expressions and its parser, which turns a pattern into a tree
// of counted syntax nodes. KXRegEx (KXRegEx.h) compiles the tree into an automaton.
//
//   KXStringRegExParser parser(u"PRICE[0-9]{2,}");
//   KXParsedRegEx parsed = parser.Parse();   // parsed.root is null for a malformed pattern
//   KXRegEx regex(parsed);
//
// The language: a pattern is UTF-16 units up to the first 0. Alternation "|" binds loosest, then
// concatenation, then at most one repetition per item. An item is a literal unit, "." (any unit from
// 0x0000 to 0xFFFE), a bracket set "[...]" or a group "(...)". A backslash makes the next unit a
// literal, whatever it is ("\n" is the letter n); a backslash at the very end is itself. Repetitions:
// "*", "+", "?", "{n}", "{n,m}", "{n,}" and "{,m}", where a missing minimum is 1 ("{,m}" is 1 to m,
// "{}" exactly 1). Outside brackets ( ) [ ] { } | . * + ? \ are special; inside, only [ ] - ^ \ are:
// a leading "^" negates, "a-z" is an inclusive range. There are no anchors, classes, back references
// or options: a pattern always describes a whole text.
//
// A malformed pattern gives a null root and raises nothing: an empty pattern or alternative, "()",
// an item missing where one is needed ("a**", "|a", a lone "]" or "}"), an unclosed group or set,
// text left after the pattern ("a)"), "[" inside a set, "^" not first, "-" first, last or after a
// range, a range ending below its start, a brace form other than the listed ones, a maximum below
// its minimum. So is a pattern beyond the engine's limits: a repeat count above kMaxRepeatCount, or
// groups nested deeper than kMaxGroupDepth. The literal unit U+FFFF, which no set can hold, matches
// nothing, and a range ending at it stops before it.
//
// Folding tables: a derived parser may supply a narrow and a wide collating table; they travel with
// the parse result into the compiled expression, which folds the units of a text through them before
// matching (see KXRegEx.h). The pattern itself is never folded.
#pragma once

#include <cstdint>

#include "KXCollator.h"
#include "KXRangeSet.h"
#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"

class KXRegExSyntaxNode : public KXRefCount {
public:
    enum NodeType { CharSet = 0, Repeat = 1, Sequence = 2, Alternate = 3 };

    // Takes the children apart without recursion, so that a long pattern's tree never exhausts the
    // stack when it goes.
    ~KXRegExSyntaxNode() override;

    NodeType GetType() const noexcept { return type_; }
    KXSmartPtr<KXRegExSyntaxNode> GetLeftChild() const noexcept { return left_; }
    KXSmartPtr<KXRegExSyntaxNode> GetRightChild() const noexcept { return right_; }
    uint32_t NbRef() const noexcept { return static_cast<uint32_t>(*this); }

protected:
    KXRegExSyntaxNode(NodeType type, KXRegExSyntaxNode* left, KXRegExSyntaxNode* right)
        : left_(left), right_(right), type_(type) {}

private:
    KXSmartPtr<KXRegExSyntaxNode> left_;
    KXSmartPtr<KXRegExSyntaxNode> right_;
    NodeType type_;
};

// The units one item matches; no children.
class KXRegExSyntaxNodeCharSet : public KXRegExSyntaxNode {
public:
    KXRegExSyntaxNodeCharSet() : KXRegExSyntaxNode(CharSet, nullptr, nullptr) {}
    KXUWCharSet& GetCharSet() noexcept { return set_; }
    const KXUWCharSet& GetCharSet() const noexcept { return set_; }

private:
    KXUWCharSet set_;
};

// The left child repeated min to max times; max kNoMaximum has no bound.
class KXRegExSyntaxNodeRepeat : public KXRegExSyntaxNode {
public:
    static constexpr uint32_t kNoMaximum = 0xFFFFFFFF;

    KXRegExSyntaxNodeRepeat(KXRegExSyntaxNode* child, uint32_t min, uint32_t max)
        : KXRegExSyntaxNode(Repeat, child, nullptr), min_(min), max_(max) {}
    uint32_t GetMin() const noexcept { return min_; }
    uint32_t GetMax() const noexcept { return max_; }

private:
    uint32_t min_;
    uint32_t max_;
};

// Left child: every item before the last; right child: the last item.
class KXRegExSyntaxNodeSequence : public KXRegExSyntaxNode {
public:
    KXRegExSyntaxNodeSequence(KXRegExSyntaxNode* left, KXRegExSyntaxNode* right)
        : KXRegExSyntaxNode(Sequence, left, right) {}
};

// Left child: every alternative before the last; right child: the last alternative.
class KXRegExSyntaxNodeAlternate : public KXRegExSyntaxNode {
public:
    KXRegExSyntaxNodeAlternate(KXRegExSyntaxNode* left, KXRegExSyntaxNode* right)
        : KXRegExSyntaxNode(Alternate, left, right) {}
};

// What a parse gives; copies share everything.
struct KXParsedRegEx {
    KXSmartPtr<KXRegExSyntaxNode> root;  // null for a malformed pattern
    KXSmartPtr<KXCollatingTable<char>> collatingTable;
    KXSmartPtr<KXCollatingTable<unsigned short>> wCollatingTable;
};

class KXRegExParserBase {
public:
    // The largest count a repetition may name; each count becomes that many copies of its item.
    static constexpr uint32_t kMaxRepeatCount = 1000;
    // The deepest nesting of groups, which the parser and the compiler descend by recursion.
    static constexpr uint32_t kMaxGroupDepth = 200;

    // Token kinds.
    enum Token {
        Char = 0,
        End = 1,
        CloseBracket = 2,
        OpenBracket = 3,
        OpenParen = 4,
        CloseParen = 5,
        OpenBrace = 6,
        CloseBrace = 7,
        Bar = 8,
        Dot = 9,
        Plus = 10,
        Star = 11,
        Question = 12,
        Dash = 13,
        Caret = 14,
    };

    KXRegExParserBase() = default;
    KXRegExParserBase(const KXRegExParserBase&) = default;
    KXRegExParserBase& operator=(const KXRegExParserBase&) = default;
    virtual ~KXRegExParserBase();

    // Parses the pattern on the first call; later calls return the same result.
    KXParsedRegEx Parse();

    KXCollatingTable<char>* GetCollatingTableP() const noexcept { return collatingTable; }
    KXCollatingTable<unsigned short>* GetWCollatingTableP() const noexcept { return wCollatingTable; }

protected:
    // The next unit of the pattern; 0 at its end and on every call after it.
    virtual char16_t NextUnit() = 0;

    // Read the next token outside and inside brackets.
    void GetRegExChar();
    void GetGroupChar();
    // The decimal count at the current token, or the default when there is none.
    uint32_t GetCount(uint32_t defaultValue);
    KXSmartPtr<KXRegExSyntaxNode> ParseRegEx();
    KXSmartPtr<KXRegExSyntaxNode> ParseSequence();
    KXSmartPtr<KXRegExSyntaxNode> ParseRepSubRegEx();
    KXSmartPtr<KXRegExSyntaxNode> ParseSubRegEx();
    KXSmartPtr<KXRegExSyntaxNode> ParseGroupDef();

    KXSmartPtr<KXCollatingTable<char>> collatingTable;
    KXSmartPtr<KXCollatingTable<unsigned short>> wCollatingTable;
    int32_t token = End;
    uint16_t unit = 0;
    bool failed = false;
    KXSmartPtr<KXRegExSyntaxNode> root;

private:
    // The unit after a backslash becomes a literal.
    void ReadEscaped();

    bool parsed_ = false;
    uint32_t depth_ = 0;
};

// Parses a string; a 0 unit inside it ends the pattern.
class KXStringRegExParser : public KXRegExParserBase {
public:
    explicit KXStringRegExParser(const KXString& pattern) : pattern_(pattern) {}

protected:
    char16_t NextUnit() override;

private:
    KXString pattern_;
    uint32_t cursor_ = 0;
};
