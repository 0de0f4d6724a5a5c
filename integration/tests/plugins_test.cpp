// Plug-in discovery, loading and component versions, each in a child process that runs a copy of the
// library from a folder of the test: the plug-in list and the user's language are process-wide.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildScenario.h"
#include "PluginFiles.h"
#include "TestFolder.h"
#include "WinModulePath.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVPlugins.h"
#include "engine/ORVVersion.h"

namespace {

using plugintest::LibraryFolder;
using plugintest::LibraryPath;
using plugintest::MarksLine;

// The separator depends on whether text is still empty, so an empty list gives "" and the names
// FOO and NOEXPORT give "FOO,NOEXPORT".
std::string Join(const std::vector<KXString>& names) {
    std::string text;
    for (const KXString& name : names) {
        text += (text.empty() ? "" : ",") + name.AsUTF8();
    }
    return text;
}

std::string PropertyText(const ORVPropertyCollection& collection, const char16_t* name) {
    const ORVProperty* property = const_cast<ORVPropertyCollection&>(collection).Find(name);
    return property ? property->Value().AsString().AsUTF8() : "<none>";
}

}  // namespace

// The discovered names and files, then the marks, which show that no plug-in code ran.
ORV_CHILD_SCENARIO(plugin_discovery) {
    std::vector<KXString> names;
    ORVAdapter::gGetRegisteredAdapterList(names);
    std::vector<ORVAdapter::AdapterDll> records;
    ORVAdapter::gGetRegisteredAdapterList(records);
    std::vector<KXString> files;
    for (const auto& record : records) {
        // Only the last part of the path is kept, so the expected text does not depend on where
        // the test's folder lies.
        files.push_back(KXString(std::filesystem::path(record.dllPath.AsUTF8()).filename().u16string()));
    }
    std::printf("names=%s\nfiles=%s\n", Join(names).c_str(), Join(files).c_str());
    std::printf("marks=%s\n", MarksLine().c_str());
    // An empty list is built again when next needed.
    if (const char* later = std::getenv("ADD_LATER")) {
        std::filesystem::copy_file(plugintest::Built("ORVAfoo.so"), later);
        names.clear();
        ORVAdapter::gGetRegisteredAdapterList(names);
        std::printf("later=%s\n", Join(names).c_str());
    }
    return 0;
}

TEST(PluginDiscovery, OnlyFilesWhoseBlockNamesAnAdapterAreListedAndNoneIsLoaded) {
    const LibraryFolder library;
    const TestFolder& folder = library.folder;
    plugintest::CopyInto(folder, "ORVAnoexport.so", "orvaNoExport.SO");
    plugintest::CopyInto(folder, "ORVAnoexport.so", "ORVAsecond.so");  // the same name again: later
    plugintest::CopyInto(folder, "ORVAbar.so", "ORVAbar.so");           // no adapter name
    // Plain text with a matching file name and a fitting entry inside: neither of the two may be
    // enough to get a file listed.
    folder.Write("ORVAjunk.so", "ORVAdapterName=JUNK\n");
    // Without its last 100 bytes the copy still begins like a good library; it must be passed over
    // without ending the listing of the others.
    plugintest::ChangedCopy(folder, "ORVAnoexport.so", "ORVAtruncated.so",
                            [](std::string& bytes) { bytes.resize(bytes.size() - 100); });
    plugintest::CopyInto(folder, "ORVAnoexport.so", "libORVAother.so");  // does not match the pattern
    plugintest::CopyInto(folder, "ORVAnoexport.so", "ORVAx.so.1");

    const auto result = library.Run("plugin_discovery");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.Values().at("names"), "NOEXPORT,NOEXPORT");
    // The order is that of the bytes, where 'O' (0x4F) comes before 'o' (0x6F). Ignoring case,
    // "orvanoexport" would come before "orvasecond" and the two would change places.
    EXPECT_EQ(result.Values().at("files"), "ORVAsecond.so,orvaNoExport.SO");
    EXPECT_EQ(result.Values().at("marks"), "");
    // The file is read once more after the child has ended, so a mark left after the child's own
    // print would show too.
    EXPECT_EQ(plugintest::ReadBytes(library.folder.File("marks")), "");
}

TEST(PluginDiscovery, AnEmptyListIsBuiltAgainWhenNextNeeded) {
    const LibraryFolder library;
    // The folder holds no plug-in at first, so the first listing is empty; the child then copies
    // ORVAfoo.so to this path and lists again.
    const auto result = library.Run("plugin_discovery", {"ADD_LATER=" + library.folder.File("ORVAfoo.so")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.Values().at("names"), "");
    EXPECT_EQ(result.Values().at("later"), "FOO");
}

// Loads the dependencies of a list beside the library, prints how many loaded and the marks.
ORV_CHILD_SCENARIO(dependency_loader) {
    {
        // The inner block destroys the loader before the marks are printed; without it "unload
        // dependency" could not be among them. The list mixes a library that may load, an unknown
        // one, an empty item and a name with a folder.
        ORVDllLoader loader(ORVAdapter::gGetInstH(), u"ORVTestDependency.so;NoSuchLibrary.so;;sub/ORVTestDependency.so");
        loader.Load();
        loader.Load();  // once only
        std::printf("loaded=%zu\n", loader.GetNbLoaded());
    }
    std::printf("marks=%s\n", MarksLine().c_str());
    return 0;
}

TEST(PluginDependencies, ListsAreSplitAtSemicolonsWithoutEmptyItems) {
    // Splitting gives five pieces, "", "a.so", "", "b.so" and "", of which two are kept. Load is
    // not called, so the null handle serves only to construct the loader.
    const ORVDllLoader loader(nullptr, u";a.so;;b.so;");
    ASSERT_EQ(loader.GetNames().size(), 2u);
    EXPECT_EQ(loader.GetNames()[0].AsUTF8(), "a.so");
    EXPECT_EQ(loader.GetNames()[1].AsUTF8(), "b.so");
    std::string many;
    // The names take 37 or 38 characters each with the semicolon, 1510 in all, so a buffer of 1024
    // characters would lose some of the 40.
    for (int i = 0; i < 40; ++i) {
        many += "library-with-a-rather-long-name-" + std::to_string(i) + ".so;";
    }
    KXString list;
    list.SetFromUTF8(many);
    EXPECT_EQ(ORVDllLoader(nullptr, list).GetNames().size(), 40u);
}

TEST(PluginDependencies, LoadFromTheirFolderUnloadInReverseAndReportWhatDoesNotLoad) {
    struct Case {
        const char* name;
        const char* ini;        // ORV23.ini beside the library; "%s" is the dependencies' folder
        bool besideLibrary;     // the dependency lies beside the library, else in a folder of its own
        const char* loaded;
        bool reported;
    };
    const Case cases[] = {
        {"folder from [DllPath], name in another case", "[DllPath]\nORVTestDependency.so=%s\n", false, "1", true},
        {"beside the library, no settings file", nullptr, true, "1", true},
        {"beside the library, empty [DllPath] entry", "[DllPath]\nORVTestDependency.so=\n", true, "1", true},
        {"not found", "[Options]\nMsgBoxOnLoadError=1\n", false, "0", true},
        {"not found, reports off", "[Options]\nMsgBoxOnLoadError=No\n", false, "0", false},
        {"not found, reports off by FALSE", "[Options]\nMsgBoxOnLoadError=FALSE\n", false, "0", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const LibraryFolder library;
        const TestFolder dependencies;
        // In the "not found" cases the file does exist, but in a folder that no setting names, so
        // finding it would mean that the loader searched too widely.
        const TestFolder& target = test.besideLibrary ? library.folder : dependencies;
        // The copy's name differs in case from the name in the list, so a load succeeds only if
        // the lookup ignores case.
        plugintest::CopyInto(target, "ORVTestDependency.so", "orvtestdependency.SO");
        if (test.ini) {
            char ini[512];
            // The case's text is the format. One without "%s" leaves the extra argument unused,
            // which printf allows; a longer folder path must still fit the 512 bytes, or the entry
            // would be cut short.
            std::snprintf(ini, sizeof ini, test.ini, dependencies.Path().c_str());
            library.folder.Write("ORV23.ini", ini);
        }
        const auto result = library.Run("dependency_loader");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.Values().at("loaded"), test.loaded);
        const bool loaded = std::string(test.loaded) == "1";
        EXPECT_EQ(result.Values().at("marks"), loaded ? "load dependency;unload dependency;" : "");
        // The whole error output is compared, so a second report from the repeated Load would fail
        // the test, as would a line for the empty item. The lines follow the order of the list.
        // The "sub/" name is reported even when the dependency itself lies beside the library.
        const std::string reports = test.reported ? std::string(loaded ? "" : "Unable to load 'ORVTestDependency.so'.\n") +
                                                        "Unable to load 'NoSuchLibrary.so'.\n"
                                                        "Unable to load 'sub/ORVTestDependency.so'.\n"
                                                  : "";
        EXPECT_EQ(result.err, reports);
    }
}

// ---- Component versions ----------------------------------------------------------------------------

TEST(ComponentVersions, LocalesGiveWindowsLanguagesAndCodePages) {
    struct Case {
        const char* locale;
        uint16_t language;
        uint16_t codePage;
    };
    // A Windows language has the primary language in its low 10 bits and the sublanguage above
    // them: de_AT is 3 << 10 | 7 = 0x0C07. de_LU gets the value of de_DE instead, and an unknown,
    // empty, C or POSIX locale gets that of en_US. The encoding in the locale does not decide the
    // code page: ja_JP.eucJP still gives 932.
    const Case cases[] = {
        {"en_US.UTF-8", 0x0409, 1252}, {"de_DE.UTF-8@euro", 0x0407, 1252}, {"de_AT", 0x0C07, 1252},
        {"de_LU.UTF-8", 0x0407, 1252}, {"fr", 0x040C, 1252},              {"pl_PL.UTF-8", 0x0415, 1250},
        {"ru_RU", 0x0419, 1251},       {"ja_JP.eucJP", 0x0411, 932},      {"C", 0x0409, 1252},
        {"POSIX", 0x0409, 1252},       {"", 0x0409, 1252},                {"xx_YY", 0x0409, 1252},
    };
    for (const Case& test : cases) {
        const ORVLanguage language = ORVLanguageOfLocale(test.locale);
        EXPECT_EQ(language.language, test.language) << test.locale;
        EXPECT_EQ(language.codePage, test.codePage) << test.locale;
    }
    EXPECT_EQ(ORVLanguageOfLocale(nullptr).language, 0x0409);
}

TEST(ComponentVersions, AFileGivesItsCollectionAndAFileWithoutBlockAnError) {
    std::vector<ORVPropertyCollection> components;
    KXString bar;
    bar.SetFromUTF8(plugintest::Built("ORVAbar.so"));
    ASSERT_TRUE(ORVGetComponentVersion(components, bar).IsOk());
    ASSERT_EQ(components.size(), 1u);
    const ORVPropertyCollection& bars = components[0];
    std::vector<std::string> names;
    for (const ORVProperty& property : bars) {
        names.push_back(property.Name().AsUTF8());
        EXPECT_EQ(property.GetType(), ORVProperty::Read | ORVProperty::Write);
        EXPECT_TRUE(property.Caption().IsNull());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"FixedFileName", "FixedProductVersion", "FixedFileVersion",
                                               "CompanyName", "FileDescription", "InternalName", "LegalCopyright",
                                               "ProductName", "ORVVersion", "BuildUser", "BuildHostName"}));
    EXPECT_EQ(PropertyText(bars, u"FixedFileName"), plugintest::Built("ORVAbar.so"));
    EXPECT_EQ(PropertyText(bars, u"FixedFileVersion"), "1.2.3.4");
    EXPECT_EQ(PropertyText(bars, u"LegalCopyright"), "");

    KXString foo;
    foo.SetFromUTF8(plugintest::Built("ORVAfoo.so"));
    ASSERT_TRUE(ORVGetComponentVersion(components, foo).IsOk());
    // The call appends, so the new collection is the last one and that of ORVAbar.so stays in
    // front. It is removed again below, so that a size of 1 after each failed call shows that
    // nothing was added.
    EXPECT_EQ(PropertyText(components.back(), u"FixedFileVersion"), "2.3.0.15");
    EXPECT_EQ(PropertyText(components.back(), u"FixedProductVersion"), "2.3.0.0");
    components.pop_back();

    const TestFolder folder;
    const std::string text = folder.Write("ORVAtext.so", "no library");
    KXString path;
    path.SetFromUTF8(text);
    const ORVStatus failed = ORVGetComponentVersion(components, path);
    EXPECT_TRUE(failed.IsError());
    EXPECT_EQ(failed.GetVal(), ORVStatusNumber::FreeText);
    EXPECT_EQ(failed.GetMsg().AsUTF8(), "Unable to read the version of '" + text + "': not an ELF file");
    EXPECT_EQ(components.size(), 1u);

    // A block without a string table.
    const std::string bare = plugintest::ChangedCopy(folder, "ORVAbar.so", "ORVAbare.so", [](std::string& bytes) {
        // Each "[04" becomes "(04", so the search from the same place cannot match it again and
        // the loop moves on. The length stays the same, which leaves the offsets within the file
        // valid; only the tables can no longer be recognized.
        for (size_t at = bytes.find("[04"); at != std::string::npos; at = bytes.find("[04", at)) {
            bytes[at] = '(';
        }
    });
    path.SetFromUTF8(bare);
    EXPECT_EQ(ORVGetComponentVersion(components, path).GetMsg().AsUTF8(), "Invalid Ressource File: " + bare);
    EXPECT_EQ(components.size(), 1u);
}

// The product name of the two-language file, then every component ORVGetVersion reports.
ORV_CHILD_SCENARIO(component_versions) {
    std::vector<ORVPropertyCollection> components;
    KXString bar;
    bar.SetFromUTF8(plugintest::Built("ORVAbar.so"));
    ORVGetComponentVersion(components, bar);
    std::printf("product=%s\n", PropertyText(components.at(0), u"ProductName").c_str());
    components.clear();
    // Only the presence of the variable counts: WITH_ADAPTERS=0 would ask for the adapters as
    // well.
    const ORVStatus status = ORVGetVersion(components, std::getenv("WITH_ADAPTERS") != nullptr);
    std::string files;
    for (const ORVPropertyCollection& component : components) {
        // A comma follows each name, the last one included, unlike in Join; the expected texts end
        // in one too.
        files += std::filesystem::path(PropertyText(component, u"FixedFileName")).filename().string() + ",";
    }
    std::printf("files=%s\nstatus=%s\n", files.c_str(), status.IsOk() ? "OK" : "error");
    std::printf("marks=%s\n", MarksLine().c_str());
    return 0;
}

TEST(ComponentVersions, TheTableOfTheUsersLanguageIsChosenElseTheFirst) {
    const LibraryFolder library;
    struct Case {
        std::vector<std::string> environment;
        const char* product;
    };
    // The rows follow the POSIX precedence of LC_ALL, then LC_MESSAGES, then LANG: in the second,
    // German wins over the French of LANG. de_CH shares only the primary language with the German
    // table, which is not enough, so the first table is used.
    const Case cases[] = {
        {{"LC_ALL=de_DE.UTF-8"}, "Deutsch"},
        {{"-LC_ALL", "LC_MESSAGES=de_DE.UTF-8", "LANG=fr_FR.UTF-8"}, "Deutsch"},
        {{"-LC_ALL", "-LC_MESSAGES", "LANG=de_CH.UTF-8"}, "English"},
        {{"-LC_ALL", "-LC_MESSAGES", "LANG=C.UTF-8"}, "English"},
        {{"-LC_ALL", "-LC_MESSAGES", "-LANG"}, "English"},
    };
    for (const Case& test : cases) {
        const auto result = library.Run("component_versions", test.environment);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.Values().at("product"), test.product) << test.environment.back();
    }
}

TEST(ComponentVersions, TheLibraryComesFirstThenEveryDiscoveredPluginUnloaded) {
    const LibraryFolder library;
    plugintest::CopyInto(library.folder, "ORVAnoexport.so", "ORVAnoexport.so");
    plugintest::CopyInto(library.folder, "ORVAfoo.so", "ORVAfoo.so");
    const std::string libraryFile = std::filesystem::path(LibraryPath()).filename().string();

    auto result = library.Run("component_versions");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.Values().at("files"), libraryFile + ",");

    result = library.Run("component_versions", {"WITH_ADAPTERS=1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // ORVAnoexport.so was copied first but is expected last, so the order does not come from the
    // order of copying.
    EXPECT_EQ(result.Values().at("files"), libraryFile + ",ORVAfoo.so,ORVAnoexport.so,");
    EXPECT_EQ(result.Values().at("status"), "OK");
    EXPECT_EQ(result.Values().at("marks"), "");
}
