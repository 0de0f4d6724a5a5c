// The registry store's keys in memory and their text form in the store files.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "WinRegistry.h"

namespace orvwin::detail {

using Value = RegValueData;

struct Key {
    std::u16string name;
    std::vector<Value> values;  // in the order they were first written
    // By folded name, which is also the order Windows enumerates subkeys in.
    std::map<std::u16string, std::unique_ptr<Key>> subkeys;

    Key* Sub(std::u16string_view subName) const;
    Key& AddSub(std::u16string_view subName, bool* created = nullptr);
    const Value* FindValue(std::u16string_view valueName) const;
    Value* FindValue(std::u16string_view valueName);
};

// Value data of a REG_SZ text (with its NUL) and of a REG_MULTI_SZ list.
std::vector<uint8_t> TextBytes(std::u16string_view text);
std::vector<uint8_t> ListBytes(const std::vector<std::u16string>& list);

// The file text of a whole tree; `title` names the tree in the heading comment.
std::string WriteStoreText(const Key& root, std::string_view title);

// Reads a file text into `root` (empty before); false with "line N: reason" in `error` when the
// text is not a store file.
bool ReadStoreText(std::string_view text, Key& root, std::string& error);

}  // namespace orvwin::detail
