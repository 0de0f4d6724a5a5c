/*
 * Checks that KXString shares one buffer between copies, splits it when a copy is written to, and
 * grows it by fixed steps, then checks editing, searching, comparing and hashing on top of that.
 * Buffer questions go through Probe, a subclass that copies the string under test and reads its
 * protected data pointer; BufferOf and IsStaticEmpty wrap it for identity checks. A probe is
 * itself a holder of the buffer, so share counts read through one include it. Several tests pass a
 * string a piece of its own text, where the source lies in the buffer being changed.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "KXCollator.h"
#include "KXString.h"
#include "KXStringPrint.h"

namespace {

// Looks at the buffer a string holds.
struct Probe : KXString {
    // Copying takes a share of the buffer, which the probe gives back when it is destroyed.
    explicit Probe(const KXString& s) : KXString(s) {}
    const DataDef* Data() const { return data_; }
    // Counts the holders beyond the first: an original, a copy and a probe give 2, an original and
    // a probe give 1.
    int32_t Shares() const { return data_->shareCount.load(); }
};

// The probe is gone on return, but the string still holds the buffer, so the pointer stays good
// for as long as the string is neither changed nor destroyed.
const KXString::DataDef* BufferOf(const KXString& s) {
    return Probe(s).Data();
}
bool IsStaticEmpty(const KXString& s) {
    return BufferOf(s) == &KXString::glbEmptyData.head;
}

constexpr uint32_t npos = KXString::npos;

TEST(KXString, EmptyStringsShareTheStaticBuffer) {
    // A typed null picks the constructor that takes a pointer to units.
    const char16_t* null = nullptr;
    for (const KXString& s :
         {KXString(), KXString(null), KXString(u""), KXString(std::u16string()), KXString(u'x', 0)}) {
        EXPECT_TRUE(IsStaticEmpty(s));
        EXPECT_EQ(s.Capacity(), 0u);
        EXPECT_TRUE(s.IsNull());
        EXPECT_EQ(s.c_str()[0], 0);
    }
    KXString s(u"abc");
    s.Clear();
    EXPECT_TRUE(IsStaticEmpty(s));
    s = u"";
    EXPECT_TRUE(IsStaticEmpty(s));
    EXPECT_EQ(KXString::glbEmptyData.head.shareCount.load(), 1) << "never counted";
}

TEST(KXString, CopiesShareUntilOneChanges) {
    const KXString original(u"abc");
    KXString copy(original);
    EXPECT_EQ(BufferOf(copy), BufferOf(original));
    EXPECT_EQ(Probe(original).Shares(), 2) << "the original, the copy and the probe itself";
    const uint32_t capacity = original.Capacity();

    // The first write gives the copy a buffer of its own, with the capacity of the shared one, and
    // the original must not see the change.
    copy.Set(0, u'x');
    EXPECT_NE(BufferOf(copy), BufferOf(original));
    EXPECT_EQ(copy.Capacity(), capacity);
    EXPECT_EQ(copy, u"xbc");
    EXPECT_EQ(original, u"abc");
    EXPECT_EQ(Probe(original).Shares(), 1) << "the original and the probe";

    KXString moved(std::move(copy));
    EXPECT_TRUE(IsStaticEmpty(copy));
    EXPECT_EQ(moved, u"xbc");
    copy = moved;
    // Assigning a string to itself must neither drop the buffer nor split it from the other
    // holder.
    copy = copy;
    EXPECT_EQ(BufferOf(copy), BufferOf(moved));
}

TEST(KXString, CapacityGrowsByHalf) {
    KXString s;
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 10; ++i) {
        s += u'a';
        // Records a capacity when it differs from the last one, so the list shows the growth steps
        // and not the ten appends.
        if (capacities.empty() || capacities.back() != s.Capacity()) {
            capacities.push_back(s.Capacity());
        }
    }
    // Each step adds half, rounded down: 2 + 1 = 3, 3 + 1 = 4, 4 + 2 = 6, 6 + 3 = 9, 9 + 4 = 13.
    // Building ten units at once lands on the same 13, not on 10.
    EXPECT_EQ(capacities, (std::vector<uint32_t>{2, 3, 4, 6, 9, 13}));
    EXPECT_EQ(KXString(u'a', 10).Capacity(), 13u) << "as if appended one at a time";
    EXPECT_EQ(KXString(u'a', 10), KXString(u"aaaaaaaaaa"));
    EXPECT_EQ(KXString(u"abc").Capacity(), 4u);
    EXPECT_EQ(KXString(u'q').Capacity(), 2u);

    KXString reserved;
    // A reserved capacity is taken as given, without rounding to a growth step.
    reserved.Reserve(100);
    EXPECT_EQ(reserved.Capacity(), 100u);
    reserved += u"x";
    EXPECT_EQ(reserved.Capacity(), 100u);
}

TEST(KXString, UnitsAndTerminator) {
    const KXString abc(u"abc");
    EXPECT_EQ(abc[0], u'a');
    // Reading at or past the length gives 0 and touches no memory outside the buffer, even for
    // npos.
    EXPECT_EQ(abc[3], 0);
    EXPECT_EQ(abc[4], 0);
    EXPECT_EQ(abc[npos], 0);

    KXString withZero(u"ab");
    // A 0 unit added by itself counts towards the length, so this string holds four units.
    // Appending the whole string below copies up to that 0, which makes 1 + 2 = 3 units.
    withZero += u'\0';
    withZero += u'c';
    EXPECT_EQ(withZero.Length(), 4u);
    EXPECT_EQ(withZero[3], u'c');
    EXPECT_EQ(std::u16string(withZero), u"ab") << "conversions stop at the first 0 unit";
    KXString appended(u"x");
    appended += withZero;
    EXPECT_EQ(appended.Length(), 3u);

    KXString s(u"abc");
    s.Set(3, u'x');
    s.Set(100, u'x');
    EXPECT_EQ(s, u"abc") << "writes at or beyond the length are ignored";
    EXPECT_EQ(s.Length(), 3u);
}

TEST(KXString, AssignAndAppend) {
    KXString s;
    s.Assign(u"abcdef", 3);
    EXPECT_EQ(s, u"abc");
    s.Append(u"xyz", 2);
    EXPECT_EQ(s, u"abcxy");
    s.Append(nullptr);
    s.Append(u"");
    EXPECT_EQ(s, u"abcxy");
    s = u'z';
    EXPECT_EQ(s, u"z");
    EXPECT_EQ(KXString(u"ab") + KXString(u"cd") + u"ef" + u'g', u"abcdefg");
    EXPECT_EQ(KXString(std::u16string(u"wide")), u"wide");

    // Sources inside the string's own buffer, shared and private.
    KXString twice(u"abc");
    // The source is the buffer that has to grow, so its text must be copied before the old buffer
    // is let go.
    twice += twice;
    EXPECT_EQ(twice, u"abcabc");
    twice.Append(twice);
    EXPECT_EQ(twice, u"abcabcabcabc");
    KXString roomy(u"ab");
    roomy.Reserve(10);
    roomy += roomy;
    // Two units from offset 1 of "abab" are "ba", which gives "ababba". The reserved ten units
    // leave room, so the buffer does not move under the source pointer.
    roomy.Append(roomy.c_str() + 1, 2);
    EXPECT_EQ(roomy, u"ababba") << "with room, in place";
    EXPECT_EQ(roomy.Capacity(), 10u);
    KXString self(u"hello");
    // Source and target overlap: "llo" moves to the front of the buffer it already lies in.
    self = self.c_str() + 2;
    EXPECT_EQ(self, u"llo");
    KXString shared(u"hello");
    const KXString keep(shared);
    // The buffer has a second holder, so the assignment must leave it for a new one while still
    // reading its source from the old one.
    shared.Assign(shared.c_str() + 1, 3);
    EXPECT_EQ(shared, u"ell");
    EXPECT_EQ(keep, u"hello");
}

TEST(KXString, Insert) {
    KXString s(u"ace");
    // Step by step: "abce", "abcde", then position 100 counts as the end and gives "abcdef".
    // Inserting a 0 unit changes nothing.
    s.Insert(1, u"b").Insert(3, KXString(u"d")).Insert(100, u'f').Insert(0, u'\0');
    EXPECT_EQ(s, u"abcdef");
    // The source is "ef" at the end of the same buffer, which the insertion shifts. It must be
    // read as it was before the shift.
    s.Insert(2, s.c_str() + 4);
    EXPECT_EQ(s, u"abefcdef") << "a part of itself";
    s.Insert(0, static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(s, u"abefcdef");
}

TEST(KXString, Remove) {
    KXString a(u"abc");
    a.Remove(0, 3);
    EXPECT_TRUE(a.IsNull());
    EXPECT_FALSE(IsStaticEmpty(a)) << "removing exactly to the end keeps a private buffer";
    // A count that goes past the end drops the buffer for the static one, unlike the exact count
    // above.
    for (uint32_t count : {5u, npos}) {
        KXString b(u"abc");
        b.Remove(0, count);
        EXPECT_TRUE(IsStaticEmpty(b)) << count;
    }
    KXString c(u"abcdef");
    // Removing two units at 1 leaves "adef". A start past the end and a count of 0 do nothing, and
    // npos removes the rest from 2 on.
    c.Remove(1, 2).Remove(10, 1).Remove(0, 0).Remove(2, npos);
    EXPECT_EQ(c, u"ad");
}

TEST(KXString, Replace) {
    struct Case {
        const char16_t* text;
        const char16_t* search;
        const char16_t* replacement;
        const char16_t* result;
    };
    // The scan goes on behind each replacement, so "a" to "aa" ends at six units and does not
    // loop, and "aaaa" holds two matches of "aa", not three. A null replacement deletes; a null or
    // empty search text changes nothing.
    for (const Case& c : {
             Case{u"aaa", u"a", u"aa", u"aaaaaa"},
             Case{u"abcabc", u"bc", u"X", u"aXaX"},
             Case{u"abcabc", u"b", nullptr, u"acac"},
             Case{u"abc", u"", u"X", u"abc"},
             Case{u"abc", nullptr, u"X", u"abc"},
             Case{u"aaaa", u"aa", u"a", u"aa"},
             Case{u"abc", u"abc", u"", u""},
             Case{u"xyz", u"q", u"r", u"xyz"},
         }) {
        KXString s(c.text);
        s.Replace(c.search, c.replacement);
        EXPECT_EQ(s, c.result) << "replace in " << KXString(c.text).Length() << "-unit text";
    }
    KXString self(u"abab");
    // The replacement is the string being rewritten. Both "ab" pieces must become the old "abab",
    // not a half-changed text.
    self.Replace(self.SubStr(0, 2), self);
    EXPECT_EQ(self, u"abababab");
}

TEST(KXString, UpperAndLower) {
    KXString s(u"Straße \u00e9\u0131\u03c3");
    const KXString original(s);
    EXPECT_EQ(s.Upper(), u"STRAßE \u00c9I\u03a3") << "one unit to one unit: the sharp s stays";
    EXPECT_EQ(s.Lower(), u"straße \u00e9i\u03c3");
    EXPECT_EQ(original, u"Straße \u00e9\u0131\u03c3");
    KXString empty;
    empty.Upper();
    EXPECT_TRUE(IsStaticEmpty(empty));
}

TEST(KXString, Trim) {
    KXString a(u" \tx ");
    a.LTrim(u" \t");
    EXPECT_EQ(a, u"x ");
    KXString b(u"  ");
    b.RTrim(u" \t");
    EXPECT_TRUE(b.IsNull());
    KXString c(u"xxabcxx");
    c.LTrim(u'x').RTrim(u'x');
    EXPECT_EQ(c, u"abc");
    KXString d(u"xxx");
    d.LTrim(u'x');
    EXPECT_TRUE(d.IsNull());
    KXString e(u"abc");
    // An empty set trims nothing, and neither does a unit that is not at the edge.
    e.LTrim(u"").RTrim(u"").LTrim(u'q').RTrim(u'q');
    EXPECT_EQ(e, u"abc");
    KXString f(u"ab  ");
    f.RTrim(u' ', 100);
    EXPECT_EQ(f, u"ab");
    KXString empty;
    empty.LTrim(u' ').RTrim(u' ').LTrim(u" ").RTrim(u" ");
    EXPECT_TRUE(empty.IsNull());
}

TEST(KXString, Search) {
    const KXString abc(u"abc");
    const KXString abab(u"abab");
    const KXString empty;
    struct Case {
        uint32_t found;
        uint32_t expected;
        const char* what;
    };
    // Backward searches limit where a match may start: "ab" from 1 in "abab" gives 0, because the
    // match at 2 lies behind the limit. Unit 0 is found at the terminator going forward, but not
    // going backward. With an empty set, the "not of" searches ignore the start: from 1 the answer
    // is still 0, and from 0 the last one is still 2.
    for (const Case& c : {
             Case{abc.Find(u"", 2), 2, "empty text at start"},
             Case{abc.Find(u'\0'), 3, "unit 0 at the terminator"},
             Case{abc.Find(u"c", 3), npos, "start at the length"},
             Case{abc.Find(u"bc"), 1, "text"},
             Case{abc.Find(KXString(u"cd")), npos, "text not there"},
             Case{abab.Find(u'b', 2), 3, "unit from start"},
             Case{abab.RFind(u'b'), 3, "backwards from npos"},
             Case{abab.RFind(u'b', 2), 1, "backwards from 2"},
             Case{abab.RFind(u"ab"), 2, "text backwards"},
             Case{abab.RFind(u"ab", 1), 0, "text starting before position"},
             Case{empty.RFind(u"a"), npos, "backwards in the empty string"},
             Case{abab.RFind(u'\0'), npos, "unit 0 backwards"},
             Case{abc.FindFirstOf(u"cb"), 1, "first of"},
             Case{abc.FindFirstOf(u""), npos, "first of an empty set"},
             Case{abc.FindFirstNotOf(u"ab"), 2, "first not of"},
             Case{abc.FindFirstNotOf(u"", 1), 0, "first not of an empty set"},
             Case{abc.FindFirstNotOf(u"abc"), npos, "all in the set"},
             Case{abc.FindLastOf(u"ab"), 1, "last of"},
             Case{abc.FindLastOf(u""), npos, "last of an empty set"},
             Case{abc.FindLastNotOf(u"c"), 1, "last not of"},
             Case{abc.FindLastNotOf(u"", 0), 2, "last not of an empty set"},
             Case{empty.FindLastNotOf(u"a"), npos, "last not of in the empty string"},
         }) {
        EXPECT_EQ(c.found, c.expected) << c.what;
    }
    const KXString abcd(u"abcd");
    EXPECT_EQ(abcd.SubStr(1, npos), u"bcd");
    EXPECT_EQ(abcd.SubStr(1, 2), u"bc");
    // A start equal to the length is allowed and gives an empty string.
    EXPECT_TRUE(abcd.SubStr(4, 1).IsNull());
    EXPECT_TRUE(abcd.SubStr(0, 0).IsNull());
}

TEST(KXString, Compare) {
    const KXString upper(u"ABC");
    EXPECT_EQ(upper.Compare(u"abc", KXString::kIgnoreCase), 0);
    EXPECT_LT(upper.Compare(u"abc"), 0);
    EXPECT_LT(upper.Compare(u"abc", 4), 0) << "higher bits are ignored";
    EXPECT_EQ(KXString(u"\u00e9t\u00e9").Compare(u"ete", KXString::kIgnoreAccent), 0);
    // Ignoring accents alone still tells upper from lower case.
    EXPECT_NE(KXString(u"\u00e9t\u00e9").Compare(u"ETE", KXString::kIgnoreAccent), 0);
    EXPECT_EQ(KXString(u"\u00c9T\u00c9").Compare(u"ete", KXString::kIgnoreCase | KXString::kIgnoreAccent), 0);
    // Null is not ordered like an empty text: a string with units gives -1 against it, and an
    // empty string gives 0.
    EXPECT_EQ(KXString(u"abc").Compare(nullptr), -1);
    EXPECT_EQ(KXString().Compare(nullptr, KXString::kIgnoreCase), 0);
    EXPECT_TRUE(upper.IsEqual(KXString(u"aBc"), KXString::kIgnoreCase));

    // A null collator falls back to the plain comparison, in which "ABC" comes before "abc".
    const KXSmartPtrToConst<KXCollator> noCollator;
    const KXSmartPtrToConst<KXCollator> ignoreCase(new KXTableIgnoreCaseCollator);
    EXPECT_LT(upper.Compare(u"abc", noCollator), 0);
    EXPECT_EQ(upper.Compare(KXString(u"abc"), ignoreCase), 0);

    EXPECT_TRUE(KXString(u"ab") < KXString(u"abc"));
    EXPECT_TRUE(KXString(u"B") < u"a");
    EXPECT_TRUE(u"abc" == KXString(u"abc"));
    EXPECT_TRUE(KXString(u"abc") != u"abd");
    // The functor means "less than", so two texts that differ in case alone give false in both
    // directions.
    EXPECT_FALSE(KXStringCompare(KXString::kIgnoreCase)(upper, KXString(u"abc")));
    EXPECT_TRUE(KXStringCompare()(upper, KXString(u"abc")));
    EXPECT_TRUE(KXStringHash()(KXString(u"a"), KXString(u"b")));
}

TEST(KXString, Hash) {
    const KXStringHash hash;
    EXPECT_EQ(hash(KXString()), 0u);
    // The length is the start value: 1 * 613 + 97 = 710.
    EXPECT_EQ(hash(KXString(u"a")), 710u);
    EXPECT_EQ(hash(KXString(u"ab")), (2u * 613 + 97) * 613 + 98);
    // The units up to the first 0 in order, for every length around the four-unit steps.
    const auto reference = [](const KXString& s) {
        // The seed is the full length, with units behind a 0 included, while the loop stops at
        // that 0. "ab", 0, "tail" therefore starts from 7 but hashes two units.
        uint32_t h = s.Length();
        for (const char16_t* u = s.c_str(); *u; ++u) {
            h = h * 613 + *u;
        }
        const int32_t v = static_cast<int32_t>(h);
        // The sum is read as signed and its absolute value taken. The 64-bit step is needed
        // because the negative of the lowest 32-bit value does not fit in 32 bits.
        return static_cast<uint32_t>(v < 0 ? -static_cast<int64_t>(v) : v) % 1073741827u;
    };
    KXString text;
    for (int i = 0; i < 20; ++i) {
        // The remainder binds before the sum, so the units run from 65 to 19 * 997 + 65 = 19008:
        // none is 0, which would end the text early.
        text += static_cast<char16_t>(u'A' + i * 997 % 50000);
        EXPECT_EQ(hash(text), reference(text)) << i;
        KXString withZero(text);
        withZero += u'\0';
        withZero += u"tail";
        EXPECT_EQ(hash(withZero), reference(withZero)) << i;
    }
    // Texts whose running value ends negative, including the most negative one, still hash below the
    // modulus.
    for (const char16_t* text : {u"zzzzzzzzzzzzzzzzzzzz", u"\uffff\uffff\uffff\uffff"}) {
        EXPECT_LT(hash(KXString(text)), 1073741827u);
    }
}

TEST(KXString, SharedCopiesAcrossThreads) {
    const KXString shared(u"the same text for everyone");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared, t] {
            for (int i = 0; i < 20000; ++i) {
                KXString copy(shared);
                KXString other = copy;
                // Each thread splits its second copy in 200 of its 20000 rounds, so sharing and
                // splitting overlap between threads.
                if (i % 100 == t) {
                    other += u'!';
                    ASSERT_EQ(other.Length(), shared.Length() + 1);
                }
                ASSERT_EQ(copy.c_str(), shared.c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // With the threads joined their copies are gone, so the probe is the one further holder. A
    // lost count update would show here.
    EXPECT_EQ(Probe(shared).Shares(), 1);
}

TEST(KXString, TooLongIsRefused) {
    KXString s(u"abc");
    // The refusal must come before the string is touched, so the old text is still there
    // afterwards.
    EXPECT_THROW(s.Reserve(0xFFFFFFFF), std::length_error);
    EXPECT_EQ(s, u"abc");
}

}  // namespace
