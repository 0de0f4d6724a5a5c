// The language through the control: snippets and the value (with its subtype) they leave behind.
#include <gtest/gtest.h>

#include "HostObject.h"

namespace vbstest {
namespace {

using Case = SnippetCase;

// Each row of a table goes to RunSnippets as the code to run first, the expression read
// afterwards, the subtype expected of it and the value as text. An empty first string means the
// expression needs no setup.
void RunTable(const Case* cases, size_t n) {
    // Taking a pointer and a count lets tables of different lengths share one path. The error
    // tests further down do not use it, because they compare a reported error instead of a value.
    RunSnippets(cases, n);
}

TEST(Language, LiteralsAndArithmetic) {
    // Precedence shows in the values: -2 ^ 2 is -(2 ^ 2), 2 * 3 Mod 4 is 6 Mod 4, and "a" & 1 + 2
    // adds before it joins. &HFFFF is a 16-bit pattern and so the Integer -1, while &H10000 needs
    // a Long. True counts as -1, which makes True + True -2. Logical operators work bit by bit on
    // numbers (70000 And 65535 leaves 70000 - 65536 = 4464) but keep Boolean when both operands
    // are Boolean.
    static const Case cases[] = {
        {u"", u"32767", VT_I2, "32767"},
        {u"", u"32767 + 1", VT_I4, "32768"},
        {u"", u"32768", VT_I4, "32768"},
        {u"", u"2147483647 + 1", VT_R8, "2147483648"},
        {u"", u"2147483648", VT_R8, "2147483648"},
        {u"", u"200 * 200", VT_I4, "40000"},
        {u"", u"-32768", VT_I4, "-32768"},
        {u"", u"4/2", VT_R8, "2"},
        {u"", u"4\\2", VT_I2, "2"},
        {u"", u"7 Mod 3", VT_I2, "1"},
        {u"", u"-7 Mod 3", VT_I2, "-1"},
        {u"", u"100000 \\ 3", VT_I4, "33333"},
        {u"", u"7.6 \\ 2", VT_I4, "4"},
        {u"", u"\"5\" + 3", VT_R8, "8"},
        {u"", u"\"5\" & 3", VT_BSTR, "53"},
        {u"", u"\"a\" + \"b\"", VT_BSTR, "ab"},
        {u"", u"&HFFFF", VT_I2, "-1"},
        {u"", u"&H10000", VT_I4, "65536"},
        {u"", u"&O17", VT_I2, "15"},
        {u"", u"2 ^ 10", VT_R8, "1024"},
        {u"", u"-2 ^ 2", VT_R8, "-4"},
        {u"", u"1.5 + 1", VT_R8, "2.5"},
        {u"", u"True + True", VT_I2, "-2"},
        {u"", u"1 + 2 * 3", VT_I2, "7"},
        {u"", u"2 * 3 Mod 4", VT_I2, "2"},
        {u"", u"\"a\" & 1 + 2", VT_BSTR, "a3"},
        {u"", u"#1/2/2003#", VT_DATE, "1/2/2003"},
        {u"", u"#1/2/2003# + 1", VT_DATE, "1/3/2003"},
        {u"", u"5 And 3", VT_I2, "1"},
        {u"", u"5 Or 3", VT_I2, "7"},
        {u"", u"5 Xor 3", VT_I2, "6"},
        {u"", u"Not 0", VT_I2, "-1"},
        {u"", u"Not True", VT_BOOL, "False"},
        {u"", u"True And False", VT_BOOL, "False"},
        {u"", u"True Eqv True", VT_BOOL, "True"},
        {u"", u"False Imp True", VT_BOOL, "True"},
        {u"", u"70000 And 65535", VT_I4, "4464"},
        {u"", u"\"x\" & True", VT_BSTR, "xTrue"},
        {u"", u"[my var] + 1", VT_I2, "1"},
        {u"x = 1 + _\n  2", u"x", VT_I2, "3"},
        {u"x = 1 ' comment\nRem another\ny = x: x = x + 1", u"x * 10 + y", VT_I2, "21"},
    };
    // std::size needs the array itself, not a pointer to it. The count follows the table, so a new
    // row runs with no other edit.
    RunTable(cases, std::size(cases));
}

// Locals and a function's result take numbers computed in place: the subtype rules, overflow and
// errors must be those of the general path.
TEST(Language, ArithmeticInLocalsKeepsTheSubtypeRules) {
    // A failed computation must leave its target untouched: after a = a / b with b = 0, Err.Number
    // is 11 and a still holds 1, and the overflowing a * 10 likewise leaves 1E+308. A local that
    // held a string must accept a number in its place, and a copy taken before that keeps the
    // string, hence "x1". Inc writes through its by-reference parameter, so the caller's n itself
    // widens from the Integer 32767 to the Long 32768.
    static const Case cases[] = {
        {u"Function F()\n Dim a\n a = 32767\n a = a + 1\n F = a\nEnd Function", u"F()", VT_I4, "32768"},
        {u"Function F()\n Dim a\n a = 2147483647\n a = a + 1\n F = a\nEnd Function", u"F()", VT_R8, "2147483648"},
        {u"Function F()\n Dim a, b\n a = 200\n b = a * a\n F = b\nEnd Function", u"F()", VT_I4, "40000"},
        {u"Function F()\n Dim a\n a = 7\n a = a \\ 2\n F = a\nEnd Function", u"F()", VT_I2, "3"},
        {u"Function F()\n Dim a\n a = 1 < 2\n F = a\nEnd Function", u"F()", VT_BOOL, "True"},
        {u"Function F()\n F = 1\n F = F + 1.5\nEnd Function", u"F()", VT_R8, "2.5"},
        {u"Function F()\n Dim a\n a = \"x\"\n a = 1 + 2\n F = a\nEnd Function", u"F()", VT_I2, "3"},
        {u"Function F()\n Dim a, b\n a = \"x\"\n b = a\n a = 1\n F = b & a\nEnd Function", u"F()", VT_BSTR, "x1"},
        {u"Function F()\n On Error Resume Next\n Dim a, b\n a = 1\n b = 0\n a = a / b\n F = Err.Number & \",\" & a\n"
         u"End Function",
         u"F()", VT_BSTR, "11,1"},
        {u"Function F()\n On Error Resume Next\n Dim a\n a = 1E+308\n a = a * 10\n F = Err.Number & \",\" & a\n"
         u"End Function",
         u"F()", VT_BSTR, "6,1E+308"},
        {u"Sub Inc(v)\n v = v + 1\nEnd Sub\nFunction F()\n Dim n\n n = 32767\n Inc n\n F = n\nEnd Function", u"F()",
         VT_I4, "32768"},
        {u"Function F()\n Dim a, b\n a = CInt(-32768)\n b = -2147483647 - 1\n F = a & \"|\" & b & \"|\" & 7\n"
         u"End Function",
         u"F()", VT_BSTR, "-32768|-2147483648|7"},
    };
    // The last row turns the lowest Integer and the lowest Long into text, the two values whose
    // positive counterpart does not fit their own subtype. Code that formats digits by negating
    // first would go wrong on exactly these.
    RunTable(cases, std::size(cases));
}

// Loops and arithmetic on a procedure's locals, where the counter and the operands are read in
// place: the subtypes and errors stay the language's.
TEST(Language, LoopsInProceduresKeepTheCounterRules) {
    // The counter is stepped before it is compared, so it ends one step beyond the bound and has
    // to be able to hold that value: 32760 To 32767 makes 8 passes and leaves 32768. With i = i +
    // 2 in the body the passes start at 1, 4, 7 and 10, and the step to 13 ends the loop, giving
    // "4|13". Setting i to 2.5 on the second pass continues with 3.5 and 4.5 and stops at 5.5.
    // Assigning "2" steps to 3 each time, which is still within the bound, so only Exit For ends
    // that loop.
    static const Case cases[] = {
        // The Integer counter widens to Long past 32767, the Long one fails past 2147483647.
        {u"Function F()\n For i = 32760 To 32767: n = n + 1: Next\n F = TypeName(i) & i & \"|\" & n\nEnd "
         u"Function",
         u"F()", VT_BSTR, "Long32768|8"},
        {u"Function F()\n For i = -32760 To -32768 Step -1: n = n + 1: Next\n F = TypeName(i) & i & \"|\" & "
         u"n\n"
         u"End Function",
         u"F()", VT_BSTR, "Long-32769|9"},
        {u"Function F()\n On Error Resume Next\n For i = 2147483640 To 2147483647: n = n + 1: Next\n"
         u" F = Err.Number & \"|\" & n\nEnd Function",
         u"F()", VT_BSTR, "6|8"},
        // A Double step or bound counts in Doubles.
        {u"Function F()\n For i = 1 To 2 Step 0.25: n = n + 1: Next\n F = n & \"|\" & i\nEnd Function",
         u"F()", VT_BSTR, "5|2.25"},
        {u"Function F()\n For i = 0.5 To 2: n = n + 1: Next\n F = n & \"|\" & TypeName(i)\nEnd Function",
         u"F()", VT_BSTR, "2|Double"},
        {u"Function F()\n For i = 3 To 1 Step -1: s = s & i: Next\n F = s & \"|\" & i\nEnd Function", u"F()",
         VT_BSTR, "321|0"},
        // The body assigns the counter: the loop goes on from its new value, compared as it is.
        {u"Function F()\n For i = 1 To 10: i = i + 2: n = n + 1: Next\n F = n & \"|\" & i\nEnd Function",
         u"F()", VT_BSTR, "4|13"},
        {u"Function F()\n For i = 1 To 5\n  If i = 2 Then i = 2.5\n  n = n + 1\n Next\n F = n & \"|\" & i\n"
         u"End Function",
         u"F()", VT_BSTR, "4|5.5"},
        {u"Function F()\n For i = 1 To 3: i = \"2\": n = n + 1: If n > 5 Then Exit For\n Next\n F = n & "
         u"TypeName(i)\n"
         u"End Function",
         u"F()", VT_BSTR, "6String"},
        {u"Function F()\n Dim a, b, c, d, e\n a = 1: b = 2: c = 3: d = 4: e = 5\n For i = 1 To 2: e = e + a "
         u"+ b + c + d: Next\n"
         u" F = e\nEnd Function",
         u"F()", VT_I2, "25"},
        {u"Sub Count(i)\n For i = 1 To 3: Next\nEnd Sub\nFunction F()\n Dim k\n Count k\n F = k\nEnd "
         u"Function",
         u"F()", VT_I2, "4"},
        // A local whose subtype changes inside a hot loop.
        {u"Function F()\n For i = 1 To 4\n  s = s + i\n  If i = 2 Then s = CStr(s)\n Next\n F = TypeName(s) "
         u"& s\n"
         u"End Function",
         u"F()", VT_BSTR, "Double10"},
        {u"Function F()\n Dim a, b\n a = 16384\n b = a * 2\n a = -32768\n a = a - 1\n F = TypeName(b) & b & "
         u"TypeName(a) & a\n"
         u"End Function",
         u"F()", VT_BSTR, "Long32768Long-32769"},
        {u"Function F()\n Dim a, b\n a = -7\n b = 2\n F = (a Mod b) & \"|\" & (a \\ b) & \"|\" & TypeName(a "
         u"Mod b)\n"
         u"End Function",
         u"F()", VT_BSTR, "-1|-3|Integer"},
        {u"Function F()\n On Error Resume Next\n Dim a, b\n a = 5\n b = 0\n a = a \\ b\n F = Err.Number & "
         u"\"|\" & a\n"
         u"End Function",
         u"F()", VT_BSTR, "11|5"},
        // Conditions on locals: Null takes the Else branch, a string compares as text.
        {u"Function G(n)\n If n < 2 Then G = \"lt\" Else G = \"ge\"\nEnd Function\nFunction F()\n"
         u" F = G(1) & G(Null) & G(5)\nEnd Function",
         u"F()", VT_BSTR, "ltgege"},
        {u"Function F()\n Dim a, b\n a = \"10\"\n b = \"9\"\n If a < b Then F = \"text\" Else F = "
         u"\"number\"\n"
         u"End Function",
         u"F()", VT_BSTR, "text"},
    };
    RunTable(cases, std::size(cases));
}

// Null spreads through arithmetic and comparison, so even Null = Null is Null and only IsNull can
// detect it. The logical operators differ: Null And False is False and Null Or True is True,
// because the known operand settles the result alone, while Null And True stays Null. The &
// operator treats Null as an empty string.
TEST(Language, ComparisonsNullAndEmpty) {
    // Empty adapts to the other operand, which is why it equals both 0 and "". Strings compare by
    // exact case here, so "a" = "A" is False. 1 < "a" gives True and does not raise a Type
    // mismatch. As a condition, Null is neither an error nor true: the Else branch runs, as it
    // does for Empty.
    static const Case cases[] = {
        {u"", u"1 < 2", VT_BOOL, "True"},
        {u"", u"\"a\" < \"b\"", VT_BOOL, "True"},
        {u"", u"\"a\" = \"A\"", VT_BOOL, "False"},
        {u"", u"\"10\" < \"9\"", VT_BOOL, "True"},
        {u"", u"1 = 1.0", VT_BOOL, "True"},
        {u"", u"1 < \"a\"", VT_BOOL, "True"},
        {u"", u"Empty = 0", VT_BOOL, "True"},
        {u"", u"Empty = \"\"", VT_BOOL, "True"},
        {u"", u"Null + 1", VT_NULL, "Null"},
        {u"", u"Null & \"a\"", VT_BSTR, "a"},
        {u"", u"Null = Null", VT_NULL, "Null"},
        {u"", u"Null And False", VT_BOOL, "False"},
        {u"", u"Null Or True", VT_BOOL, "True"},
        {u"", u"Null And True", VT_NULL, "Null"},
        {u"", u"Empty + 1", VT_I2, "1"},
        {u"", u"Empty & \"a\"", VT_BSTR, "a"},
        {u"If Null Then r = 1 Else r = 2", u"r", VT_I2, "2"},
        {u"If Empty Then r = 1 Else r = 2", u"r", VT_I2, "2"},
        {u"x = Null", u"IsNull(x) And Not IsEmpty(x)", VT_BOOL, "True"},
        {u"", u"IsEmpty(y)", VT_BOOL, "True"},
    };
    RunTable(cases, std::size(cases));
}

// After a completed For loop the counter stands one step beyond the bound (1 To 3 leaves 4), while
// Exit For keeps the value it had, 4 in the row that leaves there. A condition written after Loop
// is tested only once the body has run, so i = 10 with Loop While i < 5 still ends at 11.
TEST(Language, ControlFlow) {
    // In a one-line If, the statements joined by colons after Then all belong to that branch: x =
    // 5 sets r = 1 and q = 2, giving 12, and x = 1 skips both, so q stays Empty and 3 * 10 + 0 is
    // 30. Select Case True compares each Case expression with True, so for x = 15 the test x < 10
    // is passed over and x < 20 is taken. Case strings match by exact case: "B" does not catch
    // "b".
    static const Case cases[] = {
        {u"s = 0\nFor i = 1 To 10\n s = s + i\nNext", u"s", VT_I2, "55"},
        {u"s = \"\"\nFor i = 5 To 1 Step -2: s = s & i: Next", u"s", VT_BSTR, "531"},
        {u"For i = 1 To 3: Next", u"i", VT_I2, "4"},
        {u"For i = 1 To 100000: Next", u"i", VT_I4, "100001"},
        {u"For i = 0 To 1 Step 0.5: n = n + 1: Next", u"n", VT_I2, "3"},
        {u"For i = 1 To 10\n If i = 4 Then Exit For\nNext", u"i", VT_I2, "4"},
        {u"i = 0\nDo While i < 5\n i = i + 1\nLoop", u"i", VT_I2, "5"},
        {u"i = 0\nDo\n i = i + 1\nLoop Until i >= 3", u"i", VT_I2, "3"},
        {u"i = 10\nDo\n i = i + 1\nLoop While i < 5", u"i", VT_I2, "11"},
        {u"i = 0\nDo Until i = 2: i = i + 1: Loop", u"i", VT_I2, "2"},
        {u"i = 0\nDo\n i = i + 1\n If i = 7 Then Exit Do\nLoop", u"i", VT_I2, "7"},
        {u"i = 0\nWhile i < 3\n i = i + 1\nWend", u"i", VT_I2, "3"},
        {u"x = 2\nIf x = 1 Then\n r = \"a\"\nElseIf x = 2 Then\n r = \"b\"\nElse\n r = \"c\"\nEnd If", u"r", VT_BSTR,
         "b"},
        {u"x = 5: If x > 3 Then r = 1: q = 2 Else r = 3", u"r * 10 + q", VT_I2, "12"},
        {u"x = 1: If x > 3 Then r = 1: q = 2 Else r = 3", u"r * 10 + q", VT_I2, "30"},
        {u"x = 3\nSelect Case x\n Case 1, 2\n r = \"low\"\n Case 3, 4\n r = \"mid\"\n Case Else\n r = \"hi\"\nEnd Select",
         u"r", VT_BSTR, "mid"},
        {u"x = 9\nSelect Case x\n Case 1\n r = 1\n Case Else\n r = 2\nEnd Select", u"r", VT_I2, "2"},
        {u"x = 15\nSelect Case True\n Case x < 10: r = \"small\"\n Case x < 20: r = \"medium\"\nEnd Select", u"r",
         VT_BSTR, "medium"},
        {u"Select Case \"b\"\nCase \"a\": r = 1\nCase \"B\": r = 2\nCase \"b\": r = 3\nEnd Select", u"r", VT_I2, "3"},
        {u"Dim a(2): a(0) = 1: a(1) = 2: a(2) = 3\nFor Each v In a: s = s + v: Next", u"s", VT_I2, "6"},
    };
    RunTable(cases, std::size(cases));
}

// Arguments go by reference unless the parameter says ByVal or the argument is an expression. In
// Inc (a) the parentheses make an expression, so Inc changes a temporary and a stays 1; in Call
// Inc(a) they only enclose the argument list, and a becomes 2. Two (a), b mixes the two forms: a
// stays Empty while b is set to 2.
TEST(Language, Procedures) {
    // Assigning to the function's own name sets the result but does not return: F(True) leaves
    // with 1 and F(False) goes on to 2, so 1 * 10 + 2 is 12. A name first assigned in a procedure
    // is local to it unless the module already has it, so loc stays Empty outside while g counts
    // up to 3. Procedures are known before the module's statements run, and Later can call one
    // defined below it. In the last row d was never assigned, so indexing it is a Type mismatch,
    // 13.
    static const Case cases[] = {
        {u"Sub Inc(x)\n x = x + 1\nEnd Sub\na = 1\nInc a", u"a", VT_I2, "2"},
        {u"Sub Inc(x)\n x = x + 1\nEnd Sub\na = 1\nInc (a)", u"a", VT_I2, "1"},
        {u"Sub Inc(x)\n x = x + 1\nEnd Sub\na = 1\nCall Inc(a)", u"a", VT_I2, "2"},
        {u"Sub Inc(ByVal x)\n x = x + 1\nEnd Sub\na = 1\nInc a", u"a", VT_I2, "1"},
        {u"Sub Two(x, y)\n x = 1: y = 2\nEnd Sub\nTwo (a), b", u"IsEmpty(a) And b = 2", VT_BOOL, "True"},
        {u"Function Fact(n)\n If n <= 1 Then Fact = 1 Else Fact = n * Fact(n - 1)\nEnd Function", u"Fact(10)", VT_I4,
         "3628800"},
        {u"Function F()\n F = 4/2\nEnd Function", u"F()", VT_R8, "2"},
        {u"Function F()\n F = 4\\2\nEnd Function", u"F", VT_I2, "2"},
        {u"Function F(x)\n F = 1\n If x Then Exit Function\n F = 2\nEnd Function", u"F(True) * 10 + F(False)",
         VT_I2, "12"},
        {u"Sub S(x)\n x = 1\n Exit Sub\n x = 2\nEnd Sub\nS y", u"y", VT_I2, "1"},
        {u"Function F(x)\n Dim t\n t = x * 2\n F = t\nEnd Function\nt = 5", u"F(3) + t", VT_I2, "11"},
        {u"g = 1\nSub S()\n g = g + 1\nEnd Sub\nS\nS", u"g", VT_I2, "3"},
        {u"Sub S()\n loc = 5\nEnd Sub\nS", u"IsEmpty(loc)", VT_BOOL, "True"},
        {u"Function Later()\n Later = Defined()\nEnd Function\nFunction Defined()\n Defined = 9\nEnd Function",
         u"Later()", VT_I2, "9"},
        {u"Sub Swap(a, b)\n Dim t: t = a: a = b: b = t\nEnd Sub\nx = 1: y = \"z\": Swap x, y", u"x & y", VT_BSTR, "z1"},
        // A local made by its first assignment, then called with arguments: its elements, its default member.
        {u"Function F()\n a = Array(1, 2, 3)\n F = a(2)\nEnd Function", u"F()", VT_I2, "3"},
        {u"Function F()\n Set d = CreateObject(\"Scripting.Dictionary\")\n d.Add \"k\", 7\n F = d(\"k\")\n"
         u"End Function",
         u"F()", VT_I2, "7"},
        {u"Function F()\n On Error Resume Next\n x = d(1)\n F = Err.Number\nEnd Function", u"F()", VT_I4, "13"},
    };
    RunTable(cases, std::size(cases));
}

// The number in Dim a(2) is the highest index, not the length, so the array has elements 0 to 2.
// ReDim discards the contents unless Preserve is given, and Preserve is used here to grow the last
// dimension: m(1, 1) stays 7 and the new bound is 4, together 11. Erase on a fixed array empties
// the elements but keeps the bounds. Assigning an array copies it, so writing b(0) leaves a(0)
// Empty.
TEST(Language, ArraysAndConstants) {
    // The type of an array is the array flag plus its element type: 8192 + 8 for vbArray with
    // vbString, 8192 + 12 for the Variants of Dim a(1). CInt rounds a half to the even neighbour,
    // so CInt(2.5) is 2 and the sum with 12 is 14. String positions start at 1, and InStr with a
    // start still counts from the beginning of the string: 3 * 10 + 6 is 36.
    static const Case cases[] = {
        {u"Dim a(2)", u"UBound(a)", VT_I4, "2"},
        {u"Dim a(2)", u"LBound(a)", VT_I4, "0"},
        {u"Dim m(2, 3): m(1, 2) = \"x\"", u"UBound(m, 2) & m(1, 2)", VT_BSTR, "3x"},
        {u"ReDim b(1): b(1) = 5: ReDim Preserve b(3)", u"UBound(b) * 10 + b(1)", VT_I4, "35"},
        {u"ReDim b(1): b(1) = 5: ReDim b(3)", u"IsEmpty(b(1))", VT_BOOL, "True"},
        {u"ReDim m(1, 1): m(1, 1) = 7: ReDim Preserve m(1, 4)", u"m(1, 1) + UBound(m, 2)", VT_I4, "11"},
        {u"Dim a(): ReDim a(0): a(0) = 1", u"IsArray(a)", VT_BOOL, "True"},
        {u"Dim a(1): a(0) = 3: Erase a", u"IsEmpty(a(0)) And UBound(a) = 1", VT_BOOL, "True"},
        {u"Dim a(1): b = a: b(0) = 1", u"IsEmpty(a(0))", VT_BOOL, "True"},
        {u"Const K = 5", u"K * 2", VT_I2, "10"},
        {u"Const S = \"x\", N = -2.5", u"S & N", VT_BSTR, "x-2.5"},
        {u"Function F()\n Const L = 3\n F = L\nEnd Function", u"F()", VT_I2, "3"},
        {u"", u"vbString + vbArray", VT_I2, "8200"},
        {u"Dim a(1)", u"VarType(a)", VT_I2, "8204"},
        {u"", u"TypeName(1) & TypeName(70000) & TypeName(\"\") & TypeName(Nothing)", VT_BSTR,
         "IntegerLongStringNothing"},
        {u"", u"Len(\"abc\") + Len(12345)", VT_I4, "8"},
        {u"", u"Left(\"abcdef\", 2) & Right(\"abcdef\", 2) & Mid(\"abcdef\", 3, 2) & Mid(\"abcdef\", 5)", VT_BSTR,
         "abefcdef"},
        {u"", u"InStr(\"abcabc\", \"c\") * 10 + InStr(4, \"abcabc\", \"c\")", VT_I4, "36"},
        {u"", u"InStr(1, \"ABC\", \"b\", vbTextCompare)", VT_I4, "2"},
        {u"", u"CInt(\"12\") + CInt(2.5)", VT_I2, "14"},
        {u"", u"CLng(\"70000\")", VT_I4, "70000"},
        {u"", u"CDbl(\"1.5\")", VT_R8, "1.5"},
        {u"", u"CBool(\"true\")", VT_BOOL, "True"},
        {u"", u"CStr(True)", VT_BSTR, "True"},
        {u"", u"IsNull(Left(Null, 1))", VT_BOOL, "True"},
        // The library's built-ins and constants, found after the engine's own.
        {u"", u"UCase(\"a\") & Len(vbCrLf) & Join(Split(\"x,y\", \",\"), \"-\")", VT_BSTR, "A2x-y"},
    };
    RunTable(cases, std::size(cases));
}

// The type character of a hexadecimal or octal literal, New of the engine's own RegExp class.
TEST(Language, LongLiteralsAndNewRegExp) {
    // Without the trailing & the literal &HFFFF is the Integer -1; with it the same digits are a
    // Long, 65535. &HFFFFFFFF& fills all 32 bits and is -1 even so. In &HFF& & "!" the first &
    // belongs to the literal and the second joins. For the pattern b+ with case ignored, "abBcb"
    // has the two matches "bB" and "b", and "aBBcb" becomes "a-c-". TypeName reports the interface
    // name, not the class name used with New.
    static const Case cases[] = {
        {u"", u"&HFFFF&", VT_I4, "65535"},
        {u"", u"&H8000&", VT_I4, "32768"},
        {u"", u"&HFFFF", VT_I2, "-1"},
        {u"", u"&HFFFFFFFF&", VT_I4, "-1"},
        {u"", u"&O177777&", VT_I4, "65535"},
        {u"", u"&HFF& & \"!\"", VT_BSTR, "255!"},
        {u"Set re = New RegExp\nre.Pattern = \"b+\"\nre.Global = True\nre.IgnoreCase = True",
         u"re.Test(\"aBb\") & re.Execute(\"abBcb\").Count & re.Replace(\"aBBcb\", \"-\") & TypeName(re)",
         VT_BSTR, "True2a-c-IRegExp2"},
    };
    RunTable(cases, std::size(cases));
}

// A compile or run-time error and where the control reports it.
struct ErrorCase {
    // Added to the control as a whole, so lines are counted from its start.
    const char16_t* code;
    // The plain number as a script would read it from Err.Number, for example 11 for a division by
    // zero.
    int32_t number;
    // Counted from 1. It is the line of the failing statement itself: in the row where A calls B
    // it is 5, inside B, and not the line of either call.
    int32_t line;
    // The complete source line with its indentation, as in "  x = 1 / 0".
    const char* text;
    // Includes the name in quotes when the error concerns one, so a changed message format breaks
    // these rows.
    const char* description;
    // Tells a compilation error from a run-time one, unless Err.Raise supplies a source of its
    // own, as "src" does.
    const char* source;
};

// Compile-time and run-time errors share one table because adding code both compiles it and runs
// its module-level statements, so either kind makes the same call fail.
TEST(Language, Errors) {
    // The reported position follows the place where compiling stops. A missing End If is reported
    // on the last line of the code, an operand missing after + on the line it should end, and a
    // redefined name at the second declaration, with Sub s and Sub S counting as the same name.
    static const ErrorCase cases[] = {
        {u"Function f(\nEnd Function", 1010, 1, "Function f(", "Expected identifier", "VBScript compilation error"},
        {u"Option Explicit\nDim a\na = 1\nb = 2", 500, 4, "b = 2", "Variable is undefined: 'b'",
         "VBScript runtime error"},
        {u"x = 1\nx = 1 / 0", 11, 2, "x = 1 / 0", "Division by zero", "VBScript runtime error"},
        {u"Dim a(2)\na(5) = 1", 9, 2, "a(5) = 1", "Subscript out of range", "VBScript runtime error"},
        {u"x = \"abc\" * 2", 13, 1, "x = \"abc\" * 2", "Type mismatch", "VBScript runtime error"},
        {u"Sub s\nEnd Sub\nSub S\nEnd Sub", 1041, 3, "Sub S", "Name redefined", "VBScript compilation error"},
        {u"Dim x, x", 1041, 1, "Dim x, x", "Name redefined", "VBScript compilation error"},
        {u"If x Then\nx = 1", 1014, 2, "x = 1", "Expected 'End'", "VBScript compilation error"},
        {u"x = (1 + 2", 1006, 1, "x = (1 + 2", "Expected ')'", "VBScript compilation error"},
        {u"Select Case x\nCase 1 To 5\nEnd Select", 1025, 2, "Case 1 To 5", "Expected end of statement",
         "VBScript compilation error"},
        {u"Select Case x\nCase Is > 5\nEnd Select", 1023, 2, "Case Is > 5", "Expected expression",
         "VBScript compilation error"},
        {u"x = 1 +\ny = 2", 1023, 1, "x = 1 +", "Expected expression", "VBScript compilation error"},
        {u"x = \"open", 1033, 1, "x = \"open", "Unterminated string constant", "VBScript compilation error"},
        {u"Sub P(a, b)\nEnd Sub\nP(1, 2)", 1044, 3, "P(1, 2)", "Cannot use parentheses when calling a Sub",
         "VBScript compilation error"},
        {u"Exit Do", 1039, 1, "Exit Do", "Invalid 'exit' statement", "VBScript compilation error"},
        {u"x = 1\nLoop", 1038, 2, "Loop", "'loop' without 'do'", "VBScript compilation error"},
        {u"Next", 1055, 1, "Next", "Unexpected 'Next'", "VBScript compilation error"},
        {u"Err.Raise 5000, \"src\", \"desc\"", 5000, 1, "Err.Raise 5000, \"src\", \"desc\"", "desc", "src"},
        {u"Err.Raise 9", 9, 1, "Err.Raise 9", "Subscript out of range", "VBScript runtime error"},
        {u"Dim x\nx.Foo", 424, 2, "x.Foo", "Object required", "VBScript runtime error"},
        {u"Set x = 5", 424, 1, "Set x = 5", "Object required", "VBScript runtime error"},
        {u"Call NotThere(1)", 13, 1, "Call NotThere(1)", "Type mismatch: 'NotThere'", "VBScript runtime error"},
        {u"Function F(a)\nEnd Function\nx = F(1, 2)", 450, 3, "x = F(1, 2)",
         "Wrong number of arguments or invalid property assignment", "VBScript runtime error"},
        {u"x = Len()", 450, 1, "x = Len()", "Wrong number of arguments or invalid property assignment: 'Len'",
         "VBScript runtime error"},
        {u"x = Mid(\"a\", 0)", 5, 1, "x = Mid(\"a\", 0)", "Invalid procedure call or argument",
         "VBScript runtime error"},
        {u"x = CInt(\"a\")", 13, 1, "x = CInt(\"a\")", "Type mismatch", "VBScript runtime error"},
        {u"x = CInt(40000)", 6, 1, "x = CInt(40000)", "Overflow", "VBScript runtime error"},
        {u"x = CStr(Null)", 94, 1, "x = CStr(Null)", "Invalid use of Null", "VBScript runtime error"},
        {u"Dim a(1)\nReDim a(3)", 10, 2, "ReDim a(3)", "This array is fixed or temporarily locked",
         "VBScript runtime error"},
        {u"x = 5\ny = UBound(x)", 13, 2, "y = UBound(x)", "Type mismatch", "VBScript runtime error"},
        {u"For Each v In 5\nNext", 451, 1, "For Each v In 5", "Object not a collection", "VBScript runtime error"},
        {u"Sub A\n  B\nEnd Sub\nSub B\n  x = 1 / 0\nEnd Sub\nA", 11, 5, "  x = 1 / 0", "Division by zero",
         "VBScript runtime error"},
        // 0 / 0 is not a number: Overflow; only a dividend other than 0 divides by zero.
        {u"x = 0 / 0", 6, 1, "x = 0 / 0", "Overflow", "VBScript runtime error"},
        {u"x = 0.0 / 0", 6, 1, "x = 0.0 / 0", "Overflow", "VBScript runtime error"},
        {u"Dim z: z = 0\nx = z / z", 6, 2, "x = z / z", "Overflow", "VBScript runtime error"},
        {u"Dim z: z = 0\nx = 2.5 / z", 11, 2, "x = 2.5 / z", "Division by zero", "VBScript runtime error"},
        {u"Set d = New Dictionary", 506, 1, "Set d = New Dictionary", "Class not defined: 'Dictionary'",
         "VBScript runtime error"},
        // Me outside a class is an error, never a crash; assigning to Me is refused when compiled.
        {u"Me", 424, 1, "Me", "Object required: 'Me'", "VBScript runtime error"},
        {u"x = 1\nCall Me", 424, 2, "Call Me", "Object required: 'Me'", "VBScript runtime error"},
        {u"Me = 1", 1037, 1, "Me = 1", "Invalid use of 'Me' keyword", "VBScript compilation error"},
        {u"Set Me = Nothing", 1037, 1, "Set Me = Nothing", "Invalid use of 'Me' keyword",
         "VBScript compilation error"},
        {u"Class C\n Sub S\n  Me = 1\n End Sub\nEnd Class", 1037, 3, "  Me = 1", "Invalid use of 'Me' keyword",
         "VBScript compilation error"},
    };
    for (const ErrorCase& c : cases) {
        // All rows fail on the same source lines below, so the trace is what names the snippet at
        // fault.
        SCOPED_TRACE(orvcom::ToUtf8(c.code));
        // A new control for each row keeps names declared by one snippet, and the error it left,
        // out of the next. Several rows reuse names such as x, a and F.
        auto control = NewControl();
        // An expectation and not an assertion, so the remaining fields are still compared and the
        // other rows still run.
        EXPECT_TRUE(FAILED(AddCode(control.Get(), c.code)));
        const ErrorView e = LastError(control.Get());
        EXPECT_EQ(e.number, c.number);
        EXPECT_EQ(e.line, c.line);
        // The control's strings are converted to UTF-8 to match the narrow strings of the table.
        EXPECT_EQ(orvcom::ToUtf8(e.text), c.text);
        EXPECT_EQ(orvcom::ToUtf8(e.description), c.description);
        EXPECT_EQ(orvcom::ToUtf8(e.source), c.source);
    }
}

// The column is counted from 0 although the line is counted from 1. In "y = 2 3" the characters y,
// space, =, space, 2 and space take columns 0 to 5, so the stray 3 is at 6.
TEST(Language, ErrorColumnPointsAtTheOffendingToken) {
    auto control = NewControl();
    // y = 2 is already a complete statement, so the 3 is the first token that cannot follow. The
    // error is the missing end of statement, 1025.
    EXPECT_TRUE(FAILED(AddCode(control.Get(), u"x = 1\ny = 2 3")));
    const ErrorView e = LastError(control.Get());
    EXPECT_EQ(e.number, 1025);
    EXPECT_EQ(e.line, 2);
    EXPECT_EQ(e.column, 6);
}

// Where execution resumes depends on which procedure has the handler. Inner without one is
// abandoned at its failing line and the caller goes on after the call, so r stays Empty while r2
// is 11. With its own On Error Resume Next, Inner continues at its next statement and sets r to
// "reached".
TEST(Language, OnErrorResumeNextAndErr) {
    // On Error GoTo 0 clears Err as well as ending the handling, so the number reads 0 afterwards.
    // Err.Raise 0 is itself an invalid call and leaves 5. In the loop, 1 / (i - 2) fails at i = 2,
    // but n = n + 1 still runs, giving 3. Err used as a value reads its number.
    static const Case cases[] = {
        {u"On Error Resume Next\nx = 1 / 0\nr = Err.Number", u"r", VT_I4, "11"},
        {u"On Error Resume Next\nx = 1 / 0\nr = Err.Description", u"r", VT_BSTR, "Division by zero"},
        {u"On Error Resume Next\nx = 1 / 0\nr = Err.Source", u"r", VT_BSTR, "VBScript runtime error"},
        {u"On Error Resume Next\nx = 1 / 0\nErr.Clear\nr = Err.Number", u"r", VT_I4, "0"},
        {u"On Error Resume Next\nx = 1 / 0\nOn Error GoTo 0\nr = Err.Number", u"r", VT_I4, "0"},
        {u"On Error Resume Next\nErr.Raise 1234, \"me\", \"mine\"\nr = Err.Number & Err.Source & Err.Description", u"r",
         VT_BSTR, "1234memine"},
        {u"On Error Resume Next\nErr.Raise 0\nr = Err.Number", u"r", VT_I4, "5"},
        {u"Sub Inner\n x = 1 / 0\n r = \"not reached\"\nEnd Sub\nOn Error Resume Next\nInner\nr2 = Err.Number", u"IsEmpty(r) & r2",
         VT_BSTR, "True11"},
        {u"Dim r\nSub Inner\n On Error Resume Next\n x = 1 / 0\n r = \"reached\"\nEnd Sub\nInner", u"r", VT_BSTR, "reached"},
        {u"On Error Resume Next\nFor i = 1 To 3\n x = 1 / (i - 2)\n n = n + 1\nNext", u"n", VT_I2, "3"},
        {u"On Error Resume Next\nx = 1 / 0\nr = Err", u"r", VT_I4, "11"},
    };
    RunTable(cases, std::size(cases));
}

// Execute runs in the caller's scope (a procedure's locals by name), ExecuteGlobal in Global, and Eval
// reads an expression in which = compares.
TEST(Language, ExecuteEvalAndExecuteGlobal) {
    // Executed text must reach the real variables and not copies: G = 7 sets the result of the
    // running function, and x = x * 2 goes through the by-reference parameter and turns the
    // caller's v from 4 into 8. H reads an n that exists only once its Execute has run, so that
    // name cannot be settled before. ExecuteGlobal bypasses the local z: the local stays 1, the
    // module gets 9, and r & z is "19".
    static const Case cases[] = {
        {u"Function F(a)\n Dim b\n b = 10\n Execute \"b = b + a\"\n F = b\nEnd Function", u"F(2)", VT_I2,
         "12"},
        {u"Function G()\n Execute \"G = 7\"\nEnd Function", u"G()", VT_I2, "7"},
        {u"Function K(a)\n Execute \"K = Eval(\"\"a * 2\"\")\"\nEnd Function", u"K(4)", VT_I2, "8"},
        {u"Sub S(x)\n Execute \"x = x * 2\"\nEnd Sub\nv = 4\nS v", u"v", VT_I2, "8"},
        {u"Function H()\n Execute \"n = 3\"\n H = n\nEnd Function", u"H()", VT_I2, "3"},
        {u"Function H(a)\n H = Eval(\"a = 3\")\nEnd Function", u"H(3) & H(4)", VT_BSTR, "TrueFalse"},
        {u"x = 5\nr = Eval(\"x = 5\")", u"r", VT_BOOL, "True"},
        {u"r = Eval(\"1 + 2 * 3\")", u"r", VT_I2, "7"},
        {u"Execute \"y = 3 : y = y + 1\"", u"y", VT_I2, "4"},
        {u"Dim r\nSub T\n Dim z\n z = 1\n ExecuteGlobal \"z = 9\"\n r = z\nEnd Sub\nT", u"r & z", VT_BSTR,
         "19"},
        {u"Sub T\n ExecuteGlobal \"Function Twice(n)\" & vbLf & \"Twice = n * 2\" & vbLf & \"End "
         u"Function\"\nEnd Sub\nT",
         u"Twice(21)", VT_I2, "42"},
        {u"Dim q1\nExecute \"Sub Q : q1 = 1 : End Sub\"\nQ", u"q1", VT_I2, "1"},
        // Dim in text a procedure executes declares in the procedure, never at module level.
        {u"Function D()\n Execute \"Dim t : t = 5\"\n D = t\nEnd Function\nx = D()", u"x & IsEmpty(t)", VT_BSTR,
         "5True"},
        {u"Sub S\n Execute \"q9 = 1 : q8 = q9 + 1\"\nEnd Sub\nS", u"IsEmpty(q9) & IsEmpty(q8)", VT_BSTR, "TrueTrue"},
        {u"Dim res\nSub S\n Execute \"Dim w(2) : w(1) = 4 : Const c = 2 : w(0) = w(1) * c\" & vbLf & \"r = w(0)\"\n"
         u" res = r\nEnd Sub\nS",
         u"IsEmpty(w) & IsEmpty(r) & IsEmpty(c) & res", VT_BSTR, "TrueTrueTrue8"},
        {u"Const K = 6\nFunction C()\n Const L = 7\n C = Eval(\"K * L\")\nEnd Function", u"C()", VT_I2, "42"},
        {u"On Error Resume Next\nExecute \"x = 1 / 0\"\nr = Err.Number", u"r", VT_I4, "11"},
        {u"On Error Resume Next\nr = Eval(\"1 +\")\nr = Err.Number", u"r", VT_I4, "1023"},
        {u"On Error Resume Next\nExecute \"If x Then\"\nr = Err.Number", u"r", VT_I4, "1014"},
        {u"On Error Resume Next\nExecute \"Sub Twice : End Sub : Dim Twice\"\nr = Err.Number", u"r", VT_I4,
         "1041"},
    };
    // Errors in executed text reach the caller as ordinary run-time errors, even when the text
    // does not compile: Eval("1 +") gives 1023 and the open If gives 1014, both caught by On Error
    // Resume Next in the surrounding code.
    RunTable(cases, std::size(cases));
}

// A call through the reference has to behave like a direct one. g v passes v by reference and
// makes it 2, while g (v) passes only its value and leaves it there. Too few arguments give 450,
// and an error raised inside Bad arrives with its number and description.
TEST(Language, GetRefCallsTheProcedureThroughItsDefaultMember) {
    // GetRef ignores case, so "add" finds Add. It accepts procedures only: both an unknown name
    // and the existing variable x give error 5.
    static const Case cases[] = {
        {u"Function Add(a, b)\n Add = a + b\nEnd Function\nSet f = GetRef(\"add\")\nr = f(2, 3)", u"r", VT_I2,
         "5"},
        {u"Sub Inc(x)\n x = x + 1\nEnd Sub\nSet g = GetRef(\"Inc\")\nv = 1\ng v\ng (v)", u"v", VT_I2, "2"},
        {u"Function One()\n One = 1\nEnd Function\nSet f = GetRef(\"One\")", u"IsObject(f) & f()", VT_BSTR,
         "True1"},
        {u"On Error Resume Next\nSet f = GetRef(\"Nope\")\nr = Err.Number", u"r", VT_I4, "5"},
        {u"On Error Resume Next\nx = 1\nSet f = GetRef(\"x\")\nr = Err.Number", u"r", VT_I4, "5"},
        {u"Function Bad()\n Bad = 1 / 0\nEnd Function\nOn Error Resume Next\nSet b = GetRef(\"Bad\")\nx = "
         u"b()\n"
         u"r = Err.Number & \"|\" & Err.Description",
         u"r", VT_BSTR, "11|Division by zero"},
        {u"Function Add(a, b)\n Add = a + b\nEnd Function\nOn Error Resume Next\nSet f = GetRef(\"Add\")\nx "
         u"= f(1)\n"
         u"r = Err.Number",
         u"r", VT_I4, "450"},
    };
    RunTable(cases, std::size(cases));
}

// A host may keep the object from GetRef longer than the procedure behind it exists. The object
// itself must stay callable and refuse the call with E_UNEXPECTED instead of running code that has
// gone.
TEST(Language, GetRefHeldByTheHostFailsOnceTheCodeIsGone) {
    // Zero-initialised, so there are no named arguments.
    DISPPARAMS two{};
    Variant args[2] = {Variant::I4(4), Variant::I4(3)};  // reversed: Sub(3, 4)
    // Only a pointer is stored, so args has to live as long as two. Both sit outside the loop and
    // serve every call in it.
    two.rgvarg = args;
    two.cArgs = 2;
    // The two ways for the code to go: Reset empties a control that stays alive, and otherwise the
    // test releases the control itself.
    for (const bool reset : {true, false}) {
        auto control = NewControl();
        // The rest of the pass needs Mul, so a failure here ends the test at once.
        ASSERT_EQ(AddCode(control.Get(), u"Function Mul(a, b)\n Mul = a * b\nEnd Function"), S_OK);
        Variant ref = Eval(control.Get(), u"GetRef(\"Mul\")");
        // pdispVal is meaningful only when the subtype is VT_DISPATCH, so this must stop the test
        // before the pointer is used.
        ASSERT_EQ(ref.vt, VT_DISPATCH);
        Variant r;
        // Calls the default member while the code still exists. This first success shows that the
        // later failure comes from the teardown and not from the arguments or the reference.
        EXPECT_EQ(
            ref.pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &two, &r, nullptr, nullptr),
            S_OK);
        EXPECT_EQ(Show(r), "12");
        if (reset)
            EXPECT_EQ(control->Reset(), S_OK);
        else
            control = nullptr;
        // A separate result, so the second call does not write over the value still held in r.
        Variant after;
        // The same call with the same arguments; only the state of the control has changed since
        // the first.
        EXPECT_EQ(
            ref.pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &two, &after, nullptr, nullptr),
            E_UNEXPECTED);
    }
}

}  // namespace
}  // namespace vbstest
