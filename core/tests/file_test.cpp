// Files and directories on a real file system: raw file I/O, share locks, operations by name,
// listings by pattern, recursive creation and removal, and the case-blind file finder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildScenario.h"
#include "KXDirectory.h"
#include "KXError.h"
#include "KXFile.h"
#include "KXPath.h"
#include "KXString.h"
#include "KXStringPrint.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

using FileSystemTest = TempFolderTest;

// Counts the entries of /proc/self/fd, which include the descriptor the directory iterator itself
// holds while counting. Every call carries that same extra one, so only the difference between two
// calls means anything.
size_t OpenDescriptors() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// Takes its list by value, so the caller's stays as listed. A directory yields names in no fixed
// order, and the expected lists are written in code-unit order, with B.LOG ahead of a.log.
std::vector<KXString> Sorted(std::vector<KXString> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The access and share values combine as bit flags.
constexpr uint32_t kReadWrite = KXFile::GENERIC_READ | KXFile::GENERIC_WRITE;
constexpr uint32_t kShareAll = KXFile::FILE_SHARE_READ | KXFile::FILE_SHARE_WRITE;

// One handle runs through the whole test, so each expected position follows from the step before
// it; inserting or moving a step changes the numbers below.
TEST_F(FileSystemTest, ReadsWritesAndMoves) {
    KXFile file(At("data.bin"), kReadWrite, 0, KXFile::CREATE_ALWAYS, KXFile::FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Write("hello", 5), 5u);
    EXPECT_EQ(file.Tell(), 5);
    EXPECT_EQ(file.Size(), 5);
    // The position 5 equals the size 5, and that alone counts as the end: no read has to come back
    // empty first.
    EXPECT_TRUE(file.IsEOF());
    ASSERT_TRUE(file.Seek(KXFile::kBegin, 1));
    EXPECT_FALSE(file.IsEOF());
    EXPECT_EQ(file.Tell(), 1);
    char buffer[16] = {};
    // Sixteen bytes are asked for and only positions 1 to 4 are left, so a short count is a normal
    // result. The zeroed buffer ends the string after those four.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 4u);
    EXPECT_EQ(std::string(buffer), "ello");
    // Two back from the end at 5 is position 3, the second l of hello. Reading it moves to 4, and
    // the step of -1 below returns to 3.
    EXPECT_TRUE(file.Seek(KXFile::kEnd, -2));
    EXPECT_EQ(file.Read(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], 'l');
    EXPECT_TRUE(file.Seek(KXFile::kCurrent, -1));
    EXPECT_EQ(file.Tell(), 3);
    EXPECT_FALSE(file.Seek(KXFile::kBegin, -1));
    // An origin outside the three named ones is refused as a bad argument. The EINVAL it leaves
    // also sets the stage for the errno check further down.
    EXPECT_FALSE(file.Seek(3, 0));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(file.Flush());
    EXPECT_FALSE(file.IsReadOnly());

    // A position whose low 32 bits are all set is an ordinary position.
    ASSERT_TRUE(file.Seek(KXFile::kBegin, 0xFFFFFFFFll));
    // The bad origin above left EINVAL, so a zero here shows that a successful call since then has
    // cleared it. A caller can therefore tell this position from an error value by looking at
    // errno.
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(file.Tell(), 0xFFFFFFFFll);
    // One byte at 0xFFFFFFFF makes the size 0x100000000, one more than 32 bits can hold, so a size
    // cut to 32 bits would read as 0. The gap before it takes little room where the file system
    // supports sparse files.
    EXPECT_EQ(file.Write("!", 1), 1u);
    EXPECT_EQ(file.Size(), 0x100000000ll);
    file.Close();
    EXPECT_EQ(fs::file_size(root_ / "data.bin"), 0x100000000u);
}

// Without an open file, transfers answer 0, position and size answer -1, and the yes-or-no calls
// answer false. IsEOF is false too, so a loop that runs until IsEOF would not end on a closed
// file.
TEST_F(FileSystemTest, ClosedFileAnswersFailure) {
    KXFile file;
    char buffer[4];
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetFd(), reinterpret_cast<void*>(-1));
    EXPECT_EQ(file.Read(buffer, 4), 0u);
    EXPECT_EQ(file.Write("x", 1), 0u);
    EXPECT_FALSE(file.Seek(KXFile::kBegin, 0));
    EXPECT_EQ(file.Tell(), -1);
    EXPECT_EQ(file.Size(), -1);
    EXPECT_FALSE(file.IsEOF());
    EXPECT_FALSE(file.Flush());
    EXPECT_FALSE(file.IsReadOnly());
    // Closing an object that never held a file has to pass quietly.
    file.Close();
}

TEST_F(FileSystemTest, OpeningAgainClosesTheFirstFile) {
    Put("a", "a");
    KXFile file;
    ASSERT_TRUE(file.Open(At("a"), KXFile::GENERIC_READ, kShareAll, KXFile::OPEN_EXISTING, 0));
    // Taken while one file is already open, so reopening must keep the count level; a descriptor
    // lost on each round would add 50.
    const size_t before = OpenDescriptors();
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(file.Open(At("a"), KXFile::GENERIC_READ, kShareAll, KXFile::OPEN_EXISTING, 0));
    }
    EXPECT_EQ(OpenDescriptors(), before);
    // A failing open leaves the object closed, not holding the old file.
    EXPECT_FALSE(file.Open(At("missing"), KXFile::GENERIC_READ, kShareAll, KXFile::OPEN_EXISTING, 0));
    EXPECT_FALSE(file.IsOpen());
    // One fewer than the baseline: the old descriptor is given up even though nothing replaced it.
    EXPECT_EQ(OpenDescriptors(), before - 1);
}

TEST_F(FileSystemTest, CreationDispositions) {
    Put("existing", "old content");
    fs::create_directory(root_ / "folder");
    // The rows run in order on one folder and depend on each other: the row that truncates
    // "existing" is why the last row expects it empty. The error is compared only for rows that
    // must not open, and a null content skips that check.
    const struct {
        const char* name;
        uint32_t access;
        uint32_t disposition;
        bool opens;
        int error;
        const char* contentAfter;  // of "existing", or null
    } cases[] = {
        {"existing", kReadWrite, KXFile::CREATE_NEW, false, EEXIST, "old content"},
        {"new1", kReadWrite, KXFile::CREATE_NEW, true, 0, nullptr},
        {"missing", KXFile::GENERIC_READ, KXFile::OPEN_EXISTING, false, ENOENT, nullptr},
        {"existing", KXFile::GENERIC_READ, KXFile::OPEN_EXISTING, true, 0, "old content"},
        {"new2", KXFile::GENERIC_WRITE, KXFile::OPEN_ALWAYS, true, 0, nullptr},
        {"existing", KXFile::GENERIC_WRITE, KXFile::OPEN_ALWAYS, true, 0, "old content"},
        {"existing", KXFile::GENERIC_READ, KXFile::TRUNCATE_EXISTING, false, EINVAL, "old content"},
        {"missing", KXFile::GENERIC_WRITE, KXFile::TRUNCATE_EXISTING, false, ENOENT, nullptr},
        {"existing", KXFile::GENERIC_WRITE, KXFile::TRUNCATE_EXISTING, true, 0, ""},
        {"folder", KXFile::GENERIC_READ, KXFile::OPEN_EXISTING, false, EISDIR, nullptr},
        {"existing", KXFile::GENERIC_READ, 9, false, EINVAL, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.disposition));
        // Cleared on each round so that an error left by an earlier row cannot pass for this
        // one's.
        errno = 0;
        KXFile file(At(c.name), c.access, kShareAll, c.disposition, 0);
        EXPECT_EQ(file.IsOpen(), c.opens);
        if (!c.opens) {
            EXPECT_EQ(errno, c.error);
        }
        if (c.contentAfter) {
            EXPECT_EQ(Get("existing"), c.contentAfter);
        }
    }
    EXPECT_TRUE(fs::exists(root_ / "new1"));
    EXPECT_TRUE(fs::exists(root_ / "new2"));

    Put("existing", "again");
    KXFile file(At("existing"), KXFile::GENERIC_WRITE, 0, KXFile::CREATE_ALWAYS, 0);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(Get("existing"), "");

    // A name holding the unit 0 would name another file: refused.
    KXString withZero = At("existing");
    // A C path ends at the first 0, so this name would reach the system as plain "existing", a
    // file that is there and would open. Only a check on the whole string can give EINVAL.
    withZero += char16_t(0);
    withZero += u"x";
    errno = 0;
    EXPECT_FALSE(KXFile(withZero, KXFile::GENERIC_READ, kShareAll, KXFile::OPEN_EXISTING, 0).IsOpen());
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileSystemTest, AppendOnlyAccessWritesAtTheEnd) {
    Put("log", "one\n");
    KXFile file(At("log"), KXFile::FILE_APPEND_DATA, KXFile::FILE_SHARE_READ, KXFile::OPEN_ALWAYS, 0);
    ASSERT_TRUE(file.IsOpen());
    // The new text is as long as the old, so a write that obeyed this seek would leave just "two"
    // in the file. Keeping both lines shows that append access ignores the position.
    file.Seek(KXFile::kBegin, 0);
    EXPECT_EQ(file.Write("two\n", 4), 4u);
    file.Close();
    EXPECT_EQ(Get("log"), "one\ntwo\n");
}

TEST_F(FileSystemTest, ReadOnlyAttribute) {
    {
        // The attribute shapes the file being created, not the handle that creates it, so the
        // write below still succeeds.
        KXFile file(At("ro"), KXFile::GENERIC_WRITE, 0, KXFile::CREATE_NEW, KXFile::FILE_ATTRIBUTE_READONLY);
        ASSERT_TRUE(file.IsOpen());
        EXPECT_EQ(file.Write("x", 1), 1u);
    }
    EXPECT_EQ(fs::status(root_ / "ro").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Opened with no attributes given, so the read-only answer cannot come from the argument
    // passed here.
    KXFile file(At("ro"), KXFile::GENERIC_READ, kShareAll, KXFile::OPEN_EXISTING, 0);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.IsReadOnly());
}

// Both holders live in one process, so the lock has to belong to the open file. A lock owned by
// the process, such as a classic POSIX record lock, would not stop the second open.
TEST_F(FileSystemTest, ShareModesLockBetweenHolders) {
    Put("shared", "content");
    KXFile writer(At("shared"), KXFile::GENERIC_WRITE, KXFile::FILE_SHARE_READ, KXFile::OPEN_ALWAYS, 0);
    ASSERT_TRUE(writer.IsOpen());

    // A second writer that does not share writing is refused before it truncates anything.
    errno = 0;
    // CREATE_ALWAYS empties the file it opens, so the lock has to be won before the truncation; in
    // the other order the refused open would already have destroyed the content.
    KXFile second(At("shared"), KXFile::GENERIC_WRITE, KXFile::FILE_SHARE_READ, KXFile::CREATE_ALWAYS, 0);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(Get("shared"), "content");
    // A reader that lets others write may read along; one that denies writing may not.
    EXPECT_TRUE(KXFile(At("shared"), KXFile::GENERIC_READ, kShareAll, KXFile::OPEN_EXISTING, 0).IsOpen());
    // The reader of the statement above was a temporary and is closed by now, so the writer alone
    // causes this refusal.
    EXPECT_FALSE(KXFile(At("shared"), KXFile::GENERIC_READ, KXFile::FILE_SHARE_READ, KXFile::OPEN_EXISTING, 0)
                     .IsOpen());

    writer.Close();
    // The same arguments that were refused above now succeed and empty the file, so the writer's
    // lock was the only obstacle.
    EXPECT_TRUE(
        second.Open(At("shared"), KXFile::GENERIC_WRITE, KXFile::FILE_SHARE_READ, KXFile::CREATE_ALWAYS, 0));
    EXPECT_EQ(Get("shared"), "");
}

// Body of a child process: it tries for the lock, prints the outcome as a key and value for the
// parent to read, and lets go on return. HELD_FILE must be set, as the path comes from there.
ORV_CHILD_SCENARIO(hold_file_exclusively) {
    KXString path;
    path.SetFromUTF8(std::getenv("HELD_FILE"));
    KXFile file(path, KXFile::GENERIC_WRITE, KXFile::FILE_SHARE_READ, KXFile::OPEN_ALWAYS, 0);
    std::printf("held=%d\n", file.IsOpen());
    return 0;
}

TEST_F(FileSystemTest, ShareLocksReachOtherProcesses) {
    KXFile mine(At("held"), KXFile::GENERIC_WRITE, KXFile::FILE_SHARE_READ, KXFile::OPEN_ALWAYS, 0);
    ASSERT_TRUE(mine.IsOpen());
    // The child runs to its end while this process still holds the file; the second run, after
    // Close, makes the same request and gets it.
    const auto refused =
        orvtest::RunScenario("hold_file_exclusively", {"HELD_FILE=" + (root_ / "held").string()});
    EXPECT_EQ(refused.Values().at("held"), "0");
    mine.Close();
    const auto granted =
        orvtest::RunScenario("hold_file_exclusively", {"HELD_FILE=" + (root_ / "held").string()});
    EXPECT_EQ(granted.Values().at("held"), "1");
}

TEST_F(FileSystemTest, ExistsRemoveAndRename) {
    Put("a.log", "a");
    fs::create_directory(root_ / "dir");
    EXPECT_TRUE(KXFile::Exists(At("a.log")));
    // A plain name must match in case, while the patterns below match without regard to it:
    // "*.LOG" finds a.log.
    EXPECT_FALSE(KXFile::Exists(At("A.LOG")));
    // A trailing separator of either kind asks for a directory, so the same ending on a.log fails.
    EXPECT_TRUE(KXFile::Exists(At("dir") + u"/"));
    EXPECT_TRUE(KXFile::Exists(At("dir") + u"\\"));
    EXPECT_FALSE(KXFile::Exists(At("a.log") + u"/"));
    EXPECT_TRUE(KXFile::Exists(At("*.LOG")));
    EXPECT_TRUE(KXFile::Exists(At("?.log")));
    EXPECT_FALSE(KXFile::Exists(At("b*")));
    EXPECT_FALSE(KXFile::Exists(KXString()));

    // A link is an entry of its own, removed without touching what it points to.
    fs::create_symlink(root_ / "a.log", root_ / "link");
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
    EXPECT_TRUE(KXFile::Exists(At("dangling")));
    EXPECT_TRUE(KXFile::Remove(At("link")));
    EXPECT_TRUE(KXFile::Remove(At("dangling")));
    EXPECT_TRUE(fs::exists(root_ / "a.log"));

    Put("dir/inside", "x");
    // Remove takes files and empty directories alike, but never empties a directory for the
    // caller.
    EXPECT_FALSE(KXFile::Remove(At("dir")));
    fs::remove(root_ / "dir/inside");
    EXPECT_TRUE(KXFile::Remove(At("dir") + u"/"));
    EXPECT_FALSE(fs::exists(root_ / "dir"));
    EXPECT_FALSE(KXFile::Remove(At("dir")));
    // A name that is already gone counts as success here, where Remove just above reports failure.
    EXPECT_TRUE(KXFile::RemoveIfExists(At("dir")));
    EXPECT_TRUE(KXFile::RemoveIfExists(At("a.log")));
    EXPECT_FALSE(fs::exists(root_ / "a.log"));

    Put("old", "new content");
    Put("target", "old content");
    EXPECT_TRUE(KXFile::Rename(At("old"), At("target")));
    EXPECT_EQ(Get("target"), "new content");
    EXPECT_FALSE(fs::exists(root_ / "old"));
    // The source no longer exists, so the move must fail without having cleared the target first.
    EXPECT_FALSE(KXFile::Rename(At("old"), At("target")));
    EXPECT_EQ(Get("target"), "new content");
    // Onto itself: nothing is lost.
    EXPECT_TRUE(KXFile::Rename(At("target"), At("target")));
    EXPECT_EQ(Get("target"), "new content");
    // An empty directory in the way goes; a full one stops the move.
    fs::create_directory(root_ / "empty");
    // The system's rename does not put a file over a directory, so the empty directory has to go
    // first. From here on "empty" is a file.
    EXPECT_TRUE(KXFile::Rename(At("target"), At("empty")));
    EXPECT_EQ(Get("empty"), "new content");
    fs::create_directory(root_ / "full");
    Put("full/x", "x");
    EXPECT_FALSE(KXFile::Rename(At("empty"), At("full")));
    EXPECT_EQ(Get("empty"), "new content");
    fs::create_directory(root_ / "moved");
    // Source and target are the same empty directory, so clearing the target out of the way would
    // delete what is being moved. The identity has to be noticed before that step.
    EXPECT_TRUE(KXFile::Rename(At("moved"), At("moved")));
    EXPECT_TRUE(fs::is_directory(root_ / "moved"));
}

TEST_F(FileSystemTest, ComparesContents) {
    Put("empty1", "");
    Put("empty2", "");
    std::string big(100000, 'x');
    Put("big1", big);
    Put("big2", big);
    // Same size and a difference only in byte 100000, so neither comparing sizes nor reading a
    // first block is enough to tell big3 from big1.
    big.back() = 'y';
    Put("big3", big);
    Put("short", "xx");
    const struct {
        const char* first;
        const char* second;
        bool same;
    } cases[] = {
        {"empty1", "empty2", true}, {"big1", "big2", true},     {"big1", "big3", false},
        {"big1", "short", false},   {"big1", "missing", false}, {"missing", "big1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KXFile::Compare(At(c.first), At(c.second)), c.same) << c.first << " " << c.second;
    }
}

TEST_F(FileSystemTest, LastWriteTimeIsTheModificationTime) {
    Put("stamped", "x");
    // Access long after the modification, and a modification after 2038.
    const timeval times[2] = {{4200000000, 0}, {4102444800, 0}};
    // The first entry is the access time and the second the modification time. The latter,
    // 4102444800, is above 2147483647 and does not fit a signed 32-bit time.
    ASSERT_EQ(utimes((root_ / "stamped").c_str(), times), 0);
    EXPECT_EQ(KXFile::GetLastWriteTime(At("stamped")), 4102444800);
    // Zero stands for failure, so a file really stamped at the epoch looks the same as a missing
    // one.
    EXPECT_EQ(KXFile::GetLastWriteTime(At("missing")), 0);
}

TEST_F(FileSystemTest, ListsByPattern) {
    for (const char* name : {"a.log", "B.LOG", "c.txt", "noext", ".hidden"}) {
        Put(name, "");
    }
    fs::create_directory(root_ / "sub");
    KXDirectory directory(At(""), false);
    ASSERT_TRUE(directory.IsOpen());

    // The dot entries are part of a listing, so callers that walk the result have to skip them.
    const std::vector<KXString> everything = {u".",     u"..",    u".hidden", u"B.LOG",
                                              u"a.log", u"c.txt", u"noext",   u"sub"};
    // By the Windows rule "*.*" also takes names without a dot, such as noext, while an empty
    // pattern matches nothing.
    const struct {
        const char16_t* pattern;
        std::vector<KXString> names;
    } cases[] = {
        {u"*.log", {u"B.LOG", u"a.log"}},
        {u"*.LOG", {u"B.LOG", u"a.log"}},
        {u"*.*", everything},
        {u"*", everything},
        {u"?.txt", {u"c.txt"}},
        {u"*o*", {u"B.LOG", u"a.log", u"noext"}},
        {u"x*", {}},
        {u"", {}},
    };
    for (const auto& c : cases) {
        // The entry put in beforehand shows that names are added after what the list already
        // holds. It is taken off before sorting, which would otherwise move it.
        std::vector<KXString> names{u"kept"};
        directory.GetFileNames(names, c.pattern);
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), u"kept");
        names.erase(names.begin());
        EXPECT_EQ(Sorted(names), c.names) << KXString(c.pattern).AsUTF8();
    }
    EXPECT_EQ(Sorted(directory.GetFileNames(u"*.TXT")), std::vector<KXString>{u"c.txt"});

    EXPECT_TRUE(directory.Contains(u"a.log"));
    EXPECT_TRUE(directory.Contains(u"*.TXT"));
    EXPECT_FALSE(directory.Contains(u"missing"));

    EXPECT_TRUE(directory.Close());
    EXPECT_FALSE(directory.IsOpen());
    EXPECT_TRUE(directory.Close());
    // A closed directory lists nothing.
    EXPECT_TRUE(directory.GetFileNames(u"*").empty());
}

TEST_F(FileSystemTest, OpensAndCreatesDirectories) {
    Put("file", "");
    KXDirectory directory;
    // Asking for creation does not help when a file already has the name.
    EXPECT_FALSE(directory.Open(At("file"), true));
    EXPECT_FALSE(directory.Contains(u"file"));

    EXPECT_FALSE(directory.Open(At("made"), false));
    EXPECT_FALSE(fs::exists(root_ / "made"));
    // The path is kept, so that the folder can still be asked about.
    fs::create_directory(root_ / "made");
    Put("made/early", "");
    // Contains works from the stored path and needs no open directory; it does not open one
    // either, as the next check shows.
    EXPECT_TRUE(directory.Contains(u"early"));
    EXPECT_FALSE(directory.IsOpen());
    fs::remove_all(root_ / "made");
    EXPECT_TRUE(directory.Open(At("made"), true));
    EXPECT_TRUE(fs::is_directory(root_ / "made"));
    Put("made/inner", "");
    // The file was made after the directory was opened, so a listing has to read the folder's
    // present state, not a snapshot from Open.
    EXPECT_EQ(directory.GetFileNames(u"inner").size(), 1u);
    // Reopening moves to the other folder.
    EXPECT_TRUE(directory.Open(At(""), false));
    EXPECT_EQ(directory.GetFileNames(u"inner").size(), 0u);

    EXPECT_TRUE(KXDirectory::IsPathExists(At("made")));
    EXPECT_TRUE(KXDirectory::IsPathExists(At("made") + u"/"));
    EXPECT_FALSE(KXDirectory::IsPathExists(At("file")));
    EXPECT_FALSE(KXDirectory::IsPathExists(At("missing")));
}

TEST_F(FileSystemTest, CreatesAndRemovesLevelByLevel) {
    // Without the recursive flag only the last level may be made, so missing parents mean failure
    // and nothing is left behind.
    EXPECT_FALSE(KXDirectory::Create(At("a/b/c"), false));
    EXPECT_FALSE(fs::exists(root_ / "a"));
    EXPECT_TRUE(KXDirectory::Create(At("a\\b\\c"), true));
    EXPECT_TRUE(fs::is_directory(root_ / "a/b/c"));
    // An existing folder is a success for the recursive form and a failure for the plain one.
    EXPECT_TRUE(KXDirectory::Create(At("a/b/c"), true));
    EXPECT_FALSE(KXDirectory::Create(At("a/b/c"), false));
    EXPECT_TRUE(KXDirectory::Create(At("a/b/d"), false));

    // A path whose last level has the name of its first is still made level by level.
    std::vector<KXString> levels;
    // The first level of the test's own absolute path is reused as the last level of a new one. A
    // walk that recognised its end by name instead of by position would stop at the first level
    // and make nothing.
    KXPath(At("")).GetPathLevels(levels);
    ASSERT_FALSE(levels.empty());
    const std::string first = levels.front().AsUTF8();
    EXPECT_TRUE(KXDirectory::Create(At("m/" + first), true));
    EXPECT_TRUE(fs::is_directory(root_ / "m" / first));

    // A level holding something else stops the walk; what was removed below it stays removed.
    EXPECT_FALSE(KXDirectory::Remove(At("a/b/c"), true));
    // The false result covers the walk as a whole: c is gone, but b still holds d and could not be
    // removed. A caller cannot read false as "nothing changed".
    EXPECT_FALSE(fs::exists(root_ / "a/b/c"));
    EXPECT_TRUE(fs::is_directory(root_ / "a/b/d"));
    EXPECT_FALSE(KXDirectory::Remove(At("a/b"), false));
    EXPECT_TRUE(KXDirectory::Remove(At("a/b/d"), false));

    // With nothing else in it the walk reaches this test's folder, which it removes too, and stops at
    // the first folder that holds other things.
    Put("keep", "");
    // Here b and a go, and the walk then fails at the test's folder, so the result is false
    // although everything asked for was removed.
    EXPECT_FALSE(KXDirectory::Remove(At("a/b"), true));
    EXPECT_FALSE(fs::exists(root_ / "a"));
    EXPECT_TRUE(fs::exists(root_ / "keep"));
}

// Runs in a child because the working directory belongs to the whole process, and changing it here
// would move it for the other tests too. Each line prints 1 when its step went as expected.
ORV_CHILD_SCENARIO(relative_directories) {
    if (chdir(std::getenv("WORK_DIR")) != 0) {
        return 2;
    }
    // Both levels have the same name, the shortest path on which telling levels apart by name goes
    // wrong.
    std::printf("two=%d\n", KXDirectory::Create(u"x/x", true));
    std::printf("three=%d\n", KXDirectory::Create(u"p/q/r", true));
    std::printf("exists=%d\n", KXDirectory::IsPathExists(u"p/q/r"));
    // A relative path succeeds where the absolute one reported false: the walk ends with the
    // path's own first level and does not go on to the working directory.
    std::printf("removed=%d\n", KXDirectory::Remove(u"p/q/r", true));
    std::printf("gone=%d\n", !KXFile::Exists(u"p"));
    std::printf("removedtwo=%d\n", KXDirectory::Remove(u"x/x", true));
    std::printf("gonetwo=%d\n", !KXFile::Exists(u"x"));
    return 0;
}

TEST_F(FileSystemTest, CreatesAndRemovesRelativePaths) {
    const auto result = orvtest::RunScenario("relative_directories", {"WORK_DIR=" + root_.string()});
    // Checked first, since a child that could not change directory exits with 2 and prints none of
    // the keys read below.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char* key : {"two", "three", "exists", "removed", "gone", "removedtwo", "gonetwo"}) {
        EXPECT_EQ(result.Values().at(key), "1") << key;
    }
}

TEST_F(FileSystemTest, FindsFilesWithoutRegardToCase) {
    Put("ORVLibMsgFile.fra.LAN", "");
    // This name and the next differ only in case, so the test needs a file system that keeps both.
    Put("x.lan", "");
    Put("X.LAN", "");
    Put("\xC3\x89t\xC3\xA9.txt", "");
    const KXString folder = At("");
    // The result is the full path in the spelling found on disk, not the one asked for, so it can
    // be opened as it is.
    EXPECT_EQ(KXDirectory::FindNoCase(folder, u"ORVLibMsgFile.FRA.LAN"), At("ORVLibMsgFile.fra.LAN"));
    EXPECT_EQ(KXDirectory::FindNoCase(KXPath(folder, u"orvlibmsgfile.Fra.lan")), At("ORVLibMsgFile.fra.LAN"));
    // The exact name first, else the first match in code-unit order.
    EXPECT_EQ(KXDirectory::FindNoCase(folder, u"x.lan"), At("x.lan"));
    // Neither file has exactly this name, so order decides: X is 0x58 and x is 0x78, which puts
    // X.LAN first.
    EXPECT_EQ(KXDirectory::FindNoCase(folder, u"x.Lan"), At("X.LAN"));
    // Case is folded beyond ASCII: U+00E9 in the request matches U+00C9 in the stored name, and
    // the reverse.
    EXPECT_EQ(KXDirectory::FindNoCase(folder, u"\u00e9T\u00c9.TXT"), At("\xC3\x89t\xC3\xA9.txt"));

    errno = 0;
    // Null means no path in both kinds of failure; errno tells them apart, ENOENT for a name not
    // found and EINVAL for a name that is refused.
    EXPECT_TRUE(KXDirectory::FindNoCase(folder, u"missing.lan").IsNull());
    EXPECT_EQ(errno, ENOENT);
    // Only plain names of the folder: request data cannot step out of it.
    for (const char16_t* name : {u"../x.lan", u"sub\\x.lan", u"..", u".", u""}) {
        errno = 0;
        EXPECT_TRUE(KXDirectory::FindNoCase(folder, name).IsNull()) << KXString(name).AsUTF8();
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_TRUE(KXDirectory::FindNoCase(At("missing-folder"), u"x.lan").IsNull());
}

}  // namespace
