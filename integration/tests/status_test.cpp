/*
 * Pins down how ORVStatus behaves as a handle to a shared record: its text form, its lists, its
 * context values and the functions that make one. An empty handle has no record at all, a single
 * status has one, and adding a second status turns it into a flat list that answers for its most
 * severe member. Makers such as ORVErrorAt return a list of two, the reported status and a marker
 * numbered 3121, so counts and trailing newlines differ from those of a bare status. Checks that
 * need their own environment or standard error run in a child process, whose exit code and output
 * the parent inspects.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "ChildScenario.h"
#include "KXException.h"
#include "status/ORVStatus.h"

namespace {

// Must match the catalogue text of message 3030 word for word, since the expected strings here and
// in the child scenario are built from it.
constexpr char16_t kText3030[] = u"There is no connection of that name.";

std::string Text(const ORVStatus& status) {
    return ORVStatusText(status).AsUTF8();
}

std::string Utf8(const char16_t* text) {
    return KXString(text).AsUTF8();
}

ORVStatus WithContextA() {
    ORVStatus status;
    status.SetContext(u"A", ORVData(1));
    return status;
}

// Builds a bare status without the 3121 marker, so it counts as one member when added to a list
// and prints with a single closing newline.
ORVStatus Plain(ORV::StatusType severity, int32_t number) {
    return ORVStatus(severity, number);
}

}  // namespace

TEST(StatusText, FormsByKind) {
    struct Row {
        const char* what;
        ORVStatus status;
        std::string expected;
    };
    const std::string catalogue = Utf8(kText3030);
    // A list prints each member's text plus one more newline. A maker's result therefore ends in
    // three: one closes the error's own line, one follows that member and one follows the marker,
    // whose own text is empty. With the technical flag off there is no marker, and one newline
    // remains.
    const Row rows[] = {
        {"empty", ORVStatus(), "OK\n"},
        {"OK 0 is the empty handle", ORVStatus(ORV::OK, 0), "OK\n"},
        {"OK with a number", ORVStatus(ORV::OK, 3051), "OK (3051)\n"},
        {"warning", Plain(ORV::Warning, 3093), "Warning (3093)\n"},
        {"fatal", Plain(ORV::Fatal, 3007), "Fatal Error (3007)\n"},
        {"maker outside development mode", ORVErrorAt("f", 12, 3030), "Error (3030): " + catalogue + "\n\n\n"},
        {"free text", ORVErrorText("f", 1, u"Column %s is missing", u"NAME"),
         "Error: Column NAME is missing\n\n\n"},
        {"marker alone", ORVStatus(ORV::OK, 3121), ""},
        {"context on an empty handle", WithContextA(), "OK\nContext:\n\tA = 1\n"},
        {"technical flag off", ORVErrorConditionFuncTech(false, ORV::Warning, 7, "f", 1, u"plain"),
         "Warning (7): plain\n"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Text(row.status), row.expected) << row.what;
    }
}

TEST(StatusText, NumberedOkIsOk) {
    const ORVStatus status(ORV::OK, 3051);
    EXPECT_TRUE(status.IsOk());
    EXPECT_TRUE(status.Is(3051));
    // Only OK with number 0 collapses to the empty handle. OK with another number keeps a record,
    // so IsOk and IsEmpty are different questions.
    EXPECT_FALSE(status.IsEmpty());
    EXPECT_TRUE(ORVStatus(ORV::OK, 0).IsEmpty());
    EXPECT_EQ(ORVStatus(ORV::OK, 0).GetInternal(), nullptr);
}

// The development switch is read once per process, so it is seen in a child.
ORV_CHILD_SCENARIO(status_source_lines) {
    const ORVStatus status = ORVErrorAt("f", 12, 3030);
    const std::string text = ORVStatusText(status).AsUTF8();
    // The source line is part of the first member's text, so the newlines added by the list still
    // come after it.
    const std::string expected = "Error (3030): " + Utf8(kText3030) + "\nSource: f(12)\n\n\n";
    return text == expected ? 0 : 1;
}

TEST(StatusText, DevelopmentModeAddsTheSource) {
    // The variable is meant for the child alone: FormsByKind expects maker texts without a source
    // line, so the parent has to run with the switch off.
    const auto result = orvtest::RunScenario("status_source_lines", {"KXDEVENV=1"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

ORV_CHILD_SCENARIO(status_dump) {
    ORVStatus status = ORVErrorText("f", 1, u"%s", KXString(u'z', 1200));
    status.Dump();
    return 0;
}

TEST(StatusText, DumpWritesTheTextFormToStandardError) {
    const auto result = orvtest::RunScenario("status_dump");
    EXPECT_EQ(result.exitCode, 0);
    // The comparison is exact, so the 1200 characters must arrive uncut and the child must write
    // nothing else to standard error.
    EXPECT_EQ(result.err, "Error: " + std::string(1200, 'z') + "\n\n\n");
}

TEST(StatusText, FormatMarksFromOutsideNeverReadMissingArguments) {
    // A database message holding marks in the format position: the marks stay as written.
    const ORVStatus status = ORVErrorText("f", 1, u"ORA-01722 %s %d %n");
    EXPECT_EQ(status.GetMsg().AsUTF8(), "ORA-01722 %s %d %n");
    // A text argument is inserted as it is, marks included.
    EXPECT_EQ(ORVErrorText("f", 1, u"name %s", u"50%s").GetMsg().AsUTF8(), "name 50%s");
    // The unformatted maker leaves its text alone.
    EXPECT_EQ(ORVErrorCondition(ORV::Error, 1, "f", 1, KXString(u"100%d")).GetMsg().AsUTF8(), "100%d");
}

TEST(StatusText, LongTextsAreCut) {
    const KXString longText(u'x', 10000);
    EXPECT_EQ(ORVErrorText("f", 1, u"%s", longText).GetMsg().Length(), 4095u);
    // Passing a KXString picks the maker that does not format, so the limit of 4095 characters is
    // checked on that path as well as on the formatted one.
    EXPECT_EQ(ORVErrorCondition(ORV::Error, 1, "f", 1, longText).GetMsg().Length(), 4095u);
}

TEST(StatusList, DominantMemberIsTheFirstOfTheHighestSeverity) {
    // Get(0) takes the error without its marker. Adding the whole maker results would flatten the
    // markers in too and give six members instead of three.
    const ORVStatus a = ORVErrorCondition(ORV::Error, 1, "a", 1, KXString(u"A")).Get(0);
    const ORVStatus b = ORVErrorCondition(ORV::Fatal, 2, "b", 2, KXString(u"B")).Get(0);
    const ORVStatus c = ORVErrorCondition(ORV::Error, 3, "c", 3, KXString(u"C")).Get(0);
    ORVStatus list;
    list.Add(a);
    list.Add(b);
    list.Add(c);
    EXPECT_EQ(list.GetNbStatus(), 3u);
    EXPECT_EQ(list.GetVal(), 2);
    EXPECT_TRUE(list.IsFatal());
    EXPECT_EQ(list.GetMsg().AsUTF8(), "B");
    // Removes the Fatal member b. The two left are both Error, so the earlier one, a, now answers
    // for number, severity and file.
    list.Delete(1);
    EXPECT_EQ(list.GetVal(), 1);
    EXPECT_EQ(list.GetSeverity(), ORV::Error);
    EXPECT_EQ(list.GetFile().AsUTF8(), "a");
}

TEST(StatusList, AddFlattensAndIgnoresEmpty) {
    ORVStatus error = Plain(ORV::Error, 5);
    // An empty status adds no member, so the single status is not turned into a list.
    error.Add(ORVStatus());
    EXPECT_FALSE(error.IsContainer());
    EXPECT_EQ(error.GetVal(), 5);

    ORVStatus first;
    first.Add(Plain(ORV::Warning, 1));
    first.Add(Plain(ORV::Warning, 2));
    ORVStatus second;
    second.Add(Plain(ORV::Error, 3));
    second.Add(Plain(ORV::Warning, 4));
    // Adds the two members of second one by one rather than as a nested list. The numbers then run
    // 1 to 4 in order, so index i must hold i + 1.
    first.Add(second);
    ASSERT_EQ(first.GetNbStatus(), 4u);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(first.Get(i).IsContainer());
        EXPECT_EQ(first.Get(i).GetVal(), i + 1);
    }
    EXPECT_EQ(first.GetVal(), 3);
    // Index -1 means the last member, here number 4.
    EXPECT_EQ(first.Get(-1).GetVal(), 4);
}

TEST(StatusList, MakersEndInTheTechnicalMarker) {
    ORVStatus status = ORVErrorAt("f", 12, 3030);
    ASSERT_EQ(status.GetNbStatus(), 2u);
    EXPECT_EQ(status.Get(1).GetVal(), 3121);
    // Is finds a number in any member, whereas GetVal reports the dominant one, so the marker is
    // found without hiding 3030.
    EXPECT_TRUE(status.Is(3121));
    EXPECT_EQ(status.GetVal(), 3030);
    EXPECT_EQ(status.GetLine(), 12u);
    status.Delete(0);
    EXPECT_EQ(status.GetNbStatus(), 1u);
    EXPECT_TRUE(status.IsOk());
    // What remains is still a list, of the marker alone: its empty text plus the list's newline.
    // The bare marker in FormsByKind prints nothing.
    EXPECT_EQ(Text(status), "\n");
    // Deleting the last member leaves the empty handle, not a list of none.
    status.Delete(0);
    EXPECT_EQ(status.GetInternal(), nullptr);
}

TEST(StatusList, OutOfRangeGetThrowsMinusOne) {
    const ORVStatus list = ORVErrorAt("f", 1, 3030);
    try {
        list.Get(5);
        FAIL() << "no exception";
    } catch (const ORVStatus& thrown) {
        EXPECT_EQ(thrown.GetVal(), -1);
        EXPECT_TRUE(thrown.IsError());
        // The message gives the requested index, then the member count: 5 asked of the maker's two
        // members.
        EXPECT_EQ(thrown.GetMsg().AsUTF8(), "ORVStatus out of bound (5/2d)");
    }
    EXPECT_THROW(list.Get(-2), ORVStatus);
    const ORVStatus plain = Plain(ORV::Error, 9);
    // A status that is not a list ignores the index and returns a handle to its own record, even
    // for 5.
    EXPECT_EQ(plain.Get(5).GetInternal(), plain.GetInternal());
}

TEST(StatusList, ChangesOfASharedListAreSeenByEveryCopy) {
    ORVStatus list;
    list.Add(Plain(ORV::Warning, 1));
    list.Add(Plain(ORV::Warning, 2));
    const ORVStatus copy = list;
    // The record is already a list here, so Add changes it in place and the const copy sees the
    // third member. A const handle does not protect the record it shares.
    list.Add(Plain(ORV::Error, 3));
    EXPECT_EQ(copy.GetNbStatus(), 3u);
    EXPECT_TRUE(copy.IsError());
    list.SetContext(u"Table", ORVData(u"T"));
    EXPECT_EQ(KXString(copy.GetContext(u"Table").AsCharP()).AsUTF8(), "T");
    // Replacing the record stays private to the handle.
    list.Clear();
    EXPECT_EQ(copy.GetNbStatus(), 3u);
}

TEST(StatusList, DeleteBySetAndByNumber) {
    ORVStatus list;
    for (int32_t number : {3088, 1, 3049, 3088, 2}) {
        list.Add(Plain(ORV::Error, number));
    }
    // Takes out both 3088 members, the first and the fourth, and returns how many went. 1, 3049
    // and 2 stay in order.
    EXPECT_EQ(list.DeleteNumber(3088), 2u);
    ASSERT_EQ(list.GetNbStatus(), 3u);
    ORVStatus set;
    set.Add(Plain(ORV::Error, 3049));
    set.Add(Plain(ORV::Error, 2));
    EXPECT_EQ(list.Delete(set), 2u);
    EXPECT_EQ(list.GetNbStatus(), 1u);
    EXPECT_EQ(list.GetVal(), 1);
    list.Delete(7);  // out of range: nothing
    EXPECT_EQ(list.GetNbStatus(), 1u);
}

TEST(StatusList, RemoveUnwantedStatusLeavesOnlyRealFailures) {
    ORVStatus hookOnly = ORVErrorFromMessage(3088);
    // Works on the argument itself as well as returning the result: this call relies on the first,
    // the one below on the second.
    RemoveUnwantedStatus(hookOnly);
    EXPECT_TRUE(hookOnly.IsOk());
    EXPECT_FALSE(hookOnly.Is(3088));

    ORVStatus mixed;
    for (int32_t number : {3049, 3050, 42, 3088, 3106, 3111}) {
        mixed.Add(Plain(ORV::Error, number));
    }
    const ORVStatus left = RemoveUnwantedStatus(mixed);
    EXPECT_EQ(left.GetNbStatus(), 1u);
    EXPECT_EQ(left.GetVal(), 42);
}

TEST(StatusContext, FirstValueStaysAndListsSetOnTheirDominantMember) {
    ORVStatus status = Plain(ORV::Error, 1);
    status.SetContext(u"N", ORVData(1));
    // A name that is already set keeps its value, so the 2 is dropped.
    status.SetContext(u"N", ORVData(2));
    EXPECT_EQ(status.GetContext(u"N").AsInteger(), 1);
    EXPECT_TRUE(status.HasContext(true));
    // A missing name is no failure; it yields a value of type Undefined.
    EXPECT_EQ(status.GetContext(u"missing").GetType(), ORV::Undefined);

    ORVStatus list;
    list.Add(Plain(ORV::Warning, 1));
    list.Add(Plain(ORV::Error, 2));
    list.SetContext(u"Row", ORVData(7));
    // With true only the record itself is asked, with false its members too. The value sits on
    // member 1, the Error, so the list has none of its own.
    EXPECT_FALSE(list.HasContext(true));
    EXPECT_TRUE(list.HasContext(false));
    EXPECT_TRUE(list.Get(1).HasContext(true));
    EXPECT_FALSE(list.Get(0).HasContext(false));
    EXPECT_EQ(Text(list), "Warning (1)\n\nError (2)\nContext:\n\tRow = 7\n\n");
    EXPECT_TRUE(list.DelContext(u"Row"));
    EXPECT_FALSE(list.DelContext(u"Row"));
}

TEST(StatusContext, ContextOverAListAddsToTheList) {
    ORVStatus status = ORVErrorAt("f", 1, 3030);
    ORVStatus wrapped = status;
    wrapped.SetContext(u"x", ORVData(1));  // sets on the dominant member of the shared list
    EXPECT_TRUE(status.Get(0).HasContext(true));
    ORVStatus context = Plain(ORV::Warning, 4);
    context.SetContext(u"k", ORVData(u"v"));
    // Turns the single status into a list. Its earlier content, context included, becomes member
    // 0.
    context.Add(Plain(ORV::Error, 5));
    EXPECT_TRUE(context.IsContainer(true));
    EXPECT_EQ(context.GetNbStatus(), 2u);
    EXPECT_EQ(context.Get(0).GetContext(u"k").AsString().AsUTF8(), "v");
}

TEST(StatusMakers, SeveritiesPositionsAndFlags) {
    struct Row {
        ORVStatus status;
        ORV::StatusType severity;
        int32_t number;
        const char* file;
        uint32_t line;
    };
    // The FromMessage makers take no position, so file and line stay empty and 0.
    // ORVErrorCondition uses the severity it is given, here Warning, despite its name.
    const Row rows[] = {
        {ORVErrorFromMessage(3030), ORV::Error, 3030, "", 0},
        {ORVErrorAt("e.cpp", 3, 3030), ORV::Error, 3030, "e.cpp", 3},
        {ORVFatalAt("f.cpp", 4, 3005, u"Class"), ORV::Fatal, 3005, "f.cpp", 4},
        {ORVFatalFromMessage(3007), ORV::Fatal, 3007, "", 0},
        {ORVWarningFromMessage(3093, u"C"), ORV::Warning, 3093, "", 0},
        {ORVWarningAt("w.cpp", 5, 3094), ORV::Warning, 3094, "w.cpp", 5},
        {ORVWarningText("t.cpp", 6, 3120, u"%d read", 10), ORV::Warning, 3120, "t.cpp", 6},
        {ORVErrorCondition(ORV::Warning, 77, "c.cpp", 7, u"%d%%", 5), ORV::Warning, 77, "c.cpp", 7},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.status.GetSeverity(), row.severity) << row.number;
        EXPECT_EQ(row.status.GetVal(), row.number);
        EXPECT_EQ(row.status.GetFile().AsUTF8(), row.file);
        EXPECT_EQ(row.status.GetLine(), row.line);
        EXPECT_TRUE(row.status.Is(3121));
    }
    // These indexes follow the order of the table, so a row inserted before them shifts the texts
    // being checked.
    EXPECT_EQ(rows[6].status.GetMsg().AsUTF8(), "10 read");
    EXPECT_EQ(rows[7].status.GetMsg().AsUTF8(), "5%");
}

TEST(StatusMakers, StackAndLastErrorAndCoreExceptions) {
    const ORVStatus stacked = ORVErrorWithStack(3021);
    EXPECT_EQ(stacked.GetVal(), 3021);
    EXPECT_FALSE(stacked.GetContext(u"Stack").AsString().IsNull());

    // Cleared first because earlier calls may have left a value; with errno at 0 the result is the
    // empty handle.
    errno = 0;
    EXPECT_EQ(ORVGetLastError("f", 1).GetInternal(), nullptr);
    errno = ENOENT;
    const ORVStatus lastError = ORVGetLastError("f", 2);
    EXPECT_TRUE(lastError.IsFatal());
    EXPECT_EQ(lastError.GetVal(), 3091);
    // ENOENT is 2 on Linux, shown in hexadecimal and decimal. The message below is the system's
    // English text, so it depends on the locale.
    EXPECT_EQ(lastError.GetContext(u"Error").AsString().AsUTF8(), "0x00000002 (2)");
    EXPECT_EQ(lastError.GetContext(u"Message").AsString().AsUTF8(), "No such file or directory");

    const KXException exception(u"bad date", true);
    const ORVStatus core = ORVCoreExceptionStatus("f", 3, exception);
    EXPECT_TRUE(core.IsFatal());
    EXPECT_EQ(core.GetVal(), 3091);
    EXPECT_EQ(core.GetContext(u"Detail").AsString().AsUTF8(), "bad date");
    EXPECT_EQ(core.GetContext(u"Stack").GetType(), ORV::String);
}

TEST(StatusHandle, ThrowOnlyWhenNotOk) {
    EXPECT_NO_THROW(ORVStatus().Throw());
    EXPECT_NO_THROW(ORVStatus(ORV::OK, 3051).Throw());
    // A Warning is thrown just like an Error; only OK, numbered or empty, passes.
    EXPECT_THROW(ORVStatus(ORV::Warning, 1).Throw(), ORVStatus);
    EXPECT_THROW(ORVStatus(ORV::Error, 1).Throw(), ORVStatus);
}

TEST(StatusHandle, WarningFlagFollowsTheAddedStatus) {
    ORVStatus status;
    status.SetHasWarningMessages(true);
    ORVStatus other = Plain(ORV::Error, 1);
    other.SetHasWarningMessages(false);
    // An empty status leaves the flag alone, while the non-empty one added next replaces true with
    // its own false.
    status.Add(ORVStatus());
    EXPECT_TRUE(status.HasWarningMessages());
    status.Add(other);
    EXPECT_FALSE(status.HasWarningMessages());
    const ORVStatus copy = status;
    EXPECT_FALSE(copy.HasWarningMessages());
}
