// The watches behind the change notifications: one inotify instance that watches directories for
// any number of users (a directory notification, the monitors of a notification server), a whole
// subtree when a user asks, and tells each user of the events on its directories.
//
// Several users may watch one directory: inotify gives it one watch, whose events go to every user.
// A subtree is watched directory by directory; directories created or moved into it later are added
// as their events arrive. Not synchronised: the owner locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kxnotify {

// The inotify events that carry the changes of a filter (KXFileChange); 0 when it holds none.
uint32_t EventsFor(uint32_t filter) noexcept;
// Whether an event is a change of a kind in the filter.
bool IsChangeOf(uint32_t filter, uint32_t eventMask) noexcept;

struct Event {
    uint64_t user;
    // The inotify mask. IN_Q_OVERFLOW: events were lost (sent to every user). IN_IGNORED: the watch
    // is gone, the user's own directory when `root` is set.
    uint32_t mask;
    // On the user's own directory rather than one of its subdirectories.
    bool root;
    // The entry the event names; empty for events of the directory itself.
    std::string name;
};

class Watches {
public:
    Watches() = default;
    Watches(const Watches&) = delete;
    Watches& operator=(const Watches&) = delete;
    ~Watches();

    // Makes the instance; false with errno.
    bool Open();
    // For poll: readable when events are queued.
    int Fd() const noexcept { return fd_; }

    // Watches the directory for the user, with its subtree when asked. False with errno (EINVAL for a
    // filter without a known kind, ENOTDIR for something else than a directory); the user then watches
    // nothing.
    bool Add(uint64_t user, const std::string& directory, bool subtree, uint32_t filter);
    void Remove(uint64_t user);

    // Reads what is queued without waiting and calls sink for every event and user it concerns. False
    // when the instance cannot be read.
    bool Read(const std::function<void(const Event&)>& sink);

private:
    struct Use {
        uint64_t user;
        bool root;
    };
    struct Watch {
        std::string path;
        std::vector<Use> uses;
    };
    struct Entry {
        std::string name;
        bool isDirectory;
    };
    struct User {
        bool subtree;
        uint32_t mask;
        std::vector<int> watches;
    };

    // The watch descriptor, or -1 with errno.
    int AddWatch(uint64_t user, const std::string& path, uint32_t mask, bool root);
    // Watches the directories below the path; appends every entry met to `found` when given.
    void AddSubtree(uint64_t user, const std::string& path, uint32_t mask, int depth,
                    std::vector<Entry>* found);
    // Drops a watch that the system has removed.
    void Forget(int wd);

    int fd_ = -1;
    std::unordered_map<int, Watch> watches_;
    std::unordered_map<uint64_t, User> users_;
};

}  // namespace kxnotify
