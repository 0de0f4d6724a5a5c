// Configuration files on real files: what loads and how, the canonical form a save writes, look-ups,
// saves that fail without harming the file, the lock through the owner chain, and random files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>

#include "KXConfigFile.h"
#include "KXError.h"
#include "KXString.h"
#include "KXStringPrint.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

class ConfigFileTest : public TempFolderTest {
protected:
    KXSmartPtr<KXConfigFile> LoadText(const std::string& bytes) {
        Put("test.ini", bytes);
        return KXConfigFile::Load(At("test.ini"));
    }
    // What a save of the file as loaded writes.
    std::string Resaved(const std::string& bytes) {
        const KXSmartPtr<KXConfigFile> file = LoadText(bytes);
        EXPECT_FALSE(file.IsNull()) << bytes;
        if (file.IsNull()) {
            return {};
        }
        EXPECT_TRUE(file->Save());
        return Get("test.ini");
    }
};

std::vector<KXString> Comments(const KXConfigComments& comments) {
    return std::vector<KXString>(comments.GetCommentsBegin(), comments.GetCommentsEnd());
}

TEST_F(ConfigFileTest, LoadsSectionsAndSavesTheCanonicalForm) {
    const KXSmartPtr<KXConfigFile> file = LoadText("a=1\r\n  [s]\r\nb = two words  \r\n");
    ASSERT_FALSE(file.IsNull());
    EXPECT_EQ(file->NbRef(), 1u);
    auto section = file->GetSectionsBegin();
    ASSERT_NE(section, file->GetSectionsEnd());
    EXPECT_EQ(section->GetName(), u"");
    EXPECT_EQ(section->GetLinesBegin()->GetKey(), u"a");
    EXPECT_EQ(section->GetLinesBegin()->GetValue(), u"1");
    ++section;
    EXPECT_EQ(section->GetName(), u"s");
    EXPECT_EQ(section->GetLinesBegin()->GetKey(), u"b");
    EXPECT_EQ(section->GetLinesBegin()->GetValue(), u"two words");
    EXPECT_EQ(++section, file->GetSectionsEnd());
    EXPECT_EQ(file->GetString(u"", u"A", u"-"), u"1");
    ASSERT_TRUE(file->Save());
    EXPECT_EQ(Get("test.ini"), "a=1\r\n[s]\r\nb=two words\r\n");
}

TEST_F(ConfigFileTest, CommentsStayWithTheItemBelowThem) {
    const std::string text = ";c1\r\n\r\n[s]\r\n; about k\r\nk=v\r\n;trailing\r\n\r\n";
    const KXSmartPtr<KXConfigFile> file = LoadText(text);
    ASSERT_FALSE(file.IsNull());
    const auto s = file->FindSection(u"s");
    ASSERT_NE(s, file->GetSectionsEnd());
    EXPECT_EQ(Comments(s->GetComments()), (std::vector<KXString>{u"c1", u""}));
    EXPECT_EQ(Comments(s->GetLinesBegin()->GetComments()), (std::vector<KXString>{u" about k"}));
    // The comments after the last line form a trailing unnamed section without lines.
    const auto trailing = std::next(s);
    ASSERT_NE(trailing, file->GetSectionsEnd());
    EXPECT_EQ(trailing->GetName(), u"");
    EXPECT_EQ(trailing->GetLinesBegin(), trailing->GetLinesEnd());
    EXPECT_EQ(Comments(trailing->GetComments()), (std::vector<KXString>{u"trailing", u""}));
    ASSERT_TRUE(file->Save());
    EXPECT_EQ(Get("test.ini"), text);
    // LF line ends read the same.
    EXPECT_EQ(Resaved(";c1\n\n[s]\n; about k\nk=v\n;trailing\n\n"), text);
}

TEST_F(ConfigFileTest, WhatLoadsAndWhatDoesNot) {
    struct Case {
        std::string text;
        bool loads;
        std::string saved;  // what a save writes, when it loads
    };
    const Case cases[] = {
        {"key\r\n", true, "key=\r\n"},
        // The last line needs no line break: a key, a key with "=", a header.
        {"x=1\r\nkey", true, "x=1\r\nkey=\r\n"},
        {"key=value", true, "key=value\r\n"},
        {"key=", true, "key=\r\n"},
        {"[s]", true, "[s]\r\n"},
        {"[s] \t\r", true, "[s]\r\n"},
        {"[s]  \t\r\nk=v\r\n", true, "[s]\r\nk=v\r\n"},
        {"k=a;b [c]\r\n", true, "k=a;b [c]\r\n"},
        {"k =\t\r v\rw  \t\r\n", true, "k=vw\r\n"},
        {"=v\r\n", true, "=v\r\n"},
        {"", true, ""},
        {";only\r\n", true, ";only\r\n"},
        {"[a]b]\r\n", false, ""},
        {"[s] x\r\n", false, ""},
        {"[s] x", false, ""},
        {"[abc", false, ""},
        {"[", false, ""},
        {"k=v\r\n[", false, ""},
    };
    for (const Case& c : cases) {
        if (c.loads) {
            EXPECT_EQ(Resaved(c.text), c.saved) << c.text;
        } else {
            EXPECT_TRUE(LoadText(c.text).IsNull()) << c.text;
        }
    }
    EXPECT_TRUE(KXConfigFile::Load(At("missing.ini")).IsNull());
    EXPECT_TRUE(KXConfigFile::Load(KXString()).IsNull());
    fs::create_directory(root_ / "dir.ini");
    EXPECT_TRUE(KXConfigFile::Load(At("dir.ini")).IsNull());

    // A failed reload keeps the sections read before the error.
    KXConfigFile file(At("test.ini"));
    Put("test.ini", "[a]\r\nk=v\r\n[b] x\r\n");
    EXPECT_FALSE(file.Reload());
    EXPECT_TRUE(file.IsLinePresent(u"a", u"k"));
}

TEST_F(ConfigFileTest, LookUps) {
    const KXSmartPtr<KXConfigFile> file = LoadText(
        "[ s ]\r\nx=1\r\n[Num]\r\nMixedCase=42\r\nword=abc\r\n[num]\r\nMixedCase=7\r\n"
        "[b]\r\nt1=On\r\nt2=YES\r\nt3=1\r\nt4=true\r\nf1=0\r\nf2=no\r\nf3=off\r\nf4=\r\nf5=2\r\n");
    ASSERT_FALSE(file.IsNull());
    // Blanks inside the brackets belong to the name.
    EXPECT_FALSE(file->IsSectionPresent(u"s"));
    EXPECT_TRUE(file->IsSectionPresent(u" S "));
    // Case is ignored, and the first of two sections of one name answers.
    EXPECT_EQ(file->GetLong(u"NUM", u"MIXEDCASE", -1), 42);
    EXPECT_EQ(file->GetLong(u"num", u"word", -1), 0);
    EXPECT_EQ(file->GetLong(u"num", u"missing", -1), -1);
    EXPECT_EQ(file->GetString(u"missing", u"x", u"default"), u"default");
    for (const char16_t* key : {u"t1", u"t2", u"t3", u"t4"}) {
        EXPECT_TRUE(file->GetBool(u"b", key, false)) << KXString(key).AsUTF8();
    }
    for (const char16_t* key : {u"f1", u"f2", u"f3", u"f4", u"f5"}) {
        EXPECT_FALSE(file->GetBool(u"b", key, true)) << KXString(key).AsUTF8();
    }
    EXPECT_TRUE(file->GetBool(u"b", u"missing", true));
    EXPECT_TRUE(file->IsLinePresent(u"B", u"T1"));
    EXPECT_FALSE(file->IsLinePresent(u"b", u"t9"));
    EXPECT_FALSE(file->IsLinePresent(u"none", u"t1"));
}

TEST_F(ConfigFileTest, SettersAndSave) {
    KXConfigFile file(At("new.ini"));
    file.SetString(u"s", u"name", u"value;with=signs");
    file.SetLong(u"s", u"count", -12);
    file.SetBool(u"t", u"on", true);
    file.SetBool(u"t", u"off", false);
    file.SetString(u"S", u"NAME", u"changed");
    ASSERT_TRUE(file.Save());
    EXPECT_EQ(Get("new.ini"), "[s]\r\nname=changed\r\ncount=-12\r\n[t]\r\non=yes\r\noff=no\r\n");

    // A missing section goes to the end of the file, after what was there.
    const KXSmartPtr<KXConfigFile> loaded = LoadText("; top\r\n[a]\r\nk=v\r\n");
    ASSERT_FALSE(loaded.IsNull());
    loaded->SetString(u"added", u"key", u"x");
    ASSERT_TRUE(loaded->Save());
    EXPECT_EQ(Get("test.ini"), "; top\r\n[a]\r\nk=v\r\n[added]\r\nkey=x\r\n");

    KXConfigLine line;
    line.SetValue(2.5);
    EXPECT_EQ(line.GetValue(), u"2.500000");
    EXPECT_DOUBLE_EQ(line.GetValueAsDouble(), 2.5);
    EXPECT_FALSE(KXConfigFile().Save());
}

TEST_F(ConfigFileTest, AFailedSaveLeavesTheFileAsItWas) {
    const std::string original = "[s]\r\nk=v\r\n";
    const KXSmartPtr<KXConfigFile> file = LoadText(original);
    ASSERT_FALSE(file.IsNull());
    fs::permissions(root_ / "test.ini",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    file->SetString(u"s", u"k", u"\u20ac");
    EXPECT_FALSE(file->Save());
    EXPECT_EQ(Get("test.ini"), original);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), {}), 1);

    // A successful save keeps the file's permissions.
    file->SetString(u"s", u"k", u"\u00e9");
    ASSERT_TRUE(file->Save());
    EXPECT_EQ(Get("test.ini"), "[s]\r\nk=\xe9\r\n");
    EXPECT_EQ(fs::status(root_ / "test.ini").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A link is followed: the file it leads to changes, the link stays.
    fs::create_symlink(root_ / "test.ini", root_ / "link.ini");
    KXConfigFile linked(At("link.ini"));
    ASSERT_TRUE(linked.Reload());
    linked.SetString(u"s", u"k", u"via link");
    ASSERT_TRUE(linked.Save());
    EXPECT_TRUE(fs::is_symlink(root_ / "link.ini"));
    EXPECT_EQ(Get("test.ini"), "[s]\r\nk=via link\r\n");

    KXConfigFile nowhere(At("missing/x.ini"));
    nowhere.SetString(u"s", u"k", u"v");
    EXPECT_FALSE(nowhere.Save());
}

TEST_F(ConfigFileTest, ItemsAndPositions) {
    KXConfigFile file;
    const auto a = file.AddSection(u"a");
    a->AddLine(u"k1", u"1");
    a->AddLine(u"k3", u"3");
    a->AddLine(u"k2", u"2", a->FindLine(u"k3"));
    a->GetComments().AddComment(u"first");
    a->GetComments().AddComment(u"zero", a->GetComments().GetCommentsBegin());
    std::wostringstream text;
    text << file;
    EXPECT_EQ(text.str(), L";zero\n;first\n[a]\nk1=1\nk2=2\nk3=3\n");

    // A copy is a new section, owning its own lines.
    const auto b = file.AddSection(*a, a);
    b->SetName(u"b");
    b->DeleteLine(u"k2");
    b->DeleteLine(b->GetLinesEnd());
    file.DeleteSection(file.GetSectionsEnd());
    file.DeleteSection(u"missing");
    EXPECT_EQ(std::distance(a->GetLinesBegin(), a->GetLinesEnd()), 3);
    EXPECT_EQ(std::distance(b->GetLinesBegin(), b->GetLinesEnd()), 2);
    EXPECT_EQ(file.FindSection(u"A", std::next(file.FindSection(u"a"))), file.GetSectionsEnd());
    EXPECT_EQ(b->GetLinesBegin()->GetOwner(), &*b);
    EXPECT_EQ(b->GetLinesBegin()->GetComments().GetOwner(), &*b->GetLinesBegin());
    file.DeleteSection(u"A");
    EXPECT_EQ(file.GetSectionsBegin()->GetName(), u"b");

    // Assignment keeps the line's owner; a copy has none.
    KXConfigLine other;
    other.SetKey(u"x");
    *b->GetLinesBegin() = other;
    EXPECT_EQ(b->GetLinesBegin()->GetOwner(), &*b);
    EXPECT_EQ(KXConfigLine(*b->GetLinesBegin()).GetOwner(), nullptr);
}

TEST_F(ConfigFileTest, ItemLocksPassUpToTheFile) {
    KXConfigFile file;
    file.SetString(u"s", u"k", u"v");
    const auto section = file.GetSectionsBegin();
    const auto line = section->GetLinesBegin();
    // Another thread cannot take the file while a lock is counted in the line's comments.
    auto tryFromAnotherThread = [&] {
        return std::async(std::launch::async, [&] {
            file.Lock();
            file.Unlock();
        });
    };
    line->GetComments().Lock();
    auto blocked = tryFromAnotherThread();
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    line->GetComments().Unlock();
    blocked.get();

    // Deleting a line releases the locks counted in it; an unbalanced Unlock changes nothing.
    line->Lock();
    line->Lock();
    section->DeleteLine(line);
    section->Unlock();
    tryFromAnotherThread().get();

    // Items outside a file lock nothing.
    KXConfigSection loose(*section);
    loose.Lock();
    tryFromAnotherThread().get();
    loose.Unlock();
}

TEST(ConfigStreams, ReadersThrowSyntaxErrors) {
    struct Case {
        std::wstring text;
        const char* error;
    };
    const Case cases[] = {
        {L"x", "expecting a '[' at the beginning of a section"},
        {L"[abc", "unexpected EOF while parsing a section name"},
        {L"[abc] ;", "unexpected character after the closing ']' of a section name"},
    };
    for (const Case& c : cases) {
        std::wistringstream in(c.text);
        KXConfigSection section;
        try {
            in >> section;
            ADD_FAILURE() << c.error;
        } catch (const KXConfigStreamException& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    std::wistringstream in(L"; note\n  key = value \n");
    KXConfigLine line;
    in >> line;
    EXPECT_EQ(line.GetKey(), u"key");
    EXPECT_EQ(line.GetValue(), u"value");
    EXPECT_EQ(Comments(line.GetComments()), (std::vector<KXString>{u" note"}));
}

// Random files: loading never fails but with a syntax error, and what a save writes reads back into the
// same tree, so that a second save writes the same bytes.
TEST_F(ConfigFileTest, RandomFiles) {
    std::mt19937 random(20240611);
    const std::string alphabet = "[]=; \t\r\n\r\nab\xe9\x01";
    int loaded = 0;
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const size_t length = random() % 200;
        for (size_t i = 0; i < length; ++i) {
            text += (random() % 8 == 0) ? static_cast<char>(random() % 256)
                                        : alphabet[random() % alphabet.size()];
        }
        const KXSmartPtr<KXConfigFile> file = LoadText(text);
        if (file.IsNull()) {
            continue;
        }
        ++loaded;
        ASSERT_TRUE(file->Save());
        const std::string first = Get("test.ini");
        const KXSmartPtr<KXConfigFile> again = KXConfigFile::Load(At("test.ini"));
        ASSERT_FALSE(again.IsNull()) << first;
        ASSERT_TRUE(again->Save());
        EXPECT_EQ(Get("test.ini"), first);
    }
    EXPECT_GT(loaded, 50);
}

}  // namespace
