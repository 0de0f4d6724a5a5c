// Test plug-in files: copies into a folder of the test, copies with bytes changed, a look at a file's
// ELF tables from the test's side, and a folder with a copy of the library that a child runs with.
#pragma once

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ChildScenario.h"
#include "TestFolder.h"
#include "WinModulePath.h"
#include "engine/ORVAdapter.h"

namespace plugintest {

inline std::string Built(const std::string& file) {
    return std::string(ORV_TEST_PLUGINS) + "/" + file;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Copies the built file under `name`; returns the copy's path.
inline std::string CopyInto(const TestFolder& folder, const std::string& built, const std::string& name) {
    std::filesystem::copy_file(Built(built), folder.File(name), std::filesystem::copy_options::overwrite_existing);
    return folder.File(name);
}

// A copy of the built file whose bytes `change` has altered.
inline std::string ChangedCopy(const TestFolder& folder, const std::string& built, const std::string& name,
                               const std::function<void(std::string&)>& change) {
    std::string bytes = ReadBytes(Built(built));
    change(bytes);
    return folder.Write(name, bytes);
}

inline std::string LibraryPath() {
    return orvwin::ModulePathOf(ORVAdapter::gGetInstH());
}

// A folder with a copy of the library, where a child finds it (and the plug-ins put beside it) first.
// The child's test libraries leave their marks in the file "marks" there (ORVTEST_MARKS).
struct LibraryFolder {
    TestFolder folder;
    LibraryFolder() {
        std::filesystem::copy_file(LibraryPath(), folder.File(std::filesystem::path(LibraryPath()).filename()));
    }
    orvtest::ChildResult Run(const std::string& scenario, std::vector<std::string> environment = {}) const {
        environment.push_back("LD_LIBRARY_PATH=" + folder.Path());
        environment.push_back("ORVTEST_MARKS=" + folder.File("marks"));
        return orvtest::RunScenario(scenario, environment);
    }
};

// In the child: its marks on one line, "load foo;new foo;".
inline std::string MarksLine() {
    std::string marks = ReadBytes(std::getenv("ORVTEST_MARKS"));
    for (char& c : marks) {
        c = c == '\n' ? ';' : c;
    }
    return marks;
}

// The ELF tables of the bytes of a well-formed file.
struct ElfView {
    std::string& bytes;

    Elf64_Ehdr& Header() const { return *reinterpret_cast<Elf64_Ehdr*>(bytes.data()); }
    Elf64_Shdr& Section(size_t index) const {
        return reinterpret_cast<Elf64_Shdr*>(bytes.data() + Header().e_shoff)[index];
    }
    Elf64_Shdr* Named(const char* name) const {
        const char* names = bytes.data() + Section(Header().e_shstrndx).sh_offset;
        for (size_t i = 0; i < Header().e_shnum; ++i) {
            if (std::strcmp(names + Section(i).sh_name, name) == 0) {
                return &Section(i);
            }
        }
        return nullptr;
    }
    // The names of the symbols the file defines for others to bind to.
    std::set<std::string> Exports() const {
        std::set<std::string> names;
        const Elf64_Shdr* symbols = Named(".dynsym");
        if (!symbols) {
            return names;
        }
        const char* strings = bytes.data() + Section(symbols->sh_link).sh_offset;
        const auto* first = reinterpret_cast<const Elf64_Sym*>(bytes.data() + symbols->sh_offset);
        for (size_t i = 0; i < symbols->sh_size / sizeof(Elf64_Sym); ++i) {
            const Elf64_Sym& symbol = first[i];
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK) &&
                ELF64_ST_VISIBILITY(symbol.st_other) == STV_DEFAULT) {
                names.insert(strings + symbol.st_name);
            }
        }
        return names;
    }
};

}  // namespace plugintest
