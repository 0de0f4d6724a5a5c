/*
 * Keeps a tree of conditions, each with a field name, an operator, a value and linked
 * sub-conditions, and builds, parses, evaluates and writes it. FromString picks the parser: text
 * that begins with "@@" is native, other text is readable. Both parsers fill this condition, take
 * children from NewChild and link them to it. The value is held as text, double and integer side
 * by side, and valueType_ tells the writers which one to use. A pattern's regular expression is
 * compiled from valueText_, so the text must be set first.
 */
#include "KXCondition.h"

#include <cmath>
#include <exception>
#include <limits>
#include <string>

#include "KXLockedCOUT.h"
#include "KXTokenizer.h"

KXConditionParams::~KXConditionParams() = default;

namespace {

constexpr char16_t kBlanks[] = u" \t";

bool IsBlank(char16_t unit) noexcept {
    return unit == u' ' || unit == u'\t';
}

// Gives the length of the text if nothing but blanks follows, which callers use to detect the end.
uint32_t SkipBlanks(const KXString& text, uint32_t at) noexcept {
    while (at < text.Length() && IsBlank(text[at])) {
        ++at;
    }
    return at;
}

// Ends a word at a blank and at nothing else, so "a=1" is one word and readable text needs blanks
// around its operators.
uint32_t WordEnd(const KXString& text, uint32_t at) noexcept {
    while (at < text.Length() && !IsBlank(text[at])) {
        ++at;
    }
    return at;
}

// The position of the parenthesis that closes the one before `at`, or the end of the text.
uint32_t FindClosingParenthesis(const KXString& text, uint32_t at) noexcept {
    // Depth starts at 1 for the parenthesis already passed. In "(a (b) c)" from position 1 it
    // rises to 2 at 3, falls to 1 at 5 and reaches 0 at 8, which is returned.
    for (int32_t depth = 1; at < text.Length(); ++at) {
        if (text[at] == u'(') {
            ++depth;
        } else if (text[at] == u')' && --depth == 0) {
            return at;
        }
    }
    return text.Length();
}

// A double-quoted value from its opening quote: "" stands for one quote, the first single quote
// ends the value and is kept. Gives the position after the value.
uint32_t ReadQuotedValue(const KXString& text, uint32_t at, KXString& value) {
    // The quotes stay in the value so that AssignSuppliedValueFromStr can tell quoted text from a
    // plain word. For "a""b" the value becomes "a"b" and the returned position is 6.
    value = u"\"";
    for (++at; at < text.Length(); ++at) {
        if (text[at] != u'"') {
            value += text[at];
        } else if (at + 1 < text.Length() && text[at + 1] == u'"') {
            value += u'"';
            ++at;
        } else {
            value += u'"';
            return at + 1;
        }
    }
    // With no closing quote the value runs to the end of the text and has just its opening quote.
    return at;
}

// The units of the text split at the separator, empty pieces kept; the pieces point into `buffer`.
KXPointerVector<char16_t*> Split(const KXString& text, const char16_t* separator, std::u16string& buffer) {
    // The tokenizer works on this copy, so the source text stays as it is. The caller must keep
    // the buffer alive and unchanged while it uses the pieces.
    buffer.assign(text.c_str(), text.Length());
    KXTokenizer tokenizer;
    tokenizer.SetSeparators(separator);
    tokenizer.AllowEmptyTokens(true);
    KXPointerVector<char16_t*> tokens;
    tokenizer.Tokenize(buffer.data(), tokens);
    return tokens;
}

// Parsing descends by recursion through groups, keywords and native sub-conditions; this bounds it
// on the thread that parses.
class DepthGuard {
public:
    // Counts up even when the limit is passed, since the destructor counts down in any case and
    // the two must balance.
    DepthGuard() noexcept { ++depth_; }
    ~DepthGuard() { --depth_; }
    // True for the first kMaxDepth nested calls on this thread. FromString and FromNativeString
    // share the count, so native text given to FromString takes two levels for its outermost
    // condition.
    explicit operator bool() const noexcept { return depth_ <= KXCondition::kMaxDepth; }

private:
    static thread_local uint32_t depth_;
};
thread_local uint32_t DepthGuard::depth_ = 0;

// Truncated toward zero; what has no integer part in range gives the nearest limit, NaN gives 0.
int64_t Truncated(double value) noexcept {
    // NaN fails both comparisons below and would reach the cast, whose result is undefined for it.
    if (std::isnan(value)) {
        return 0;
    }
    // The literal rounds to 2^63, the first double above the int64_t range, so the test has to
    // include equality. The next smaller double still fits.
    if (value >= 9223372036854775807.0) {
        return std::numeric_limits<int64_t>::max();
    }
    if (value <= -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(value);
}

KXString Decimal(int64_t value) {
    KXString text;
    text.Format(u"%I64d", value);
    return text;
}

}  // namespace

void RemoveQuotes(KXString& text) {
    // Takes quotes and spaces off both ends in any mixture and leaves those inside: "'a b' "
    // becomes a b.
    constexpr char16_t kQuotes[] = u"\"' ";
    text.RTrim(kQuotes);
    text.LTrim(kQuotes);
}

// ---------------------------------------------------------------------------------------------
// Life

KXCondition::KXCondition() {
    // Room for five sub-conditions without a new allocation; it is no limit.
    subConditions_.reserve(5);
}

KXCondition::KXCondition(const KXString& fieldName) : KXCondition() {
    fieldName_ = fieldName;
}

// The new object keeps its own reference count, because LocalCopy leaves count_ out.
KXCondition::KXCondition(const KXCondition& other) : KXCondition() {
    KXCondition::LocalCopy(other);
}

KXCondition& KXCondition::operator=(const KXCondition& other) {
    if (&other != this) {
        LocalCopy(other);
    }
    return *this;
}

KXCondition::~KXCondition() = default;

// Deletes the object with its last reference, so a counted condition must come from new. The count
// is kept in a local because no member may be read after the delete.
uint32_t KXCondition::Release() const noexcept {
    const uint32_t n = --count_;
    if (n == 0) {
        delete this;
    }
    return n;
}

// LinkCopy and both parsers get their children here.
KXSmartPtr<KXCondition> KXCondition::NewChild() const {
    return new KXCondition;
}

// Sub-conditions and the regular expression are copied as references, not cloned, so both
// conditions share them afterwards. The reference count is left alone, as it belongs to the object
// and not to its content.
void KXCondition::LocalCopy(const KXCondition& other) {
    operator_ = other.operator_;
    fieldName_ = other.fieldName_;
    valueText_ = other.valueText_;
    valueDouble_ = other.valueDouble_;
    valueInteger_ = other.valueInteger_;
    subConditions_ = other.subConditions_;
    valueType_ = other.valueType_;
    regex_ = other.regex_;
}

// ---------------------------------------------------------------------------------------------
// Building in code

template <class T>
KXCondition& KXCondition::Compare(Operator op, const T& value) {
    // Sub-conditions already linked stay in place; operator, type and value are replaced.
    operator_ = op;
    // A regular expression from an earlier pattern would otherwise outlive the text it was
    // compiled from.
    regex_.Clear();
    if constexpr (std::is_same_v<T, int>) {
        valueType_ = Number;
        // Called with post set to false, because PostAssignSuppliedValue runs once for all types
        // at the end.
        AssignInt(value, false);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        valueType_ = Number;
        AssignInt64(value, false);
    } else if constexpr (std::is_same_v<T, KXDouble>) {
        valueType_ = Number;
        AssignDouble(value, false);
    } else if constexpr (std::is_same_v<T, KXString>) {
        valueType_ = QuotedString;
        AssignKXString(value, false);
    } else {
        // The assertion depends on T, so it stops the build just for a type that has no branch
        // above.
        static_assert(std::is_same_v<T, KXDateTime>);
        valueType_ = DateTime;
        AssignKXDateTime(value, false);
    }
    PostAssignSuppliedValue();
    return *this;
}

// The template's body is in this source file, so other files can link just to the types listed
// here. A new value type needs a line here and a branch in Compare.
template KXCondition& KXCondition::Compare(Operator, const int&);
template KXCondition& KXCondition::Compare(Operator, const int64_t&);
template KXCondition& KXCondition::Compare(Operator, const KXDouble&);
template KXCondition& KXCondition::Compare(Operator, const KXString&);
template KXCondition& KXCondition::Compare(Operator, const KXDateTime&);

KXCondition& KXCondition::ComparePattern(Operator op, const KXString& pattern) {
    operator_ = op;
    valueType_ = Pattern;
    valueText_ = pattern;
    // Runs before AsRegExp, so whatever it does to valueText_ is compiled into the expression.
    PostAssignSuppliedValue();
    AsRegExp();
    return *this;
}

KXCondition& KXCondition::LinkCopy(Link link, const KXCondition& other) {
    // The child is a separate object filled before it is added, so linking a condition to itself
    // makes no cycle. Later assignments to the operator or value of `other` do not reach the
    // child.
    KXSmartPtr<KXCondition> child = NewChild();
    child->LocalCopy(other);
    subConditions_.push_back({link, child});
    return *this;
}

// Keeps the double, integer and text forms in step. The result is that of PostAssignSuppliedValue;
// with post set to false it is false, which is no sign of failure.
bool KXCondition::AssignInt(int value, bool post) {
    valueDouble_ = value;
    valueInteger_ = value;
    valueText_ = Decimal(value);
    return post && PostAssignSuppliedValue();
}

bool KXCondition::AssignInt64(int64_t value, bool post) {
    valueDouble_ = static_cast<double>(value);
    valueInteger_ = value;
    valueText_ = Decimal(value);
    return post && PostAssignSuppliedValue();
}

bool KXCondition::AssignDouble(const KXDouble& value, bool post) {
    valueDouble_ = value;
    // 2.9 is kept as the integer 2 and as the text "2.9"; values beyond the integer range are
    // clamped by Truncated.
    valueInteger_ = Truncated(value.GetValue());
    valueText_.Format(u"%.15g", value.GetValue());
    return post && PostAssignSuppliedValue();
}

// Sets the text alone; the numeric forms keep what they had.
bool KXCondition::AssignKXString(const KXString& value, bool post) {
    valueText_ = value;
    return post && PostAssignSuppliedValue();
}

bool KXCondition::AssignKXDateTime(const KXDateTime& value, bool post) {
    // The numeric forms hold the time as time_t, and the text form is in local time.
    valueDouble_ = static_cast<double>(value.GetTime_t());
    valueInteger_ = value.GetTime_t();
    valueText_ = value.AsString(KXDateTime::localTimeZone);
    return post && PostAssignSuppliedValue();
}

// Runs after a value has been set and accepts any value here. A false result makes
// FromNativeString fail and stop before the remaining sub-conditions.
bool KXCondition::PostAssignSuppliedValue() {
    return true;
}

void KXCondition::AsRegExp() {
    // Compiles the current valueText_ and replaces any earlier expression, so it has to run again
    // after the text of a pattern changes.
    KXStringRegExParser parser(valueText_);
    regex_ = new KXRegEx(parser.Parse());
}

bool KXCondition::MatchRexExp(const KXString& text) const {
    // Without an expression nothing matches, so Equal gives false and NotEqual gives true. Other
    // operators give false for any text.
    const bool matches = regex_ && regex_->Match(text);
    if (operator_ == Equal) {
        return matches;
    }
    return operator_ == NotEqual && !matches;
}

// ---------------------------------------------------------------------------------------------
// Queries

bool KXCondition::HasOr() const noexcept {
    // Looks at the direct links alone, not at those inside sub-conditions.
    for (const LinkedCond& sub : subConditions_) {
        if (sub.link == Or) {
            return true;
        }
    }
    return false;
}

bool KXCondition::HasAnd() const noexcept {
    for (const LinkedCond& sub : subConditions_) {
        if (sub.link == And) {
            return true;
        }
    }
    return false;
}

bool KXCondition::IsNativeFormat(const KXString& text) noexcept {
    // The length is tested first, so the two reads stay inside a short or empty text.
    return text.Length() >= 2 && text[0] == u'@' && text[1] == u'@';
}

void KXCondition::GetFieldName(KXString& out) const {
    // Appends to `out` and does not replace it, as the other display helpers do, so that
    // AppendDisplay can build one string in passing.
    out += fieldName_;
}

// The name is stored even when it is empty; the false result lets the parsers reject a term
// without a field, while FromNativeString accepts it for a group.
bool KXCondition::AssignFieldName(const KXString& name) {
    fieldName_ = name;
    return !name.IsNull();
}

// ---------------------------------------------------------------------------------------------
// Evaluation

bool KXCondition::OnEvaluate(const KXConditionParams&) const {
    // Evaluate takes this as the value of a condition that has an operator, so with this version
    // such a condition starts out false.
    return false;
}

bool KXCondition::Evaluate(const KXConditionParams& params) const {
    // Goes from left to right with no precedence between the links. For false OR true AND false
    // the value becomes true at the OR and false at the AND, as in (false OR true) AND false. With
    // neither operator nor sub-conditions the result is true.
    size_t next = 0;
    bool value = true;
    if (operator_ != NoOperator) {
        value = OnEvaluate(params);
    } else if (!subConditions_.empty()) {
        // A group has no value of its own: it starts from its first sub-condition, whatever its link.
        value = subConditions_[0].cond && subConditions_[0].cond->Evaluate(params);
        next = 1;
    }
    for (; next < subConditions_.size(); ++next) {
        const LinkedCond& sub = subConditions_[next];
        // A link that cannot change the value is skipped and its sub-condition is not evaluated,
        // but the loop goes on: after true OR x a later AND still counts.
        if ((sub.link == And && value) || (sub.link == Or && !value)) {
            value = sub.cond && sub.cond->Evaluate(params);
        }
    }
    return value;
}

// ---------------------------------------------------------------------------------------------
// Readable text

bool KXCondition::FromString(const KXString& text) {
    // Must live to the end of the call, so that it counts the recursion below. In readable text
    // each link costs two levels: one to go on after the term and one for the child.
    const DepthGuard guard;
    if (!guard) {
        return false;
    }
    if (IsNativeFormat(text)) {
        std::u16string buffer;
        const KXPointerVector<char16_t*> tokens = Split(text, u"@", buffer);
        // The tokens point into `buffer`, which stays in scope until the parser is done.
        char16_t* const* cursor = tokens.begin();
        return FromNativeString(cursor, tokens.end());
    }
    return ParseReadable(text);
}

bool KXCondition::ParseReadable(const KXString& text) {
    const uint32_t n = text.Length();
    const uint32_t start = SkipBlanks(text, 0);
    // Blank text is accepted and leaves the condition as it was.
    if (start == n) {
        return true;
    }
    uint32_t after;  // where the term ends
    if (text[start] == u'(') {
        const uint32_t close = FindClosingParenthesis(text, start + 1);
        KXSmartPtr<KXCondition> child = NewChild();
        // The group is parsed as a text of its own, without its parentheses. In "(a = 1)" the
        // start is 0 and the closing position 6, so the 5 units from position 1 are taken.
        if (!child->FromString(text.SubStr(start + 1, close - start - 1))) {
            return false;
        }
        // The group's content becomes this condition's own, replacing what it held, so redundant
        // parentheses add no level to the tree.
        LocalCopy(*child);
        after = close;
    } else {
        const uint32_t wordEnd = WordEnd(text, start);
        if (wordEnd == n) {
            return true;
        }
        const KXString word = text.SubStr(start, wordEnd - start);
        const bool isAnd = word.IsEqual(u"AND", KXString::kIgnoreCase);
        if (isAnd || word.IsEqual(u"OR", KXString::kIgnoreCase)) {
            KXSmartPtr<KXCondition> child = NewChild();
            // The child takes all the text after the link word, so links nest to the right: in "a
            // = 1 AND b = 2 OR c = 3" the child of a holds b, and c is linked to b.
            if (!child->FromString(text.SubStr(wordEnd + 1))) {
                return false;
            }
            if (isAnd) {
                *this && *child;
            } else {
                // OR terms were once said to be unsupported; they are, and the note is for tracing.
                if (GlbGetTraceLevel() >= 2) {
                    const KXLockedCOUT lock;
                    KXLockedCOUT::GetCout(2) << L"OR Parsing not implemented!" << std::endl;
                }
                *this || *child;
            }
            return true;
        }
        if (!AssignFieldName(word)) {
            return false;
        }
        const uint32_t opStart = SkipBlanks(text, wordEnd);
        const uint32_t opEnd = WordEnd(text, opStart);
        bool isPattern = false;
        if (!AssignOperatorFromStr(isPattern, text.SubStr(opStart, opEnd - opStart))) {
            return false;
        }
        const uint32_t valueStart = SkipBlanks(text, opEnd);
        KXString value;
        if (valueStart < n && text[valueStart] == u'"') {
            after = ReadQuotedValue(text, valueStart, value);
        } else {
            // An unquoted value ends at the next blank.
            after = WordEnd(text, valueStart);
            value = text.SubStr(valueStart, after - valueStart);
            const uint32_t toDate = value.Find(u"TO_DATE");
            // A blank inside the parentheses cuts the value short: TO_DATE(f, x) is first read as
            // "TO_DATE(f,". It is then taken again up to the closing parenthesis, or to the end of
            // the text if there is none.
            if (toDate != KXString::npos && value.Find(u')', toDate) == KXString::npos) {
                const uint32_t close = text.Find(u')', valueStart);
                after = close == KXString::npos ? n : close + 1;
                value = text.SubStr(valueStart, after - valueStart);
            }
        }
        if (!AssignSuppliedValueFromStr(isPattern, value)) {
            return false;
        }
    }
    // The term is followed by a separator; whatever comes after it goes on in this same condition.
    if (after + 1 < n && SkipBlanks(text, after + 1) < n) {
        return FromString(text.SubStr(after + 1));
    }
    return true;
}

bool KXCondition::AssignOperatorFromStr(bool& isPattern, const KXString& text) {
    struct Entry {
        const char16_t* text;
        Operator code;
        bool pattern;
    };
    // The whole word is compared, so the order of the entries does not matter and "<" cannot hide
    // "<=". "%" and "/=" are the pattern forms of Equal and NotEqual and share their codes.
    static constexpr Entry kOperators[] = {
        {u"=", Equal, false},   {u"%", Equal, true},         {u"/=", NotEqual, true}, {u"!=", NotEqual, false},
        {u">=", GreaterOrEqual, false}, {u"<=", LessOrEqual, false}, {u"<", Less, false},     {u">", Greater, false},
    };
    isPattern = false;
    for (const Entry& entry : kOperators) {
        if (text == entry.text) {
            operator_ = entry.code;
            isPattern = entry.pattern;
            return true;
        }
    }
    operator_ = NoOperator;
    return false;
}

bool KXCondition::AssignSuppliedValueFromStr(bool isPattern, const KXString& text) {
    // Text made up of digits and dots is a number, whatever the operator. Quotation marks are
    // still in the text here, so "12" in quotes fails this test and stays a string.
    if (!text.IsNull() && text.FindFirstNotOf(u"0123456789.") == KXString::npos) {
        valueType_ = Number;
        valueText_ = text;
        valueDouble_ = text.AsDouble();
        valueInteger_ = text.AsKXDateTime().GetTime_t();
        return true;
    }
    // Has to be read before RemoveQuotes takes the marks away.
    const bool quoted = text.Find(u'"') != KXString::npos;
    KXString value(text);
    RemoveQuotes(value);
    if (value.Find(u"TO_DATE(") == 0) {
        const uint32_t close = value.Find(u')', 8);
        // 8 is the length of "TO_DATE(". In TO_DATE(f, x) the closing parenthesis is at 12, so the
        // 4 units "f, x" are passed on.
        return AssignDate(value.SubStr(8, close == KXString::npos ? KXString::npos : close - 8));
    }
    valueText_ = value;
    if (isPattern) {
        valueType_ = Pattern;
        AsRegExp();
    } else {
        valueType_ = quoted ? QuotedString : Word;
    }
    return true;
}

bool KXCondition::AssignDate(const KXString& arguments) {
    valueType_ = DateTime;
    std::u16string buffer;
    const KXPointerVector<char16_t*> tokens = Split(arguments, u",", buffer);
    if (tokens.size() == 0) {
        return false;
    }
    // With a single argument, that argument is the date and the default format applies. With two
    // or more, the first is the format and the last the date.
    KXString format(KXDateTime::defaultStringFormat);
    if (tokens.size() >= 2) {
        format = tokens[0];
        RemoveQuotes(format);
    }
    KXString date(tokens[tokens.size() - 1]);
    // Also takes off the space after the comma: "f, x" is split into "f" and " x".
    RemoveQuotes(date);
    KXDateTime value;
    try {
        if (value.FromString(date, format, KXDateTime::localTimeZone).Bad()) {
            return false;
        }
    } catch (const std::exception&) {
        const KXLockedCOUT lock;
        KXLockedCOUT::GetCout(1) << L"ERROR: KXCondition fails in KXDateTime::FromString()" << std::endl;
        return false;
    }
    valueDouble_ = static_cast<double>(value.GetTime_t());
    valueInteger_ = value.GetTime_t();
    valueText_ = value.AsString(KXDateTime::localTimeZone);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Display text

void KXCondition::GetOperator(KXString& out) const {
    // Indexed by the operator's code, so the order must follow the codes of the operators.
    static constexpr const char16_t* kTexts[] = {u"", u" < ", u" <= ", u" = ", u" != ", u" >= ", u" > "};
    // Patterns share the codes of Equal and NotEqual, so the value type decides which sign is
    // written.
    if (valueType_ == Pattern && (operator_ == Equal || operator_ == NotEqual)) {
        out += operator_ == Equal ? u" % " : u" /= ";
    } else if (operator_ < std::size(kTexts)) {
        out += kTexts[operator_];
    }
}

void KXCondition::GetSuppliedValue(KXString& out) const {
    switch (valueType_) {
        case QuotedString:
        case Pattern: {
            KXString quoted(valueText_);
            // Quotes inside the text are doubled so that ReadQuotedValue reads them back as one:
            // a"b is written as "a""b".
            quoted.Replace(u"\"", u"\"\"");
            out += u'"';
            out += quoted;
            out += u'"';
            return;
        }
        case Number: {
            KXString number;
            // Fifteen significant digits hide binary rounding, so 0.1 is written as 0.1.
            number.Format(u"%.*g", 15, valueDouble_.GetValue());
            out += number;
            return;
        }
        case DateTime: out += KXDateTime(valueInteger_).AsString(KXDateTime::localTimeZone); return;
        case Word: out += valueText_; return;
        default: return;
    }
}

KXString KXCondition::ToString(bool native) const {
    KXString text;
    if (native) {
        AppendNative(text);
    } else {
        AppendDisplay(text);
    }
    return text;
}

void KXCondition::AppendDisplay(KXString& out) const {
    const bool hasOr = HasOr();
    const bool mixed = hasOr && HasAnd();
    bool expectAnd = false;
    if (hasOr) {
        // Opens one parenthesis for each sub-condition, and each is closed right after its
        // sub-condition. This shows the left-to-right grouping of Evaluate: a OR b AND c comes out
        // as ((a OR b) AND c).
        for (size_t i = 0; i < subConditions_.size(); ++i) {
            out += u'(';
        }
        // Tells which link would be a change from the one before: true while the run is of OR
        // links, false while it is of AND links.
        expectAnd = subConditions_[0].link == Or;
    }
    if (operator_ != NoOperator) {
        GetFieldName(out);
        GetOperator(out);
        GetSuppliedValue(out);
    }
    for (size_t i = 0; i < subConditions_.size(); ++i) {
        const LinkedCond& sub = subConditions_[i];
        // A group's first link is not written, because there is nothing in front of it and
        // Evaluate ignores it too.
        if (i > 0 || operator_ != NoOperator) {
            if (sub.link == Or) {
                out += u" OR ";
            } else if (sub.link == And) {
                out += u" AND ";
            }
        }
        bool enclose = false;
        // True where the kind of link changes. With OR, OR, AND the third sub-condition gets its
        // own parentheses if it has sub-conditions, and expectAnd turns false.
        if (mixed && ((sub.link == And && expectAnd) || (sub.link == Or && !expectAnd))) {
            enclose = sub.cond && sub.cond->GetSubCondCount() > 0;
            expectAnd = !expectAnd;
        }
        if (enclose) {
            out += u'(';
        }
        if (sub.cond) {
            sub.cond->AppendDisplay(out);
        }
        if (enclose) {
            out += u')';
        }
        if (hasOr) {
            out += u')';
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Native text

void KXCondition::AppendNative(KXString& out) const {
    if (operator_ == NoOperator && subConditions_.empty()) {
        return;
    }
    // Fields are written in the order in which FromNativeString takes them: name length, name,
    // operator, type, value, number of sub-conditions, then a link before each sub-condition. Both
    // methods must change together.
    out += u"@@";
    out += Decimal(fieldName_.Length());
    out += u'@';
    out += fieldName_;
    out += u'@';
    out += Decimal(operator_);
    out += u'@';
    out += Decimal(valueType_);
    out += u'@';
    // These texts may hold "@" themselves, so their length goes first and the reader can tell
    // content from separators.
    if (valueType_ == QuotedString || valueType_ == Pattern || valueType_ == Word) {
        out += Decimal(valueText_.Length());
        out += u'@';
    }
    if (valueType_ == Number) {
        KXString number;
        number.Format(u"%.15g", valueDouble_.GetValue());
        out += number;
    } else if (valueType_ == DateTime) {
        out += Decimal(valueInteger_);
    } else {
        out += valueText_;
    }
    out += u'@';
    out += Decimal(static_cast<int64_t>(subConditions_.size()));
    out += u'@';
    for (const LinkedCond& sub : subConditions_) {
        out += Decimal(sub.link);
        out += u'@';
        // An empty sub-condition writes nothing of its own, which its reader could not tell from the
        // next one: it is written as an empty group.
        if (!sub.cond || (sub.cond->operator_ == NoOperator && sub.cond->subConditions_.empty())) {
            // Reads as name length 0, an empty name, operator 0, type 0, an empty value and 0
            // sub-conditions.
            out += u"@@0@@0@0@@0@";
        } else {
            sub.cond->AppendNative(out);
        }
    }
}

// The cursor is passed by reference and shared with the children, so each child starts where the
// one before it stopped. On failure the condition may be partly filled.
bool KXCondition::FromNativeString(char16_t* const*& cursor, char16_t* const* end) {
    const DepthGuard guard;
    if (!guard) {
        return false;
    }
    if (cursor == end) {
        return true;
    }
    auto next = [&](KXString& token) {
        if (cursor == end) {
            return false;
        }
        token = *cursor++;
        return true;
    };
    // Fails both when the tokens run out and when the token is no integer.
    auto number = [&](int64_t& value) {
        KXString token;
        bool ok = false;
        if (next(token)) {
            value = token.AsInt64(&ok);
        }
        return ok;
    };
    // A text of the given length that may hold "@": the tokens it was split into, joined again.
    auto text = [&](KXString& value) {
        // For length 3 and the text a@b the tokens are "a" and "b": the first gives length 1, then
        // "@b" brings it to 3. A length of 0 still uses up its empty token.
        int64_t length = 0;
        if (!number(length) || length < 0 || !next(value)) {
            return false;
        }
        KXString piece;
        while (value.Length() < length) {
            if (!next(piece)) {
                return false;
            }
            value += u'@';
            value += piece;
        }
        // A piece that overshoots the stated length means that length and text do not agree.
        return value.Length() == length;
    };
    KXString empty1;
    KXString empty2;
    // The leading "@@" splits into two empty tokens, and children begin with the same mark.
    if (!next(empty1) || !next(empty2) || !empty1.IsNull() || !empty2.IsNull()) {
        return false;
    }
    KXString name;
    int64_t op = 0;
    int64_t type = 0;
    // Codes are checked while still signed and 64 bits wide, before the casts to uint32_t could
    // turn a bad one into a valid code.
    if (!text(name) || !number(op) || !number(type) || op < NoOperator || op > Greater || type < NoValue ||
        type > Word) {
        return false;
    }
    // A group has neither operator nor value and may therefore have no field name.
    const bool group = op == NoOperator && type == NoValue;
    if (!AssignFieldName(name) && !group) {
        return false;
    }
    operator_ = static_cast<uint32_t>(op);
    valueType_ = static_cast<uint32_t>(type);
    bool result = true;
    KXString value;
    if (type == QuotedString || type == Pattern || type == Word) {
        if (!text(value)) {
            return false;
        }
    } else if (!next(value)) {
        return false;
    }
    switch (type) {
        case Number: {
            bool ok = false;
            const double number = value.AsDouble(&ok);
            if (!ok) {
                return false;
            }
            result = AssignDouble(number, true);
            break;
        }
        case DateTime: {
            bool ok = false;
            const int64_t seconds = value.AsInt64(&ok);
            if (!ok) {
                return false;
            }
            result = AssignKXDateTime(KXDateTime(seconds), true);
            break;
        }
        case Pattern:
            // Text first, then the hook, then the expression, the same order as in ComparePattern.
            valueText_ = value;
            result = PostAssignSuppliedValue();
            AsRegExp();
            break;
        case NoValue: break;
        default:
            valueText_ = value;
            result = PostAssignSuppliedValue();
            break;
    }
    int64_t count = 0;
    if (!number(count) || count < 0) {
        return false;
    }
    // Stops once the hook has refused the value; the tokens of the sub-conditions then stay
    // unread.
    for (int64_t i = 0; i < count && result; ++i) {
        KXSmartPtr<KXCondition> child = NewChild();
        int64_t link = 0;
        if (!number(link) || !child->FromNativeString(cursor, end)) {
            return false;
        }
        // Any link code other than And is taken as Or.
        if (link == And) {
            *this && *child;
        } else {
            *this || *child;
        }
    }
    return result;
}
