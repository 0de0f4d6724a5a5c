// Registration through orv-regsvr in a registry store of the test run, and creation through the
// class registry in this process, which links the platform and the script engine but not the
// integration library: its classes come through the registered loader.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ComClassRegistry.h"
#include "LoaderFolder.h"
#include "ScriptControl.h"
#include "TestRegistry.h"
#include "WinRegistry.h"
#include "com/ORVComInterfaces.h"

namespace {

using orvcom::Bstr;
using orvcom::ComPtr;
using orvcom::Variant;

const std::string kBuiltLoader = std::string(ORV_TEST_BUILT_LIBRARIES) + "/libORV23-LibLdr.so";

// The store of the run; the children inherit it.
const std::string& RunFolder() {
    return orvtest::RunRegistryFolder("orv-regsvr-test");
}
const std::string& glbRunFolder = RunFolder();

orvtest::ChildResult RegSvr(const std::vector<std::string>& args,
                            const std::vector<std::string>& environment = {}) {
    return orvtest::RunChild(ORV_REGSVR, args, environment);
}

std::string Server(const CLSID& clsid) {
    const auto text = orvwin::RegQueryUserOrMachineText(
        u"Software\\Classes\\CLSID\\" + orvcom::GuidToString(clsid) + u"\\InprocServer32", nullptr);
    return text ? orvcom::ToUtf8(*text) : "<none>";
}

bool Mapped(const std::string& file) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(file) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string FirstAdapter() {
    ComPtr<IAdapterManager> manager;
    const HRESULT hr = CoCreateInstance(CLSID_AdapterManager, nullptr, CLSCTX_INPROC_SERVER,
                                        IAdapterManager::iid, manager.PutVoid());
    if (FAILED(hr)) {
        return "failed " + std::to_string(hr);
    }
    Bstr name;
    manager->Item(1, name.Put());
    return name.Utf8();
}

// The value of a VBScript expression as text, or "error <number>".
std::string Eval(const std::u16string& expression) {
    ComPtr<orvvbs::IScriptControl> control;
    if (orvvbs::CreateScriptControl(control.Put()) != S_OK) {
        return "no script control";
    }
    Variant result;
    if (control->Eval(Bstr(expression).Get(), &result) != S_OK) {
        ComPtr<orvvbs::IScriptError> error;
        int32_t number = 0;
        if (control->get_Error(error.Put()) == S_OK) {
            error->get_Number(&number);
        }
        return "error " + std::to_string(number);
    }
    if (FAILED(result.ChangeType(VT_BSTR))) {
        return "not text";
    }
    return orvcom::ToUtf8(orvcom::BstrView(result.bstrVal));
}

}  // namespace

TEST(Registration, RegisteringTheLoaderServesTheLibrarysClassesThroughIt) {
    const std::string loader = std::filesystem::canonical(kBuiltLoader);
    auto result = RegSvr({loader});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    for (const CLSID& clsid : {CLSID_AdapterManager, CLSID_DynamicProperties, CLSID_MessageFile}) {
        EXPECT_EQ(Server(clsid), loader);
    }

    // This process holds none of the library's classes: they come through the loader, by class id
    // or, in a script, by ProgID.
    EXPECT_FALSE(Mapped("libORV23-Lib.so"));
    EXPECT_EQ(FirstAdapter(), "OLEDB");
    EXPECT_TRUE(Mapped("libORV23-LibLdr.so"));
    EXPECT_EQ(Eval(u"CreateObject(\"ORV.AdapterManager\").Item(1)"), "OLEDB");
    EXPECT_EQ(Eval(u"CStr(IsObject(CreateObject(\"ORV.DynamicProperties.1\")))"), "True");

    // Once nothing of it lives, the loader lets the library go; a later creation loads it afresh.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(Mapped("libORV23-Lib.so"));
    EXPECT_EQ(FirstAdapter(), "OLEDB");
    CoFreeUnusedLibraries();

    result = RegSvr({"-u", loader});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Server(CLSID_AdapterManager), "<none>");
    EXPECT_EQ(Eval(u"IsObject(CreateObject(\"ORV.MessageFile\"))"), "error 429");
}

TEST(Registration, FailuresExitWith4AndSayWhy) {
    const loadertest::LoaderFolder withoutLibrary({"libORV23-Lib.so"});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        std::string said;  // a part of what standard error says
    };
    const std::string adapter = std::string(ORV_TEST_BUILT_LIBRARIES) + "/ORVA10-OleDB.so";
    // A user store below a file cannot be written.
    const std::string aFile = RunFolder() + "/a-file";
    std::ofstream(aFile) << "";
    const Case cases[] = {
        {"no library", {}, {}, "Usage: orv-regsvr [-u] LIBRARY"},
        {"two libraries", {kBuiltLoader, kBuiltLoader}, {}, "Usage: orv-regsvr [-u] LIBRARY"},
        {"no such file", {RunFolder() + "/nothing.so"}, {}, "nothing.so: No such file or directory"},
        {"not a library", {RunFolder() + "/config"}, {}, "config"},
        {"no entry point", {adapter}, {}, "ORVA10-OleDB.so has no entry point DllRegisterServer"},
        {"no entry point to unregister", {"-u", adapter}, {}, "has no entry point DllUnregisterServer"},
        {"the loader without the library",
         {withoutLibrary.Loader()},
         {},
         "DllRegisterServer of " + withoutLibrary.Loader() + " failed (0x8007007E)"},
        {"a store that cannot be written",
         {kBuiltLoader},
         {"XDG_CONFIG_HOME=" + aFile},
         "could not be written"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto result = RegSvr(test.args, test.environment);
        EXPECT_EQ(result.exitCode, 4);
        EXPECT_NE(result.err.find(test.said), std::string::npos) << result.err;
    }
    EXPECT_EQ(Server(CLSID_AdapterManager), "<none>");
}
