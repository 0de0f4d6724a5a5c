// Registration in the registry store of the test run, and the class objects of the three creatable
// classes.
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "ComTestSupport.h"
#include "TestRegistry.h"
#include "WinModulePath.h"
#include "WinRegistry.h"
#include "com/ORVComAdapter.h"
#include "com/ORVComModule.h"

namespace {

using namespace comtest;
using orvwin::HKEY;

// The address of an exported function stands for the library here, so the path comes out right as
// long as DllRegisterServer is linked in from the library and not built into the test program.
std::string LibraryFile() {
    return orvwin::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
}

// The server that the registration names: the library loader beside the library, as the build has it.
std::string ServerFile() {
    // The choice depends on the disk: with the loader beside the library its path is expected in
    // InprocServer32, without it the path of the library itself.
    const std::string loader = orvwin::DirectoryOf(LibraryFile()) + "/libORV23-LibLdr.so";
    return std::filesystem::exists(loader) ? loader : LibraryFile();
}

// The keys of one class, as DllRegisterServer writes them.
std::set<std::string> ClassKeys(const std::string& clsid, const std::string& name,
                                const std::string& library) {
    // The versioned name is the one that CurVer and ProgID point at: for MessageFile these are
    // "ORV.MessageFile.1" and "ORV.MessageFile".
    const std::string versioned = "ORV." + name + ".1", independent = "ORV." + name;
    const std::string description = name + " Class";
    const std::string key = "\\CLSID\\" + clsid;
    // An entry without a bar is a key, one with " | name = value" is a value under it. The default
    // value has no name, which leaves two blanks before the equals sign, as in "\ORV.MessageFile.1
    // |  = MessageFile Class". The blanks count, because the set is compared as exact strings.
    return {
        "\\" + versioned,
        "\\" + versioned + " |  = " + description,
        "\\" + versioned + "\\CLSID",
        "\\" + versioned + "\\CLSID |  = " + clsid,
        "\\" + independent,
        "\\" + independent + " |  = " + description,
        "\\" + independent + "\\CLSID",
        "\\" + independent + "\\CLSID |  = " + clsid,
        "\\" + independent + "\\CurVer",
        "\\" + independent + "\\CurVer |  = " + versioned,
        key,
        key + " |  = " + description,
        key + " | AppId = {C42196A3-A733-11D2-AD73-0008C7E0E2C0}",
        key + "\\ProgID",
        key + "\\ProgID |  = " + versioned,
        key + "\\VersionIndependentProgID",
        key + "\\VersionIndependentProgID |  = " + independent,
        key + "\\Programmable",
        key + "\\InprocServer32",
        key + "\\InprocServer32 |  = " + library,
        key + "\\InprocServer32 | ThreadingModel = Apartment",
        key + "\\TypeLib",
        key + "\\TypeLib |  = {C4219636-A733-11D2-AD73-0008C7E0E2C0}",
    };
}

TEST(ComRegistration, WritesTheClassKeysTwiceAlikeAndRemovesThem) {
    // Run from another folder: the library's file is found by its own address, not the directory.
    const std::string before = std::filesystem::current_path();
    std::filesystem::create_directories(RunFolder() + "/elsewhere");
    // The working directory belongs to the whole process, so both registrations and both dumps run
    // between this change and the one back.
    ASSERT_EQ(chdir((RunFolder() + "/elsewhere").c_str()), 0);
    const HRESULT first = DllRegisterServer();
    const std::set<std::string> once = orvtest::ClassesTree();
    const HRESULT second = DllRegisterServer();
    const std::set<std::string> twice = orvtest::ClassesTree();
    // The way back comes before the two results are checked. A failing ASSERT leaves the test at
    // once, and the tests after it would then run in the other folder.
    ASSERT_EQ(chdir(before.c_str()), 0);
    ASSERT_EQ(first, S_OK);
    ASSERT_EQ(second, S_OK);

    const std::string library = ServerFile();
    // A relative path would depend on the folder of whichever process loads the server later, so
    // the expected path has to start at the root.
    ASSERT_EQ(library.front(), '/');
    // These two keys are shared by the three classes, which is why ClassKeys leaves them out and
    // they are added once here.
    std::set<std::string> expected = {"\\", "\\CLSID"};
    for (const auto& keys :
         {ClassKeys("{C42196A1-A733-11D2-AD73-0008C7E0E2C0}", "AdapterManager", library),
          ClassKeys("{C421966D-A733-11D2-AD73-0008C7E0E2C0}", "DynamicProperties", library),
          ClassKeys("{C4219675-A733-11D2-AD73-0008C7E0E2C0}", "MessageFile", library)})
        expected.insert(keys.begin(), keys.end());
    // Whole sets are compared, so a key too many fails as surely as one that is absent.
    EXPECT_EQ(once, expected);
    EXPECT_EQ(twice, once);

    // No application id: creation in another process is the object RPC's alone.
    for (const std::string& line : once)
        EXPECT_EQ(line.find("AppID\\"), std::string::npos) << line;

    // Unregistering takes away what belongs to the classes but leaves the shared CLSID key
    // standing, now empty.
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(orvtest::ClassesTree(), (std::set<std::string>{"\\", "\\CLSID"}));
}

// A stale value of an earlier registration does not survive in the class key.
TEST(ComRegistration, RewritesTheClassKeyWhole) {
    // LocalServer32 is not among the keys that a registration writes. Planted before the call, it
    // can disappear only if the class key is deleted with its subkeys and built anew; merely
    // overwriting the known values would leave it there.
    HKEY key;
    const std::u16string path =
        u"Software\\Classes\\CLSID\\{C4219675-A733-11D2-AD73-0008C7E0E2C0}\\LocalServer32";
    ASSERT_EQ(orvwin::RegCreateKeyExW(orvwin::HKEY_CURRENT_USER, path.c_str(), 0, orvwin::KEY_ALL_ACCESS,
                                      &key, nullptr),
              orvwin::ERROR_SUCCESS);
    orvwin::RegCloseKey(key);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_NE(orvwin::RegOpenKeyExW(orvwin::HKEY_CURRENT_USER, path.c_str(), 0, orvwin::KEY_READ, &key),
              orvwin::ERROR_SUCCESS);
}

TEST(ComClassObjects, ProgIdsNameTheClassesInAnyCase) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ORV.AdapterManager.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_AdapterManager);
    // Lower case and no ".1": this one lookup covers both the version-independent name and the
    // comparison without regard to case.
    ASSERT_EQ(CLSIDFromProgID(u"orv.adaptermanager", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_AdapterManager);
    ASSERT_EQ(CLSIDFromProgID(u"ORV.DynamicProperties", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_DynamicProperties);
    ASSERT_EQ(CLSIDFromProgID(u"ORV.MessageFile.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_MessageFile);
}

TEST(ComClassObjects, CreatesTheThreeClassesAndNoOther) {
    ComPtr<IAdapterManager> manager;
    ComPtr<IORVDynamicProperties> bag;
    ComPtr<IORVMessageFile> messages;
    EXPECT_EQ(CoCreateInstance(CLSID_AdapterManager, nullptr, CLSCTX_INPROC_SERVER, IAdapterManager::iid,
                               manager.PutVoid()),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_DynamicProperties, nullptr, CLSCTX_INPROC_SERVER,
                               IORVDynamicProperties::iid, bag.PutVoid()),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_MessageFile, nullptr, CLSCTX_INPROC_SERVER, IORVMessageFile::iid,
                               messages.PutVoid()),
              S_OK);
    EXPECT_TRUE(manager && bag && messages);

    // These classes have ids of their own, yet no class object answers for them; a client gets
    // such objects from other objects, as a connection comes from an adapter.
    for (const CLSID& other : {CLSID_DataObject, CLSID_Connection, CLSID_Class, CLSID_Transaction}) {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(DllGetClassObject(other, IClassFactory::iid, factory.PutVoid()), CLASS_E_CLASSNOTAVAILABLE);
        // After the refusal the out pointer has to be null, so that a caller who overlooks the
        // result finds no stale pointer.
        EXPECT_FALSE(factory);
    }
}

TEST(ComClassObjects, RefuseAnOuterUnknown) {
    ComPtr<IAdapterManager> outer;
    ASSERT_EQ(CoCreateInstance(CLSID_AdapterManager, nullptr, CLSCTX_INPROC_SERVER, IAdapterManager::iid,
                               outer.PutVoid()),
              S_OK);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(CLSID_DynamicProperties, IClassFactory::iid, factory.PutVoid()), S_OK);
    ComPtr<IUnknown> inner;
    // COM lets an aggregated object be asked for IUnknown alone at creation. Asking for exactly
    // that makes sure the refusal is about the outer object and not about the requested interface.
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IUnknown::iid, inner.PutVoid()), CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(inner);
}

// The library can unload only when none of its objects lives, one that a released object handed out
// included.
TEST(ComClassObjects, CanUnloadOnlyWithoutLivingObjects) {
    // An object left over from an earlier test would already make this fail, so it is asserted
    // before the counting starts.
    ASSERT_EQ(DllCanUnloadNow(), S_OK);
    ComPtr<IAdapterManager> manager;
    ASSERT_EQ(CoCreateInstance(CLSID_AdapterManager, nullptr, CLSCTX_INPROC_SERVER, IAdapterManager::iid,
                               manager.PutVoid()),
              S_OK);
    ComPtr<IORVAdapter> adapter;
    ASSERT_EQ(manager->GetAdapter(Variant::Str(u"OLEDB"), adapter.Put()), S_OK);
    // The adapter was handed out by the manager and outlives this reference to it. The module has
    // to stay loaded on the adapter's account until that is released too.
    manager.Reset();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    adapter.Reset();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(CLSID_MessageFile, IClassFactory::iid, factory.PutVoid()), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // a held class object locks the module
    factory.Reset();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
