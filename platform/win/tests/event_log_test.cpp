/*
 * Checks that event sources open for the local log under a non-empty name, that another host, an
 * empty name and null handles are refused, and that an opened source takes a report and closes.
 */
#include <gtest/gtest.h>

#include "WinEventLog.h"

namespace {

using namespace orvwin;

TEST(EventLog, OnlyTheLocalLogWithANamedSource) {
    EXPECT_EQ(RegisterEventSourceW(u"otherhost", u"source"), nullptr);
    EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
    EXPECT_FALSE(DeregisterEventSource(nullptr));
    const char16_t* strings[] = {u"lost"};
    EXPECT_FALSE(ReportEventW(nullptr, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr));

    HANDLE_EVENTSOURCE source = RegisterEventSourceW(u"", u"platform_win_tests");
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr));
    EXPECT_TRUE(DeregisterEventSource(source));
}

}  // namespace
