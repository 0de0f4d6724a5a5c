// Script files: the export of a repository's scripts into a tree, the import of a tree into the
// repository, and the delete of every script; the file writer, the roots of an import and the names
// that can never become paths.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

#include "ORVServer/ORVServerFiles.h"
#include "OwnedTempFolder.h"
#include "RepositoryFixture.h"
#include "ServerConfig/ServerCfg.h"
#include "ServerConfig/ServerCfgScripts.h"
#include "output/ORVOutStream.h"

namespace {

namespace fs = std::filesystem;
using servertest::Numbers;
using servertest::TextOf;

// Turns a UTF-8 literal or path into the KXString that the calls under test take. SetFromUTF8
// fills an existing object, so the helper lets an expectation with "é" or "€" stay a single
// expression.
KXString Text(const std::string& utf8) {
    KXString text;
    text.SetFromUTF8(utf8);
    return text;
}

// A folder of the test's own, removed with what it holds.
class Folder {
public:
    Folder() : path_(orvtest::MakeTempFolder("orv-scripts")) {}
    ~Folder() {
        // The overload with an error_code reports a failed removal instead of throwing. A
        // destructor is noexcept by default, so an exception from remove_all would end the whole
        // test program; a failed cleanup is dropped instead.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // One object owns one folder. A copy would hold the same path, and whichever died first would
    // delete the tree under the other.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const fs::path& Path() const { return path_; }
    // Composes the path without touching the disk, so it can also name files and folders that must
    // not exist yet. An empty name gives the folder with a separator at its end, which
    // DevelopmentTreeProjects needs when it appends project paths.
    KXString At(const std::string& name) const { return Text((path_ / name).string()); }
    // Makes the folders above the file first, since an ofstream makes none. Binary mode keeps line
    // ends and bytes above 127 exactly as given, and an existing file is replaced, not extended.
    void Put(const std::string& name, const std::string& bytes) const {
        fs::create_directories((path_ / name).parent_path());
        std::ofstream(path_ / name, std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string, just like an empty file. Tests that
    // must tell the two apart compare Files(), whose keys show which files exist.
    std::string Get(const std::string& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Every file below the folder by its path relative to it, with its bytes.
    std::map<std::string, std::string> Files() const {
        // The map sorts by name, so a comparison does not depend on the order in which the file
        // system lists entries. Keys keep the exact spelling, so a file written with other
        // capitals makes the comparison fail.
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(path_)) {
            // Folders are passed over, so an empty one never shows in the map and needs a check of
            // its own. The iterator does not descend into linked folders unless told to.
            if (entry.is_regular_file()) {
                const std::string name = entry.path().lexically_relative(path_).string();
                files[name] = Get(name);
            }
        }
        return files;
    }

private:
    fs::path path_;
};

// The members of a status with the number and the text of each.
std::vector<std::pair<int32_t, std::string>> Members(const ORVStatus& status) {
    std::vector<std::pair<int32_t, std::string>> members;
    for (uint32_t i = 0; i < status.GetNbStatus(); ++i) {
        const ORVStatus member = status.Get(static_cast<int32_t>(i));
        // Without this filter a technical marker would count as a member, and the tests that ask
        // for exactly one message would fail on a status that carries one message and a marker.
        if (member.GetVal() != ORVStatusNumber::TechnicalMarker) {
            members.emplace_back(member.GetVal(), member.GetMsg().AsUTF8());
        }
    }
    return members;
}

// Searches the text of the whole status, so a test can ask for a path or a database message
// without fixing the wording around it or the member that holds it.
bool Mentions(const ORVStatus& status, const std::string& text) {
    return TextOf(status).find(text) != std::string::npos;
}

// Makes the database refuse the insert or delete (`event`) of the table's rows for which the condition
// on the row ("new" or "old") holds, with the message.
void Refuse(servertest::Repository& repository, const std::u16string& event, const std::u16string& table,
            const std::u16string& condition, const std::u16string& message) {
    // An insert trigger sees its row as "new" and a delete trigger as "old". The prefix is put
    // before the condition once, so the condition must begin with the column: NAME = 'CUSTOMER'
    // becomes new.NAME = 'CUSTOMER'.
    const std::u16string row = event == u"insert" ? u"new" : u"old";
    if (repository.IsSqlite()) {
        // In SQLite the "when" clause picks the rows and raise(abort) fails the statement with the
        // message as its error text. The trigger's name is fixed, so a repository can take one
        // such refusal.
        repository.Execute(u"create trigger REFUSE before " + event + u" on " + table + u" when " + row +
                           u"." + condition + u" begin select raise(abort, '" + message + u"'); end");
        return;
    }
    // PostgreSQL needs the function before the trigger that calls it. The function returns the row
    // it was given: from a "before" trigger a null result would silently skip the insert or
    // delete, and for a delete "new" is null, so "old" must be returned.
    repository.Execute(std::vector<std::u16string>{
        u"create function REFUSE() returns trigger language plpgsql as $$ begin if " + row + u"." +
            condition + u" then raise exception '" + message + u"'; end if; return " + row + u"; end $$",
        u"create trigger REFUSE before " + event + u" on " + table +
            u" for each row execute function REFUSE()"});
}

// ---- The file writer ---------------------------------------------------------------------------

TEST(SaveScriptFile, OneBytePerCharacterAndABackupOfTheFileReplaced) {
    Folder folder;
    // Both existing names differ from the requested "Connection.vbs" in case only. The save must
    // still find the old file, keep it as a backup in the old file's own spelling, and drop the
    // older backup.
    folder.Put("CONNECTION.VBS", "first");
    folder.Put("connection.bak", "older");

    // "é" is one byte; "€" and a character outside the basic plane are one "?" each.
    const ORVStatus status =
        ServerCfg::SaveScriptFile(folder.At("Connection.vbs"), Text("a\r\né€\U0001F600"));

    // Two characters had no byte of their own, which makes the save a warning that names the file,
    // not an error: the file is written all the same.
    EXPECT_TRUE(status.IsWarning()) << TextOf(status);
    EXPECT_TRUE(Mentions(status, "Connection.vbs")) << TextOf(status);
    EXPECT_EQ(
        (std::map<std::string, std::string>{{"CONNECTION.bak", "first"}, {"Connection.vbs", "a\r\n\xE9??"}}),
        folder.Files());

    // An empty text still writes a file, with no bytes in it, and loses no character, so the
    // status is OK. The backup now follows the spelling "Connection" of the file just replaced,
    // and the earlier "CONNECTION.bak" is gone.
    EXPECT_TRUE(ServerCfg::SaveScriptFile(folder.At("Connection.vbs"), KXString()).IsOk());
    EXPECT_EQ((std::map<std::string, std::string>{{"Connection.bak", "a\r\n\xE9??"}, {"Connection.vbs", ""}}),
              folder.Files());
}

TEST(SaveScriptFile, AFileThatCannotBeMadeIsAnError) {
    Folder folder;
    // A regular file stands where the path needs a folder, so the system refuses the open with
    // ENOTDIR. That works for any user, unlike a folder without write permission, which root could
    // write to.
    folder.Put("plain", "x");
    const ORVStatus status = ServerCfg::SaveScriptFile(folder.At("plain/Global.vbs"), u"text");
    EXPECT_TRUE(status.IsError());
    EXPECT_TRUE(Mentions(status, "plain/Global.vbs")) << TextOf(status);
    EXPECT_TRUE(Mentions(status, std::strerror(ENOTDIR))) << TextOf(status);
}

// ---- Roots ---------------------------------------------------------------------------------------

TEST(ScriptRoots, DefaultFolderAndTheOneRoot) {
    const char* saved = getenv("ORVSCRIPTS");
    // The text is copied because setenv may invalidate the pointer that getenv returned. After
    // this line "saved" serves only as the mark that the variable was set at all.
    const std::string before = saved ? saved : "";
    Folder folder;

    // The variable's value is taken as it stands, with nothing appended. An empty argument to
    // ScriptImportRoots falls back to this default folder, which exists, so it becomes the one
    // root.
    setenv("ORVSCRIPTS", folder.Path().c_str(), 1);
    EXPECT_EQ(Text(folder.Path().string()), ServerCfg::DefaultScriptsFolder());
    ORVStatus status;
    EXPECT_EQ(std::vector<KXString>{Text(folder.Path().string())}, ServerCfg::ScriptImportRoots(u"", status));
    EXPECT_TRUE(status.IsOk()) << TextOf(status);

    // A variable that is set but empty counts as not set: the default goes back to "Scripts" below
    // the server files folder.
    setenv("ORVSCRIPTS", "", 1);
    EXPECT_EQ(ORVServerFilesFolder() + u"Scripts", ServerCfg::DefaultScriptsFolder());

    // A root that is named but missing is fatal and gives no roots. It does not fall back to the
    // default folder, which would import scripts the caller never asked for.
    const KXString missing = folder.At("missing");
    EXPECT_TRUE(ServerCfg::ScriptImportRoots(missing, status).empty());
    EXPECT_TRUE(status.IsFatal());
    EXPECT_TRUE(Mentions(status, missing.AsUTF8())) << TextOf(status);

    // The environment belongs to the whole process, so later tests would see the changed value. A
    // variable that was set, even to an empty text, is set back; one that was not set is removed
    // again.
    if (saved) {
        setenv("ORVSCRIPTS", before.c_str(), 1);
    } else {
        unsetenv("ORVSCRIPTS");
    }
}

// The projects of a development tree up to the first empty key; one without its folder is named.
TEST(ScriptRoots, DevelopmentTreeProjects) {
    Folder folder;
    // Key 3 has no folder and is passed over, while key 4 is empty and ends the list. Later.prj
    // gets its folder below although it must not be found: without it, the test could not tell a
    // list that stops at key 4 from one that goes on and misses the folder.
    folder.Put("ORV23.ini", "[DevEnvScripts]\n1=Alpha.prj\n2=Beta.prj\n3=Gone.prj\n4=\n5=Later.prj\n");
    // A project's entry is both a folder name and, without its extension, the name of the folder
    // inside it: "Alpha.prj" leads to "Alpha.prj/Alpha/Script Files".
    for (const char* project : {"Alpha.prj/Alpha", "Beta.prj/Beta", "Later.prj/Later"}) {
        fs::create_directories(folder.Path() / project / "Script Files");
    }
    const KXString program = folder.At("");

    ORVStatus status;
    const std::vector<KXString> roots = ServerCfg::DevEnvScriptRoots(program, folder.At("ORV23.ini"), status);

    EXPECT_EQ((std::vector<KXString>{program + u"Alpha.prj/Alpha/Script Files",
                                     program + u"Beta.prj/Beta/Script Files"}),
              roots);
    EXPECT_TRUE(status.IsWarning());
    EXPECT_TRUE(Mentions(status, (program + u"Gone.prj/Gone/Script Files").AsUTF8())) << TextOf(status);
}

// ---- Export, import and delete on a repository ------------------------------------------------------

class ScriptFiles : public servertest::RepositoryTest {
protected:
    void SetUp() override {
        // The base class makes the repository, so it must run before the rows are added. Script 34
        // lands in Specific and carries CR LF, "é" and "€" for the writer; script 35 is a service,
        // and its link row to type 1 puts it below DB.
        RepositoryTest::SetUp();
        repository->Execute({
            u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values "
            u"(34, 'Helpers', 0, 1, 'one\r\ntwo é €')",
            u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values "
            u"(35, 'Order::Create', 2, 1, 'svc')",
            u"insert into ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) values (1, 35, 'Order::Create')",
            // The couple back would read the mapping file of couple 40 as its own.
            u"update ORV_CLASSCOUPLE set CLASSSRCNAME = 'ORDERS_COPY', CLASSDSTNAME = 'ORDERS' where "
            u"CLASSCOUPLEID = 41",
        });
    }

    ServerCfg::Cfg& Load() {
        // The new load replaces the one held before, so a Cfg reference from an earlier Load()
        // must not be used after this. ScriptText() loads too and has the same effect. The check
        // below is EXPECT because ASSERT cannot stand in a function that returns a value.
        loaded_ = servertest::LoadBoth(*repository);
        EXPECT_TRUE(loaded_->mainStatus.IsOk()) << TextOf(loaded_->mainStatus);
        return loaded_->main;
    }

    // Reads the text through a fresh load, so it shows what the repository holds and not what an
    // import left in memory.
    std::string ScriptText(int32_t id) { return Load().GetScriptP(id)->text.AsUTF8(); }

    // Gives the first row, its columns joined by "|". A query without rows gives "(none)", so a
    // missing row shows as a failed comparison instead of a read past the end.
    std::string Row(const std::u16string& sql) {
        const std::vector<std::string> rows = repository->Rows(sql);
        return rows.empty() ? "(none)" : rows.front();
    }

    Folder folder;

private:
    std::unique_ptr<servertest::Loaded> loaded_;
};

// The tree of the fixture: the fixed names as spelled, a service's "::" as "__", the mapping script
// below its types; the type ERP gets its Services folder though it has none.
const std::map<std::string, std::string> kExported = {
    {"Global/Nightly.vbs", ""},
    {"Specific/Helpers.vbs", "one\r\ntwo \xE9 ?"},
    {"DB/Connection.vbs", "x"},
    {"DB/Classes/ORDERS.vbs", "y"},
    {"DB/Services/Order__Create.vbs", "svc"},
    {"ERP/Classes/orders.vbs", "y"},
    {"Mapping/DB-DB/ORDERS-ORDERS_COPY.vbs", "Sub Map() : End Sub"},
};

TEST_P(ScriptFiles, ExportWritesTheTreeAndKeepsWhatItReplaces) {
    ServerCfg::Cfg& cfg = Load();
    // The root does not exist yet; the export has to make it together with every folder below it.
    const KXString root = folder.At("Scripts");

    const ORVStatus first = cfg.ExportScriptFiles(root);
    // The "€" in script 34 has no byte, so the export of the whole tree is a warning that names
    // that one file.
    EXPECT_TRUE(first.IsWarning()) << TextOf(first);
    EXPECT_TRUE(Mentions(first, "Specific/Helpers.vbs")) << TextOf(first);
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : kExported) {
        expected["Scripts/" + name] = bytes;
    }
    EXPECT_EQ(expected, folder.Files());
    EXPECT_TRUE(fs::is_directory(folder.Path() / "Scripts/ERP/Services"));

    // Only the loaded object is changed, not the repository. The second export therefore shows
    // that the texts come from the Cfg in memory.
    cfg.GetScriptP(35)->text = u"svc 2";
    EXPECT_FALSE(cfg.ExportScriptFiles(root).IsError());
    for (const auto& [name, bytes] : kExported) {
        // Cuts the last three characters and keeps the dot: "Global/Nightly.vbs" has 18, so the
        // first 15 plus "bak" give "Global/Nightly.bak". Every file gets a backup, also those
        // whose text did not change.
        expected["Scripts/" + name.substr(0, name.size() - 3) + "bak"] = bytes;
    }
    expected["Scripts/DB/Services/Order__Create.vbs"] = "svc 2";
    EXPECT_EQ(expected, folder.Files());
}

// A name that cannot be a file name is refused by the script's name; the rest is written, nothing
// outside the root.
TEST_P(ScriptFiles, NamesThatCannotBeFileNamesAreRefused) {
    // The rows reach a bad path in different ways: 36 and 37 by the script's name, 38 by the name
    // of its type, which would be a folder, and 39 by the name in its link. Script 39 has a
    // harmless name of its own, so checking script names alone would let it through.
    repository->Execute({
        u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (36, '../x', 4, 1, "
        u"'up')",
        u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (37, '..', 0, 1, "
        u"'up')",
        u"insert into ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) values (3, 'a/b', 'OLEDB')",
        u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values "
        u"(38, 'a/b.SCRIPT_CONNECT', 5, 1, 'up')",
        u"insert into ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) values (3, 38, 'connect')",
        u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (39, 'Sneaky', 1, "
        u"1, 'up')",
        u"insert into ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) values (1, 39, '../../SNEAKY')",
    });
    ServerCfg::Cfg& cfg = Load();

    // The root lies two levels deep so that a climb stays inside the test's folder and shows in
    // Files(). From DB/Classes, "../../SNEAKY" would end up at root/Scripts/SNEAKY.vbs, and "../x"
    // from Global at root/Scripts/x.vbs.
    const ORVStatus status = cfg.ExportScriptFiles(folder.At("root/Scripts"));

    EXPECT_TRUE(status.IsError());
    for (const char* refused :
         {"The script ../x is not written", "The script .. is not written",
          "The script a/b.SCRIPT_CONNECT is not written", "The script Sneaky is not written"}) {
        EXPECT_TRUE(Mentions(status, refused)) << refused << "\n" << TextOf(status);
    }
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : kExported) {
        expected["root/Scripts/" + name] = bytes;
    }
    EXPECT_EQ(expected, folder.Files());
    // Files() lists no folders, so this is the check that not even a folder was made for the type
    // "a/b".
    EXPECT_FALSE(fs::exists(folder.Path() / "root/Scripts/a"));
}

TEST_P(ScriptFiles, AnExportRootThatCannotBeMadeIsAnError) {
    // As with a single file, a regular file in the place of a parent folder makes it impossible to
    // create the root.
    folder.Put("plain", "x");
    const ORVStatus status = Load().ExportScriptFiles(folder.At("plain/Scripts"));
    EXPECT_TRUE(status.IsError());
    EXPECT_TRUE(Mentions(status, "plain/Scripts")) << TextOf(status);
}

// The exported tree read back with FORCE gives the same texts, but for the character that had no byte.
TEST_P(ScriptFiles, ExportedTreeImportsTheSameTexts) {
    ServerCfg::Cfg& cfg = Load();
    const KXString root = folder.At("Scripts");
    ASSERT_FALSE(cfg.ExportScriptFiles(root).IsError());
    // Taken before the import, because the import writes into the same objects.
    std::map<int32_t, std::string> before;
    for (const auto& [id, script] : cfg.scripts) {
        before[id] = script->text.AsUTF8();
    }

    const ORVStatus status = cfg.ImportScriptFiles({root}, true, false);

    EXPECT_FALSE(status.IsError()) << TextOf(status);
    // The only text that changes on the way: "€" left as "?" and comes back as "?", while "é" has
    // a byte and survives.
    before[34] = "one\r\ntwo é ?";
    for (const auto& [id, text] : before) {
        EXPECT_EQ(text, cfg.GetScriptP(id)->text.AsUTF8()) << id;
    }
    // The first comparison read the objects the import worked on; this load proves that the
    // repository got the same texts. It also replaces what "cfg" refers to, so "cfg" is not used
    // from here on.
    ServerCfg::Cfg& reloaded = Load();
    for (const auto& [id, text] : before) {
        EXPECT_EQ(text, reloaded.GetScriptP(id)->text.AsUTF8()) << id;
        EXPECT_TRUE(reloaded.GetScriptP(id)->textReadOnly) << id;
    }
    // Script 35 already had its link. The import must reuse it and not add a second row for the
    // same script.
    EXPECT_EQ("1", Row(u"select count(*) from ORV_SCRIPTCOMPTYPE where SCRIPTID = 35"));
}

// Line ends become CR LF; a CR keeps the byte after it; a zero byte ends the text.
TEST_P(ScriptFiles, LineEndsAndBytesOfAnImportedFile) {
    // In the last case the first CR takes the second along unchanged, and the LF then stands alone
    // and becomes CR LF, which gives three CRs and one LF. The text with the zero byte is built
    // with its length, since a plain literal would end at the zero.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\nb\n", "a\r\nb\r\n"}, {"a\r\nb", "a\r\nb"},
        {"a\rb\r", "a\rb\r"},     {"", ""},
        {"\xE9t\xE9", "été"},     {std::string("ab\0cd", 5), "ab"},
        {"\r\r\n", "\r\r\r\n"},
    };
    for (const auto& [bytes, text] : cases) {
        // The folder is in small letters and the extension in capitals, so each round also needs
        // the search without regard to case. Put() replaces the file of the round before.
        folder.Put("Scripts/specific/helpers.VBS", bytes);
        // Loaded anew in each round, because ScriptText() at the end of the last one replaced the
        // object this reference pointed to.
        ServerCfg::Cfg& cfg = Load();
        const ORVStatus status = cfg.ImportScriptFiles({folder.At("Scripts")}, true, false);
        EXPECT_TRUE(status.IsOk()) << TextOf(status);
        EXPECT_EQ(text, ScriptText(34)) << bytes;
    }
}

// An existing script whose text is edited in the repository stays without FORCE (warning 5156, number
// 0, no source, the path's percent signs as they are); whatever is imported gets TEXTREADONLY "not
// DATABASEEDIT".
TEST_P(ScriptFiles, ForceTextReadOnlyAndDatabaseEdit) {
    // All eight combinations are listed. "imported" is true when force or textReadOnly is;
    // databaseEdit has no say in that and only decides the flag written afterwards.
    struct Case {
        bool force, textReadOnly, databaseEdit;
        bool imported;
    };
    const Case cases[] = {
        {false, false, false, false}, {false, false, true, false}, {false, true, false, true},
        {false, true, true, true},    {true, false, false, true},  {true, false, true, true},
        {true, true, false, true},    {true, true, true, true},
    };
    // The folder's name holds "%s%d", so a message that used the path as a format text would not
    // show it unchanged.
    folder.Put("Scripts %s%d/Global/Nightly.vbs", "new");
    for (const Case& c : cases) {
        const std::string name = std::string("force ") + (c.force ? "1" : "0") + ", read-only " +
                                 (c.textReadOnly ? "1" : "0") + ", database edit " +
                                 (c.databaseEdit ? "1" : "0");
        // Puts text and flag back before each case, since an earlier case may have left "new" and
        // another flag in the repository.
        repository->Execute(std::u16string(u"update ORV_SCRIPT set TEXT = 'old', TEXTREADONLY = ") +
                            (c.textReadOnly ? u"1" : u"0") + u" where SCRIPTID = 31");
        ServerCfg::Cfg& cfg = Load();

        const ORVStatus status = cfg.ImportScriptFiles({folder.At("Scripts %s%d")}, c.force, c.databaseEdit);

        ServerCfg::Cfg& reloaded = Load();
        EXPECT_EQ(c.imported ? "new" : "old", reloaded.GetScriptP(31)->text.AsUTF8()) << name;
        // With force off, read-only on and database edit on, the file is imported and the flag
        // goes from 1 to 0. A script that is not imported keeps the flag it had, whatever
        // databaseEdit says.
        EXPECT_EQ(c.imported ? !c.databaseEdit : c.textReadOnly, reloaded.GetScriptP(31)->textReadOnly)
            << name;
        if (c.imported) {
            EXPECT_TRUE(status.IsOk()) << name << ": " << TextOf(status);
        } else {
            const auto members = Members(status);
            ASSERT_EQ(1u, members.size()) << name << ": " << TextOf(status);
            EXPECT_EQ(0, members[0].first) << name;
            EXPECT_NE(std::string::npos, members[0].second.find("Scripts %s%d/Global/Nightly.vbs")) << name;
            EXPECT_TRUE(status.Get(0).GetFile().IsNull()) << name;
        }
    }
}

// New scripts take ids from ORV_SEQUENCE in plan order and their links; the fixed folders and the
// extension are found without regard to case; at verbosity 2 the files left out are named.
TEST_P(ScriptFiles, ImportMakesNewScriptsWithTheirLinks) {
    folder.Put("Scripts/GLOBAL/Init.VBS", "init");
    // Passed over without a word even at verbosity 2, unlike Sub/Deep.vbs, which has the right
    // extension but lies too deep. That is why exactly one member is expected below.
    folder.Put("Scripts/GLOBAL/Readme.txt", "not a script");
    folder.Put("Scripts/GLOBAL/Sub/Deep.vbs", "below Global");
    folder.Put("Scripts/ERP/connection.vbs", "connect");
    folder.Put("Scripts/DB/SERVICES/Stock__Move.vbs", "move");
    folder.Put("Scripts/DB/Classes/Customer.vbs", "customer");
    folder.Put("Scripts/mapping/DB-ERP/ITEMS-MATERIAL.vbs", "map");
    // CURVAL is the last id given out, so the five new scripts get the numbers from before + 1 to
    // before + 5.
    const int before = std::stoi(Row(u"select CURVAL from ORV_SEQUENCE where TABLENAME = 'ORV_SCRIPT'"));
    ServerCfg::Cfg& cfg = Load();

    // The verbosity is shared by the whole process. The exchange returns the old value, which is
    // put back right after the import so that other tests keep theirs.
    const int32_t verbosity = ORVCurrentVerboseMode.exchange(2);
    const ORVStatus status = cfg.ImportScriptFiles({folder.At("Scripts")}, false, false);
    ORVCurrentVerboseMode = verbosity;

    const auto members = Members(status);
    ASSERT_EQ(1u, members.size()) << TextOf(status);
    EXPECT_EQ(0, members[0].first);
    EXPECT_NE(std::string::npos, members[0].second.find("Scripts/GLOBAL/Sub/Deep.vbs")) << members[0].second;
    // The sequence moved by exactly the number of scripts made: the files left out used up no id.
    EXPECT_EQ(std::to_string(before + 5),
              Row(u"select CURVAL from ORV_SEQUENCE where TABLENAME = 'ORV_SCRIPT'"));
    for (int32_t id = before + 1; id <= before + 5; ++id) {
        EXPECT_NE(nullptr, cfg.GetScript(id).GetPtr()) << id;
    }

    ServerCfg::Cfg& reloaded = Load();
    const auto named = [&](int32_t id) {
        const ServerCfg::Script* script = reloaded.GetScript(id).GetPtr();
        return script ? script->name.AsUTF8() + "|" + std::to_string(script->scriptType) + "|" +
                            script->text.AsUTF8() + "|" + (script->textReadOnly ? "1" : "0")
                      : std::string("(none)");
    };
    // The ids show the plan order: global, connection, service, class, mapping. Names are built
    // from the place in the tree: ERP/connection.vbs gives "ERP.SCRIPT_CONNECT", "Stock__Move"
    // becomes "Stock::Move", and a mapping script gets its folder appended as " :DB-ERP".
    EXPECT_EQ("Init|4|init|1", named(before + 1));
    EXPECT_EQ("ERP.SCRIPT_CONNECT|5|connect|1", named(before + 2));
    EXPECT_EQ("Stock::Move|2|move|1", named(before + 3));
    EXPECT_EQ("Customer|1|customer|1", named(before + 4));
    EXPECT_EQ("ITEMS-MATERIAL :DB-ERP|3|map|1", named(before + 5));
    EXPECT_EQ(before + 2, reloaded.GetCompTypeP(2)->connectionScript->id);
    EXPECT_EQ(before + 3, reloaded.GetCompTypeP(1)->serviceScripts.at(u"Stock::Move")->id);
    // The type's map and the link row use "CUSTOMER", while the script itself keeps the file's
    // spelling "Customer".
    EXPECT_EQ(before + 4, reloaded.GetCompTypeP(1)->classScripts.at(u"CUSTOMER")->id);
    // A mapping script hangs on its class couple, here 42, and not on a type, so no link row is
    // checked for it.
    EXPECT_EQ(before + 5, reloaded.GetClassCoupleP(42)->script->id);
    const auto linkOf = [&](int32_t id) {
        const std::string number = std::to_string(id);
        // Widening character by character is enough here, because the text of a number is plain
        // ASCII.
        return Row(u"select COMPTYPEID, NAME from ORV_SCRIPTCOMPTYPE where SCRIPTID = " +
                   std::u16string(number.begin(), number.end()));
    };
    EXPECT_EQ("2|ERP.SCRIPT_CONNECT", linkOf(before + 2));
    EXPECT_EQ("1|Stock::Move", linkOf(before + 3));
    EXPECT_EQ("1|CUSTOMER", linkOf(before + 4));
}

// Each file is written in a transaction of its own: one that fails leaves no row, the others go on.
// Two roots that hold a global script of one name make it twice: the repository keeps names unique
// per kind, so the second is refused.
TEST_P(ScriptFiles, EachFileInATransactionOfItsOwn) {
    // Fails the link of the class script, not the script's own row. That the query at the end
    // finds no 'Customer' shows that both belong to one transaction.
    Refuse(*repository, u"insert", u"ORV_SCRIPTCOMPTYPE", u"NAME = 'CUSTOMER'", u"no customer");
    folder.Put("One/Global/Common.vbs", "one");
    folder.Put("One/DB/Classes/Customer.vbs", "customer");
    folder.Put("Two/Global/Common.vbs", "two");
    folder.Put("Two/Global/Other.vbs", "other");
    ServerCfg::Cfg& cfg = Load();

    const ORVStatus status = cfg.ImportScriptFiles({folder.At("One"), folder.At("Two")}, false, false);

    EXPECT_TRUE(status.IsError());
    EXPECT_TRUE(Mentions(status, "no customer")) << TextOf(status);
    // Both roots try to insert 'Common'. The values in the message tell that the refused one came
    // from the second root.
    EXPECT_TRUE(Mentions(status, "'Common', 'two'")) << TextOf(status);
    EXPECT_EQ(
        (std::vector<std::string>{"Common|one", "Other|other"}),
        repository->Rows(u"select NAME, TEXT from ORV_SCRIPT where NAME in ('Common', 'Other', 'Customer') "
                         u"order by SCRIPTID"));
}

// A repository whose ORV_SCRIPT has no TEXT ends the import before any write, with what the plan
// said before it.
TEST_P(ScriptFiles, ARepositoryWithoutTheTextColumnEndsTheImport) {
    folder.Put("Scripts/Global/Nightly.vbs", "new");
    folder.Put("Scripts/Specific/Fresh.vbs", "fresh");
    // Makes Nightly editable in the repository, so that the plan has a warning to give before the
    // missing column ends the import.
    repository->Execute(u"update ORV_SCRIPT set TEXTREADONLY = 0 where SCRIPTID = 31");
    ServerCfg::Cfg& cfg = Load();
    const std::string sequence = Row(u"select CURVAL from ORV_SEQUENCE where TABLENAME = 'ORV_SCRIPT'");
    // Dropped after the load, so that only the import meets a table without the column. It then
    // works on a connection opened after the change, in place of the one from the load.
    repository->Execute(u"alter table ORV_SCRIPT drop column TEXT");
    const KXSmartPtr<ORVConnection> withoutText = servertest::OpenRepository(repository->ConnectProperties());
    cfg.connection = withoutText.GetPtr();

    const ORVStatus status = cfg.ImportScriptFiles({folder.At("Scripts")}, false, false);
    withoutText->Close();

    EXPECT_TRUE(status.IsError());
    EXPECT_TRUE(Mentions(status, "Scripts/Global/Nightly.vbs")) << TextOf(status);
    EXPECT_TRUE(Mentions(status, "ORV_SCRIPT.TEXT")) << TextOf(status);
    EXPECT_EQ("0", Row(u"select count(*) from ORV_SCRIPT where NAME = 'Fresh'"));
    // Fresh.vbs would have needed a new id. The unchanged sequence shows that the import ended
    // before it drew one.
    EXPECT_EQ(sequence, Row(u"select CURVAL from ORV_SEQUENCE where TABLENAME = 'ORV_SCRIPT'"));
}

// A type whose name leads out of the root is not looked for; the file there stays unread.
TEST_P(ScriptFiles, ImportReadsOnlyBelowItsRoot) {
    repository->Execute({
        u"insert into ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) values (3, '..', 'OLEDB')",
        u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values "
        u"(38, '...SCRIPT_CONNECT', 5, 1, 'kept')",
        u"insert into ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) values (3, 38, 'connect')",
    });
    // For a type named "..", the connection script would be looked for at
    // Scripts/../Connection.vbs, which is this file. FORCE is on, so only the check of the name
    // keeps its text out.
    folder.Put("Connection.vbs", "outside");
    ServerCfg::Cfg& cfg = Load();
    fs::create_directories(folder.Path() / "Scripts");

    const ORVStatus status = cfg.ImportScriptFiles({folder.At("Scripts")}, true, false);

    EXPECT_TRUE(status.IsWarning()) << TextOf(status);
    EXPECT_TRUE(Mentions(status, "\"..\"")) << TextOf(status);
    EXPECT_EQ("kept", ScriptText(38));
}

// Links in the tree, or a fixed folder that is itself one, are never followed: the import reads
// nothing through them, the export writes nothing through them, and each is named in a warning.
TEST_P(ScriptFiles, ImportAndExportNeverFollowALink) {
    // Three shapes of link follow: a fixed folder, a single file, and a folder below a real
    // Mapping folder. The connection script is a real file and shows that the import still works
    // beside them.
    folder.Put("outside/Global/Nightly.vbs", "read from outside");
    folder.Put("outside/secret.vbs", "secret");
    folder.Put("outside/Mapping/ORDERS-ORDERS_COPY.vbs", "mapped from outside");
    folder.Put("Scripts/DB/Connection.vbs", "inside");
    fs::create_directories(folder.Path() / "Scripts/Specific");
    fs::create_directories(folder.Path() / "Scripts/Mapping");
    fs::create_directory_symlink(folder.Path() / "outside/Global", folder.Path() / "Scripts/Global");
    fs::create_symlink(folder.Path() / "outside/secret.vbs", folder.Path() / "Scripts/Specific/Helpers.vbs");
    fs::create_directory_symlink(folder.Path() / "outside/Mapping", folder.Path() / "Scripts/Mapping/DB-DB");
    ServerCfg::Cfg& cfg = Load();
    // Copied as strings, because the later calls of ScriptText() replace the loaded objects.
    const std::string helpers = cfg.GetScriptP(34)->text.AsUTF8();
    const std::string nightly = cfg.GetScriptP(31)->text.AsUTF8();
    const std::string mapping = cfg.GetScriptP(30)->text.AsUTF8();

    const int verbose = ORVCurrentVerboseMode.exchange(2);
    const ORVStatus imported = cfg.ImportScriptFiles({folder.At("Scripts")}, true, false);
    ORVCurrentVerboseMode = verbose;

    EXPECT_FALSE(imported.IsError()) << TextOf(imported);
    for (const char* link : {"Scripts/Global", "Scripts/Specific/Helpers.vbs", "Scripts/Mapping/DB-DB"}) {
        EXPECT_TRUE(Mentions(imported, link + std::string(" is a symbolic link"))) << link << "\n" << TextOf(imported);
    }
    // The warnings name the link and not its target, so the outside folder's name must not turn up
    // anywhere.
    EXPECT_FALSE(Mentions(imported, "outside")) << TextOf(imported);
    EXPECT_EQ("inside", ScriptText(32));
    EXPECT_EQ(helpers, ScriptText(34));
    EXPECT_EQ(nightly, ScriptText(31));
    EXPECT_EQ(mapping, ScriptText(30));

    const ORVStatus exported = Load().ExportScriptFiles(folder.At("Scripts"));
    for (const char* link : {"Scripts/Global", "Scripts/Specific/Helpers.vbs", "Scripts/Mapping/DB-DB"}) {
        EXPECT_TRUE(Mentions(exported, link + std::string(" is a symbolic link"))) << link << "\n" << TextOf(exported);
    }
    EXPECT_EQ(folder.Get("outside/Global/Nightly.vbs"), "read from outside");
    EXPECT_EQ(folder.Get("outside/secret.vbs"), "secret");
    EXPECT_EQ(folder.Get("outside/Mapping/ORDERS-ORDERS_COPY.vbs"), "mapped from outside");
    // Only Global, Mapping and secret.vbs may lie there; a backup or a new file beside secret.vbs
    // would make it more.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path() / "outside"), fs::directory_iterator()), 3);
    // The export must also leave the link itself in place, neither replaced by a file nor renamed
    // to a backup.
    EXPECT_TRUE(fs::is_symlink(folder.Path() / "Scripts/Specific/Helpers.vbs"));
    EXPECT_EQ(folder.Get("Scripts/DB/Classes/ORDERS.vbs"), "y");
}

// Every script and link goes; the class couples keep no script. Twice: nothing left is OK too.
TEST_P(ScriptFiles, DeleteAllScripts) {
    // One Cfg serves both rounds, so the second delete also runs on an object whose scripts are
    // already gone.
    ServerCfg::Cfg& cfg = Load();
    for (int round = 0; round < 2; ++round) {
        const ORVStatus status = cfg.DeleteAllScripts();
        EXPECT_TRUE(status.IsOk()) << round << ": " << TextOf(status);
        EXPECT_EQ("0", Row(u"select count(*) from ORV_SCRIPT")) << round;
        EXPECT_EQ("0", Row(u"select count(*) from ORV_SCRIPTCOMPTYPE")) << round;
        EXPECT_EQ("0", Row(u"select count(*) from ORV_CLASSCOUPLE where SCRIPTID is not null")) << round;
    }
}

// A link that cannot be deleted is reported and nothing is deleted.
TEST_P(ScriptFiles, AFailedDeleteRollsEverythingBack) {
    // The refused row is the link of script 35. The counts and the class couple checked below show
    // that the deletes and the clearing of SCRIPTID in the couples come back together.
    Refuse(*repository, u"delete", u"ORV_SCRIPTCOMPTYPE", u"SCRIPTID = 35", u"link kept");
    const std::string scripts = Row(u"select count(*) from ORV_SCRIPT");

    const ORVStatus status = Load().DeleteAllScripts();

    EXPECT_TRUE(status.IsError());
    EXPECT_TRUE(Mentions(status, "link kept")) << TextOf(status);
    EXPECT_EQ(scripts, Row(u"select count(*) from ORV_SCRIPT"));
    EXPECT_EQ("4", Row(u"select count(*) from ORV_SCRIPTCOMPTYPE"));
    EXPECT_EQ("30", Row(u"select SCRIPTID from ORV_CLASSCOUPLE where CLASSCOUPLEID = 40"));
}

// A TEST_P body runs only once its suite is instantiated with parameters, which this does for the
// suite above.
SERVER_REPOSITORY_TESTS(ScriptFiles);

}  // namespace
