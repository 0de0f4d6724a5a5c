/*
 * Turns a regular expression pattern into a tree of syntax nodes by recursive descent with one
 * token of lookahead. The lookahead is kept in token and unit, and a parse method leaves them on
 * the first token it did not consume. Alternation calls sequence, sequence calls repetition,
 * repetition calls the single item, and an open parenthesis leads from there back to alternation.
 * GetRegExChar classifies units outside brackets, GetGroupChar inside them. An error sets failed
 * instead of throwing; the methods then unwind and Parse leaves the root of its result unset.
 */
#include "KXRegExParser.h"

#include <vector>

KXRegExSyntaxNode::~KXRegExSyntaxNode() {
    // A node whose last holder is this one would release its own children in its destructor, and so
    // on down a tree as deep as the pattern is long; take such children over here instead.
    std::vector<KXSmartPtr<KXRegExSyntaxNode>> pending;
    pending.push_back(std::move(left_));
    pending.push_back(std::move(right_));
    while (!pending.empty()) {
        KXSmartPtr<KXRegExSyntaxNode> node = std::move(pending.back());
        pending.pop_back();
        // With a count of 1 only this local pointer holds the node, so its children move to
        // pending before it dies at the end of the pass. A node with other holders keeps its
        // children and just loses one reference.
        if (node && node->NbRef() == 1) {
            pending.push_back(std::move(node->left_));
            pending.push_back(std::move(node->right_));
        }
    }
}

KXRegExParserBase::~KXRegExParserBase() = default;

// The work is done on the first call. Later calls build their result from the stored root and
// failed flag, because the input has been consumed by then.
KXParsedRegEx KXRegExParserBase::Parse() {
    if (!parsed_) {
        parsed_ = true;
        if (!failed) {
            GetRegExChar();
            root = ParseRegEx();
            // ParseRegEx also stops at a closing parenthesis that was never opened, so a) comes
            // back with a node but with token at CloseParen, and is refused here.
            if (!(token == End && unit == 0)) {
                failed = true;
            }
        }
    }
    KXParsedRegEx result;
    if (!failed) {
        result.root = root;
    }
    result.collatingTable = collatingTable;
    result.wCollatingTable = wCollatingTable;
    return result;
}

// The unit becomes a plain Char whatever it means unescaped: \* gives a star and \n the letter n,
// not a line break.
void KXRegExParserBase::ReadEscaped() {
    // A backslash at the very end stands for itself.
    const char16_t next = NextUnit();
    if (next) {
        unit = next;
    }
    token = Char;
}

void KXRegExParserBase::GetRegExChar() {
    unit = NextUnit();
    switch (unit) {
        case 0: token = End; return;
        case u']': token = CloseBracket; return;
        case u'[': token = OpenBracket; return;
        case u'(': token = OpenParen; return;
        case u')': token = CloseParen; return;
        case u'{': token = OpenBrace; return;
        case u'}': token = CloseBrace; return;
        case u'|': token = Bar; return;
        case u'.': token = Dot; return;
        case u'+': token = Plus; return;
        case u'*': token = Star; return;
        case u'?': token = Question; return;
        case u'\\': ReadEscaped(); return;
        default: token = Char; return;
    }
}

// Inside brackets operators such as star, dot and parentheses are plain characters, while dash and
// caret become tokens of their own.
void KXRegExParserBase::GetGroupChar() {
    unit = NextUnit();
    switch (unit) {
        case 0: token = End; return;
        case u']': token = CloseBracket; return;
        case u'[': token = OpenBracket; return;
        case u'-': token = Dash; return;
        case u'^': token = Caret; return;
        case u'\\': ReadEscaped(); return;
        default: token = Char; return;
    }
}

// The default is returned before the limit check, which lets kNoMaximum pass through as one. For
// 12 the value goes 0, 1, 12, and the lookahead ends on the unit after the last digit.
uint32_t KXRegExParserBase::GetCount(uint32_t defaultValue) {
    auto isDigit = [this] { return token == Char && unit >= u'0' && unit <= u'9'; };
    if (!isDigit()) {
        return defaultValue;
    }
    uint32_t value = 0;
    for (; isDigit(); GetRegExChar()) {
        // Kept from overflowing; the count is refused anyway.
        if (value <= kMaxRepeatCount) {
            value = value * 10 + (unit - u'0');
        }
    }
    if (value > kMaxRepeatCount) {
        failed = true;
    }
    return value;
}

// The tree leans left: a|b|c becomes ((a|b)|c). An empty alternative, as in a|, makes
// ParseSequence return null with failed set, and the node built on that null stays in a tree that
// Parse does not hand out.
KXSmartPtr<KXRegExSyntaxNode> KXRegExParserBase::ParseRegEx() {
    KXSmartPtr<KXRegExSyntaxNode> result;
    for (;;) {
        KXSmartPtr<KXRegExSyntaxNode> sequence = ParseSequence();
        if (!result) {
            result = sequence;
        } else {
            result = new KXRegExSyntaxNodeAlternate(result, sequence);
        }
        if (failed || token != Bar) {
            return result;
        }
        GetRegExChar();
    }
}

KXSmartPtr<KXRegExSyntaxNode> KXRegExParserBase::ParseSequence() {
    KXSmartPtr<KXRegExSyntaxNode> sequence;
    for (KXSmartPtr<KXRegExSyntaxNode> item = ParseRepSubRegEx(); item; item = ParseRepSubRegEx()) {
        if (!sequence) {
            sequence = item;
        } else {
            sequence = new KXRegExSyntaxNodeSequence(sequence, item);
        }
        // These tokens end a sequence normally. They must be caught before the next
        // ParseRepSubRegEx call, which takes a token that cannot start an item for an error. That
        // call is also what refuses a** at its second star.
        if (failed || token == End || token == CloseParen || token == Bar) {
            return sequence;
        }
    }
    return sequence;
}

KXSmartPtr<KXRegExSyntaxNode> KXRegExParserBase::ParseRepSubRegEx() {
    KXSmartPtr<KXRegExSyntaxNode> item = ParseSubRegEx();
    // Null comes back for an empty pattern, for an empty group and for an operator with nothing
    // before it, so these fail.
    if (!item) {
        failed = true;
        return item;
    }
    if (failed) {
        return item;
    }
    uint32_t min = 1;
    uint32_t max = 1;
    switch (token) {
        case Plus:
            GetRegExChar();
            max = KXRegExSyntaxNodeRepeat::kNoMaximum;
            break;
        case Star:
            GetRegExChar();
            min = 0;
            max = KXRegExSyntaxNodeRepeat::kNoMaximum;
            break;
        case Question:
            GetRegExChar();
            min = 0;
            break;
        case OpenBrace:
            GetRegExChar();
            // A missing lower count is 1 and a missing upper count means no limit: {3} gives 3 to
            // 3, {2,} gives 2 and up, {,5} gives 1 to 5.
            min = GetCount(1);
            if (token == CloseBrace) {
                GetRegExChar();
                max = min;
            } else if (token == Char && unit == u',') {
                GetRegExChar();
                max = GetCount(KXRegExSyntaxNodeRepeat::kNoMaximum);
                if (token == CloseBrace) {
                    GetRegExChar();
                } else {
                    failed = true;
                }
            } else {
                failed = true;
            }
            break;
        default: return item;
    }
    // Exactly one occurrence, as from {1} or {}, needs no repeat node around the item.
    if (min == 1 && max == 1) {
        return item;
    }
    if (max < min) {
        failed = true;
        return item;
    }
    return new KXRegExSyntaxNodeRepeat(item, min, max);
}

KXSmartPtr<KXRegExSyntaxNode> KXRegExParserBase::ParseSubRegEx() {
    switch (token) {
        case Char: {
            auto* node = new KXRegExSyntaxNodeCharSet;
            KXSmartPtr<KXRegExSyntaxNode> held(node);
            // The unit must go into the set before GetRegExChar overwrites it with the next
            // lookahead.
            node->GetCharSet().AddChar(unit);
            GetRegExChar();
            return held;
        }
        case OpenBracket: return ParseGroupDef();
        case OpenParen: {
            // Each open parenthesis adds another round of nested parse calls to the stack, so the
            // depth is bounded here. Groups side by side do not add up, because depth_ falls again
            // after each one.
            if (depth_ >= kMaxGroupDepth) {
                failed = true;
                return {};
            }
            GetRegExChar();
            ++depth_;
            KXSmartPtr<KXRegExSyntaxNode> inner = ParseRegEx();
            --depth_;
            if (token == CloseParen) {
                GetRegExChar();
            } else {
                failed = true;
            }
            return inner;
        }
        case Dot: {
            auto* node = new KXRegExSyntaxNodeCharSet;
            KXSmartPtr<KXRegExSyntaxNode> held(node);
            node->GetCharSet().AddAllChars();
            GetRegExChar();
            return held;
        }
        default: return {};
    }
}

// A negated group starts from all characters and takes ranges away, while a plain one adds ranges
// to a fresh set. An unescaped dash or caret outside its special place makes the pattern fail, as
// in [-a] or [a^].
KXSmartPtr<KXRegExSyntaxNode> KXRegExParserBase::ParseGroupDef() {
    auto* node = new KXRegExSyntaxNodeCharSet;
    KXSmartPtr<KXRegExSyntaxNode> held(node);
    KXUWCharSet& set = node->GetCharSet();
    GetGroupChar();
    const bool negated = token == Caret;
    if (negated) {
        set.AddAllChars();
        GetGroupChar();
    }
    while (token == Char) {
        const uint16_t first = unit;
        GetGroupChar();
        uint16_t last = first;
        if (token == Dash) {
            GetGroupChar();
            // The end of a range must be a plain character not below its start: [a-c] is accepted,
            // [c-a] and [a-] fail. Without a dash the character is a range from itself to itself.
            if (token != Char || unit < first) {
                failed = true;
                return held;
            }
            last = unit;
            GetGroupChar();
        }
        if (negated) {
            set.DelRange(first, last);
        } else {
            set.AddRange(first, last);
        }
    }
    if (token == CloseBracket) {
        // From here the tokens outside brackets count again; GetGroupChar would read the star in
        // [a]* as a plain character.
        GetRegExChar();
    } else {
        failed = true;
    }
    return held;
}

char16_t KXStringRegExParser::NextUnit() {
    // The cursor stays on the closing zero, so reading again gives zero again. A pattern ending in
    // a backslash needs this: ReadEscaped meets the zero first, and the next GetRegExChar must
    // still find End there.
    const char16_t u = pattern_[cursor_];
    if (u) {
        ++cursor_;
    }
    return u;
}
