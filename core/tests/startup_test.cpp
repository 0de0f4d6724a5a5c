// What loading the core library leaves in place.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "ChildScenario.h"
#include "KXDateTime.h"
#include "KXDateTimeEx.h"
#include "KXError.h"
#include "KXMessageSource.h"
#include "KXStringPrint.h"
#include "KXTimeZone.h"

namespace {

// The protected zones of the extended date-times, as a subclass sees them.
struct ExtendedZones : KXDateTimeEx {
    static bool AreTheSystems() {
        return localTimeZone_ == KXTimeZone::GetLocalTimeZone() &&
               utcTimeZone_ == KXTimeZone::GetUTCTimeZone();
    }
};

TEST(CoreStartup, TheLibrarysOwnTextsAreThere) {
    struct Text {
        int32_t id;
        const char16_t* text;
    };
    const Text texts[] = {
        {1, u"Multiple languages in this kind of 'messagesource' are not supported."},
        {9, u"Invalid date: '%s'."},
        {12, u"<%0:s> ID's is used by another plugin or the plugin is already loaded in the application."},
        {15, u"The thread is already started."},
    };
    for (const Text& t : texts) {
        KXString text;
        EXPECT_TRUE(glbKXCOREMsgSourceP->GetText(text, t.id, KXFormatContext::defaultContext).Good());
        EXPECT_EQ(text, t.text);
    }
    // Ids 1 to 16 need a text each, and 17, tried below, has none. The status is left out here;
    // the text alone decides.
    for (int32_t id = 1; id <= 16; ++id) {
        KXString text;
        glbKXCOREMsgSourceP->GetText(text, id, KXFormatContext::defaultContext);
        EXPECT_FALSE(text.IsNull()) << id;
    }
    // Starting from a filled string tells a lookup that clears its output from one that leaves it
    // alone.
    KXString missing = u"before";
    glbKXCOREMsgSourceP->GetText(missing, 17, KXFormatContext::defaultContext);
    EXPECT_EQ(missing, u"");
    // The default context leaves a source's language as it is.
    EXPECT_EQ(KXString(KXFormatContext::defaultContext.GetLanguage()), u"");
}

// Runs in a child process, so the state is read in a fresh process under the time zone the parent
// sets. It answers in name=value lines that the test below looks up by name, so the names must
// agree on both sides.
ORV_CHILD_SCENARIO(loaded_state) {
    std::printf("zones=%d\n", KXDateTime::localTimeZone == KXTimeZone::GetLocalTimeZone() &&
                                  ExtendedZones::AreTheSystems());
    std::printf("offset=%d\n", KXTimeZone::GetOffset(KXDateTime::localTimeZone));
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        struct sigaction action {};
        // With a null new action sigaction is a pure query and leaves the handler installed.
        // SA_ONSTACK matters because a handler for an overflowed stack has no room to run on that
        // stack.
        sigaction(signal, nullptr, &action);
        std::printf("handled%d=%d\n", signal,
                    (action.sa_flags & SA_SIGINFO) != 0 && (action.sa_flags & SA_ONSTACK) != 0);
    }
    stack_t stack{};
    // A query again. An alternate stack belongs to one thread, so the answer covers the thread
    // running the scenario.
    sigaltstack(nullptr, &stack);
    std::printf("altstack=%d\n", (stack.ss_flags & SS_DISABLE) == 0 && stack.ss_size >= 64 * 1024);
    std::fflush(stdout);
    return 0;
}

TEST(CoreStartup, ZonesAndFatalSignalHandlersAreInPlaceBeforeAnyCall) {
    // EST5EDT puts standard time 5 hours west: 5 * 3600 = 18000. The expected value is the same
    // all year, so the offset has to leave daylight saving out.
    const orvtest::ChildResult result = orvtest::RunScenario("loaded_state", {"TZ=EST5EDT,M3.2.0,M11.1.0"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto values = result.Values();
    EXPECT_EQ(values.at("zones"), "1");
    EXPECT_EQ(values.at("offset"), "18000");  // seconds west of UTC
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        EXPECT_EQ(values.at("handled" + std::to_string(signal)), "1") << signal;
    }
    EXPECT_EQ(values.at("altstack"), "1");
}

}  // namespace
