// Row ids and the schema change counters on SQLite and PostgreSQL repositories, alone and with two
// processes drawing at once; system parameters read as typed values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "ChildScenario.h"
#include "DMParam.h"
#include "DMSequence.h"
#include "ManagerTestRepository.h"
#include "OwnedTempFolder.h"
#include "ScriptedPrompt.h"
#include "UNTLanguage.h"
#include "UserPrompt.h"

namespace {

using managertest::Db;
using managertest::OnRepository;
using managertest::U8;
using orvado::Value;

using SequenceOnRepository = OnRepository;

// The rows of the counters' tables, to show that nothing was written.
std::string Counters(orvado::Connection& connection) {
    // Gives the three tables as one text. The queries are ordered by key, so two calls give equal
    // texts exactly when the columns they read hold the same rows.
    std::ostringstream out;
    for (const char16_t* sql :
         {u"SELECT TABLENAME, CURVAL FROM ORV_SEQUENCE ORDER BY TABLENAME",
          u"SELECT SYSPARAMID, PARAMGROUP, PARAMTYPE, PARAMNUMBER, PARAMVALUE FROM ORV_SYSPARAM ORDER BY SYSPARAMID",
          u"SELECT SYSPARAMTYPEID, TYPENUMBER, TYPENAME, TYPELANGUAGE FROM ORV_SYSPARAMTYPE ORDER BY SYSPARAMTYPEID"}) {
        for (orvado::Recordset rs = connection.Execute(sql); !rs.Eof(); rs.MoveNext()) {
            for (size_t c = 0; c < rs.GetFields().Count(); ++c) {
                out << adotest::Text(rs[c].GetValue()) << "|";
            }
            out << "\n";
        }
    }
    return out.str();
}

// The data module as the program makes it: its warnings are boxes of the string resource's text.
struct Sequence {
    // The warning callback receives the number of a string resource, not a text. Showing it as a
    // box lets a test expect it through the scripted prompts.
    explicit Sequence(managertest::ManagerTestRepository& repository)
        : dm(repository.Connection(), repository.Dialect(),
             [](int32_t text) { UserPrompt::warning(GetLanguageString(text)); }) {}
    TSequenceDM dm;
};

// Looks the name up as given, so callers pass it in upper case, the form in which the counters are
// stored.
Value Curval(managertest::ManagerTestRepository& repository, const std::u16string& table) {
    return repository.Scalar(u"SELECT CURVAL FROM ORV_SEQUENCE WHERE TABLENAME = ?", {table});
}

TEST_P(SequenceOnRepository, IdsCountFromTheUpperCasedNameAndARowMissingStartsAtOne) {
    // With its row gone the counter has to be made on the first draw, which returns 1; the second
    // draw then counts on from the stored row and returns 2.
    repository->Run(u"DELETE FROM ORV_SEQUENCE WHERE TABLENAME = 'ORV_PROFILE'");
    Sequence sequence(*repository);
    EXPECT_EQ(sequence.dm.NextId(u"orv_profile"), 1);
    EXPECT_EQ(Curval(*repository, u"ORV_PROFILE"), Value(1));
    EXPECT_EQ(sequence.dm.NextId(u"orv_profile"), 2);
    const int32_t user = sequence.dm.NextId(u"orv_user");
    EXPECT_EQ(sequence.dm.NextId(u"ORV_USER"), user + 1);
    // A new repository's counter of system parameters stands at the last one it seeded (14 of them).
    EXPECT_EQ(repository->Scalar(u"SELECT MAX(SYSPARAMID) FROM ORV_SYSPARAM"), Value(14));
    // System parameters draw their ids under the name M_SYSPARAM, not under the name of their
    // table ORV_SYSPARAM.
    EXPECT_EQ(sequence.dm.NextId(u"M_SYSPARAM"), 15);
}

TEST_P(SequenceOnRepository, TheDemosRepositoryHandsOutIdsAfterItsOwn) {
    repository->LoadDemo();
    Sequence sequence(*repository);
    // The demo brings rows with ids of its own. Its counters must stand at the last of them, 1 for
    // profiles and 3 for actions, or the next draw would repeat a key in use.
    EXPECT_EQ(sequence.dm.NextId(u"ORV_PROFILE"), 2);
    EXPECT_EQ(sequence.dm.NextId(u"ORV_ACTION"), 4);
}

TEST_P(SequenceOnRepository, AFullCounterOrAnOverlongNameThrowsAndWritesNothing) {
    // This is the largest 32-bit id. The next one would overflow, so the draw has to fail instead
    // of wrapping round to a negative number.
    repository->Run(u"UPDATE ORV_SEQUENCE SET CURVAL = 2147483647 WHERE TABLENAME = 'ORV_SCRIPT'");
    const std::string before = Counters(repository->Connection());
    Sequence sequence(*repository);
    try {
        sequence.dm.NextId(u"orv_script");
        FAIL() << "an id past 2147483647";
    } catch (const DatasetError& e) {
        EXPECT_EQ(e.kind(), DatasetError::Kind::Exhausted);
        EXPECT_EQ(U8(e.field()), "ORV_SCRIPT");
        EXPECT_NE(e.description().find(u"ORV_SCRIPT"), std::u16string::npos);
    }
    try {
        sequence.dm.NextId(u"ORV_A_TABLE_WITH_A_LONG_NAME");
        FAIL() << "a counter named with 28 characters";
    } catch (const DatasetError& e) {
        // The overlong name is refused as a bad value, a different kind from the exhausted counter
        // above. The comparison after it covers both failures: neither touched a row.
        EXPECT_EQ(e.kind(), DatasetError::Kind::BadValue);
    }
    EXPECT_EQ(Counters(repository->Connection()), before);
}

// A write that changes no row is a race lost to a writer that took no lock: the row is read again,
// up to ten times. A trigger makes the first writes of the counters' rows change nothing.
TEST_P(SequenceOnRepository, AWriteThatChangesNoRowIsReadAgainTenTimesAtMost) {
    // N says how many of the coming updates are swallowed. The trigger lowers it by one each time
    // and lets updates through once it is 0.
    repository->Run(u"CREATE TABLE LOSSES (N INTEGER)");
    repository->Run(u"INSERT INTO LOSSES (N) VALUES (0)");
    for (const char16_t* table : {u"ORV_SEQUENCE", u"ORV_SYSPARAM"}) {
        const std::u16string name(table);
        // Both triggers make an update succeed with zero rows changed. In SQLite RAISE(IGNORE)
        // skips the row but keeps the lowered N; in PostgreSQL a BEFORE trigger that returns NULL
        // does the same.
        if (GetParam() == Db::SQLite) {
            repository->Run(u"CREATE TRIGGER LOSE_" + name + u" BEFORE UPDATE ON " + name +
                            u" WHEN (SELECT N FROM LOSSES) > 0 BEGIN UPDATE LOSSES SET N = N - 1; "
                            u"SELECT RAISE(IGNORE); END");
        } else {
            repository->Run(u"CREATE OR REPLACE FUNCTION LOSE() RETURNS TRIGGER AS $$ BEGIN "
                            u"IF (SELECT N FROM LOSSES) > 0 THEN UPDATE LOSSES SET N = N - 1; RETURN NULL; END IF; "
                            u"RETURN NEW; END $$ LANGUAGE plpgsql");
            repository->Run(u"CREATE TRIGGER LOSE_" + name + u" BEFORE UPDATE ON " + name +
                            u" FOR EACH ROW EXECUTE FUNCTION LOSE()");
        }
    }
    Sequence sequence(*repository);
    const Value before = Curval(*repository, u"ORV_SCRIPT");
    // Nine writes are lost and the tenth goes through, just within the limit. The id still rises
    // by one only, so the lost attempts use up no ids.
    repository->Run(u"UPDATE LOSSES SET N = 9");
    EXPECT_EQ(sequence.dm.NextId(u"ORV_SCRIPT"), before.AsInt() + 1);
    repository->Run(u"UPDATE LOSSES SET N = 9");
    sequence.dm.IncrementSchemaParam(TSequenceDM::kSchemaVersion);
    EXPECT_EQ(repository->Scalar(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5"), Value(u"1"));

    // Now all ten attempts are lost, and the call gives up with Contended. The snapshot is taken
    // after the two successful calls above, so it must still hold at the end.
    repository->Run(u"UPDATE LOSSES SET N = 10");
    const std::string counters = Counters(repository->Connection());
    try {
        sequence.dm.NextId(u"ORV_SCRIPT");
        FAIL() << "an id after ten lost races";
    } catch (const DatasetError& e) {
        EXPECT_EQ(e.kind(), DatasetError::Kind::Contended);
    }
    // N is set again so that this call meets ten losses too, whatever the failed draw before it
    // used up.
    repository->Run(u"UPDATE LOSSES SET N = 10");
    EXPECT_THROW(sequence.dm.IncrementSchemaParam(TSequenceDM::kSchemaVersion), DatasetError);
    EXPECT_EQ(Counters(repository->Connection()), counters);
}

TEST_P(SequenceOnRepository, EnsureSchemaParamsMakesEachMissingRowOnceAndNothingElse) {
    Sequence sequence(*repository);
    // A new repository has both counters.
    const std::string fresh = Counters(repository->Connection());
    sequence.dm.EnsureSchemaParams();
    EXPECT_EQ(Counters(repository->Connection()), fresh);

    // Both the parameters and the rows naming their types are removed, so the next call has to
    // make four rows: value "0" and type 1 for each parameter, and an ENU name for each type.
    repository->Run(u"DELETE FROM ORV_SYSPARAM WHERE PARAMNUMBER IN (5, 6)");
    repository->Run(u"DELETE FROM ORV_SYSPARAMTYPE WHERE TYPENUMBER IN (5, 6)");
    sequence.dm.EnsureSchemaParams();
    for (const auto& [number, name] : {std::pair{5, u"SCHEMA_VERSION"}, std::pair{6, u"SCHEMA_METAVERSION"}}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(repository->Scalar(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = ?", {number}),
                  Value(u"0"));
        EXPECT_EQ(repository->Scalar(u"SELECT PARAMTYPE FROM ORV_SYSPARAM WHERE PARAMNUMBER = ?", {number}),
                  Value(1));
        EXPECT_EQ(repository->Scalar(u"SELECT TYPENAME FROM ORV_SYSPARAMTYPE WHERE TYPENUMBER = ? AND "
                                     u"TYPELANGUAGE = 'ENU'",
                                     {number}),
                  Value(name));
    }
    // Their ids came from the counters, 5 before 6.
    EXPECT_EQ(repository->Scalar(u"SELECT SYSPARAMID FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5"), Value(15));
    // The counter stood at 14 and deleting rows does not lower it, so the new rows take 15 and 16
    // and the deleted ids are not handed out again.
    EXPECT_EQ(repository->Scalar(u"SELECT SYSPARAMID FROM ORV_SYSPARAM WHERE PARAMNUMBER = 6"), Value(16));
    const std::string made = Counters(repository->Connection());
    sequence.dm.EnsureSchemaParams();
    EXPECT_EQ(Counters(repository->Connection()), made);

    // Only the row that is missing is made.
    repository->Run(u"DELETE FROM ORV_SYSPARAMTYPE WHERE TYPENUMBER = 6");
    sequence.dm.EnsureSchemaParams();
    EXPECT_EQ(repository->Scalar(u"SELECT COUNT(*) FROM ORV_SYSPARAM WHERE PARAMNUMBER = 6"), Value(1));
    EXPECT_EQ(repository->Scalar(u"SELECT COUNT(*) FROM ORV_SYSPARAMTYPE WHERE TYPENUMBER = 6"), Value(1));
}

TEST_P(SequenceOnRepository, IncrementSchemaParamCountsAndWarnsOfAMissingRow) {
    Sequence sequence(*repository);
    // The counter is kept as text: '41' is read as a number, raised and written back as "42".
    repository->Run(u"UPDATE ORV_SYSPARAM SET PARAMVALUE = '41' WHERE PARAMNUMBER = 5");
    sequence.dm.IncrementSchemaParam(TSequenceDM::kSchemaVersion);
    EXPECT_EQ(repository->Scalar(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5"), Value(u"42"));

    repository->Run(u"DELETE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 6");
    const std::string before = Counters(repository->Connection());
    // A missing row is no error: the call shows one warning box, writes nothing and returns. A
    // value that is not a number, tried further down, throws instead.
    orvtest::Prompts().expect(UserPrompt::Kind::Warning, "Some parameters are missing.");
    sequence.dm.IncrementSchemaParam(TSequenceDM::kSchemaMetaVersion);
    ASSERT_EQ(orvtest::Prompts().shown().size(), 1u);
    EXPECT_EQ(orvtest::Prompts().shown()[0].title, "Warning");
    EXPECT_EQ(Counters(repository->Connection()), before);

    repository->Run(u"UPDATE ORV_SYSPARAM SET PARAMVALUE = 'many' WHERE PARAMNUMBER = 5");
    try {
        sequence.dm.IncrementSchemaParam(TSequenceDM::kSchemaVersion);
        FAIL() << "raised a counter that is not a number";
    } catch (const DatasetError& e) {
        EXPECT_EQ(e.kind(), DatasetError::Kind::BadValue);
    }
}

// Two processes at once: each waits for the other at a barrier of files, then draws ids or raises
// counter 5, and prints what it got.
void MeetTheOther(const std::string& folder) {
    // Each process puts a file named by its process id into the folder, which must start out
    // empty, and waits until there are two entries. After 30 seconds it goes on alone rather than
    // hang.
    std::ofstream(folder + "/ready-" + std::to_string(getpid())).close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()) < 2 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ORV_CHILD_SCENARIO(manager_sequence_race) {
    // Each process opens its own connection to the repository named in its environment, so the two
    // really compete in the database. Results go to standard output as key=value lines, which the
    // parent reads back.
    orvado::Connection connection = managertest::ManagerTestRepository::ConnectTo(
        orvado::FromUtf8(std::getenv("ORV_TEST_REPOSITORY")));
    const ORVManagerDialect dialect(static_cast<ProviderKind>(std::atoi(std::getenv("ORV_TEST_PROVIDER"))));
    TSequenceDM sequence(connection, dialect, [](int32_t text) { std::printf("warning=%d\n", text); });
    const std::string task = std::getenv("ORV_TEST_TASK");
    const int count = std::atoi(std::getenv("ORV_TEST_COUNT"));
    MeetTheOther(std::getenv("ORV_TEST_BARRIER"));
    std::string ids;
    for (int i = 0; i < count; ++i) {
        try {
            // "ids" draws ids and prints them as "1,2,3,"; any other task raises counter 5. An
            // exception ends the process with exit code 1, so a lost race that surfaces fails the
            // parent's test.
            if (task == "ids") {
                ids += std::to_string(sequence.NextId(u"ORV_ACTION")) + ",";
            } else {
                sequence.IncrementSchemaParam(TSequenceDM::kSchemaVersion);
            }
        } catch (const std::exception& e) {
            std::printf("failure=%s\n", e.what());
            return 1;
        }
    }
    std::printf("ids=%s\n", ids.c_str());
    return 0;
}

// Runs the task in two processes at once; their outputs.
std::vector<orvtest::ChildResult> InTwoProcesses(managertest::ManagerTestRepository& repository,
                                                 const std::string& task, int count) {
    const std::string barrier = orvtest::MakeTempFolder("orv-manager-race");
    const std::vector<std::string> environment{
        "ORV_TEST_REPOSITORY=" + U8(repository.ConnectionString()),
        "ORV_TEST_PROVIDER=" + std::to_string(static_cast<int>(repository.Provider())), "ORV_TEST_TASK=" + task,
        "ORV_TEST_COUNT=" + std::to_string(count), "ORV_TEST_BARRIER=" + barrier};
    // Both elements exist before the thread starts. Each run writes only its own element, so the
    // vector is not resized or shared between the threads.
    std::vector<orvtest::ChildResult> results(2);
    std::thread second([&] { results[1] = orvtest::RunScenario("manager_sequence_race", environment, {}, 120); });
    results[0] = orvtest::RunScenario("manager_sequence_race", environment, {}, 120);
    second.join();
    std::filesystem::remove_all(barrier);
    return results;
}

TEST_P(SequenceOnRepository, TwoProcessesDrawingIdsAtOnceNeverShareOneNorFail) {
    constexpr int kEach = 500;
    // Both may make the row at once: one of them meets the other's key.
    repository->Run(u"DELETE FROM ORV_SEQUENCE WHERE TABLENAME = 'ORV_ACTION'");
    const std::vector<orvtest::ChildResult> results = InTwoProcesses(*repository, "ids", kEach);
    // The set drops duplicates: 1000 distinct ids from 1 to 1000 mean that none was handed out
    // twice and none was skipped.
    std::set<int> ids;
    for (const orvtest::ChildResult& result : results) {
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        std::istringstream list(result.Values()["ids"]);
        for (std::string id; std::getline(list, id, ',');) {
            ids.insert(std::stoi(id));
        }
    }
    EXPECT_EQ(ids.size(), 2u * kEach);
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), 2 * kEach);
    EXPECT_EQ(Curval(*repository, u"ORV_ACTION"), Value(2 * kEach));
}

TEST_P(SequenceOnRepository, TwoProcessesRaisingACounterAtOnceBothCount) {
    constexpr int kEach = 200;
    const Value before = repository->Scalar(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5");
    // The end value "400" below is 0 plus twice 200, so the start has to be 0. A raise lost
    // between the processes would leave a smaller number.
    ASSERT_EQ(before, Value(u"0"));
    for (const orvtest::ChildResult& result : InTwoProcesses(*repository, "raise", kEach)) {
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    }
    EXPECT_EQ(repository->Scalar(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5"), Value(u"400"));
}

TEST_P(SequenceOnRepository, ParameterValuesReadByTheirType) {
    // The expected readings: type 3 is true for "1" only, false for another number and null for a
    // word; types 1 and 4 are whole numbers; type 2 takes a decimal point and not a comma; type 0
    // keeps its blanks; an empty type 5 and the unknown type 9 give null.
    const struct {
        int type;
        std::u16string value;
        Value expected;
    } cases[] = {
        {3, u"1", Value(true)},     {3, u"0", Value(false)},  {3, u"2", Value(false)},
        {3, u"yes", Value::Null()}, {1, u"abc", Value::Null()}, {1, u"42", Value(42)},
        {4, u"-7", Value(-7)},      {5, u"", Value::Null()},  {2, u"1.5", Value(1.5)},
        {2, u"1,5", Value::Null()}, {0, u" text ", Value(u" text ")}, {9, u"1", Value::Null()},
    };
    // The twelve cases are stored under the numbers 100 to 111 in table order, so the second loop
    // finds each one by counting up from 100 again.
    int number = 100;
    for (const auto& c : cases) {
        repository->Run(u"INSERT INTO ORV_SYSPARAM (SYSPARAMID, PARAMGROUP, PARAMTYPE, PARAMNUMBER, PARAMVALUE) "
                        u"VALUES (?, 1, ?, ?, ?)",
                        {number, c.type, number, c.value});
        ++number;
    }
    TParamDataModule parameters(repository->Connection(), repository->Dialect());
    number = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " \"" + U8(c.value) + "\"");
        EXPECT_EQ(parameters.GetParamValue(number++), c.expected);
    }
    // A number without a row reads as null, not as an error.
    EXPECT_EQ(parameters.GetParamValue(999), Value::Null());
    EXPECT_EQ(parameters.GetParamValue(3), Value(u"2.3.0"));
}

MANAGER_ON_REPOSITORIES(SequenceOnRepository);

}  // namespace
