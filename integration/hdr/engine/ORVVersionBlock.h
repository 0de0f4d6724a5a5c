// The version block of a library file: the adapter name, dependencies and component versions that a
// plug-in (and libORV23-Lib itself) carries in its ELF section ".orv_version", read from the file
// without loading it, so no code of the file ever runs.
//
//   ORVVersionBlock block;
//   KXString cause;
//   if (ORVReadVersionBlock(u"/opt/orv23/lib/ORVA10-OleDB.so", block, cause))
//       adapterName = block.translations.front().Value(u"ORVAdapterName");
//
// The section holds UTF-8 lines (cmake/OrvPlugin.cmake writes them):
//   FileVersion=2.3.0.15          the fixed block: four numbers of 16 bits each
//   ProductVersion=2.3.0.0
//   [040904E4]                    a string table: language and code page, four hex digits each
//   ORVAdapterName=FOO
//   CompanyName=...
// Tables come in the file's order, the first being the default. Lines before the first table other
// than the two versions, lines without "=", and a NUL padding at the end are ignored; a value runs
// to the end of its line. A fixed version that does not read as four numbers counts as absent.
//
// - Every offset and size of the ELF headers is checked against the file's length: a file that is
//   not a 64-bit little-endian ELF file, is truncated, or whose tables point outside it gives false
//   with the cause; nothing is ever read past the file.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "KXString.h"
#include "ORVLibExport.h"

struct ORV_LIB_API ORVVersionBlock {
    struct ORV_LIB_API StringTable {
        uint16_t language = 0;
        uint16_t codePage = 0;
        std::vector<std::pair<KXString, KXString>> strings;

        // The value of the key (exact name), or null when the table lacks it.
        const KXString* Find(const char16_t* key) const;
        // The value, empty when absent.
        KXString Value(const char16_t* key) const;
    };

    bool hasFixed = false;
    std::array<uint16_t, 4> fileVersion{};
    std::array<uint16_t, 4> productVersion{};
    std::vector<StringTable> tables;

    // The block of the section's text.
    static ORVVersionBlock Parse(std::string_view text);
};

// "2.3.0.15".
ORV_LIB_API KXString ORVVersionText(const std::array<uint16_t, 4>& version);

// The section's block of the file; false with the cause (the system's text, or what is wrong with the
// file) when the file cannot be read, is no ELF file for this machine, or has no such section.
ORV_LIB_API bool ORVReadVersionBlock(const KXString& path, ORVVersionBlock& block, KXString& cause);
