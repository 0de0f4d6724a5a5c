// Change notification on a real file system. A sentinel monitor in the same folder shows when the
// server has handled everything before it: events come in order, so once the sentinel has fired, any
// report that an earlier change would have caused has been made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Eventually.h"
#include "KXCallback.h"
#include "KXError.h"
#include "KXFileNotification.h"
#include "KXString.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

class Counter : public KXCallback {
public:
    void Call(void*) override {
        ++count;
        if (action) {
            action();
        }
    }
    std::atomic<int> count{0};
    std::function<void()> action;
};

class NotificationTest : public TempFolderTest {
protected:
    // One write and a close, as an editor saving in place does.
    void Append(const std::string& name, const std::string& bytes = "x") const {
        const int fd = open((root_ / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
};

constexpr uint32_t kWrites = KXFileChange::LastWrite | KXFileChange::FileName;

// Files made before their monitors, so that each later Append is one write: making a file and then
// writing it may be reported as two changes.
TEST_F(NotificationTest, FileMonitorFiresOnceForItsFileOnly) {
    for (const char* name : {"a.txt", "b.txt", "sentinel"}) {
        Append(name);
    }
    KXFileNotificationServer server;
    KXSmartPtr<Counter> a(new Counter);
    KXSmartPtr<Counter> sentinel(new Counter);
    ASSERT_TRUE(server.AddFileToMonitor(At("a.txt"), a, kWrites, false).IsSuccess());
    ASSERT_TRUE(server.AddFileToMonitor(At("sentinel"), sentinel, kWrites, false).IsSuccess());

    Append("b.txt");
    Append("sentinel");
    ASSERT_TRUE(Eventually([&] { return sentinel->count == 1; }));
    EXPECT_EQ(a->count, 0);

    Append("a.txt");
    ASSERT_TRUE(Eventually([&] { return a->count == 1; }));
    Append("sentinel");
    ASSERT_TRUE(Eventually([&] { return sentinel->count == 2; }));
    // The write and the close that followed it are one change.
    EXPECT_EQ(a->count, 1);

    // Two writes within one second are two changes; replacing the file is one too.
    Append("a.txt");
    ASSERT_TRUE(Eventually([&] { return a->count == 2; }));
    Append("other.tmp");
    fs::rename(root_ / "other.tmp", root_ / "a.txt");
    ASSERT_TRUE(Eventually([&] { return a->count == 3; }));
}

TEST_F(NotificationTest, MonitorsComeAndGo) {
    for (const char* name : {"once.txt", "remover.txt", "sentinel"}) {
        Append(name);
    }
    KXFileNotificationServer server;
    KXSmartPtr<Counter> once(new Counter);
    KXSmartPtr<Counter> second(new Counter);
    KXSmartPtr<Counter> sentinel(new Counter);
    ASSERT_TRUE(server.AddFileToMonitor(At("once.txt"), once, kWrites, true).IsSuccess());
    // The same path again keeps the first callback, without an error.
    ASSERT_TRUE(server.AddFileToMonitor(At("once.txt"), second, kWrites, false).IsSuccess());
    ASSERT_TRUE(server.AddFileToMonitor(At("sentinel"), sentinel, kWrites, false).IsSuccess());

    Append("once.txt");
    ASSERT_TRUE(Eventually([&] { return once->count == 1; }));
    Append("once.txt");
    Append("sentinel");
    ASSERT_TRUE(Eventually([&] { return sentinel->count == 1; }));
    EXPECT_EQ(once->count, 1);
    EXPECT_EQ(second->count, 0);
    EXPECT_FALSE(server.RemoveMonitor(At("once.txt")));

    // A callback may remove monitors, its own among them.
    KXSmartPtr<Counter> remover(new Counter);
    remover->action = [&] {
        server.RemoveMonitor(At("sentinel"));
        server.RemoveMonitor(At("remover.txt"));
    };
    ASSERT_TRUE(server.AddFileToMonitor(At("remover.txt"), remover, kWrites, false).IsSuccess());
    Append("remover.txt");
    ASSERT_TRUE(Eventually([&] { return remover->count == 1; }));
    ASSERT_TRUE(Eventually([&] { return !server.RemoveMonitor(At("sentinel")); }));
    EXPECT_FALSE(server.RemoveMonitor(At("remover.txt")));
}

TEST_F(NotificationTest, DirectoriesAndSubtrees) {
    fs::create_directories(root_ / "sub" / "deep");
    KXFileNotificationServer server;
    KXSmartPtr<Counter> parent(new Counter);
    KXSmartPtr<Counter> tree(new Counter);
    // Without a trailing separator the path names an entry, so its directory is watched.
    ASSERT_TRUE(server.AddDirToMonitor(At("sub"), parent, false, KXFileChange::FileName, false).IsSuccess());
    ASSERT_TRUE(server.AddDirToMonitor(At("sub/"), tree, true, KXFileChange::FileName, false).IsSuccess());

    Append("top.txt");
    ASSERT_TRUE(Eventually([&] { return parent->count == 1; }));
    Append("sub/deep/file.txt");
    ASSERT_TRUE(Eventually([&] { return tree->count == 1; }));
    // A directory made later joins the watched tree.
    // A directory made later joins the watched tree, with what was made in it before its watch began.
    fs::create_directories(root_ / "sub" / "new" / "newer");
    Append("sub/new/newer/file.txt");
    ASSERT_TRUE(Eventually([&] { return tree->count >= 2; }));
    const int before = tree->count;
    Append("sub/new/newer/second.txt");
    ASSERT_TRUE(Eventually([&] { return tree->count > before; }));

    const auto error = server.AddDirToMonitor(At("missing/"), parent, false, KXFileChange::FileName, false);
    EXPECT_EQ(int(error), ENOENT);
    // A filter without a known kind.
    EXPECT_EQ(int(server.AddDirToMonitor(At("sub/deep/"), parent, false, 0x200, false)), EINVAL);
    EXPECT_FALSE(server.RemoveMonitor(At("missing/")));
}

TEST_F(NotificationTest, ManyMonitorsOnOneThread) {
    KXFileNotificationServer server;
    std::vector<KXSmartPtr<Counter>> counters;
    for (int i = 0; i < 100; ++i) {
        Append("f" + std::to_string(i));
        counters.emplace_back(new Counter);
        ASSERT_TRUE(server.AddFileToMonitor(At("f" + std::to_string(i)), counters.back(), kWrites, false)
                        .IsSuccess());
    }
    for (int i = 0; i < 100; ++i) {
        Append("f" + std::to_string(i));
    }
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(Eventually([&] { return counters[i]->count == 1; })) << i;
    }
}

TEST_F(NotificationTest, DirectoryNotification) {
    KXSmartPtr<Counter> counter(new Counter);
    KXDirectoryNotification notification(counter);
    notification.StopNotify();
    EXPECT_EQ(int(notification.SetPathToMonitor(At("missing"), false, kWrites)), ENOENT);
    Append("file");
    EXPECT_EQ(int(notification.SetPathToMonitor(At("file"), false, kWrites)), ENOTDIR);
    EXPECT_EQ(int(notification.SetPathToMonitor(At(""), false, 0)), EINVAL);

    fs::create_directories(root_ / "dir" / "inner");
    ASSERT_TRUE(notification.SetPathToMonitor(At("dir"), true, kWrites).IsSuccess());
    Append("dir/inner/x");
    ASSERT_TRUE(Eventually([&] { return counter->count >= 1; }));

    // Inside the callback a new watch is refused and a stop only asks the watch to end.
    std::atomic<int> refused{-1};
    counter->action = [&] {
        refused = int(notification.SetPathToMonitor(At("dir"), false, kWrites));
        notification.StopNotify();
    };
    Append("dir/y");
    ASSERT_TRUE(Eventually([&] { return refused != -1; }));
    EXPECT_EQ(refused, EDEADLK);
    notification.StopNotify();
    counter->action = nullptr;

    // A new watch replaces the old one; its directory going away ends it quietly.
    const int before = counter->count;
    ASSERT_TRUE(notification.SetPathToMonitor(At("dir/inner"), false, KXFileChange::FileName).IsSuccess());
    fs::remove_all(root_ / "dir" / "inner");
    ASSERT_TRUE(Eventually([&] { return counter->count > before; }));
    notification.StopNotify();
}

}  // namespace
