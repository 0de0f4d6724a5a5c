/*
 * Checks how version blocks are read, first from plain text and then out of ELF shared libraries.
 * The text test hands strings straight to ORVVersionBlock::Parse, while the file tests go through
 * ORVReadVersionBlock, which answers with a bool and fills either the block or the cause. The
 * damage test changes the bytes of a built library in a copy and compares the cause word for word.
 * Expected versions and names are literals, so they must agree with what the libraries are built
 * with.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PluginFiles.h"
#include "TestFolder.h"
#include "WinModulePath.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVVersionBlock.h"

using plugintest::ElfView;

namespace {

KXString Path(const std::string& path) {
    KXString text;
    text.SetFromUTF8(path);
    return text;
}

}  // namespace

TEST(VersionBlock, TheTextGivesVersionsAndTablesInOrder) {
    // The input mixes both kinds of line end with lines that hold no equals sign. "not a pair"
    // stands inside the first table and must not end it, as Formula after it still belongs there.
    const ORVVersionBlock block = ORVVersionBlock::Parse(
        "ignored line\nFileVersion=2.3.0.15\r\nProductVersion=2.3.1.0\n[040904E4]\nORVAdapterName=FOO\n"
        "DllDependencies=a.so;b.so\nnot a pair\nFormula=x=y\n[0407B000]\nCompanyName=Vorn GmbH\n");
    ASSERT_TRUE(block.hasFixed);
    EXPECT_EQ(ORVVersionText(block.fileVersion).AsUTF8(), "2.3.0.15");
    EXPECT_EQ(ORVVersionText(block.productVersion).AsUTF8(), "2.3.1.0");
    ASSERT_EQ(block.tables.size(), 2u);
    // The eight hex digits of a table header split in half: 040904E4 gives language 0x0409 and
    // code page 0x04E4.
    EXPECT_EQ(block.tables[0].language, 0x0409);
    EXPECT_EQ(block.tables[0].codePage, 0x04E4);
    EXPECT_EQ(block.tables[0].Value(u"ORVAdapterName").AsUTF8(), "FOO");
    EXPECT_EQ(block.tables[0].Value(u"DllDependencies").AsUTF8(), "a.so;b.so");
    // Only the first equals sign parts name and value, so the rest of the line stays in the value.
    EXPECT_EQ(block.tables[0].Value(u"Formula").AsUTF8(), "x=y");
    // CompanyName stands in the second table alone; a table answers for its own names and does not
    // search the others.
    EXPECT_EQ(block.tables[0].Find(u"CompanyName"), nullptr);
    EXPECT_EQ(block.tables[1].language, 0x0407);
    EXPECT_EQ(block.tables[1].codePage, 0xB000);
    EXPECT_EQ(block.tables[1].Value(u"CompanyName").AsUTF8(), "Vorn GmbH");

    // A version that does not read as four 16-bit numbers leaves the fixed block out.
    for (const char* text : {"FileVersion=2.3.0\nProductVersion=1.0.0.0\n", "FileVersion=2.3.0.70000\nProductVersion=1.0.0.0\n",
                             "FileVersion=2.3.0.1x\nProductVersion=1.0.0.0\n", "FileVersion=2.3.0.1\n"}) {
        // In turn: three parts instead of four, 70000 above the 16-bit limit of 65535, a trailing
        // letter, and a file version with no product version. The last one shows that hasFixed
        // needs both lines.
        EXPECT_FALSE(ORVVersionBlock::Parse(text).hasFixed) << text;
    }
    // Six digits are too few and a ninth character is too many; neither header opens a table.
    EXPECT_TRUE(ORVVersionBlock::Parse("[0409E4]\n[040904E4x]\n").tables.empty());
}

TEST(VersionBlock, TheBuildGivesTheLibraryAndALibraryItsBlock) {
    ORVVersionBlock block;
    KXString cause;
    ASSERT_TRUE(ORVReadVersionBlock(Path(plugintest::Built("ORVAbar.so")), block, cause)) << cause.AsUTF8();
    EXPECT_EQ(ORVVersionText(block.fileVersion).AsUTF8(), "1.2.3.4");
    ASSERT_EQ(block.tables.size(), 2u);
    EXPECT_EQ(block.tables[1].language, 0x0407);
    EXPECT_EQ(block.tables[1].Value(u"ProductName").AsUTF8(), "Deutsch");
    EXPECT_EQ(block.tables[0].Find(u"ORVAdapterName"), nullptr);

    // The block still holds the two tables of the library before, whose first table has no
    // ORVAdapterName. The next check therefore passes only if reading replaces old tables instead
    // of adding to them.
    ASSERT_TRUE(ORVReadVersionBlock(Path(plugintest::Built("ORVAnoexport.so")), block, cause));
    EXPECT_EQ(block.tables.at(0).Value(u"ORVAdapterName").AsUTF8(), "NOEXPORT");
    EXPECT_FALSE(block.tables.at(0).Value(u"BuildHostName").IsNull());

    // Takes the path from the handle that the loaded library gives for itself, so the block read
    // is that of the module in use by this process.
    const std::string library = orvwin::ModulePathOf(ORVAdapter::gGetInstH());
    ASSERT_TRUE(ORVReadVersionBlock(Path(library), block, cause)) << cause.AsUTF8();
    EXPECT_EQ(ORVVersionText(block.fileVersion).AsUTF8(), "2.3.0.0");
    EXPECT_EQ(block.tables.at(0).Value(u"InternalName").AsUTF8(), "ORV23-Lib");
}

// Damaged files are no plug-ins: each gives false with its cause, never a read outside the file.
TEST(VersionBlock, DamagedFilesAreRefusedWithTheirCause) {
    const TestFolder folder;
    // So close to 2^64 that adding a size wraps round: with 0x200 added the sum is 0x100, which a
    // plain "offset + size" check would accept.
    const uint64_t far = 0xFFFFFFFFFFFFFF00ull;
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"text", [](std::string& bytes) { bytes = "ORVAdapterName=FOO\n"; }, "not an ELF file"},
        {"empty", [](std::string& bytes) { bytes.clear(); }, "not an ELF file"},
        {"header only", [](std::string& bytes) { bytes.resize(sizeof(Elf64_Ehdr)); },
         "the ELF section headers lie outside the file"},
        {"truncated", [](std::string& bytes) { bytes.resize(bytes.size() / 2); },
         "the ELF section headers lie outside the file"},
        {"32-bit", [](std::string& bytes) { bytes[EI_CLASS] = ELFCLASS32; }, "not an ELF file for this machine"},
        {"big-endian", [](std::string& bytes) { bytes[EI_DATA] = ELFDATA2MSB; }, "not an ELF file for this machine"},
        {"far section headers", [&](std::string& bytes) { ElfView{bytes}.Header().e_shoff = far; },
         "the ELF section headers lie outside the file"},
        {"too many sections", [](std::string& bytes) { ElfView{bytes}.Header().e_shnum = 0xFFFF; },
         "the ELF section headers lie outside the file"},
        {"extended count far", [&](std::string& bytes) {
             // With e_shnum at 0, ELF keeps the real section count in sh_size of section 0, so
             // this file claims a gigantic count there.
             ElfView view{bytes};
             view.Section(0).sh_size = far;
             view.Header().e_shnum = 0;
         }, "the ELF section headers lie outside the file"},
        {"names index outside", [](std::string& bytes) { ElfView{bytes}.Header().e_shstrndx = 0xFFF0; },
         "the ELF section headers lie outside the file"},
        {"far section names", [&](std::string& bytes) {
             ElfView view{bytes};
             view.Section(view.Header().e_shstrndx).sh_offset = far;
         }, "the ELF section names lie outside the file"},
        {"far block", [&](std::string& bytes) { ElfView{bytes}.Named(".orv_version")->sh_offset = far; },
         "the version section lies outside the file"},
        {"block past the end", [](std::string& bytes) {
             // The section starts behind the ELF header, so a size equal to the whole file ends
             // past it by exactly the section's offset.
             ElfView{bytes}.Named(".orv_version")->sh_size = bytes.size();
         }, "the version section lies outside the file"},
        {"huge block", [&](std::string& bytes) { ElfView{bytes}.Named(".orv_version")->sh_size = far; },
         "the version section is not readable"},
        {"renamed block", [](std::string& bytes) {
             ElfView view{bytes};
             const Elf64_Shdr* block = view.Named(".orv_version");
             // sh_name is an offset into the names section, and the 1 steps over the leading dot:
             // ".orv_version" becomes ".xrv_version".
             bytes[view.Section(view.Header().e_shstrndx).sh_offset + block->sh_name + 1] = 'x';
         }, "the file has no version section"},
        {"name offsets outside", [](std::string& bytes) {
             ElfView view{bytes};
             for (size_t i = 0; i < view.Header().e_shnum; ++i) {
                 view.Section(i).sh_name = 0x7FFFFFF0;
             }
         }, "the file has no version section"},
    };
    for (const Case& test : cases) {
        // The other test reads the unchanged ORVAnoexport.so with success, so a refusal here comes
        // from the change alone.
        const std::string path = plugintest::ChangedCopy(folder, "ORVAnoexport.so", "ORVAcase.so", test.change);
        ORVVersionBlock block;
        KXString cause;
        EXPECT_FALSE(ORVReadVersionBlock(Path(path), block, cause)) << test.name;
        EXPECT_EQ(cause.AsUTF8(), test.cause) << test.name;
    }

    ORVVersionBlock block;
    KXString cause;
    EXPECT_FALSE(ORVReadVersionBlock(Path(folder.File("missing.so")), block, cause));
    // This is the system's text for ENOENT, not one of the texts about ELF.
    EXPECT_EQ(cause.AsUTF8(), "No such file or directory");
    // Linux lets a directory be opened for reading and fails only at the read, so this is another
    // path than the missing file.
    EXPECT_FALSE(ORVReadVersionBlock(Path(folder.Path()), block, cause));
}
