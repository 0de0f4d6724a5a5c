/*
 * Checks where the library's message texts come from: a catalogue file beside the library, a
 * folder named in a settings file, or a fixed fallback text when no file is found. Since the
 * lookup starts from the place the library was loaded from, two tests copy the library elsewhere
 * and run the catalogue_text scenario in a child process, which prints name=value lines that the
 * parent compares. Further tests call the path and settings functions directly with made-up paths
 * and small files. The last one replaces the shared catalogue of this process while other threads
 * read it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildScenario.h"
#include "TestFolder.h"
#include "WinModulePath.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVInstallFolder.h"
#include "message/ORVLibMessage.h"
#include "message/ORVMessage.h"

namespace {

// The XXX is part of the literal text: a lookup for ENU that finds no file still reports XXX, not
// the language asked for.
constexpr char kUnableToLocate[] = "[Unable to locate 'ORVLibMsgFile.XXX.LAN']";

std::string LibraryPath() {
    return orvwin::ModulePathOf(ORVAdapter::gGetInstH());
}

// Has no slash at the end, so the tests append one before comparing with folders the library
// reports.
std::string LibraryFolder() {
    return orvwin::DirectoryOf(LibraryPath());
}

// A folder holding a copy of the library, which a child loads in place of the built one.
void CopyLibraryInto(const TestFolder& folder) {
    // The copy keeps its file name because the loader looks for the library by that name in the
    // folders of LD_LIBRARY_PATH.
    std::filesystem::copy_file(LibraryPath(), folder.File(std::filesystem::path(LibraryPath()).filename()));
}

// A new process is needed: this one has already loaded the built library, and the loader reads
// LD_LIBRARY_PATH when a process starts.
orvtest::ChildResult RunWithLibraryFrom(const TestFolder& folder) {
    return orvtest::RunScenario("catalogue_text", {"LD_LIBRARY_PATH=" + folder.Path()});
}

}  // namespace

// Prints which library file the child runs with and what text 3030 has there.
ORV_CHILD_SCENARIO(catalogue_text) {
    // Lets the parent confirm that the copy was loaded; otherwise a text from the built library
    // could be mistaken for a result of the copy.
    std::printf("library=%s\n", orvwin::DirectoryOf(orvwin::ModulePathOf(ORVAdapter::gGetInstH())).c_str());
    std::printf("text=%s\n", ORVLibMessageText(3030, KXFormatArgs()).AsUTF8().c_str());
    return 0;
}

TEST(Catalogue, TheBuiltCatalogueBesideTheLibraryGivesTheTexts) {
    EXPECT_EQ(ORVLibMessageText(3030, KXFormatArgs()).AsUTF8(), "There is no connection of that name.");
    EXPECT_EQ(ORVErrorAt("f", 1, 3004, 5, u"Customer").GetMsg().AsUTF8(),
              "The key names attribute 5, which class Customer does not have.");
    const auto catalogue = ORVAdapter::GetMessageFile();
    // Stops the test here when there is no catalogue, as the next lines dereference it.
    ASSERT_TRUE(catalogue);
    EXPECT_TRUE(catalogue->IsValid());
    EXPECT_EQ(catalogue->GetLanguage().AsUTF8(), "ENU");
    EXPECT_EQ(catalogue->GetFolder().AsUTF8(), LibraryFolder() + "/");
}

TEST(Catalogue, EveryNumberOfTheLibraryHasAText) {
    const ORVMessage catalogue(u"", u"ORVLibMsgFile", u"ENU");
    // The reply for 9999 serves as the sample of a number without a text, so the catalogue must
    // not define 9999.
    const KXString missing = catalogue.FetchMessage(9999);
    // A number is checked only if it is listed here, so a new message of the library has to be
    // added by hand.
    const int32_t numbers[] = {3001, 3004, 3005, 3007, 3010, 3011, 3013, 3014, 3015, 3016, 3020, 3021, 3022,
                               3023, 3024, 3025, 3027, 3029, 3030, 3032, 3033, 3042, 3043, 3044, 3045, 3048,
                               3049, 3050, 3051, 3053, 3054, 3055, 3056, 3057, 3060, 3061, 3068, 3069, 3070,
                               3071, 3076, 3077, 3078, 3079, 3080, 3085, 3088, 3091, 3092, 3093, 3094, 3096,
                               3097, 3098, 3102, 3103, 3104, 3106, 3107, 3110, 3111, 3120, 3121, 3065, 3073,
                               3074, 3075, 3099, 3100, 3101, 3113, 3114, 3115, 3116, 3117};
    for (int32_t number : numbers) {
        const KXString text = catalogue.FetchMessage(number);
        EXPECT_FALSE(text.IsNull()) << number;
        // Being non-null is not enough, because the reply for an unknown number might be a
        // non-null text too.
        EXPECT_NE(text.AsUTF8(), missing.AsUTF8()) << number;
    }
    // The texts that take arguments read well with them.
    EXPECT_EQ(catalogue.FetchMessage(3055, u"Orders").AsUTF8(), "The class Orders is not writable.");
    EXPECT_EQ(catalogue.FetchMessage(3093, u"db::Orders").AsUTF8(),
              "The class db::Orders was disconnected while objects of it are still in use.");
    EXPECT_EQ(catalogue.FetchMessage(3053, u"Timeout").AsUTF8(),
              "The property Timeout cannot take this value.");
}

TEST(Catalogue, LanguageKeepsFourCharacters) {
    ORVMessage catalogue(u"", u"ORVLibMsgFile", u"ENU");
    catalogue.SetLanguage(u"ABCDE");
    EXPECT_EQ(catalogue.GetLanguage().AsUTF8(), "ABCD");
    // A language without a file falls back to English.
    EXPECT_EQ(catalogue.FetchMessage(3030).AsUTF8(), "There is no connection of that name.");
}

TEST(Catalogue, WithoutAFileEveryTextSaysSo) {
    const TestFolder empty;
    KXString folder;
    folder.SetFromUTF8(empty.Path());
    const ORVMessage missing(folder, u"ORVLibMsgFile", u"ENU");
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.FetchMessage(3030).AsUTF8(), kUnableToLocate);
    // Arguments make no difference to the fallback text.
    EXPECT_EQ(missing.FetchMessage(3004, 1, u"x").AsUTF8(), kUnableToLocate);

    // The second half takes the library's own route: the child's library lies in a folder with
    // neither a catalogue nor a settings file.
    const TestFolder library;
    CopyLibraryInto(library);
    const auto result = RunWithLibraryFrom(library);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.Values().at("library"), library.Path());
    EXPECT_EQ(result.Values().at("text"), kUnableToLocate);
}

TEST(Catalogue, TheSettingsFileRedirectsTheCatalogueOfALibraryInADeepFolder) {
    const TestFolder texts;
    // A source line is the number, a space and the text; the command below turns it into the .LAN
    // file that the lookup reads.
    const std::string source = texts.Write("ORVLibMsgFile.enu.txt", "3030 Redirected text\n");
    const std::string command =
        std::string(KXMSGC) + " " + source + " " + texts.File("ORVLibMsgFile.enu.LAN");
    ASSERT_EQ(std::system(command.c_str()), 0);

    // Deeper than the 255 characters a module name once had room for.
    const TestFolder root;
    std::string deep = root.Path();
    // Each round adds 22 characters, so a root of 20 characters ends at 306 after 13 rounds. Many
    // short folders are used because a single name is limited to 255 bytes on common Linux file
    // systems.
    while (deep.size() < 300) {
        deep += "/folder-of-some-length";
    }
    std::filesystem::create_directories(deep);
    std::filesystem::copy_file(LibraryPath(),
                               deep + "/" + std::filesystem::path(LibraryPath()).filename().string());
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before the child starts.
    std::ofstream(deep + "/ORV23.ini") << "[MsgPath]\nORVLibMsgFile=" << texts.Path() << "\n";
    const auto result = orvtest::RunScenario("catalogue_text", {"LD_LIBRARY_PATH=" + deep});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // An equal path shows that the long module name came back uncut.
    EXPECT_EQ(result.Values().at("library"), deep);
    EXPECT_EQ(result.Values().at("text"), "Redirected text");
}

TEST(InstallFolder, WindowsPathRulesApplyOnlyToWindowsPaths) {
    // Starts as true so that the first call has to clear it, not merely leave it alone.
    bool developmentTree = true;
    EXPECT_EQ(ORVInstallFolderOf(u"/opt/orv23/lib/libORV23-Lib.so", developmentTree).AsUTF8(),
              "/opt/orv23/lib/");
    EXPECT_FALSE(developmentTree);
    // Tamarlin_ORV becomes Tamarlin_Libraries_ORV, and everything after that folder, here
    // Bin\Debug and the file name, gives way to the fixed Rel path.
    EXPECT_EQ(ORVInstallFolderOf(u"C:\\Products\\Tamarlin_ORV\\Bin\\Debug\\ORV23-Lib.dll", developmentTree)
                  .AsUTF8(),
              "C:\\Products\\Tamarlin_Libraries_ORV\\Tamarlin_Libraries\\Program Files\\Rel\\");
    EXPECT_TRUE(developmentTree);
    // Case and slash direction do not matter for the match. The part before the folder stays as
    // written, and the suffix XYZ is carried over.
    EXPECT_EQ(ORVInstallFolderOf(u"d:/products/tamarlin_XYZ/x.dll", developmentTree).AsUTF8(),
              "d:/products/Tamarlin_Libraries_XYZ\\Tamarlin_Libraries\\Program Files\\Rel\\");
    EXPECT_TRUE(developmentTree);
    EXPECT_EQ(ORVInstallFolderOf(u"/Products/Tamarlin_ORV/lib.so", developmentTree).AsUTF8(),
              "/Products/Tamarlin_ORV/");
    EXPECT_FALSE(developmentTree);
    // The rule needs a drive letter: a POSIX path whose second character is ':' is no tree.
    EXPECT_EQ(ORVInstallFolderOf(u"/:/Products/Tamarlin_ORV/lib.so", developmentTree).AsUTF8(),
              "/:/Products/Tamarlin_ORV/");
    EXPECT_FALSE(developmentTree);

    KXString folder;
    KXString ini;
    ORVLocateInstallFolder(ORVAdapter::gGetInstH(), developmentTree, folder, ini);
    EXPECT_EQ(folder.AsUTF8(), LibraryFolder() + "/");
    EXPECT_TRUE(ini.IsNull());  // the build folder has no ORV23.ini
}

TEST(InstallFolder, IniValuesAndTheDriveLetterCompletion) {
    const TestFolder root;
    const std::string text =
        "[MsgPath]\nORVLibMsgFile=/srv/texts\n[Paths]\nRoot=\\share\nUnc=\\\\server\\share\n";
    KXString linuxIni;
    linuxIni.SetFromUTF8(root.Write("ORV23.ini", text));
    // Section and key are found although their case differs from the file's.
    EXPECT_EQ(ORVReadIniValue(linuxIni, u"msgpath", u"orvlibmsgfile").AsUTF8(), "/srv/texts");
    // The settings file's own path has no drive letter, so the leading backslash stays as it is.
    EXPECT_EQ(ORVReadIniValue(linuxIni, u"Paths", u"Root").AsUTF8(), "\\share");
    EXPECT_EQ(ORVReadIniValue(linuxIni, u"Paths", u"Missing").AsUTF8(), "");
    EXPECT_EQ(ORVReadIniValue(u"", u"MsgPath", u"ORVLibMsgFile").AsUTF8(), "");
    KXString damaged;
    // The length is given because the literal contains zero bytes, at which a plain C string would
    // end.
    damaged.SetFromUTF8(root.Write("damaged.ini", std::string("\xFF\xFE[\0\0\0", 7)));
    EXPECT_EQ(ORVReadIniValue(damaged, u"MsgPath", u"ORVLibMsgFile").AsUTF8(), "");

    // A settings file named with a drive letter: here a folder "C:" below the working directory.
    std::filesystem::create_directory(root.File("C:"));
    root.Write("C:/ORV23.ini", text);
    // The working directory belongs to the whole process, so both values are read into strings and
    // it is restored before anything is compared.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(root.Path());
    const std::string completed = ORVReadIniValue(u"C:/ORV23.ini", u"Paths", u"Root").AsUTF8();
    const std::string unc = ORVReadIniValue(u"C:/ORV23.ini", u"Paths", u"Unc").AsUTF8();
    std::filesystem::current_path(previous);
    // A value starting with one backslash takes the drive of the settings file, so \share becomes
    // C:\share; one starting with two is a network path and stays unchanged.
    EXPECT_EQ(completed, "C:\\share");
    EXPECT_EQ(unc, "\\\\server\\share");
}

TEST(Catalogue, ReplacingTheCatalogueWhileThreadsReadIsSafe) {
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // The threads use stop and wrong by reference, so they must be joined before these go out
        // of scope.
        readers.emplace_back([&] {
            while (!stop) {
                if (ORVLibMessageText(3030, KXFormatArgs()).AsUTF8() !=
                    "There is no connection of that name.") {
                    ++wrong;
                }
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        ORVAdapter::InitMessageFile(ORVAdapter::gGetInstH());
    }
    // Must come before the joins, since the readers loop until they see it.
    stop = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrong, 0);
}
