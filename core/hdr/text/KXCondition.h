// Filter conditions: a tree of comparisons of a field with a value, each node followed by its
// sub-conditions, every one linked to what precedes it by AND or OR.
//
//   KXCondition condition;
//   condition.FromString(u"PRICE >= 10 AND NAME % A.*");
//   condition.ToString(false);  // "PRICE >= 10 AND NAME % \"A.*\""
//   condition.ToString(true);   // the lossless native text, "@@5@PRICE@5@2@10@1@1@@@4@NAME@3@4@3@A.*@0@"
//
// The class knows no data: Evaluate walks the tree and asks OnEvaluate of each comparison for its
// truth, so a class derived for the records being filtered supplies the field values through a
// KXConditionParams of its own. NewChild makes the nodes of parsed and combined trees, so that they
// are of the derived kind.
//
// Readable text: condition := term [AND|OR condition]; term := field operator value, or a condition
// in parentheses. Words are separated by blanks and tabs, and the operator stands between blanks.
// The keywords AND and OR have equal rank and bind to the right: "A = 1 AND B = 2 OR C = 3" is A with
// the AND child B, which has the OR child C, shown as "A = 1 AND (B = 2 OR C = 3)". Operators: < <= =
// != >= > and, for regular-expression patterns (KXRegExParser.h) that must match a whole value, % and
// /=. A value is a word; a double-quoted string in which "" stands for "; or TO_DATE(format, text),
// TO_DATE(text) in the default format "%Y/%m/%d %H:%M:%S". A text made only of digits and points is a
// number; a word in apostrophes, a negative number or a bare word (SYSDATE) stays a word.
//
// Native text: "@@" then, each followed by "@": the field name's length in UTF-16 units, the name,
// the operator code, the value type, for types 1, 4 and 5 the value's length, the value (a number as
// "%.15g", a date as its seconds since 1970), the number of sub-conditions, and for each its link and
// its own native text. Names and values may hold "@".
//
// Failures are false, never exceptions: an empty field name, an operator outside the list, an empty
// or unreadable TO_DATE, a native text that ends early, conditions nested deeper than kMaxDepth. A
// malformed pattern compiles to one that matches nothing: % is false and /= true for every value.
// A failed parse keeps what it assigned before the failure.
//
// Only the reference count is safe across threads; one thread at a time builds or evaluates a tree.
#pragma once

#include <cstdint>
#include <vector>

#include "KXDateTime.h"
#include "KXDouble.h"
#include "KXRefCount.h"
#include "KXRegEx.h"
#include "KXSmartPtr.h"
#include "KXString.h"

// What OnEvaluate needs of the records being filtered; derived classes add it.
class KXConditionParams {
public:
    KXConditionParams() = default;
    KXConditionParams(const KXConditionParams&) = default;
    KXConditionParams& operator=(const KXConditionParams&) = default;
    virtual ~KXConditionParams();
};

class KXCondition {
public:
    // Operator codes.
    enum Operator : uint32_t {
        NoOperator = 0,
        Less = 1,
        LessOrEqual = 2,
        Equal = 3,  // "%" with a pattern
        NotEqual = 4,  // "/=" with a pattern
        GreaterOrEqual = 5,
        Greater = 6,
    };
    // Value types.
    enum ValueType : uint32_t {
        NoValue = 0,
        QuotedString = 1,
        Number = 2,
        DateTime = 3,
        Pattern = 4,
        Word = 5,
    };
    // Links of sub-conditions.
    enum Link : int32_t { Or = 0, And = 1 };
    struct LinkedCond {
        int32_t link;
        KXSmartPtr<KXCondition> cond;
    };
    using LinkedCondVector = std::vector<LinkedCond>;

    // The deepest nesting of terms and groups that parsing follows, by recursion.
    static constexpr uint32_t kMaxDepth = 500;

    KXCondition();
    explicit KXCondition(const KXString& fieldName);
    // Copies share the sub-conditions and the compiled pattern.
    KXCondition(const KXCondition& other);
    KXCondition& operator=(const KXCondition& other);
    virtual ~KXCondition();

    uint32_t AddRef() const noexcept { return ++count_; }
    uint32_t Release() const noexcept;
    uint32_t NbRef() const noexcept { return count_; }

    virtual KXSmartPtr<KXCondition> NewChild() const;
    // False for an empty name.
    virtual bool AssignFieldName(const KXString& name);
    // Readable or native text; an empty or blank text changes nothing and is true.
    virtual bool FromString(const KXString& text);

    bool Evaluate(const KXConditionParams& params) const;
    // The display text, or with native the native text (empty for a node without comparison and
    // sub-conditions).
    KXString ToString(bool native) const;

    // Comparisons: set the operator and the value, then PostAssignSuppliedValue; return this node.
    KXCondition& operator==(int value) { return Compare(Equal, value); }
    KXCondition& operator==(int64_t value) { return Compare(Equal, value); }
    KXCondition& operator==(double value) { return Compare(Equal, KXDouble(value)); }
    KXCondition& operator==(const KXDouble& value) { return Compare(Equal, value); }
    KXCondition& operator==(const KXString& value) { return Compare(Equal, value); }
    KXCondition& operator==(const char16_t* value) { return Compare(Equal, KXString(value)); }
    KXCondition& operator==(const KXDateTime& value) { return Compare(Equal, value); }
    KXCondition& operator!=(int value) { return Compare(NotEqual, value); }
    KXCondition& operator!=(int64_t value) { return Compare(NotEqual, value); }
    KXCondition& operator!=(double value) { return Compare(NotEqual, KXDouble(value)); }
    KXCondition& operator!=(const KXDouble& value) { return Compare(NotEqual, value); }
    KXCondition& operator!=(const KXString& value) { return Compare(NotEqual, value); }
    KXCondition& operator!=(const char16_t* value) { return Compare(NotEqual, KXString(value)); }
    KXCondition& operator!=(const KXDateTime& value) { return Compare(NotEqual, value); }
    KXCondition& operator>=(int value) { return Compare(GreaterOrEqual, value); }
    KXCondition& operator>=(int64_t value) { return Compare(GreaterOrEqual, value); }
    KXCondition& operator>=(double value) { return Compare(GreaterOrEqual, KXDouble(value)); }
    KXCondition& operator>=(const KXDouble& value) { return Compare(GreaterOrEqual, value); }
    KXCondition& operator>=(const KXString& value) { return Compare(GreaterOrEqual, value); }
    KXCondition& operator>=(const char16_t* value) { return Compare(GreaterOrEqual, KXString(value)); }
    KXCondition& operator>=(const KXDateTime& value) { return Compare(GreaterOrEqual, value); }
    KXCondition& operator<=(int value) { return Compare(LessOrEqual, value); }
    KXCondition& operator<=(int64_t value) { return Compare(LessOrEqual, value); }
    KXCondition& operator<=(double value) { return Compare(LessOrEqual, KXDouble(value)); }
    KXCondition& operator<=(const KXDouble& value) { return Compare(LessOrEqual, value); }
    KXCondition& operator<=(const KXString& value) { return Compare(LessOrEqual, value); }
    KXCondition& operator<=(const char16_t* value) { return Compare(LessOrEqual, KXString(value)); }
    KXCondition& operator<=(const KXDateTime& value) { return Compare(LessOrEqual, value); }
    KXCondition& operator>(int value) { return Compare(Greater, value); }
    KXCondition& operator>(int64_t value) { return Compare(Greater, value); }
    KXCondition& operator>(double value) { return Compare(Greater, KXDouble(value)); }
    KXCondition& operator>(const KXDouble& value) { return Compare(Greater, value); }
    KXCondition& operator>(const KXString& value) { return Compare(Greater, value); }
    KXCondition& operator>(const char16_t* value) { return Compare(Greater, KXString(value)); }
    KXCondition& operator>(const KXDateTime& value) { return Compare(Greater, value); }
    KXCondition& operator<(int value) { return Compare(Less, value); }
    KXCondition& operator<(int64_t value) { return Compare(Less, value); }
    KXCondition& operator<(double value) { return Compare(Less, KXDouble(value)); }
    KXCondition& operator<(const KXDouble& value) { return Compare(Less, value); }
    KXCondition& operator<(const KXString& value) { return Compare(Less, value); }
    KXCondition& operator<(const char16_t* value) { return Compare(Less, KXString(value)); }
    KXCondition& operator<(const KXDateTime& value) { return Compare(Less, value); }
    // Pattern comparisons: the value must match (%) or must not match (/=) the pattern as a whole.
    KXCondition& operator%(const KXString& pattern) { return ComparePattern(Equal, pattern); }
    KXCondition& operator/=(const KXString& pattern) { return ComparePattern(NotEqual, pattern); }
    // Appends a copy of the other node (sharing its sub-conditions) as an AND or OR sub-condition.
    KXCondition& operator&&(const KXCondition& other) { return LinkCopy(And, other); }
    KXCondition& operator||(const KXCondition& other) { return LinkCopy(Or, other); }

    const KXString& GetFieldName() const noexcept { return fieldName_; }
    uint32_t GetOperatorCode() const noexcept { return operator_; }
    uint32_t GetValueType() const noexcept { return valueType_; }
    const KXString& GetValueText() const noexcept { return valueText_; }
    double GetValueAsDouble() const noexcept { return valueDouble_.GetValue(); }
    // The integer, the truncated double, or the date-time in seconds.
    int64_t GetValueAsInteger() const noexcept { return valueInteger_; }
    const LinkedCondVector& GetSubConditionV() const noexcept { return subConditions_; }
    LinkedCondVector& GetSubConditionVR() noexcept { return subConditions_; }
    uint32_t GetSubCondCount() const noexcept { return static_cast<uint32_t>(subConditions_.size()); }
    bool IsNull() const noexcept { return subConditions_.empty() && fieldName_.IsNull(); }
    bool IsRegularExpression() const noexcept { return !regex_.IsNull(); }
    bool HasOr() const noexcept;
    bool HasAnd() const noexcept;
    void ClearSubCondV() noexcept { subConditions_.clear(); }
    // At least two units, the first two "@".
    static bool IsNativeFormat(const KXString& text) noexcept;

protected:
    // Appends the field name.
    virtual void GetFieldName(KXString& out) const;
    // The truth of this node's own comparison; false here.
    virtual bool OnEvaluate(const KXConditionParams& params) const;
    // Sets the operator from its exact text; isPattern becomes true for "%" and "/=" only. Any other
    // text sets no operator and is false.
    virtual bool AssignOperatorFromStr(bool& isPattern, const KXString& text);
    // Classifies and stores a value as read from readable text.
    virtual bool AssignSuppliedValueFromStr(bool isPattern, const KXString& text);
    // Called after a value is stored; its result is that of the assignment.
    virtual bool PostAssignSuppliedValue();
    // Appends the display text of the operator and of the value.
    virtual void GetOperator(KXString& out) const;
    virtual void GetSuppliedValue(KXString& out) const;
    virtual void LocalCopy(const KXCondition& other);

    // Value assigners: with post they return PostAssignSuppliedValue, else false; the type stays.
    bool AssignInt(int value, bool post);
    bool AssignInt64(int64_t value, bool post);
    bool AssignDouble(const KXDouble& value, bool post);
    bool AssignKXString(const KXString& value, bool post);
    bool AssignKXDateTime(const KXDateTime& value, bool post);
    // Compiles the value text as the pattern.
    void AsRegExp();
    // Whether the text matches (operator =) or does not match (operator !=) the pattern.
    bool MatchRexExp(const KXString& text) const;
    // Reads the native text of one node and its sub-conditions from the tokens.
    bool FromNativeString(char16_t* const*& cursor, char16_t* const* end);

    KXString fieldName_;
    uint32_t operator_ = NoOperator;
    uint32_t valueType_ = NoValue;
    KXString valueText_;
    KXDouble valueDouble_;
    int64_t valueInteger_ = 0;
    LinkedCondVector subConditions_;
    KXSmartPtr<KXRegEx> regex_;

private:
    template <class T>
    KXCondition& Compare(Operator op, const T& value);
    KXCondition& ComparePattern(Operator op, const KXString& pattern);
    KXCondition& LinkCopy(Link link, const KXCondition& other);
    bool ParseReadable(const KXString& text);
    bool AssignDate(const KXString& arguments);
    void AppendNative(KXString& out) const;
    void AppendDisplay(KXString& out) const;

    mutable KXSafeCounter count_;
};

// Removes every leading and trailing double quote, apostrophe and blank.
void RemoveQuotes(KXString& text);
