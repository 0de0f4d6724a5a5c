/*
 * Gives a test program a registry store in a temporary folder, and helpers to write to it and list
 * it. RunRegistryFolder makes the folder once and names it in the environment for child processes;
 * the RunStore environment then points this process at it before the first test. OwnedRunFolder
 * removes it at the end. SetRegistryText and ClassesTree work through the ordinary registry calls
 * on whichever store is current.
 */
#include "TestRegistry.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "ComObject.h"
#include "OwnedTempFolder.h"
#include "WinRegistry.h"

namespace orvtest {

void SetRegistryText(const std::u16string& key, const char16_t* name, const std::string& text) {
    using namespace orvwin;
    HKEY k;
    // A failed ASSERT_EQ returns from this function only; the calling test goes on unless it
    // checks for the failure.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, &k, nullptr), ERROR_SUCCESS);
    const std::u16string value = orvcom::FromUtf8(text);
    // The size is in bytes and includes the ending zero: "ab" is stored as 6 bytes.
    ASSERT_EQ(RegSetValueExW(k, name, REG_SZ, reinterpret_cast<const uint8_t*>(value.c_str()),
                             static_cast<uint32_t>((value.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

// Every key and value below Software\Classes of the user keys, one line each:
// "key" or "key | value name = text" (the default value's name is empty).
std::set<std::string> ClassesTree() {
    std::set<std::string> lines;
    // A std::function, so that the lambda can call itself for the subkeys.
    std::function<void(const std::u16string&)> walk = [&](const std::u16string& path) {
        orvwin::HKEY key;
        if (orvwin::RegOpenKeyExW(orvwin::HKEY_CURRENT_USER, path.c_str(), 0, orvwin::KEY_READ, &key) !=
            orvwin::ERROR_SUCCESS)
            return;
        // Cuts off the common root: "Software\Classes\CLSID" is shown as "\CLSID", and the root
        // itself comes out empty.
        const std::string shown = orvcom::ToUtf8(path.substr(std::u16string(u"Software\\Classes").size()));
        lines.insert(shown.empty() ? "\\" : shown);
        for (uint32_t i = 0;; ++i) {
            char16_t name[512];
            uint32_t nameLength = 512;
            uint8_t data[2048];
            uint32_t size = sizeof data;
            uint32_t type = 0;
            if (orvwin::RegEnumValueW(key, i, name, &nameLength, &type, data, &size) != orvwin::ERROR_SUCCESS)
                break;
            // size counts bytes, two for each character; the stored ending zero is then trimmed.
            std::u16string text(reinterpret_cast<const char16_t*>(data), size / 2);
            while (!text.empty() && text.back() == u'\0')
                text.pop_back();
            lines.insert(shown + " | " + orvcom::ToUtf8(std::u16string(name, nameLength)) + " = " +
                         orvcom::ToUtf8(text));
        }
        for (uint32_t i = 0;; ++i) {
            char16_t name[512];
            uint32_t nameLength = 512;
            if (orvwin::RegEnumKeyExW(key, i, name, &nameLength) != orvwin::ERROR_SUCCESS)
                break;
            walk(path + u"\\" + std::u16string(name, nameLength));
        }
        orvwin::RegCloseKey(key);
    };
    walk(u"Software\\Classes");
    return lines;
}

namespace {

class RunStore : public ::testing::Environment {
public:
    explicit RunStore(std::string folder) : folder_(std::move(folder)) {}
    void SetUp() override {
        // The folders are made before the store is pointed at them.
        std::filesystem::create_directories(folder_ + "/etc");
        std::filesystem::create_directories(folder_ + "/config/orv23");
        orvwin::RegSetStoreFolders(folder_ + "/etc", folder_ + "/config/orv23");
    }

private:
    std::string folder_;
};

// Removes the folder when the process that made it ends, also when it ran no test (a listing of its
// tests, a filter that matches none), where no environment is set up or torn down.
class OwnedRunFolder {
public:
    explicit OwnedRunFolder(std::string folder) : folder_(std::move(folder)), owner_(getpid()) {}
    ~OwnedRunFolder() {
        std::error_code ignored;
        // A forked child that exits normally runs this destructor too, and must not remove its
        // parent's folder.
        if (getpid() == owner_)
            std::filesystem::remove_all(folder_, ignored);
    }
    OwnedRunFolder(const OwnedRunFolder&) = delete;
    OwnedRunFolder& operator=(const OwnedRunFolder&) = delete;

private:
    std::string folder_;
    pid_t owner_;
};

}  // namespace

const std::string& RunRegistryFolder(const char* prefix) {
    // The initialiser runs once, so later calls return the first folder whatever prefix they pass.
    static const std::string folder = [prefix] {
        std::string made = MakeTempFolder(prefix);
        if (made.empty()) {
            // Going on would leave the variables naming some other store, which the tests would
            // then write to.
            std::abort();
        }
        setenv("ORV_ETC", (made + "/etc").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (made + "/config").c_str(), 1);
        ::testing::AddGlobalTestEnvironment(new RunStore(made));
        // Finished before folder is, so it is destroyed after it; it therefore keeps its own copy
        // of the path.
        static const OwnedRunFolder owned(made);
        return made;
    }();
    return folder;
}

}  // namespace orvtest
