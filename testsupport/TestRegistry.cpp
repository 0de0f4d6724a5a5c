#include "TestRegistry.h"

#include <gtest/gtest.h>

#include "ComObject.h"
#include "WinRegistry.h"

namespace orvtest {

void SetRegistryText(const std::u16string& key, const char16_t* name, const std::string& text) {
    using namespace orvwin;
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, &k, nullptr), ERROR_SUCCESS);
    const std::u16string value = orvcom::FromUtf8(text);
    ASSERT_EQ(RegSetValueExW(k, name, REG_SZ, reinterpret_cast<const uint8_t*>(value.c_str()),
                             static_cast<uint32_t>((value.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

}  // namespace orvtest
