// The program orv-repository: its commands and exit codes, its printed script piped into sqlite3 and
// psql, and bad input.
#include <filesystem>

#include "ChildProcess.h"
#include "OwnedTempFolder.h"
#include "RepositoryTest.h"

namespace {

using repotest::Db;
using repotest::Repository;
using repotest::U8;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs the built program as a child process, while conn stays the test's own view of the same
// database.
class Program : public Repository {
protected:
    void TearDown() override {
        // The folder exists only if the test called Tool. TheScriptMakesWhatCreateMakes, for one,
        // starts its children directly and leaves keys_ empty.
        if (!keys_.empty()) {
            std::filesystem::remove_all(keys_);
        }
        Repository::TearDown();
    }
    // The program with the command, on the test's database; the password through the environment,
    // the key pair that create makes in a folder of the test's.
    orvtest::ChildResult Tool(const std::string& command) {
        // The command comes first and the target's arguments follow it.
        std::vector<std::string> args = {command};
        const std::vector<std::string> target = ToolTarget();
        args.insert(args.end(), target.begin(), target.end());
        // Made at the first call and kept for the rest of the test, so a later command finds the
        // key pair an earlier create left there.
        if (keys_.empty()) {
            keys_ = orvtest::MakeTempFolder("orv-repository-program");
        }
        return orvtest::RunChild(ORV_REPOSITORY_PROGRAM, args,
                                 {"ORV_REPOSITORY_PASSWORD=" + U8(db->Password()), "XDG_CONFIG_HOME=" + keys_,
                                  "-ORV_SECRET_KEY_FILE"});
    }

private:
    std::string keys_;
};

TEST_P(Program, CreatesChecksAndLeavesACompleteRepositoryAsItIs) {
    const orvtest::ChildResult made = Tool("create");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The program prints the resolved path of an SQLite file, so the expected one is resolved too.
    // This has to follow create, because canonical throws for a file that does not exist.
    const std::string connectionString =
        Sqlite() ? "Driver=SQLite3;Database=" + std::filesystem::canonical(db->File()).string()
                 : U8(db->ConnectionString());
    EXPECT_TRUE(Contains(made.out, "/Provider:Other /ConnectionString:\"" + connectionString + "\""))
        << made.out;

    const orvtest::ChildResult checked = Tool("check");
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    // A check without findings is silent on both streams, and any stray line fails here.
    EXPECT_EQ(checked.out + checked.err, "");

    const std::string before = repotest::Dump(conn);
    const orvtest::ChildResult again = Tool("create");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(Contains(again.out, "complete")) << again.out;
    EXPECT_EQ(repotest::Dump(conn), before);
}

// Follows one missing view through three commands: check reports it and exits 1, create refuses
// with 2 and points to upgrade, and upgrade mends it and exits 0.
TEST_P(Program, CheckListsWhatIsMissingAndUpgradeAddsIt) {
    MakeRepository();
    Run(u"DROP VIEW orv_job_view");
    orvtest::ChildResult r = Tool("check");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "view orv_job_view is missing\n");
    r = Tool("create");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Contains(r.err, "upgrade")) << r.err;
    r = Tool("upgrade");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Upgrade repeats the text of the finding after "mended: ", so this line and the one check
    // printed have to change together.
    EXPECT_EQ(r.out, "mended: view orv_job_view is missing\n");
    EXPECT_EQ(Tool("check").exitCode, 0);
}

// Create and upgrade both exit 3 and name both revisions; not a byte of an SQLite file changes.
TEST_P(Program, ANewerRevisionExitsWith3AndChangesNothing) {
    MakeRepository();
    Run(u"UPDATE ORV_SCHEMAREVISION SET REVISION = 3");
    const std::string before = repotest::Dump(conn);
    conn.Close();
    // Read while the test's session is closed, so only the two child processes could change the
    // file before the second reading.
    const std::string bytes = Sqlite() ? repotest::FileBytes(db->File()) : std::string();
    for (const char* command : {"create", "upgrade"}) {
        const orvtest::ChildResult r = Tool(command);
        EXPECT_EQ(r.exitCode, 3) << command << r.err;
        EXPECT_TRUE(Contains(r.err, "revision 3") && Contains(r.err, "revision 2")) << r.err;
    }
    if (Sqlite()) {
        EXPECT_EQ(repotest::FileBytes(db->File()), bytes);
    }
    // Opened again only after the bytes are compared, so the test's own session cannot affect
    // them. The dump that follows also covers PostgreSQL, which has no file to compare.
    conn = db->Connect();
    EXPECT_EQ(repotest::Dump(conn), before);
}

// The printed script, run by the database's own client, makes what create makes.
TEST_P(Program, TheScriptMakesWhatCreateMakes) {
    // This command takes the kind of database instead of a target, so it needs neither a
    // connection nor a password.
    const orvtest::ChildResult script =
        orvtest::RunChild(ORV_REPOSITORY_PROGRAM, {"sql", Sqlite() ? "sqlite" : "postgresql"});
    ASSERT_EQ(script.exitCode, 0) << script.err;
    orvtest::ChildResult client;
    if (Sqlite()) {
        // Closed while sqlite3 writes, so the client has the file to itself, and opened afresh to
        // read the result.
        conn.Close();
        // With -bail the client stops at the first failing statement instead of carrying on with
        // the rest of the script.
        client = orvtest::RunChild("/usr/bin/sqlite3", {"-bail", db->File()}, {}, script.out);
        conn = db->Connect();
    } else {
        const adotest::PgCluster& c = adotest::Cluster();
        // Without ON_ERROR_STOP psql goes on after an error and can still exit with 0. -X keeps a
        // user's psqlrc out of the run. The search path set ahead of the script sends its
        // unqualified names to the test's schema.
        client = orvtest::RunChild("/usr/bin/psql",
                                   {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", c.socketDir, "-p", c.port,
                                    "-U", c.user, "-d", c.database},
                                   {"PGPASSWORD=" + c.password},
                                   "SET search_path TO " + repotest::SchemaOf(*db) + ";\n" + script.out);
    }
    ASSERT_EQ(client.exitCode, 0) << client.err;
    EXPECT_TRUE(Findings().empty()) << ::testing::PrintToString(Findings());

    // A second database of the same kind is filled by Create within this process. Equal dumps then
    // show that the printed script and the builder agree in what they make.
    adotest::TestDatabase other(GetParam());
    orvado::Connection created = other.Connect();
    ORVRepositoryBuilder(created).Create();
    EXPECT_EQ(repotest::Dump(conn), repotest::Dump(created));
}

INSTANTIATE_TEST_SUITE_P(Repository, Program, ::testing::Values(Db::SQLite, Db::Postgres),
                         repotest::ParamName);

// Arguments and targets the program refuses, each with its exit code and what it says.
TEST(ProgramInput, BadArgumentsAndTargets) {
    const std::string folder = orvtest::MakeTempFolder("orv-repository-test");
    ASSERT_FALSE(folder.empty());
    const std::string secret = "s3cret-word";
    // The server name is the test's new folder, where no server listens, so the case that uses it
    // gets past the arguments and fails at connecting, with exit code 4.
    const std::string server = "Driver={PostgreSQL Unicode};Servername=" + folder + ";Port=1;Database=none";
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string said;  // in the output (exit 0) or the error output
    } cases[] = {
        {{}, 2, "Usage: orv-repository"},
        {{"frob", folder + "/r.db"}, 2, "Usage: orv-repository"},
        {{"create"}, 2, "Usage: orv-repository"},
        {{"sql", "oracle"}, 2, "Usage: orv-repository"},
        {{"check", folder + "/a.db", folder + "/b.db"}, 2, "Usage: orv-repository"},
        {{"--help"}, 0, "ORV_REPOSITORY_PASSWORD"},
        {{"upgrade", "--help"}, 0, "Usage: orv-repository"},
        // The database's own reason.
        {{"create", folder + "/no/such/folder/r.db"}, 4, "unable to open database file"},
        {{"check", folder + "/missing.db"}, 4, "no such file"},
        {{"upgrade", folder + "/missing.db"}, 4, "no such file"},
        {{"create", "--user", "orv", server}, 4, "orv-repository: " + server + ": "},
        // A password on the command line is refused, and not shown.
        {{"create", server + ";PWD=" + secret}, 2, "ORV_REPOSITORY_PASSWORD"},
    };
    for (const auto& c : cases) {
        // The secret goes into the environment in every case, so each of them can show whether the
        // program ever prints it.
        const orvtest::ChildResult r =
            orvtest::RunChild(ORV_REPOSITORY_PROGRAM, c.args, {"ORV_REPOSITORY_PASSWORD=" + secret});
        // Help that was asked for goes to the output with exit code 0, while a refusal goes to the
        // error output.
        const std::string said = c.exitCode == 0 ? r.out : r.err;
        EXPECT_EQ(r.exitCode, c.exitCode) << ::testing::PrintToString(c.args) << r.err;
        EXPECT_TRUE(Contains(said, c.said)) << ::testing::PrintToString(c.args) << said;
        EXPECT_FALSE(Contains(r.out + r.err, secret)) << ::testing::PrintToString(c.args);
    }
    // SQLite by default makes a missing file when it opens one, so check and upgrade have to
    // refuse before that happens.
    EXPECT_FALSE(std::filesystem::exists(folder + "/missing.db"));
    std::filesystem::remove_all(folder);
}

}  // namespace
