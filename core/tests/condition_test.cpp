// Filter conditions: readable and native text, display text, evaluation, patterns and dates.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ChildScenario.h"
#include "KXCondition.h"
#include "KXDateTime.h"
#include "KXStringPrint.h"
#include "TextChecks.h"

namespace {

// Field values by name; a field is true when its value is "1", and patterns test the value itself.
class Values : public KXConditionParams {
public:
    // A name that is absent here reads as a null string in OnEvaluate, so its comparison is simply
    // false.
    std::map<std::u16string, KXString> fields;
    // Mutable because OnEvaluate gets the parameters as const. Names are appended in the order
    // asked, repeats included.
    mutable std::vector<std::u16string> asked;
};

// A condition over Values that notes the order in which its comparisons are asked.
class Probe : public KXCondition {
public:
    // Sub-conditions have to be Probes too: a plain KXCondition answers false to a comparison and
    // would note nothing in asked.
    KXSmartPtr<KXCondition> NewChild() const override { return new Probe; }

protected:
    bool OnEvaluate(const KXConditionParams& params) const override {
        // The cast is unchecked, so a Probe may only be evaluated with a Values object, as the
        // Evaluate helper below does.
        const auto& values = static_cast<const Values&>(params);
        const std::u16string name(GetFieldName().c_str());
        // Noted before the look-up, so that a field without a value still shows up in asked.
        values.asked.push_back(name);
        const auto it = values.fields.find(name);
        const KXString value = it == values.fields.end() ? KXString() : it->second;
        // The operator is not looked at here; turning the answer round for /= is left to
        // KXCondition.
        if (GetValueType() == Pattern) {
            return MatchRexExp(value);
        }
        // The operand of the condition plays no part: B = 2 is true when field B holds "1" and
        // false when it holds "2". Tests set fields to "1" or "0" to choose the truth of each
        // comparison.
        return value == u"1";
    }
};

KXSmartPtr<KXCondition> Parsed(const KXString& text) {
    KXSmartPtr<KXCondition> condition(new Probe);
    // A failed parse is reported but does not stop the test; the caller still gets the condition,
    // in whatever state the parse left it.
    EXPECT_TRUE(condition->FromString(text)) << text.AsUTF8();
    return condition;
}

// Runs one evaluation on a fresh Values. The vector behind asked is overwritten, not appended to,
// so one vector can serve several calls in a row.
bool Evaluate(const KXCondition& condition, std::map<std::u16string, KXString> fields,
              std::vector<std::u16string>* asked = nullptr) {
    Values values;
    values.fields = std::move(fields);
    const bool result = condition.Evaluate(values);
    if (asked) {
        *asked = values.asked;
    }
    return result;
}

// The tree in a short form: name, operator and type of every node, sub-conditions in brackets with
// their links.
std::string Shape(const KXCondition& condition) {
    // A = 1 AND B = 2 gives "A:3:2:1 &[B:3:2:2]": name, operator code, value type and value text,
    // then the sub-condition.
    std::string shape = condition.GetFieldName().AsUTF8() + ":" + std::to_string(condition.GetOperatorCode()) + ":" +
                        std::to_string(condition.GetValueType()) + ":" + condition.GetValueText().AsUTF8();
    for (const KXCondition::LinkedCond& sub : condition.GetSubConditionV()) {
        shape += sub.link == KXCondition::And ? " &[" : " |[";
        // The brackets close after each sub-condition, which keeps siblings apart from nesting: "
        // |[B] &[C]" is two subs of one node, " &[B |[C]]" is C below B.
        shape += Shape(*sub.cond) + "]";
    }
    return shape;
}

// Reads in the local time zone, since the results are compared with dates that TO_DATE reads from
// texts without a zone.
KXDateTime LocalDate(const char16_t* text, const char16_t* format = KXDateTime::defaultStringFormat) {
    KXDateTime value;
    EXPECT_TRUE(value.FromString(text, format, KXDateTime::localTimeZone).Good());
    return value;
}

TEST(KXCondition, NativeTextOfAComparison) {
    const KXSmartPtr<KXCondition> price = Parsed(u"PRICE >= 10");
    EXPECT_EQ(price->GetOperatorCode(), KXCondition::GreaterOrEqual);
    EXPECT_EQ(price->GetValueType(), KXCondition::Number);
    EXPECT_EQ(price->GetValueAsDouble(), 10.0);
    // After "@@" come the length of the name, the name, operator, value type, value and the number
    // of sub-conditions.
    EXPECT_EQ(price->ToString(true), u"@@5@PRICE@5@2@10@0@");
    EXPECT_EQ(price->ToString(false), u"PRICE >= 10");

    const KXSmartPtr<KXCondition> both = Parsed(u"PRICE >= 10 AND NAME % A.*");
    // The count is now 1, followed by the link and the whole native text of the sub-condition. The
    // pattern carries its length, 3 for "A.*", while the number 10 has none.
    EXPECT_EQ(both->ToString(true), u"@@5@PRICE@5@2@10@1@1@@@4@NAME@3@4@3@A.*@0@");
    EXPECT_EQ(both->ToString(false), u"PRICE >= 10 AND NAME % \"A.*\"");

    const KXSmartPtr<KXCondition> back = Parsed(u"@@5@PRICE@5@2@10@0@");
    EXPECT_EQ(Shape(*back), Shape(*price));
    EXPECT_EQ(back->GetValueAsDouble(), 10.0);
    EXPECT_EQ(back->GetValueAsInteger(), 10);
}

TEST(KXCondition, NativeTextKeepsTheTree) {
    // Names and values with "@", strings with quotes, patterns, numbers, dates and nested links.
    const char16_t* texts[] = {
        u"A = 1 AND B = 2 OR C = 3",
        u"(A = 1 OR B = 2) AND C = 3",
        u"N@ME = \"x@@y\" AND P % A.*@ OR Q /= [0-9]+",
        u"S = \"say \"\"hi\"\"\" AND W = SYSDATE AND M = -5 AND F = 2.25",
        u"D >= TO_DATE('%d.%m.%Y', '01.02.2003') OR E = TO_DATE(2010/12/31 23:59:59)",
        u"@ = 1",
    };
    // Each text goes to native form and back. The tree, a second native text and the display text
    // must all agree, so a loss on either the writing or the reading side shows up.
    for (const char16_t* text : texts) {
        const KXSmartPtr<KXCondition> original = Parsed(text);
        const KXString native = original->ToString(true);
        const KXSmartPtr<KXCondition> copy = Parsed(native);
        EXPECT_EQ(Shape(*copy), Shape(*original)) << native.AsUTF8();
        EXPECT_EQ(copy->ToString(true), native);
        EXPECT_EQ(copy->ToString(false), original->ToString(false));
    }
    // A group without comparison, also one that is empty, in code.
    KXCondition group;
    // These operators change their left operand: the statement appends a sub-condition to group
    // and its result is not needed.
    group && KXCondition(u"A");
    // Fills in the sub-condition held by the group; the temporary it was made from is already
    // gone.
    group.GetSubConditionVR()[0].cond->FromString(u"A = 1");
    group || KXCondition();
    // operator== compares nothing here. It sets the comparison B = 2 on the temporary, which is
    // then appended.
    group || KXCondition(u"B").operator==(2);
    const KXSmartPtr<KXCondition> copy = Parsed(group.ToString(true));
    EXPECT_EQ(Shape(*copy), Shape(group));
    // The empty sub-condition in the middle must survive as a node of its own, or the links after
    // it would shift.
    EXPECT_EQ(copy->GetSubCondCount(), 3u);
    // On its own, a condition with neither comparison nor sub-conditions has no native text at
    // all.
    EXPECT_TRUE(KXCondition().ToString(true).IsNull());
}

TEST(KXCondition, AndAndOrBindToTheRight) {
    const KXSmartPtr<KXCondition> chain = Parsed(u"A = 1 AND B = 2 OR C = 3");
    // AND has no precedence over OR. Whatever follows a link belongs to the sub-condition, so C
    // hangs below B and not beside it.
    EXPECT_EQ(Shape(*chain), "A:3:2:1 &[B:3:2:2 |[C:3:2:3]]");
    EXPECT_EQ(chain->ToString(false), u"A = 1 AND (B = 2 OR C = 3)");

    for (const char16_t* text : {u"(A = 1 OR B = 2) AND C = 3", u"   (A = 1 OR B = 2) AND C = 3"}) {
        const KXSmartPtr<KXCondition> grouped = Parsed(text);
        // The brackets end the nesting: B and C are both subs of A, taken from left to right,
        // which gives (A OR B) AND C.
        EXPECT_EQ(Shape(*grouped), "A:3:2:1 |[B:3:2:2] &[C:3:2:3]");
        EXPECT_EQ(grouped->ToString(false), u"((A = 1 OR B = 2) AND C = 3)");
    }
    // Keywords in any case; a comparison after a comparison replaces it.
    EXPECT_EQ(Shape(*Parsed(u"A = 1 and B = 2")), "A:3:2:1 &[B:3:2:2]");
    // Without a link between them, the second comparison overwrites name, operator and value of
    // the first, and A is lost.
    EXPECT_EQ(Shape(*Parsed(u"A = 1 B = 2")), "B:3:2:2");

    // Evaluation follows the tree: A AND (B OR C), and (A OR B) AND C.
    for (int bits = 0; bits < 8; ++bits) {
        // The three bits run through all combinations. The two trees part at 3, where A and B are
        // true and only the chain holds, and at 6, where B and C are true and only the grouped
        // form holds.
        const KXString a = (bits & 1) ? u"1" : u"0";
        const KXString b = (bits & 2) ? u"1" : u"0";
        const KXString c = (bits & 4) ? u"1" : u"0";
        const bool A = bits & 1, B = bits & 2, C = bits & 4;
        EXPECT_EQ(Evaluate(*chain, {{u"A", a}, {u"B", b}, {u"C", c}}), A && (B || C)) << bits;
        EXPECT_EQ(Evaluate(*Parsed(u"(A = 1 OR B = 1) AND C = 1"), {{u"A", a}, {u"B", b}, {u"C", c}}), (A || B) && C)
            << bits;
    }
    // Short-circuit: a false A asks nothing more.
    std::vector<std::u16string> asked;
    // B and C are left out of the fields; had they been asked, their names would be in the list.
    EXPECT_FALSE(Evaluate(*chain, {{u"A", u"0"}}, &asked));
    EXPECT_EQ(asked, std::vector<std::u16string>{u"A"});
}

TEST(KXCondition, AGroupStartsFromItsFirstSubCondition) {
    // No comparison of its own, links AND then OR: the first is asked and decides with the second.
    Probe group;
    // The group has no field name, so its value has to start from this sub-condition and the AND
    // in front of it has nothing to join.
    group && *Parsed(u"A = 1");
    group || *Parsed(u"B = 1");
    std::vector<std::u16string> asked;
    EXPECT_TRUE(Evaluate(group, {{u"A", u"1"}, {u"B", u"0"}}, &asked));
    // A is true and the next link is OR, so B cannot change the result and is not asked.
    EXPECT_EQ(asked, std::vector<std::u16string>{u"A"});
    EXPECT_TRUE(Evaluate(group, {{u"A", u"0"}, {u"B", u"1"}}, &asked));
    EXPECT_EQ(asked, (std::vector<std::u16string>{u"A", u"B"}));
    EXPECT_FALSE(Evaluate(group, {{u"A", u"0"}, {u"B", u"0"}}));
    EXPECT_EQ(group.ToString(false), u"((A = 1) OR B = 1)");

    // Only ANDs, only ORs, and nothing at all.
    Probe all;
    all && *Parsed(u"A = 1");
    all && *Parsed(u"B = 1");
    EXPECT_FALSE(Evaluate(all, {{u"A", u"1"}, {u"B", u"0"}}));
    EXPECT_TRUE(Evaluate(all, {{u"A", u"1"}, {u"B", u"1"}}));
    // A condition without any content restricts nothing and is true.
    EXPECT_TRUE(Evaluate(Probe(), {}));
    // The base class knows no data.
    KXCondition base;
    ASSERT_TRUE(base.FromString(u"A = 1"));
    // The text parses, yet without an OnEvaluate override the comparison is false.
    EXPECT_FALSE(base.Evaluate(KXConditionParams()));
}

TEST(KXCondition, PatternsMatchWholeValues) {
    const KXSmartPtr<KXCondition> like = Parsed(u"NAME % A.*");
    EXPECT_EQ(like->GetValueType(), KXCondition::Pattern);
    EXPECT_TRUE(like->IsRegularExpression());
    EXPECT_EQ(like->ToString(false), u"NAME % \"A.*\"");
    EXPECT_TRUE(Evaluate(*like, {{u"NAME", u"ABC"}}));
    // "ABC" inside the value would match, but the leading x is not covered by the pattern.
    EXPECT_FALSE(Evaluate(*like, {{u"NAME", u"xABC"}}));

    const KXSmartPtr<KXCondition> unlike = Parsed(u"NAME /= [0-9]+");
    EXPECT_EQ(unlike->ToString(false), u"NAME /= \"[0-9]+\"");
    // [0-9]+ covers only "12" of "12a", so the whole value does not match and /= is true.
    EXPECT_TRUE(Evaluate(*unlike, {{u"NAME", u"12a"}}));
    EXPECT_FALSE(Evaluate(*unlike, {{u"NAME", u"12"}}));

    // The display text reads back as the same pattern.
    EXPECT_EQ(Shape(*Parsed(like->ToString(false))), Shape(*like));

    // An optional group whose last item repeats: skipped, none of it matches.
    const KXSmartPtr<KXCondition> optional = Parsed(u"NAME % x(ab+)?");
    // Skipping the group must skip both a and b+. If only the a were skipped, b+ would take the b
    // and "xb" would match wrongly.
    EXPECT_FALSE(Evaluate(*optional, {{u"NAME", u"xb"}}));
    EXPECT_TRUE(Evaluate(*optional, {{u"NAME", u"xabb"}}));
    EXPECT_TRUE(Evaluate(*optional, {{u"NAME", u"x"}}));

    // A malformed pattern matches nothing.
    for (const char16_t* value : {u"", u"(a", u"x", u"anything"}) {
        // Parsing still succeeds; the bad pattern only shows when matching. Even the value "(a",
        // equal to the pattern's text, does not match, and /= is true for every value here.
        EXPECT_FALSE(Evaluate(*Parsed(u"NAME % (a"), {{u"NAME", value}}));
        EXPECT_TRUE(Evaluate(*Parsed(u"NAME /= (a"), {{u"NAME", value}}));
    }
    // Patterns set in code.
    Probe coded;
    coded.AssignFieldName(u"NAME");
    coded % KXString(u"[A-Z]+");
    EXPECT_TRUE(Evaluate(coded, {{u"NAME", u"XYZ"}}));
    // A new comparison replaces the pattern and must also clear the regular expression state.
    coded == 5;
    EXPECT_FALSE(coded.IsRegularExpression());
}

TEST(KXCondition, ValuesAreClassified) {
    struct Case {
        const char16_t* text;
        uint32_t type;
        const char16_t* value;
    };
    // Double quotes make a QuotedString and single quotes a Word; both are stripped, and a doubled
    // quote inside becomes one. A sign keeps -5 from being a Number, and leading zeros stay in the
    // text.
    const Case cases[] = {
        {u"A = \"a\"\"b\"", KXCondition::QuotedString, u"a\"b"},
        {u"A = 'abc'", KXCondition::Word, u"abc"},
        {u"A = -5", KXCondition::Word, u"-5"},
        {u"A = SYSDATE", KXCondition::Word, u"SYSDATE"},
        {u"A = \"two words\"", KXCondition::QuotedString, u"two words"},
        {u"A = 1.5", KXCondition::Number, u"1.5"},
        {u"A = 007", KXCondition::Number, u"007"},
        {u"A =", KXCondition::Word, u""},
    };
    for (const Case& c : cases) {
        const KXSmartPtr<KXCondition> condition = Parsed(c.text);
        EXPECT_EQ(condition->GetValueType(), c.type) << KXString(c.text).AsUTF8();
        EXPECT_EQ(condition->GetValueText(), c.value) << KXString(c.text).AsUTF8();
    }
    EXPECT_EQ(Parsed(u"A = 1.5")->GetValueAsDouble(), 1.5);
    // The blank inside the quotes must not end the value, or the AND after it would be missed.
    EXPECT_EQ(Parsed(u"A = \"x y\" AND B = 2")->GetSubCondCount(), 1u);

    // Empty and blank texts change nothing, nor does a lone word.
    for (const char16_t* text : {u"", u"  \t ", u"A", u"A=1"}) {
        KXCondition condition;
        EXPECT_TRUE(condition.FromString(text));
        EXPECT_TRUE(condition.IsNull());
    }
    // Failures.
    for (const char16_t* text : {u"A ~ 1", u"A == 1", u"A ", u"A = 1 AND B ~ 2", u"D = TO_DATE()",
                                 u"D = TO_DATE(not a date)", u"(A = 1 AND B ~ 2)"}) {
        KXCondition condition;
        EXPECT_FALSE(condition.FromString(text)) << KXString(text).AsUTF8();
    }
}

TEST(KXCondition, DatesReadAndWrite) {
    const KXDateTime february = LocalDate(u"2003/02/01 00:00:00");
    // The same day in three forms: format and text, text alone in the default format, and a
    // double-quoted format with a bare text.
    for (const char16_t* text : {u"D = TO_DATE('%d.%m.%Y', '01.02.2003')", u"D = TO_DATE(2003/02/01 00:00:00)",
                                 u"D = TO_DATE(\"%Y%m%d\", 20030201)"}) {
        const KXSmartPtr<KXCondition> date = Parsed(text);
        EXPECT_EQ(date->GetValueType(), KXCondition::DateTime) << KXString(text).AsUTF8();
        EXPECT_EQ(date->GetValueAsInteger(), february.GetTime_t()) << KXString(text).AsUTF8();
        EXPECT_EQ(date->GetValueText(), u"2003/02/01 00:00:00");
        EXPECT_EQ(date->ToString(false), u"D = 2003/02/01 00:00:00");
        const KXSmartPtr<KXCondition> back = Parsed(date->ToString(true));
        EXPECT_EQ(back->GetValueType(), KXCondition::DateTime);
        EXPECT_EQ(back->GetValueAsInteger(), february.GetTime_t());
    }
    // Dates outside 1970 to 2038 keep their value through the native text.
    for (const char16_t* text : {u"1900/01/01 00:00:00", u"2200/06/30 12:00:00"}) {
        KXCondition coded(u"D");
        // Sets the comparison D >= date on the condition; nothing is compared.
        coded >= LocalDate(text);
        const KXSmartPtr<KXCondition> back = Parsed(coded.ToString(true));
        // The time for 1900 is negative and the one for 2200 needs more than 32 bits, so the
        // native text must carry sign and full width.
        EXPECT_EQ(back->GetValueAsInteger(), LocalDate(text).GetTime_t()) << KXString(text).AsUTF8();
    }
}

TEST(KXCondition, MalformedNativeTextIsRefused) {
    // Most entries spoil one part of the valid "@@5@PRICE@5@2@10@0@": a name length of 9 would
    // swallow "PRICE@5@2", and in the last one a length of 99 stands before three characters. A
    // sub-condition count must be refused when negative, huge, or not followed by that many.
    const char16_t* texts[] = {
        u"@@",
        u"@@5@PRICE",
        u"@@9@PRICE@5@2@10@0@",
        u"@@5@PRICE@9@2@10@0@",
        u"@@5@PRICE@5@7@10@0@",
        u"@@5@PRICE@5@2@ten@0@",
        u"@@5@PRICE@5@2@10@-1@",
        u"@@5@PRICE@5@2@10@4000000000@",
        u"@@5@PRICE@5@2@10@1@1@",
        u"@@0@@5@2@10@0@",
        u"@@x@PRICE@5@2@10@0@",
        u"@@5@PRICE@5@1@99@abc@0@",
    };
    for (const char16_t* text : texts) {
        KXCondition condition;
        EXPECT_FALSE(condition.FromString(text)) << KXString(text).AsUTF8();
    }
}

TEST(KXCondition, NestingIsBounded) {
    // The brackets are balanced, so depth alone is the reason for refusal.
    const std::u16string deep = std::u16string(KXCondition::kMaxDepth + 10, u'(') + u"A = 1" +
                                std::u16string(KXCondition::kMaxDepth + 10, u')');
    KXCondition tooDeep;
    EXPECT_FALSE(tooDeep.FromString(KXString(deep)));

    // Links nest to the right, so A99 ends up 99 levels below A0. The depth limit must leave room
    // for such ordinary chains.
    std::u16string chain = u"A0 = 1";
    for (int i = 1; i < 100; ++i) {
        chain += u" AND A" + std::u16string(KXString().Format(u"%d", i).c_str()) + u" = 1";
    }
    const KXSmartPtr<KXCondition> long_ = Parsed(KXString(chain));
    std::map<std::u16string, KXString> ones;
    for (int i = 0; i < 100; ++i) {
        ones[std::u16string(KXString().Format(u"A%d", i).c_str())] = u"1";
    }
    EXPECT_TRUE(Evaluate(*long_, ones));
    EXPECT_EQ(Parsed(long_->ToString(true))->ToString(false), long_->ToString(false));
}

ORV_CHILD_SCENARIO(condition_or_terms_print_nothing) {
    KXCondition condition;
    const bool parsed = condition.FromString(u"A = 1 OR B = 2");
    // Tells the parent that the parse ran and succeeded; without it, silence on the console would
    // prove nothing.
    std::printf("parsed=%d\n", parsed ? 1 : 0);
    return 0;
}

TEST(KXCondition, OrTermsLeaveTheConsoleAlone) {
    // Runs the scenario above in a process of its own to collect its output. The string must equal
    // the scenario's name.
    const orvtest::ChildResult result = orvtest::RunScenario("condition_or_terms_print_nothing");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.Values()["parsed"], "1");
    EXPECT_FALSE(Holds(result.out, "OR Parsing"));
}

}  // namespace
