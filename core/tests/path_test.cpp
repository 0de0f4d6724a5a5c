// Paths: normalisation, taking them apart and putting them together, in their POSIX form.
#include <gtest/gtest.h>

#include <vector>

#include "KXPath.h"
#include "KXString.h"
#include "KXStringPrint.h"

namespace {

// Builds paths from UTF-16 text and compares the complete text or the separate parts with
// written-out expectations. The first two tests walk a table with one case per row. The later ones
// change a few named objects step by step, so an expectation there depends on the calls above it
// and statements can't be reordered freely. Expected texts use forward slashes, whichever slash
// the input had, except in a file name that is passed separately.
TEST(KXPath, Normalises) {
    const struct {
        const char16_t* given;
        const char16_t* normal;
    } cases[] = {
        {u"/dir/../x.txt", u"/x.txt"},
        {u"\\dir\\..\\x.txt", u"/x.txt"},
        {u"a///b", u"a/b"},
        {u"//server//share", u"/server/share"},
        {u"a/b/../c", u"a/c"},
        {u"a/..", u""},
        {u"a/b/..", u"a/"},
        {u"a/../", u""},
        {u"/..", u"/"},
        {u"/../x", u"/x"},
        {u"../x", u"../x"},
        {u"../../x", u"../../x"},
        {u"a/../../x", u"../x"},
        {u"a/./../b", u"b"},
        {u"./x", u"./x"},
        // Double dots inside a name are part of the name.
        {u"dir/file..txt", u"dir/file..txt"},
        {u"a/.../b", u"a/.../b"},
        {u"..x/y", u"..x/y"},
        {u"", u""},
        {u"/", u"/"},
    };
    for (const auto& c : cases) {
        // A ".." cancels the level before it. In "a/../../x" the first one removes "a" and the
        // second finds nothing left, so it stays and gives "../x", whereas after a root, as in
        // "/../x", it is dropped. All rows share this one line, so the raw input is printed to
        // tell which row failed.
        EXPECT_EQ(KXPath(c.given).GetCompletePath(), c.normal) << KXString(c.given).AsUTF8();
    }
}

TEST(KXPath, TakesPathsApart) {
    const struct {
        const char16_t* path;
        const char16_t* directory;
        const char16_t* filename;
        // The file name is split at its last dot, so "file.tar.gz" gives "file.tar" and "gz". For
        // ".profile" the base is empty.
        const char16_t* base;
        const char16_t* extension;
        // The text between the first and the second slash. A rooted path therefore gives its first
        // level, but "a/b/f" gives "b" and "a.b/c" gives nothing.
        const char16_t* head;
        const char16_t* tail;
        std::vector<KXString> levels;
        bool absolute;
        // Not the same as a non-empty extension: ".profile" yields the extension "profile" and
        // still expects false here.
        bool hasExtension;
        // True when a name follows the last slash. The empty path has none and so counts as a
        // directory path.
        bool filePath;
    } cases[] = {
        {u"/dir/sub/file.tar.gz",
         u"/dir/sub/",
         u"file.tar.gz",
         u"file.tar",
         u"gz",
         u"dir",
         u"sub",
         {u"dir", u"sub"},
         true,
         true,
         true},
        {u"a/b/f", u"a/b/", u"f", u"f", u"", u"b", u"b", {u"a", u"b"}, false, false, true},
        {u".profile", u"", u".profile", u"", u"profile", u"", u"", {}, false, false, true},
        {u"/dir/", u"/dir/", u"", u"", u"", u"dir", u"dir", {u"dir"}, true, false, false},
        {u"/f", u"/", u"f", u"f", u"", u"", u"", {}, true, false, true},
        {u"a.b/c", u"a.b/", u"c", u"c", u"", u"", u"a.b", {u"a.b"}, false, false, true},
        // The computer of a network name is an ordinary first level here.
        {u"\\\\server\\share\\f.txt",
         u"/server/share/",
         u"f.txt",
         u"f",
         u"txt",
         u"server",
         u"share",
         {u"server", u"share"},
         true,
         true,
         true},
        {u"", u"", u"", u"", u"", u"", u"", {}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(KXString(c.path).AsUTF8());
        const KXPath path{KXString(c.path)};
        EXPECT_EQ(path.GetDirectory(), c.directory);
        EXPECT_EQ(path.GetDriveAndDirectory(), c.directory);
        EXPECT_EQ(path.GetFilename(), c.filename);
        EXPECT_EQ(path.GetBase(), c.base);
        EXPECT_EQ(path.GetExtension(), c.extension);
        EXPECT_EQ(path.GetHead(), c.head);
        EXPECT_EQ(path.GetTail(), c.tail);
        // The list starts with an entry of its own because GetPathLevels must append to it. If the
        // call cleared the list, the erase below would take away a real level and the comparison
        // would fail.
        std::vector<KXString> levels{u"kept"};
        path.GetPathLevels(levels);
        levels.erase(levels.begin());
        EXPECT_EQ(levels, c.levels);
        EXPECT_EQ(path.IsAbsolute(), c.absolute);
        EXPECT_EQ(path.HasExtension(), c.hasExtension);
        EXPECT_EQ(path.IsFilePath(), c.filePath);
        EXPECT_EQ(path.IsDirectoryPath(), !c.filePath);
        // The root alone counts as a directory: "/f" has the directory "/".
        EXPECT_EQ(path.HasDirectory(), !KXString(c.directory).IsNull());
        EXPECT_FALSE(path.HasDrive());
        EXPECT_FALSE(path.HasComputer());
        EXPECT_TRUE(path.GetDrive().IsNull());
        EXPECT_TRUE(path.GetComputer().IsNull());
    }
}

// The directory is normalised and closed with a slash if it lacks one, then the name is appended.
// With an empty directory this still adds the slash, so the result is rooted, unlike SetDirectory
// with an empty text.
TEST(KXPath, JoinsDirectoryAndName) {
    EXPECT_EQ(KXPath(u"", u"f").GetCompletePath(), u"/f");
    EXPECT_EQ(KXPath(u"a\\b", u"f").GetCompletePath(), u"a/b/f");
    EXPECT_EQ(KXPath(u"a/", u"f").GetCompletePath(), u"a/f");
    // The name is taken as it is.
    EXPECT_EQ(KXPath(u"/a/b/..", u"x\\..\\y").GetCompletePath(), u"/a/x\\..\\y");
    EXPECT_EQ(KXPath(u"/a", u"").GetCompletePath(), u"/a/");
}

TEST(KXPath, ChangesItsParts) {
    KXPath path(u"/dir/f.old");
    path.SetExtension(u"txt");
    EXPECT_EQ(path.GetCompletePath(), u"/dir/f.txt");
    // A leading dot in the given extension is accepted and not doubled.
    path.SetExtension(u".txt");
    EXPECT_EQ(path.GetCompletePath(), u"/dir/f.txt");
    // An empty extension takes the dot away as well.
    path.SetExtension(u"");
    EXPECT_EQ(path.GetCompletePath(), u"/dir/f");

    KXPath directory(u"/dir/");
    // With no file name there is nothing to extend or shorten, so both calls leave the text alone.
    directory.SetExtension(u"txt");
    directory.RemoveExtension();
    EXPECT_EQ(directory.GetCompletePath(), u"/dir/");
    // The dot belongs to the directory "a.b", and the name "c" has no extension to remove.
    KXPath dotted(u"a.b/c");
    dotted.RemoveExtension();
    EXPECT_EQ(dotted.GetCompletePath(), u"a.b/c");

    KXPath file(u"/dir/old.txt");
    file.SetFileName(u"new.log");
    EXPECT_EQ(file.GetCompletePath(), u"/dir/new.log");
    // Relies on the extension calls above having left "/dir/" unchanged, so the name is simply
    // appended.
    directory.SetFileName(u"new.log");
    EXPECT_EQ(directory.GetCompletePath(), u"/dir/new.log");
    KXPath bare(u"old");
    bare.SetFileName(u"new");
    EXPECT_EQ(bare.GetCompletePath(), u"new");

    // Drives and computers do not exist in these paths: setting them changes nothing.
    KXPath rooted(u"/x");
    rooted.SetDrive(u'D');
    rooted.SetDrive(KXString(u"D"));
    rooted.SetComputer(u"server");
    rooted.RemoveComputer();
    rooted.RemoveDrive();
    EXPECT_EQ(rooted.GetCompletePath(), u"/x");
}

TEST(KXPath, ReplacesAndChangesDirectories) {
    KXPath path(u"f");
    path.SetDirectory(u"\\\\x\\y\\\\");
    EXPECT_EQ(path.GetCompletePath(), u"/x/y/f");
    path.SetDirectory(u"rel");
    EXPECT_EQ(path.GetCompletePath(), u"rel/f");
    // The directory normalises to an empty text and no slash is put before the name. Otherwise a
    // relative path would turn into "/f".
    path.SetDirectory(u"a/..");
    EXPECT_EQ(path.GetCompletePath(), u"f");
    path.SetDirectory(u"/");
    EXPECT_EQ(path.GetCompletePath(), u"/f");
    path.SetDirectory(u"");
    EXPECT_EQ(path.GetCompletePath(), u"f");

    const KXPath start(u"/a/b/f.txt");
    EXPECT_EQ(start.ChangeDirectory(u"..").GetCompletePath(), u"/a/f.txt");
    EXPECT_EQ(start.ChangeDirectory(u"sub").GetCompletePath(), u"/a/b/sub/f.txt");
    // A rooted argument, with either slash, replaces the directory instead of being appended to
    // it.
    EXPECT_EQ(start.ChangeDirectory(u"\\abs").GetCompletePath(), u"/abs/f.txt");
    // Three steps up from two levels stop at the root.
    EXPECT_EQ(start.ChangeDirectory(u"../../..").GetCompletePath(), u"/f.txt");
    // ChangeDirectory hands back its result and leaves the constant path it was called on as it
    // was.
    EXPECT_EQ(start.GetCompletePath(), u"/a/b/f.txt");
    KXPath changing(u"f.txt");
    EXPECT_EQ(changing.ChangeDirectory(u"..").ChangeDirectory(u"up").GetCompletePath(), u"../up/f.txt");

    KXPath target(u"name");
    // Takes the directory "/a/b/" from the other path but not its file name. With false, a
    // directory is filled in only where the target has none, so the next call changes nothing, and
    // true replaces it.
    target.SetDriveAndDirectory(start, false);
    EXPECT_EQ(target.GetCompletePath(), u"/a/b/name");
    target.SetDriveAndDirectory(KXPath(u"/other/x"), false);
    EXPECT_EQ(target.GetCompletePath(), u"/a/b/name");
    target.SetDriveAndDirectory(KXPath(u"/other/x"), true);
    EXPECT_EQ(target.GetCompletePath(), u"/other/name");
}

TEST(KXPath, ComparesTextWithCase) {
    // Equal because both texts are normalised before they are compared, while the case of letters
    // still counts.
    EXPECT_TRUE(KXPath(u"a\\b") == KXPath(u"a/b"));
    EXPECT_FALSE(KXPath(u"a/B") == KXPath(u"a/b"));
    const KXPath copy = KXPath(u"x/y");
    const KXString& text = copy;
    EXPECT_EQ(text, u"x/y");
}

}  // namespace
