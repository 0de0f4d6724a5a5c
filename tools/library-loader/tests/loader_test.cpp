// The library loader over a folder of the test that holds it with its libraries, each case in a
// child process: what the loader loads stays in its process. This program links nothing of the
// system, so the libraries that the maps of the process show came through the loader.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildScenario.h"
#include "LoaderFolder.h"
#include "com/ORVComInterfaces.h"

namespace {

using loadertest::LoaderFolder;

constexpr uint32_t kModuleNotFound = 0x8007007E;

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using PlainFn = HRESULT (*)();

struct Exports {
    void* handle = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    PlainFn canUnloadNow = nullptr;
    PlainFn registerServer = nullptr;
    PlainFn unregisterServer = nullptr;
};

const std::string& LoaderPath() {
    static const std::string path = std::getenv("ORV_TEST_LOADER") ? std::getenv("ORV_TEST_LOADER") : "";
    return path;
}

std::string LoaderFolderPath() {
    return LoaderPath().substr(0, LoaderPath().rfind('/'));
}

Exports OpenLoader() {
    Exports e;
    e.handle = dlopen(LoaderPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!e.handle) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::exit(3);
    }
    e.getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(e.handle, "DllGetClassObject"));
    e.canUnloadNow = reinterpret_cast<PlainFn>(dlsym(e.handle, "DllCanUnloadNow"));
    e.registerServer = reinterpret_cast<PlainFn>(dlsym(e.handle, "DllRegisterServer"));
    e.unregisterServer = reinterpret_cast<PlainFn>(dlsym(e.handle, "DllUnregisterServer"));
    return e;
}

// The files below the loader's folder that this process maps, by their paths from there.
std::string Mapped() {
    const std::string folder = LoaderFolderPath() + "/";
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        const size_t at = line.find(folder);
        if (at != std::string::npos) {
            files.insert(line.substr(at + folder.size()));
        }
    }
    std::string text;
    for (const std::string& file : files) {
        text += (text.empty() ? "" : ",") + file;
    }
    return text;
}

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(hr));
    return text;
}

// The adapter names that an adapter manager made by the factory lists, comma-separated; its
// strings are freed by the platform library that the loader loaded.
std::string AdapterNames(IClassFactory* factory) {
    IAdapterManager* manager = nullptr;
    if (FAILED(factory->CreateInstance(nullptr, IAdapterManager::iid, reinterpret_cast<void**>(&manager)))) {
        return "<no adapter manager>";
    }
    void* platform = dlopen("libORVPlatform.so", RTLD_NOW | RTLD_NOLOAD);
    // SysFreeString(BSTR), by its C++ name.
    auto freeString =
        reinterpret_cast<void (*)(BSTR)>(platform ? dlsym(platform, "_Z13SysFreeStringPDs") : nullptr);
    int32_t count = 0;
    manager->get_Count(&count);
    std::string names;
    for (int32_t i = 1; i <= count; ++i) {
        BSTR name = nullptr;
        if (SUCCEEDED(manager->Item(i, &name)) && name) {
            names += (names.empty() ? "" : ",") +
                     std::string(name, name + std::char_traits<char16_t>::length(name));
        }
        if (freeString) {
            freeString(name);
        }
    }
    manager->Release();
    if (platform) {
        dlclose(platform);
    }
    return names;
}

// DllCanUnloadNow's answer, then the files still mapped.
void PrintUnload(const Exports& e) {
    const HRESULT hr = e.canUnloadNow();
    std::printf("unload=%s\n", Hex(hr).c_str());
    std::printf("after=%s\n", Mapped().c_str());
}

IClassFactory* Factory(const Exports& e, HRESULT* hr) {
    IClassFactory* factory = nullptr;
    *hr = e.getClassObject(CLSID_AdapterManager, IClassFactory::iid, reinterpret_cast<void**>(&factory));
    return factory;
}

}  // namespace

// The first call loads; the factory's adapter manager lists the adapters; DllCanUnloadNow frees.
ORV_CHILD_SCENARIO(loader_lists_and_unloads) {
    const Exports e = OpenLoader();
    std::printf("before=%s\n", Mapped().c_str());
    HRESULT hr = S_OK;
    IClassFactory* factory = Factory(e, &hr);
    std::printf("get=%s\n", Hex(hr).c_str());
    std::printf("loaded=%s\n", Mapped().c_str());
    if (factory) {
        std::printf("adapters=%s\n", AdapterNames(factory).c_str());
        std::printf("held=%s\n", Hex(e.canUnloadNow()).c_str());
        factory->Release();
    }
    PrintUnload(e);
    dlclose(e.handle);
    return 0;
}

// Every export's answer (DllCanUnloadNow's when ASK_UNLOAD is set), then what unloading the loader
// leaves mapped.
ORV_CHILD_SCENARIO(loader_exports) {
    const Exports e = OpenLoader();
    HRESULT hr = S_OK;
    if (IClassFactory* factory = Factory(e, &hr)) {
        factory->Release();
    }
    std::printf("get=%s\n", Hex(hr).c_str());
    std::printf("loaded=%s\n", Mapped().c_str());
    std::printf("register=%s\n", Hex(e.registerServer()).c_str());
    std::printf("unregister=%s\n", Hex(e.unregisterServer()).c_str());
    if (std::getenv("ASK_UNLOAD")) {
        PrintUnload(e);
    }
    dlclose(e.handle);
    std::printf("closed=%s\n", Mapped().c_str());
    return 0;
}

// Load, list, release and unload, round after round: each round loads the libraries afresh.
ORV_CHILD_SCENARIO(loader_rounds) {
    const Exports e = OpenLoader();
    int good = 0;
    for (; good < 200; ++good) {
        HRESULT hr = S_OK;
        IClassFactory* factory = Factory(e, &hr);
        const std::string loaded = Mapped();
        const std::string adapters = factory ? AdapterNames(factory) : "";
        if (factory) {
            factory->Release();
        }
        const HRESULT unload = e.canUnloadNow();
        const std::string after = Mapped();
        if (FAILED(hr) || adapters != "OLEDB" || unload != S_OK || after != "libORV23-LibLdr.so" ||
            loaded.empty()) {
            std::printf("failed=round %d: get %s, adapters %s, unload %s, loaded %s, after %s\n", good,
                        Hex(hr).c_str(), adapters.c_str(), Hex(unload).c_str(), loaded.c_str(),
                        after.c_str());
            break;
        }
    }
    std::printf("rounds=%d\n", good);
    dlclose(e.handle);
    return 0;
}

// Two threads make their first calls at once.
ORV_CHILD_SCENARIO(loader_two_threads) {
    const Exports e = OpenLoader();
    std::barrier start(2);
    HRESULT results[2] = {E_FAIL, E_FAIL};
    auto call = [&](int i) {
        start.arrive_and_wait();
        IClassFactory* factory = Factory(e, &results[i]);
        if (factory) {
            factory->Release();
        }
    };
    std::thread first(call, 0);
    std::thread second(call, 1);
    first.join();
    second.join();
    std::printf("first=%s\nsecond=%s\n", Hex(results[0]).c_str(), Hex(results[1]).c_str());
    // Loaded twice, the libraries would stay after one unload.
    PrintUnload(e);
    dlclose(e.handle);
    return 0;
}

namespace {

// The four as the loader's folder holds them, with the loader, sorted as Mapped lists them.
const std::string kLoadedHere =
    "libKXMemory.so,libORV23-Lib.so,libORV23-LibLdr.so,libORVPlatform.so,libTessaroCore.so";

orvtest::ChildResult RunIn(const LoaderFolder& folder, const char* scenario,
                           const std::vector<std::string>& more = {}) {
    std::vector<std::string> environment = folder.Environment();
    environment.insert(environment.end(), more.begin(), more.end());
    return orvtest::RunScenario(scenario, environment, {}, 300);
}

}  // namespace

TEST(LibraryLoader, LoadsTheFourFromItsFolderListsTheAdaptersAndFreesThem) {
    const LoaderFolder folder;
    const auto result = RunIn(folder, "loader_lists_and_unloads");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto values = result.Values();
    EXPECT_EQ(values.at("before"), "libORV23-LibLdr.so");  // nothing before the first call
    EXPECT_EQ(values.at("get"), "00000000");
    EXPECT_EQ(values.at("loaded"), kLoadedHere);
    EXPECT_EQ(values.at("adapters"), "OLEDB");
    EXPECT_EQ(values.at("held"), "00000001");  // S_FALSE while the factory is held
    EXPECT_EQ(values.at("unload"), "00000000");
    EXPECT_EQ(values.at("after"), "libORV23-LibLdr.so");
    EXPECT_EQ(result.err, "");
}

// Where each library comes from, and what the loader says of one that does not load.
TEST(LibraryLoader, FoldersFromTheSettingsAndTheLineForAMissingLibrary) {
    struct Case {
        const char* name;
        const char* ini;     // ORV23.ini beside the loader, none when null
        bool coreElsewhere;  // libTessaroCore.so lies in the subfolder "other" instead of beside the loader
        const char* loaded;
        bool reported;  // "Unable to load 'libTessaroCore.so'."
    };
    const std::string fromOther =
        "libKXMemory.so,libORV23-Lib.so,libORV23-LibLdr.so,libORVPlatform.so,other/libTessaroCore.so";
    // Without the core in its folder, the library still finds the build's copy by its run path.
    const std::string withoutCore = "libKXMemory.so,libORV23-Lib.so,libORV23-LibLdr.so,libORVPlatform.so";
    const Case cases[] = {
        {"a folder from [DllPath], absolute", "[DllPath]\nlibTessaroCore.so=%s/other\n", true,
         fromOther.c_str(), false},
        {"relative to the settings file, with \\ and a trailing separator",
         "[DllPath]\nLIBTESSAROCORE.SO=other\\\n", true, fromOther.c_str(), false},
        {"an empty [DllPath] value means the loader's folder", "[DllPath]\nlibTessaroCore.so=\n", false,
         kLoadedHere.c_str(), false},
        {"missing, no settings file", nullptr, true, withoutCore.c_str(), true},
        {"missing, reported when asked", "[Options]\nMsgBoxOnLoadError=yes\n", true, withoutCore.c_str(),
         true},
        {"missing, No", "[Options]\nMsgBoxOnLoadError=No\n", true, withoutCore.c_str(), false},
        {"missing, FALSE", "[Options]\nmsgboxonloaderror=FALSE\n", true, withoutCore.c_str(), false},
        {"missing, 0", "[options]\nMsgBoxOnLoadError=0\n", true, withoutCore.c_str(), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const LoaderFolder folder({"libTessaroCore.so"});
        if (!test.coreElsewhere) {
            folder.Install("libTessaroCore.so", ".");
        } else if (test.ini) {
            folder.Install("libTessaroCore.so", "other");
        }
        if (test.ini) {
            char ini[512];
            std::snprintf(ini, sizeof ini, test.ini, folder.Path().c_str());
            folder.WriteIni(ini);
        }
        const auto result = RunIn(folder, "loader_lists_and_unloads");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto values = result.Values();
        EXPECT_EQ(values.at("loaded"), test.loaded);
        EXPECT_EQ(values.at("adapters"), "OLEDB");
        EXPECT_EQ(values.at("after"), "libORV23-LibLdr.so");
        EXPECT_EQ(result.err, test.reported ? "Unable to load 'libTessaroCore.so'.\n" : "");
    }
}

// A settings file that another user can write, or that belongs to one, is not read: a folder it
// named would run its libraries in every process that loads the library's classes.
TEST(LibraryLoader, ASettingsFileOthersCanWriteIsNotRead) {
    struct Case {
        unsigned mode;
        bool otherOwner;
        const char* why;
    };
    const Case cases[] = {{0666, false, "other users can write it"},
                          {0620, false, "other users can write it"},
                          {0644, true, "it belongs to another user"}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.why);
        const LoaderFolder folder;
        folder.Install("libTessaroCore.so", "other");
        folder.WriteIni("[DllPath]\nlibTessaroCore.so=other\n[Options]\nMsgBoxOnLoadError=no\n", test.mode);
        if (test.otherOwner && chown(folder.File("ORV23.ini").c_str(), 65534, 65534) != 0) {
            continue;  // only root gives a file away
        }
        const auto result = RunIn(folder, "loader_lists_and_unloads");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.Values().at("loaded"), kLoadedHere);
        const std::string line =
            "The settings file " + folder.File("ORV23.ini") + " is not read: " + test.why + ".\n";
        EXPECT_NE(result.err.find(line), std::string::npos) << result.err;
    }
}

TEST(LibraryLoader, WithoutTheLibraryEveryExportAnswersModuleNotFound) {
    const LoaderFolder folder({"libORV23-Lib.so"});
    const auto result = RunIn(folder, "loader_exports", {"ASK_UNLOAD=1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto values = result.Values();
    for (const char* answer : {"get", "register", "unregister", "unload"}) {
        EXPECT_EQ(values.at(answer), "8007007E") << answer;
    }
    // The others stay until the loader goes.
    EXPECT_EQ(values.at("after"), "libKXMemory.so,libORV23-LibLdr.so,libORVPlatform.so,libTessaroCore.so");
    EXPECT_EQ(values.at("closed"), "");
    EXPECT_EQ(result.err, "Unable to load 'libORV23-Lib.so'.\n");  // once: the next calls do not try again
}

TEST(LibraryLoader, EachRoundAfterAnUnloadLoadsAfresh) {
    const LoaderFolder folder;
    const auto result = RunIn(folder, "loader_rounds");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.Values().count("failed"), 0u) << result.Values().at("failed");
    EXPECT_EQ(result.Values().at("rounds"), "200");
}

TEST(LibraryLoader, TwoThreadsFirstCallsLoadOnce) {
    const LoaderFolder folder;
    const auto result = RunIn(folder, "loader_two_threads");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto values = result.Values();
    EXPECT_EQ(values.at("first"), "00000000");
    EXPECT_EQ(values.at("second"), "00000000");
    EXPECT_EQ(values.at("unload"), "00000000");
    EXPECT_EQ(values.at("after"), "libORV23-LibLdr.so");
}

// The registration calls reach the library; unloading the loader frees the libraries that nobody
// asked DllCanUnloadNow to free.
TEST(LibraryLoader, ForwardsTheRegistrationAndFreesItsLibrariesWhenUnloaded) {
    const LoaderFolder folder;
    const auto result = RunIn(folder, "loader_exports");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto values = result.Values();
    EXPECT_EQ(values.at("get"), "00000000");
    EXPECT_EQ(values.at("register"), "00000000");
    EXPECT_EQ(values.at("unregister"), "00000000");
    EXPECT_EQ(values.at("loaded"), kLoadedHere);
    EXPECT_EQ(values.at("closed"), "");
}
