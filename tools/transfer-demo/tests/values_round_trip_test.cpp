// Values that databases, drivers and time zones are known to change, moved from SQLite to PostgreSQL
// and back through the engine and the adapter, and compared unit for unit with what the source holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "AdoTestDb.h"
#include "DemoEndpoints.h"
#include "ChildScenario.h"
#include "OrdersTable.h"
#include "OwnedTempFolder.h"
#include "TransferRun.h"
#include "output/ORVOutStream.h"

namespace {

using adotest::Db;
using demotest::EndpointOf;
using orvado::Timestamp;
using orvado::Value;

constexpr char16_t kTable[] = u"vals";

// Integers at and beyond the 32-bit range, as values and as keys.
const int64_t kIntegers[] = {int64_t{1} << 31, (int64_t{1} << 53) + 1, INT64_MAX, INT64_MIN, -1, 0, 7};

// Wall-clock times that Berlin's and Santiago's clocks skip or repeat, and some that they show once.
const Timestamp kTimes[] = {
    {2021, 3, 28, 2, 30, 0, 0},   // Berlin springs forward from 02:00 to 03:00
    {2021, 10, 31, 2, 30, 0, 0},  // Berlin shows 02:30 twice
    {2025, 9, 7, 0, 30, 0, 0},    // Santiago springs forward from 00:00 to 01:00
    {2025, 4, 5, 23, 30, 0, 0},   // Santiago shows 23:30 twice
    {2021, 6, 15, 12, 0, 0, 0},   {1969, 7, 20, 20, 17, 40, 0}, {2100, 1, 1, 0, 0, 0, 0},
};

// Texts that are known to change on their way, the empty text and Null.
// The integers that are keys of rows of their own (beside the ids 1, 2, ...).
bool IsExtraKey(int64_t value) {
    return value > 100 || value < 0;
}

std::vector<Value> HostileTexts() {
    return {Value(u"It's \"quoted\" ; ?"), Value(u"back\\slash \\\\ \\N"), Value(u"\uFEFFbom"),
            Value(u"in\uFEFFside"),        Value(u"\uFFFF"),                Value(u"\U0001F600 astral"),
            Value(std::u16string(5000, u'\u00E9')), Value(u""), Value::Null()};
}

class WarningLines : public ORVOutStream::Handler {
public:
    WarningLines() : Handler(WrnStream) { AttachToStream(); }
    ~WarningLines() override { DetachFromStream(); }
    void OnOutput(const char16_t* text) override { lines += KXString(text).AsUTF8(); }
    std::string lines;
};

void MakeTable(orvado::Connection& db) {
    db.Execute(u"create table vals (id bigint not null primary key, n bigint, t text, at timestamp)");
}

// Every row of the table as one line of its values' exact texts, in key order; texts as their units.
std::map<int64_t, std::string> Rows(orvado::Connection& db) {
    std::map<int64_t, std::string> rows;
    for (orvado::Recordset rs = db.Execute(u"select id, n, t, at from vals"); !rs.Eof(); rs.MoveNext()) {
        std::string line;
        for (size_t i = 1; i < 4; ++i) {
            const Value& v = rs[i].GetValue();
            if (v.Kind() == orvado::ValueKind::Text) {
                for (const char16_t unit : v.AsText()) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "%X ", static_cast<unsigned>(unit));
                    line += hex;
                }
            } else {
                line += adotest::Text(v);
            }
            line += "|";
        }
        rows[rs[0].GetValue().AsInt()] = line;
    }
    return rows;
}

std::string Counts(const orvdemo::RunCounts& run) {
    return std::to_string(run.read) + " read, " + std::to_string(run.inserted) + " inserted, " +
           std::to_string(run.updated) + " updated, " + std::to_string(run.unchanged) + " unchanged, " +
           std::to_string(run.failed) + " failed";
}


// Prints: nul=<failures naming the column t> ... and what differs; the parent checks them.
ORV_CHILD_SCENARIO(transfer_values_round_trip) {
    adotest::TestDatabase source(Db::SQLite);
    adotest::TestDatabase middle(Db::Postgres);
    adotest::TestDatabase back(Db::SQLite);
    orvado::Connection in = source.Connect();
    orvado::Connection between = middle.Connect();
    orvado::Connection out = back.Connect();
    for (orvado::Connection* db : {&in, &between, &out}) {
        MakeTable(*db);
    }
    orvado::Command insert(in, u"insert into vals values (?, ?, ?, ?)");
    int64_t id = 1;
    const std::vector<Value> texts = HostileTexts();
    const size_t rows = std::max({std::size(kIntegers), std::size(kTimes), texts.size()});
    for (size_t k = 0; k < rows; ++k, ++id) {
        insert.SetParameter(0, id);
        insert.SetParameter(1, k < std::size(kIntegers) ? Value(kIntegers[k]) : Value::Null());
        insert.SetParameter(2, k < texts.size() ? texts[k] : Value::Null());
        insert.SetParameter(3, k < std::size(kTimes) ? Value(kTimes[k]) : Value::Null());
        insert.Execute();
    }
    // The integers as keys too.
    for (const int64_t key : kIntegers) {
        if (IsExtraKey(key)) {
            in.Execute(u"insert into vals (id, n) values (" + orvado::FromUtf8(std::to_string(key)) + u", 1)");
        }
    }
    // Texts that are not UTF-8, and texts with a NUL, which no target stores whole.
    in.Execute(u"insert into vals (id, t) values (90, cast(x'61ff62' as text))");
    in.Execute(u"insert into vals (id, t) values (91, cast(x'e282' as text))");
    in.Execute(u"insert into vals (id, t) values (92, 'a' || char(0) || 'b')");
    in.Execute(u"insert into vals (id, t) values (93, char(0))");

    WarningLines warnings;
    const std::string folder = orvtest::MakeTempFolder("orv-round-trip");
    const KXString crcFile(orvado::FromUtf8(folder + "/vals.crc"));
    {
        orvdemo::TableTransfer there(EndpointOf(source), EndpointOf(middle), KXString(kTable), crcFile);
        if (!there.IsReady()) {
            std::printf("ready=%s\n", orvdemo::StatusText(there.Status()).c_str());
            return 1;
        }
        const orvdemo::RunCounts first = there.Run(ORVAlgorithm::FullTransfer, ORVAlgorithm::KeyMatch);
        std::printf("first=%s\n", Counts(first).c_str());
        int namingT = 0;
        for (const ORVStatus& failure : first.failures) {
            const std::string text = orvdemo::StatusText(failure);
            namingT += failure.Is(3049) && text.find("The field t holds a text with a NUL") != std::string::npos;
        }
        std::printf("nul=%d\n", namingT);
        // The CRCs of the values read again are those of the first read: nothing changed.
        std::printf("crc=%s\n", Counts(there.Run(ORVAlgorithm::CrcSkip, ORVAlgorithm::KeyMatch)).c_str());
        // Every target found by its key, the integer keys beyond 32 bits among them.
        std::printf("again=%s\n", Counts(there.Run(ORVAlgorithm::FullTransfer, ORVAlgorithm::KeyMatch)).c_str());
    }
    {
        orvdemo::TableTransfer home(EndpointOf(middle), EndpointOf(back), KXString(kTable), KXString());
        std::printf("back=%s\n", Counts(home.Run(ORVAlgorithm::FullTransfer, ORVAlgorithm::KeyMatch)).c_str());
    }
    std::filesystem::remove_all(folder);
    std::map<int64_t, std::string> expected = Rows(in);
    expected.erase(92);
    expected.erase(93);
    for (const auto& [name, db] : {std::pair{"middle", &between}, std::pair{"back", &out}}) {
        const std::map<int64_t, std::string> got = Rows(*db);
        std::string differs;
        for (const auto& [key, line] : expected) {
            const auto found = got.find(key);
            if (found == got.end() || found->second != line) {
                differs += std::to_string(key) + ": " + line + " became " +
                           (found == got.end() ? "nothing" : found->second) + "; ";
            }
        }
        std::printf("%s_rows=%zu%s%s\n", name, got.size(), differs.empty() ? "" : ", differs: ", differs.c_str());
    }
    std::printf("repaired=%s\n", warnings.lines.find("vals.t: 2 text(s) held bytes that are not UTF-8") !=
                                         std::string::npos
                                     ? "reported"
                                     : warnings.lines.c_str());
    return 0;
}

TEST(ValuesRoundTrip, SqliteToPostgresAndBackKeepsEveryValue) {
    // Rows of the table: the hostile texts' rows, the integers as keys, two repaired texts, two texts
    // with a NUL.
    const size_t rows = HostileTexts().size() + static_cast<size_t>(std::count_if(std::begin(kIntegers),
                                                                                  std::end(kIntegers), IsExtraKey)) +
                        4;
    const std::string good = std::to_string(rows - 2);
    for (const char* zone : {"TZ=Europe/Berlin", "TZ=America/Santiago"}) {
        SCOPED_TRACE(zone);
        const orvtest::ChildResult child = orvtest::RunScenario("transfer_values_round_trip", {zone}, {}, 120);
        ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
        auto values = child.Values();
        EXPECT_EQ(values["first"], std::to_string(rows) + " read, " + good + " inserted, 0 updated, 0 unchanged, 2 failed")
            << child.out;
        EXPECT_EQ(values["nul"], "2") << child.out;
        EXPECT_EQ(values["crc"], std::to_string(rows) + " read, 0 inserted, 0 updated, " + good + " unchanged, 2 failed")
            << child.out;
        EXPECT_EQ(values["again"], std::to_string(rows) + " read, 0 inserted, " + good + " updated, 0 unchanged, 2 failed")
            << child.out;
        EXPECT_EQ(values["back"], good + " read, " + good + " inserted, 0 updated, 0 unchanged, 0 failed") << child.out;
        EXPECT_EQ(values["middle_rows"], good) << child.out;
        EXPECT_EQ(values["back_rows"], good) << child.out;
        EXPECT_EQ(values["repaired"], "reported") << child.out;
    }
}

}  // namespace
