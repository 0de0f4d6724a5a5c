// Scripting.Dictionary, VBScript.RegExp and CreateObject, called through IDispatch as a script
// calls them.
#include "ComClassRegistry.h"
#include "LibraryTestSupport.h"

using namespace vbstest;

namespace {

using orvcom::ComPtr;

// A failed creation is recorded here and gives the caller a null pointer, and the test goes on.
// EXPECT_EQ is needed because googletest's fatal ASSERT checks only compile in functions that
// return void. The type is checked before pdispVal is read, since that union member means
// something only for VT_DISPATCH.
ComPtr<IDispatch> Create(TestHost& host, std::u16string_view progId) {
    Variant object;
    EXPECT_EQ(CallBuiltin(host, u"CreateObject", {S(progId)}, &object), "DISPATCH") << orvcom::ToUtf8(progId);
    return object.vt == VT_DISPATCH ? ComPtr<IDispatch>(object.pdispVal) : ComPtr<IDispatch>();
}

Variant Object(IDispatch* d) {
    return Variant::Dispatch(d);
}

TEST(Dictionary, EveryMemberInInsertionOrder) {
    TestHost host;
    const auto dictionary = Create(host, u"Scripting.Dictionary");
    Script d(dictionary.Get());
    EXPECT_EQ(d.Get(u"Add", {S(u"a"), I2(1)}), "EMPTY");
    // Passed by reference, as a script passes a variable. The later read of "b" must give I2:2,
    // the value itself and not a reference to this local.
    Variant variable = I2(2);
    EXPECT_EQ(d.Get(u"Add", {S(u"b"), Variant::ByRef(&variable)}), "EMPTY");
    EXPECT_EQ(d.Get(u"Count"), "I4:2");
    // A second Add of a key is refused and leaves no entry behind: the count below goes from 2 to
    // 3 through "c" alone.
    EXPECT_EQ(d.Get(u"Add", {S(u"a"), I2(3)}), "ERR:457");
    EXPECT_EQ(d.Get(u"Exists", {S(u"a")}), "BOOL:True");
    // Without a CompareMode set, keys compare with regard to case, so "A" is not "a".
    EXPECT_EQ(d.Get(u"Exists", {S(u"A")}), "BOOL:False");
    EXPECT_EQ(d.Get(u"Item", {S(u"b")}), "I2:2");
    // d("c") reads a missing key: it is added with Empty.
    EXPECT_EQ(d.Get(u"", {}), "ERR:80020006");
    EXPECT_EQ(d.Get(u"Item", {S(u"c")}), "EMPTY");
    // Three although Add succeeded only twice: reading Item "c" made the third entry, while Exists
    // with "A" made none.
    EXPECT_EQ(d.Get(u"Count"), "I4:3");
    // d("a") = 10 through the default member, d("new") = 5 adds.
    EXPECT_EQ(d.Put(u"Item", {S(u"a")}, I2(10)), "OK");
    EXPECT_EQ(d.Put(u"Item", {S(u"new")}, I2(5)), "OK");
    // Writing to an existing key keeps its place, so "a" still comes first with its new value 10.
    // "c" shows the Empty it got from being read, and "new" went to the end.
    EXPECT_EQ(d.Get(u"Items"), "ARRAY[I2:10,I2:2,EMPTY,I2:5]");
    // Key renames in place.
    EXPECT_EQ(d.Put(u"Key", {S(u"a")}, S(u"z")), "OK");
    // "z" stands where "a" stood; a rename done as remove and add would have put it last.
    EXPECT_EQ(d.Get(u"Keys"), "ARRAY[BSTR:z,BSTR:b,BSTR:c,BSTR:new]");
    EXPECT_EQ(d.Put(u"Key", {S(u"missing")}, S(u"q")), "ERR:32811");
    // Renaming onto a key in use fails as a duplicate Add does. Both entries survive it, as the
    // removal of "b" and the walk over "z" below show.
    EXPECT_EQ(d.Put(u"Key", {S(u"z")}, S(u"b")), "ERR:457");
    EXPECT_EQ(d.Get(u"Remove", {S(u"b")}), "EMPTY");
    EXPECT_EQ(d.Get(u"Remove", {S(u"b")}), "ERR:32811");
    // Enumeration hands out the keys, not the items, and closes the gap that "b" left.
    EXPECT_EQ(d.ForEach(), "BSTR:z,BSTR:c,BSTR:new");
    EXPECT_EQ(d.Get(u"RemoveAll"), "EMPTY");
    EXPECT_EQ(d.Get(u"Count"), "I4:0");
    EXPECT_EQ(d.Get(u"Keys"), "ARRAY[]");
}

// Calls Invoke directly with DISPID_VALUE, so no member name is looked up: the path a script takes
// for d("k") = 7 and then d("k").
TEST(Dictionary, DefaultMemberIsItem) {
    TestHost host;
    const auto dictionary = Create(host, u"Scripting.Dictionary");
    DISPPARAMS put{};
    Variant key = S(u"k");
    Variant value = I2(7);
    // Plain VARIANT copies that own nothing: `key` and `value` keep the contents and must outlive
    // the call.
    VARIANT args[2] = {value, key};  // reversed: the value first
    // Automation wants the new value of a property put as a named argument with this DISPID. It
    // names args[0], which leaves args[1] as the positional key; hence the counts 2 and 1 below.
    DISPID named = DISPID_PROPERTYPUT;
    put = DISPPARAMS{args, &named, 2, 1};
    ASSERT_EQ(
        dictionary->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
        S_OK);
    DISPPARAMS get{&key, nullptr, 1, 0};
    Variant result;
    // Both flags are given because d("k") in an expression may be a method call or a property
    // read, and the caller can't tell which.
    ASSERT_EQ(dictionary->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &get,
                                 &result, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(Describe(result), "I2:7");
}

TEST(Dictionary, TextCompareModeAndKeysOfEveryKind) {
    TestHost host;
    const auto dictionary = Create(host, u"Scripting.Dictionary");
    Script d(dictionary.Get());
    EXPECT_EQ(d.Get(u"CompareMode"), "I4:0");
    // Mode 1 compares texts without regard to case and has to be set before the first Add.
    EXPECT_EQ(d.Put(u"CompareMode", {}, I2(1)), "OK");
    EXPECT_EQ(d.Get(u"Add", {S(u"Key"), I2(1)}), "EMPTY");
    EXPECT_EQ(d.Get(u"Exists", {S(u"KEY")}), "BOOL:True");
    EXPECT_EQ(d.Get(u"Add", {S(u"kEy"), I2(2)}), "ERR:457");
    // Settable only while empty.
    EXPECT_EQ(d.Put(u"CompareMode", {}, I2(0)), "ERR:5");
    EXPECT_EQ(d.Get(u"RemoveAll"), "EMPTY");
    // The Dictionary is empty again here, so this error 5 comes from the value 3 and not from
    // existing entries.
    EXPECT_EQ(d.Put(u"CompareMode", {}, I2(3)), "ERR:5");

    // Numbers by value whatever their subtype; texts, dates and numbers apart.
    EXPECT_EQ(d.Get(u"Add", {I2(1), S(u"one")}), "EMPTY");
    // The key was added as the Integer 1 and is found with the Double 1.0.
    EXPECT_EQ(d.Get(u"Item", {R8(1.0)}), "BSTR:one");
    EXPECT_EQ(d.Get(u"Exists", {S(u"1")}), "BOOL:False");
    EXPECT_EQ(d.Get(u"Add", {Dt(u"1/1/2007"), S(u"new year")}), "EMPTY");
    EXPECT_EQ(d.Get(u"Exists", {Dt(u"1/1/2007")}), "BOOL:True");
    // 39083 is the day number behind the date 1/1/2007. The values are equal, yet a Long does not
    // find a key of type Date.
    EXPECT_EQ(d.Get(u"Exists", {I4(39083)}), "BOOL:False");
    // Objects by identity.
    const auto first = Create(host, u"Scripting.Dictionary");
    const auto second = Create(host, u"Scripting.Dictionary");
    EXPECT_EQ(d.Get(u"Add", {Object(first.Get()), S(u"first")}), "EMPTY");
    EXPECT_EQ(d.Get(u"Exists", {Object(first.Get())}), "BOOL:True");
    // Both Dictionaries are empty and of the same class, so only their identity tells them apart.
    EXPECT_EQ(d.Get(u"Exists", {Object(second.Get())}), "BOOL:False");
    // Set d("o") = object stores the object itself.
    EXPECT_EQ(d.Put(u"Item", {S(u"o")}, Object(second.Get()), true), "OK");
    EXPECT_EQ(d.Get(u"Item", {S(u"o")}), "DISPATCH");
    // The interface pointers of a VARIANT share one union slot, so punkVal reads what DISPATCH
    // stored there. The comparison is by object, as pointers to different interfaces of one object
    // may differ.
    EXPECT_TRUE(orvcom::SameObject(d.Result().punkVal, second.Get()));
    // Four keys of four kinds in the order they were added. The failed Exists calls for "1", 39083
    // and the second object added nothing, unlike a read of Item.
    EXPECT_EQ(d.ForEach(), "I2:1,DATE:1/1/2007,DISPATCH,BSTR:o");
}

// Pattern, flags ("g", "i", "m"), subject, then Test and Replace with a template.
struct RegExpCase {
    const char16_t* pattern;
    // A letter that is missing here switches its property off; an empty string switches off all
    // three.
    const char* flags;
    const char16_t* subject;
    const char* test;
    const char16_t* replacement;
    // Where Test is expected to be False, this is the subject unchanged.
    const char* replaced;
};

// Sets all four properties on each call, since callers reuse one object and a flag left from the
// previous row would change the next result. A failed ASSERT_EQ leaves only this function; the
// caller carries on with the object half configured.
void Configure(Script& re, const char16_t* pattern, std::string_view flags) {
    ASSERT_EQ(re.Put(u"Pattern", {}, S(pattern)), "OK");
    ASSERT_EQ(re.Put(u"Global", {}, B(flags.find('g') != std::string_view::npos)), "OK");
    ASSERT_EQ(re.Put(u"IgnoreCase", {}, B(flags.find('i') != std::string_view::npos)), "OK");
    ASSERT_EQ(re.Put(u"Multiline", {}, B(flags.find('m') != std::string_view::npos)), "OK");
}

TEST(RegExp, TestAndReplaceTable) {
    TestHost host;
    const auto regexp = Create(host, u"VBScript.RegExp");
    Script re(regexp.Get());
    // Two rows worth tracing: with ten groups, "$10$11" gives group 10, "j", and then, as there is
    // no group 11, group 1 followed by the digit 1, so "ja1". "x*" on "abc" matches empty at 0, 1,
    // 2 and 3, which puts a dash before each letter and one at the end: "-a-b-c-".
    const std::vector<RegExpCase> cases = {
        {u"\\d+", "g", u"a12b345", "BOOL:True", u"#", "BSTR:a#b#"},
        {u"\\d+", "", u"a12b345", "BOOL:True", u"#", "BSTR:a#b345"},
        {u"ABC", "i", u"xabcx", "BOOL:True", u"-", "BSTR:x-x"},
        {u"ABC", "", u"xabcx", "BOOL:False", u"-", "BSTR:xabcx"},
        // ^ and $ at line ends only with Multiline; $ never before a final line feed otherwise.
        {u"^b", "gm", u"a\nb", "BOOL:True", u"B", "BSTR:a\nB"},
        {u"^b", "g", u"a\nb", "BOOL:False", u"B", "BSTR:a\nb"},
        {u"a$", "", u"a\n", "BOOL:False", u"A", "BSTR:a\n"},
        {u"a$", "m", u"a\n", "BOOL:True", u"A", "BSTR:A\n"},
        {u"a.c", "", u"a\nc", "BOOL:False", u"-", "BSTR:a\nc"},
        // Templates.
        {u"(\\w+)@(\\w+)\\.com", "", u"joe@site.com", "BOOL:True", u"$2 at $1", "BSTR:site at joe"},
        {u"b", "", u"abc", "BOOL:True", u"$&$&", "BSTR:abbc"},
        {u"b", "", u"abc", "BOOL:True", u"[$`]", "BSTR:a[a]c"},
        {u"b", "", u"abc", "BOOL:True", u"[$']", "BSTR:a[c]c"},
        {u"b", "", u"abc", "BOOL:True", u"$$", "BSTR:a$c"},
        {u"b", "", u"abc", "BOOL:True", u"$3$", "BSTR:a$3$c"},
        {u"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "", u"abcdefghij", "BOOL:True", u"$10$11", "BSTR:ja1"},
        // Empty matches move on by one character.
        {u"x*", "g", u"abc", "BOOL:True", u"-", "BSTR:-a-b-c-"},
        {u"", "g", u"ab", "BOOL:True", u"|", "BSTR:|a|b|"},
        // A back reference to a group that took no part matches empty.
        {u"(a)?b\\1", "", u"b", "BOOL:True", u"X", "BSTR:X"},
        {u"(\\w)\\1", "g", u"hello aa", "BOOL:True", u"<$1>", "BSTR:he<l>o <a>"},
        // Lookahead, lazy quantifiers, non-capturing groups, classes.
        {u"foo(?=bar)", "", u"foobar", "BOOL:True", u"X", "BSTR:Xbar"},
        {u"foo(?!bar)", "", u"foobar", "BOOL:False", u"X", "BSTR:foobar"},
        {u"<.+?>", "g", u"<a><b>x", "BOOL:True", u"", "BSTR:x"},
        {u"(?:ab)+", "", u"ababx", "BOOL:True", u"-", "BSTR:-x"},
        {u"[\\d]+", "", u"x42", "BOOL:True", u"N", "BSTR:xN"},
        {u"[]a]", "g", u"]a", "BOOL:True", u"-", "BSTR:--"},
        {u"[[:alpha:]]", "", u"[:", "BOOL:False", u"-", "BSTR:[:"},
        {u"\\bis\\b", "g", u"this is", "BOOL:True", u"IS", "BSTR:this IS"},
        {u"\\s\\S\\W", "", u"x a!", "BOOL:True", u"", "BSTR:x"},
        // Escapes of the dialect.
        {u"\\x41\\u0042", "", u"AB", "BOOL:True", u"ok", "BSTR:ok"},
        {u"\\x4", "", u"x4", "BOOL:True", u"ok", "BSTR:ok"},
        {u"\\u00g", "", u"u00g", "BOOL:True", u"ok", "BSTR:ok"},
        {u"\\cJ\\101", "", u"\nA", "BOOL:True", u"ok", "BSTR:ok"},
        {u"\\q\\A", "", u"qA", "BOOL:True", u"ok", "BSTR:ok"},
        {u"\\v", "", u"\v", "BOOL:True", u"ok", "BSTR:ok"},
        {u"\\v", "", u"\n", "BOOL:False", u"ok", "BSTR:\n"},
        {u"a{2}", "", u"aaa", "BOOL:True", u"-", "BSTR:-a"},
        {u"a{x}", "", u"a{x}", "BOOL:True", u"-", "BSTR:-"},
        {u"\\.", "g", u"a.b", "BOOL:True", u"!", "BSTR:a!b"},
    };
    for (const RegExpCase& c : cases) {
        Configure(re, c.pattern, c.flags);
        const std::string where =
            orvcom::ToUtf8(c.pattern) + " /" + c.flags + " on " + orvcom::ToUtf8(c.subject);
        EXPECT_EQ(re.Get(u"Test", {S(c.subject)}), c.test) << where;
        // Runs on the object that has just done Test and must still start at the beginning: "\d+"
        // with "g" on "a12b345" replaces "12" too, although Test has already found it.
        EXPECT_EQ(re.Get(u"Replace", {S(c.subject), S(c.replacement)}), c.replaced) << where;
    }
}

TEST(RegExp, SyntaxTheDialectLacksIsError5017) {
    TestHost host;
    const auto regexp = Create(host, u"VBScript.RegExp");
    Script re(regexp.Get());
    // Two kinds of pattern: constructs known from other regular expression engines, such as
    // lookbehind, named groups, possessive quantifiers and verbs, and malformed ones such as
    // "[abc", "(", "*a" and a lone backslash at the end. "\p{L}", "\K" and "\k<n>" are errors,
    // whereas the table above reads "\q" and "\A" as plain letters.
    for (const char16_t* pattern : {u"(?<=a)b", u"(?<!a)b", u"(?<n>a)", u"(?P<n>a)",  u"(?i)a",
                                    u"a++",     u"a*+",     u"a{2}+",   u"(?>a)",     u"\\p{L}",
                                    u"a\\K",    u"(?R)",    u"(?1)",    u"(*ACCEPT)", u"(*LIMIT_MATCH=1)a",
                                    u"\\k<n>",  u"[abc",    u"(",       u"*a",        u"a\\"}) {
        // Setting a bad pattern has to succeed, as Configure checks for "OK"; the error appears
        // only when the pattern is used.
        Configure(re, pattern, "");
        EXPECT_EQ(re.Get(u"Test", {S(u"ab")}), "ERR:5017") << orvcom::ToUtf8(pattern);
    }
}

TEST(RegExp, RunawayPatternEndsWithAnError) {
    TestHost host;
    const auto regexp = Create(host, u"VBScript.RegExp");
    Script re(regexp.Get());
    Configure(re, u"(a+)+b", "");
    // Nested quantifiers on a subject that almost matches: 2^40 ways to fail.
    const std::u16string subject = std::u16string(40, u'a') + u"cb";
    // The "c" keeps the run of "a" from ever meeting the "b", but the subject does contain a "b",
    // so looking for that letter alone can't settle the answer. The search must give up with an
    // error, not with False, which would claim that there is no match.
    EXPECT_EQ(re.Get(u"Test", {S(subject)}), "ERR:5");
    EXPECT_EQ(re.Get(u"Replace", {S(subject), S(u"")}), "ERR:5");
    EXPECT_EQ(re.Get(u"Test", {S(u"aab")}), "BOOL:True");  // the object stays usable
}

TEST(RegExp, ExecuteGivesMatchesAndSubMatches) {
    TestHost host;
    const auto regexp = Create(host, u"VBScript.RegExp");
    Script re(regexp.Get());
    // On "a1b2x" this matches "1" at index 1, where the second group takes no part, and "2x" at
    // index 3, where it holds "x".
    Configure(re, u"(\\d)(x)?", "g");
    ASSERT_EQ(re.Get(u"Execute", {S(u"a1b2x")}), "DISPATCH");
    // Takes a hold on the Matches object of its own, so it does not depend on what `re` keeps as
    // its last result.
    const ComPtr<IDispatch> matchesObject(re.Result().pdispVal);
    Script matches(matchesObject.Get());
    EXPECT_EQ(matches.Get(u"Count"), "I4:2");
    EXPECT_EQ(matches.Get(u"Item", {I2(5)}), "ERR:5");
    EXPECT_EQ(matches.ForEach(), "DISPATCH,DISPATCH");

    struct Expected {
        const char* value;
        const char* firstIndex;
        const char* length;
        const char* subMatches;
    } expected[] = {{"BSTR:1", "I4:1", "I4:1", "BSTR:1,EMPTY"}, {"BSTR:2x", "I4:3", "I4:2", "BSTR:2,BSTR:x"}};
    for (int16_t i = 0; i < 2; ++i) {
        ASSERT_EQ(matches.Get(u"Item", {I2(i)}), "DISPATCH");
        const ComPtr<IDispatch> matchObject(matches.Result().pdispVal);
        Script match(matchObject.Get());
        EXPECT_EQ(match.Get(u"Value"), expected[i].value);
        EXPECT_EQ(match.Get(u"FirstIndex"), expected[i].firstIndex);
        EXPECT_EQ(match.Get(u"Length"), expected[i].length);
        // Value is the default member, so a match prints as its text.
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        Variant value;
        ASSERT_EQ(matchObject->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                                      nullptr),
                  S_OK);
        EXPECT_EQ(Describe(value), expected[i].value);
        ASSERT_EQ(match.Get(u"SubMatches"), "DISPATCH");
        const ComPtr<IDispatch> subObject(match.Result().pdispVal);
        Script sub(subObject.Get());
        // A group that took no part still counts: the first match has two SubMatches as well, the
        // second of them Empty.
        EXPECT_EQ(sub.Get(u"Count"), "I4:2");
        EXPECT_EQ(sub.ForEach(), expected[i].subMatches);
        // Indexes start at 0, so 2 is the first one past the end. It gives an error, not Empty,
        // which would look like a group without a match.
        EXPECT_EQ(sub.Get(u"Item", {I2(2)}), "ERR:5");
    }

    // Without Global only the first match; an empty Matches when nothing matches.
    Configure(re, u"\\d", "");
    ASSERT_EQ(re.Get(u"Execute", {S(u"1 2 3")}), "DISPATCH");
    // This Script works on the pointer that `re` holds as its result, so it is used up within the
    // statement, before the next call on `re`.
    EXPECT_EQ(Script(re.Result().pdispVal).Get(u"Count"), "I4:1");
    ASSERT_EQ(re.Get(u"Execute", {S(u"none")}), "DISPATCH");
    EXPECT_EQ(Script(re.Result().pdispVal).Get(u"Count"), "I4:0");
    EXPECT_EQ(re.Get(u"Pattern"), "BSTR:\\d");
    EXPECT_EQ(re.Get(u"Global"), "BOOL:False");
}

constexpr CLSID kAnswerClass = orvcom::Guid("{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7C02}");

TEST(CreateObject, EngineClassesRegistryAndRefusals) {
    TestHost host;
    EXPECT_TRUE(Create(host, u"scripting.dictionary"));
    EXPECT_TRUE(Create(host, u"VBScript.RegExp"));
    // Refusals share error 429, whether the class is unknown, the name is empty or a server is
    // named; the last is refused even for a class that can be created locally. Null fails earlier,
    // as an argument, with 94.
    host.Run({
        {u"CreateObject", {S(u"Scripting.FileSystemObject")}, "ERR:429"},
        {u"CreateObject", {S(u"WScript.Shell")}, "ERR:429"},
        {u"CreateObject", {S(u"No.Such.Class")}, "ERR:429"},
        {u"CreateObject", {S(u"")}, "ERR:429"},
        {u"CreateObject", {S(u"Scripting.Dictionary"), S(u"otherhost")}, "ERR:429"},
        {u"CreateObject", {Null()}, "ERR:94"},
    });
    EXPECT_TRUE(Create(host, u"Scripting.Dictionary").Get() != nullptr);

#ifdef ORV_COM_TEST_SERVER
    // A class of the class registry, served by the COM tests' library.
    orvcom::ClassRegistry& registry = orvcom::ClassRegistry::Instance();
    ASSERT_EQ(registry.RegisterLibraryClass(kAnswerClass, u"ORVTest.Answer.1", u"ORVTest.Answer",
                                            ORV_COM_TEST_SERVER),
              S_OK);
    {
        // The inner block releases this object before the class is unregistered and unused
        // libraries are freed, as its code lies in that library.
        const auto answer = Create(host, u"ORVTest.Answer");
        ASSERT_TRUE(answer);
        EXPECT_EQ(Script(answer.Get()).Get(u"Answer"), "I4:42");
        EXPECT_EQ(CallBuiltin(host, u"CreateObject", {S(u"ORVTest.Answer"), S(u"otherhost")}), "ERR:429");
    }
    // The safe subset refuses every class, the engine's own too.
    host.safeSubset = true;
    // The class is still registered at this point, so the refusal can only come from safeSubset.
    EXPECT_EQ(CallBuiltin(host, u"CreateObject", {S(u"ORVTest.Answer")}), "ERR:429");
    EXPECT_EQ(CallBuiltin(host, u"CreateObject", {S(u"Scripting.Dictionary")}), "ERR:429");
    registry.UnregisterClass(kAnswerClass);
    registry.FreeUnusedLibraries();
#endif
}

}  // namespace
