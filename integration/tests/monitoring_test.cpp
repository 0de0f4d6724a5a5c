/*
 * Runs small monitoring programs in child processes and compares the tab-separated report each
 * leaves behind with the expected spreadsheet rows. The scenarios drive the monitoring and print
 * their results as name=value lines. The checks read those lines through Values(), load the report
 * from the printed path and delete it afterwards. Environment entries given to RunScenario decide
 * whether a report is written and how many action columns it has.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ChildScenario.h"
#include "util/ORVMonitoring.h"

namespace {

// Moves only when a scenario adds to it, so measured times are exact and do not depend on the
// speed of the machine.
int64_t glbFakeNow = 0;
int64_t FakeCounter() {
    return glbFakeNow;
}
// The counter runs in nanoseconds: an advance of this size shows up as 1 in the time table.
constexpr int64_t kSecond = 1000000000;

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A leading tab gives an empty first cell, as in the header row, but getline yields no cell after
// a trailing tab. An empty line has no cells at all.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream stream(line);
    for (std::string cell; std::getline(stream, cell, '\t');) {
        cells.push_back(cell);
    }
    return cells;
}

// Removes the report, and its folder once empty.
void Remove(const std::string& path) {
    // The error_code overloads do not throw on failure, and remove() refuses a folder that still
    // holds files, so other reports there stay.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::remove(std::filesystem::path(path).parent_path(), ignored);
}

}  // namespace

ORV_CHILD_SCENARIO(monitoring_table) {
    ORVMonitoring::SetCounter(FakeCounter);
    ORVMonitoring::Start();
    std::printf("open=%d\n", ORVMonitoring::IsOpen() ? 1 : 0);
    ORVMonitor reader(u"Reader");
    {
        // Before the first action: nothing to count into.
        ORVMonitorWatch early(reader);
    }
    // ACTIONS must be set by whoever runs this scenario, since getenv returns null without it and
    // atoi needs a string.
    const int actions = std::atoi(std::getenv("ACTIONS"));
    for (int i = 0; i < actions; ++i) {
        ORVMonitoring::BeginProfileAction(KXString().Format(u"Action%d", i));
        ORVMonitorWatch watch(reader);
        glbFakeNow += kSecond;
        watch.Stop();
        // This second passes after Stop(), so it must not reach the monitor: each action shows 1,
        // not 2.
        glbFakeNow += kSecond;
        ORVMonitoring::TerminateProfileAction();
    }
    ORVMonitoring::Terminate();
    std::printf("path=%s\n", ORVMonitoring::GetReportPath().c_str());
    return 0;
}

ORV_CHILD_SCENARIO(monitoring_nested) {
    ORVMonitoring::SetCounter(FakeCounter);
    ORVMonitoring::Start();
    ORVMonitor outer(u"X");
    ORVMonitor inner(u"Y");
    ORVMonitoring::BeginProfileAction(u"Only");
    {
        ORVMonitorWatch x(outer);
        // Three seconds pass inside the outer watch, one of them inside the inner one. The report
        // charges that one to Y alone, which leaves X with 3 - 1 = 2.
        glbFakeNow += kSecond;
        {
            ORVMonitorWatch y(inner);
            glbFakeNow += kSecond;
        }
        glbFakeNow += kSecond;
    }
    // The action is still open here; its column must appear in the report all the same.
    ORVMonitoring::Terminate();
    std::printf("path=%s\n", ORVMonitoring::GetReportPath().c_str());
    return 0;
}

ORV_CHILD_SCENARIO(monitoring_twice) {
    ORVMonitoring::Start();
    const std::string first = ORVMonitoring::GetReportPath();
    // Starting again while a report is open must keep its path; the Start after Terminate below is
    // the one that gets a new file.
    ORVMonitoring::Start();
    std::printf("kept=%d\n", ORVMonitoring::GetReportPath() == first ? 1 : 0);
    ORVMonitoring::Terminate();
    ORVMonitoring::Start();
    ORVMonitoring::Terminate();
    std::printf("first=%s\nsecond=%s\n", first.c_str(), ORVMonitoring::GetReportPath().c_str());
    return 0;
}

namespace {

void WithoutTheVariableNothingIsWritten() {
    // The child still runs both actions, so every monitoring call has to cope with monitoring that
    // never opened.
    const auto values = orvtest::RunScenario("monitoring_table", {"ACTIONS=2"}).Values();
    EXPECT_EQ(values.at("open"), "0");
    EXPECT_EQ(values.at("path"), "");
}

void TheTablesCarryTheirSums() {
    const auto values = orvtest::RunScenario("monitoring_table", {"ORVMONITORING=1", "ACTIONS=3"}).Values();
    ASSERT_EQ(values.at("open"), "1");
    const std::vector<std::string> lines = Lines(values.at("path"));
    // Deleted as soon as it is read, because a failing ASSERT below returns at once and would
    // leave the report behind.
    Remove(values.at("path"));
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0], "***** TIME ****************************************");
    EXPECT_EQ(lines[1], "\tAction0\tAction1\tAction2\t*** Total ***");
    // Formulas use spreadsheet positions: lines[2] is row 3 and column A holds the name, so three
    // actions fill B to D.
    EXPECT_EQ(lines[2], "Reader\t1\t1\t1\t=SUM(B3:D3)");
    EXPECT_EQ(lines[3], "*** Total ***\t=SUM(B3:B3)\t=SUM(C3:C3)\t=SUM(D3:D3)\t=SUM(B4:D4)");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "***** HIT COUNT ****************************************");
    // Row 5 is blank, row 6 the title and row 7 the header, which puts Reader in row 8. One hit
    // per action also shows that the early watch was not counted.
    EXPECT_EQ(lines[7], "Reader\t1\t1\t1\t=SUM(B8:D8)");
}

void ColumnsAfterZHaveTwoLetters() {
    const auto values = orvtest::RunScenario("monitoring_table", {"ORVMONITORING=1", "ACTIONS=27"}).Values();
    const std::vector<std::string> lines = Lines(values.at("path"));
    Remove(values.at("path"));
    ASSERT_GE(lines.size(), 4u);
    // The 27 actions start at column 2, so the last is column 28: Z is 26, AA is 27 and AB is 28.
    EXPECT_EQ(Cells(lines[2]).back(), "=SUM(B3:AB3)");
    const std::vector<std::string> totals = Cells(lines[3]);
    // One label, 27 column sums and the grand total.
    ASSERT_EQ(totals.size(), 29u);
    EXPECT_EQ(totals[25], "=SUM(Z3:Z3)");
    EXPECT_EQ(totals[26], "=SUM(AA3:AA3)");
    EXPECT_EQ(totals[27], "=SUM(AB3:AB3)");
    EXPECT_EQ(totals[28], "=SUM(B4:AB4)");
}

void NestedSectionsAreNotCountedTwice() {
    const auto values = orvtest::RunScenario("monitoring_nested", {"ORVMONITORING=1"}).Values();
    const std::vector<std::string> lines = Lines(values.at("path"));
    Remove(values.at("path"));
    ASSERT_GE(lines.size(), 11u);
    EXPECT_EQ(lines[2], "X\t2\t=SUM(B3:B3)");
    EXPECT_EQ(lines[3], "Y\t1\t=SUM(B4:B4)");
    // A second monitor makes each table one row longer, so the hit rows start at row 9 instead of
    // 8.
    EXPECT_EQ(lines[8], "X\t1\t=SUM(B9:B9)");
    EXPECT_EQ(lines[9], "Y\t1\t=SUM(B10:B10)");
}

void ReportsStartedInOneSecondGetTwoFiles() {
    const auto values = orvtest::RunScenario("monitoring_twice", {"ORVMONITORING=1"}).Values();
    EXPECT_EQ(values.at("kept"), "1");
    EXPECT_NE(values.at("first"), values.at("second"));
    EXPECT_TRUE(std::filesystem::exists(values.at("first")));
    EXPECT_TRUE(std::filesystem::exists(values.at("second")));
    // Without monitors: the two titles only.
    EXPECT_EQ(Lines(values.at("first")), (std::vector<std::string>{"***** TIME ****************************************",
                                                                     "***** HIT COUNT ****************************************"}));
    Remove(values.at("first"));
    Remove(values.at("second"));
}

}  // namespace

// One test: the reports share the folder beside the program, which each check removes once empty.
TEST(Monitoring, ReportsOfChildProcesses) {
    {
        // A failing ASSERT leaves only the helper it is in, so the later checks still run; the
        // trace tells which helper failed.
        SCOPED_TRACE("WithoutTheVariableNothingIsWritten");
        WithoutTheVariableNothingIsWritten();
    }
    {
        SCOPED_TRACE("TheTablesCarryTheirSums");
        TheTablesCarryTheirSums();
    }
    {
        SCOPED_TRACE("ColumnsAfterZHaveTwoLetters");
        ColumnsAfterZHaveTwoLetters();
    }
    {
        SCOPED_TRACE("NestedSectionsAreNotCountedTwice");
        NestedSectionsAreNotCountedTwice();
    }
    {
        SCOPED_TRACE("ReportsStartedInOneSecondGetTwoFiles");
        ReportsStartedInOneSecondGetTwoFiles();
    }
}
