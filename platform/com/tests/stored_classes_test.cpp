// Classes that the process does not hold, found by their registration in the registry store
// (Software\Classes, user keys before machine keys), in a child process with a store of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ChildScenario.h"
#include "Com.h"
#include "OwnedTempFolder.h"
#include "WinRegistry.h"

namespace {

using orvcom::ComPtr;

// The class that the test server library serves; the two ids must stay equal.
constexpr CLSID kAnswerClass = orvcom::Guid("{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7C02}");
// Registered, but under a path where no library lies.
constexpr CLSID kMissingLibrary = orvcom::Guid("{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7C20}");
// Registered by a path that is not absolute.
constexpr CLSID kRelativePath = orvcom::Guid("{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7C21}");
// Left out of the store, so that a creation finds nothing.
constexpr CLSID kUnregistered = orvcom::Guid("{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7C22}");

// Writes `text` as the default value of a key below Software\Classes in the given root, creating
// the key if needed. A failure to open it prints a "store" line, which the parent test takes as a
// failed setup.
void SetText(orvwin::PredefinedKey root, const std::u16string& key, const std::string& text) {
    using namespace orvwin;
    HKEY handle;
    if (RegCreateKeyExW(HKEY(root), (u"Software\\Classes\\" + key).c_str(), 0, KEY_ALL_ACCESS, &handle,
                        nullptr) != ERROR_SUCCESS) {
        std::printf("store=not writable\n");
        return;
    }
    // The registry takes UTF-16, and the size below is in bytes including the terminator: three
    // characters make (3 + 1) * 2 = 8.
    const std::u16string value = orvcom::FromUtf8(text);
    RegSetValueExW(handle, nullptr, REG_SZ, reinterpret_cast<const uint8_t*>(value.c_str()),
                   static_cast<uint32_t>((value.size() + 1) * 2));
    RegCloseKey(handle);
}

// The path is relative to Software\Classes, which SetText puts in front.
std::u16string ServerKey(REFCLSID clsid) {
    return u"CLSID\\" + orvcom::GuidToString(clsid) + u"\\InprocServer32";
}

// The creation's result, and the description of the error information it left.
std::string Created(REFCLSID clsid, uint32_t clsctx) {
    ComPtr<IDispatch> object;
    // `clsctx` decides which kinds of server may be used, which is what the "again" and "local"
    // lines vary.
    const HRESULT hr = CoCreateInstance(clsid, nullptr, clsctx, IDispatch::iid, object.PutVoid());
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(hr));
    std::string result = text;
    ComPtr<IErrorInfo> info;
    // Reading takes the error information off the thread, so the text of one failed creation
    // cannot turn up in the result of the next.
    if (FAILED(hr) && GetErrorInfo(0, info.Put()) == S_OK && info) {
        orvcom::Bstr description;
        info->GetDescription(description.Put());
        result += " " + description.Utf8();
    }
    if (SUCCEEDED(hr)) {
        orvcom::Variant answer;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        // Member 1 is the server's Answer property. Reading it shows that the created object works
        // and that the right library was loaded.
        object->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &answer, nullptr, nullptr);
        result += " answer " + std::to_string(answer.lVal);
    }
    return result;
}

}  // namespace

// ROOT names where the answer's registration lies: "user", "machine", or "both" (the machine's naming
// a library that does not exist).
ORV_CHILD_SCENARIO(stored_classes) {
    // The parent has to set ROOT, since a std::string cannot be made from a null pointer.
    const std::string root = std::getenv("ROOT");
    const std::string server = ORV_COM_TEST_SERVER;
    using orvwin::HKEY_CURRENT_USER;
    using orvwin::HKEY_LOCAL_MACHINE;
    // The machine keys get wrong values on purpose. If they won over the user keys, the program id
    // would name another class and the creation would fail to load its library.
    if (root == "both") {
        SetText(HKEY_LOCAL_MACHINE, ServerKey(kAnswerClass), "/nonexistent/libanswer.so");
        SetText(HKEY_LOCAL_MACHINE, u"ORVTest.Stored\\CLSID", orvcom::GuidToUtf8(kMissingLibrary));
    }
    // Both "user" and "both" put the working registration under the user root.
    const auto answerRoot = root == "machine" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    SetText(answerRoot, ServerKey(kAnswerClass), server);
    SetText(answerRoot, u"ORVTest.Stored\\CLSID", orvcom::GuidToUtf8(kAnswerClass));
    // A class id cut short, which the lookup must refuse with CO_E_CLASSSTRING.
    SetText(HKEY_CURRENT_USER, u"ORVTest.Broken\\CLSID", "{6A1D0F10-0C1E}");
    SetText(HKEY_CURRENT_USER, ServerKey(kMissingLibrary), "/nonexistent/libnothing.so");
    SetText(HKEY_CURRENT_USER, ServerKey(kRelativePath), "lib/libcom_test_server.so");

    CLSID clsid{};
    // Spelled in another case than it was registered, so the lookup has to ignore case.
    const HRESULT found = CLSIDFromProgID(u"orvtest.STORED", &clsid);
    // Output is one name=value per line, which the parent reads back by name.
    std::printf("progid=%s\n", SUCCEEDED(found) ? orvcom::GuidToUtf8(clsid).c_str() : "none");
    std::printf("broken=%s\n",
                CLSIDFromProgID(u"ORVTest.Broken", &clsid) == CO_E_CLASSSTRING ? "refused" : "taken");
    std::printf("answer=%s\n", Created(kAnswerClass, CLSCTX_INPROC_SERVER).c_str());
    // Creates the class a second time, now also allowing a local server; the in-process one must
    // still be used.
    std::printf("again=%s\n", Created(kAnswerClass, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER).c_str());
    std::printf("local=%s\n", Created(kAnswerClass, CLSCTX_LOCAL_SERVER).c_str());
    std::printf("missing=%s\n", Created(kMissingLibrary, CLSCTX_INPROC_SERVER).c_str());
    std::printf("relative=%s\n", Created(kRelativePath, CLSCTX_INPROC_SERVER).c_str());
    std::printf("unregistered=%s\n", Created(kUnregistered, CLSCTX_INPROC_SERVER).c_str());
    return 0;
}

TEST(StoredClasses, AClassAndAProgIdTheProcessDoesNotHoldComeFromTheStore) {
    // A new folder for each round keeps the keys of one round from being found by the next. Both
    // store variables point into it, so the user's own settings stay untouched.
    for (const char* root : {"user", "machine", "both"}) {
        SCOPED_TRACE(root);
        const std::string folder = orvtest::MakeTempFolder("orv-com-store");
        ASSERT_FALSE(folder.empty());
        const auto result = orvtest::RunScenario(
            "stored_classes",
            {std::string("ROOT=") + root, "ORV_ETC=" + folder + "/etc", "XDG_CONFIG_HOME=" + folder});
        // Removed before the assertions, because a failed ASSERT leaves the test at once.
        std::filesystem::remove_all(folder);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto values = result.Values();
        // No "store" line means that the child could open its keys for writing.
        EXPECT_EQ(values.count("store"), 0u);
        EXPECT_EQ(values.at("progid"), "{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7C02}");  // the user's wins
        EXPECT_EQ(values.at("broken"), "refused");
        EXPECT_EQ(values.at("answer"), "00000000 answer 42");
        EXPECT_EQ(values.at("again"), "00000000 answer 42");
        EXPECT_EQ(values.at("local"), "80040154");  // InprocServer32 serves in-process creations only
        // Just the eight digits and the space are compared; the loader's wording after them is not
        // fixed. The path must still appear in it.
        EXPECT_EQ(values.at("missing").substr(0, 9),
                  "800401F8 ");  // CO_E_DLLNOTFOUND, with the loader's reason
        EXPECT_NE(values.at("missing").find("/nonexistent/libnothing.so"), std::string::npos)
            << values.at("missing");
        EXPECT_EQ(values.at("relative"),
                  "800401F8 the in-process server lib/libcom_test_server.so of "
                  "{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7C21} is registered by a relative path");
        // The bare code, with no text behind it: a class that is not registered leaves no error
        // information.
        EXPECT_EQ(values.at("unregistered"), "80040154");
    }
}
