/*
 * Shares one inotify instance among many users. Two maps hold the state and mirror each other: one
 * leads from a watch descriptor to its path and users, the other from a user to its mask and
 * descriptors, so a change to one side has to be made on the other. Open comes first, since adding
 * and reading work on its descriptor. Add fills the maps, and Read then drains the queue, passes
 * each event to the users of its directory and extends subtrees as new directories appear.
 */
#include "KXChangeWatches.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "KXFileNotification.h"

namespace kxnotify {

namespace {

constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// Deep enough for any real tree, and a stop for loops of bind mounts.
constexpr int kMaxDepth = 256;

// A directory that ends in a slash gets no second one: "/" and "etc" give "/etc".
std::string Join(const std::string& directory, const std::string& name) {
    return !directory.empty() && directory.back() == '/' ? directory + name : directory + "/" + name;
}

}  // namespace

uint32_t EventsFor(uint32_t filter) noexcept {
    uint32_t events = 0;
    // The name events do not tell files from directories when they are requested, so both kinds
    // ask for the same bits. IsChangeOf separates them later by IN_ISDIR.
    if (filter & (KXFileChange::FileName | KXFileChange::DirName)) {
        events |= kNameEvents;
    }
    if (filter & (KXFileChange::Attributes | KXFileChange::Security)) {
        events |= IN_ATTRIB;
    }
    if (filter & KXFileChange::Size) {
        events |= IN_MODIFY;
    }
    if (filter & KXFileChange::LastWrite) {
        events |= IN_MODIFY | IN_CLOSE_WRITE;
    }
    return events;
}

// Needed because a user can receive events it did not ask for, from a shared watch or from the
// extra bits of a subtree. With a FileName filter, a new directory arrives as IN_CREATE | IN_ISDIR
// and yields false. Read does not apply this test, and a mask of only IN_Q_OVERFLOW or IN_IGNORED
// yields false too.
bool IsChangeOf(uint32_t filter, uint32_t eventMask) noexcept {
    if ((eventMask & kNameEvents) &&
        (filter & ((eventMask & IN_ISDIR) ? KXFileChange::DirName : KXFileChange::FileName))) {
        return true;
    }
    if ((eventMask & IN_ATTRIB) && (filter & (KXFileChange::Attributes | KXFileChange::Security))) {
        return true;
    }
    if ((eventMask & IN_MODIFY) && (filter & (KXFileChange::Size | KXFileChange::LastWrite))) {
        return true;
    }
    return (eventMask & IN_CLOSE_WRITE) && (filter & KXFileChange::LastWrite);
}

Watches::~Watches() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool Watches::Open() {
    if (fd_ < 0) {
        // Read loops until the queue is empty and relies on IN_NONBLOCK to get EAGAIN there
        // instead of waiting.
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    return fd_ >= 0;
}

int Watches::AddWatch(uint64_t user, const std::string& path, uint32_t mask, bool root) {
    // A link inside a subtree is not followed, so that a tree cannot lead into itself.
    const uint32_t flags = IN_MASK_ADD | IN_ONLYDIR | (root ? 0 : IN_DONT_FOLLOW);
    const int wd = inotify_add_watch(fd_, path.c_str(), mask | flags);
    if (wd < 0) {
        return -1;
    }
    Watch& watch = watches_[wd];
    // The same directory under a new name (it was moved): the new name is the one to build on.
    watch.path = path;
    // One use per user and directory keeps an event from reaching the same user twice.
    const auto use =
        std::find_if(watch.uses.begin(), watch.uses.end(), [&](const Use& u) { return u.user == user; });
    if (use == watch.uses.end()) {
        watch.uses.push_back({user, root});
        users_[user].watches.push_back(wd);
    } else {
        use->root = use->root || root;
    }
    return wd;
}

void Watches::AddSubtree(uint64_t user, const std::string& path, uint32_t mask, int depth,
                         std::vector<Entry>* found) {
    if (depth >= kMaxDepth) {
        return;
    }
    DIR* listing = opendir(path.c_str());
    if (!listing) {
        return;
    }
    // The names are collected and the listing closed before descending, so only one directory
    // stream is open at a time, however deep the tree.
    std::vector<std::string> directories;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status;
            // lstat makes a symbolic link count as no directory, in line with IN_DONT_FOLLOW.
            isDirectory = lstat(Join(path, name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        }
        if (isDirectory) {
            directories.push_back(Join(path, name));
        }
        if (found) {
            found->push_back({name, isDirectory});
        }
    }
    closedir(listing);
    // A subdirectory that cannot be watched (gone meanwhile, or the system's limit reached) is left out.
    for (const std::string& directory : directories) {
        if (AddWatch(user, directory, mask, false) >= 0) {
            AddSubtree(user, directory, mask, depth + 1, found);
        }
    }
}

bool Watches::Add(uint64_t user, const std::string& directory, bool subtree, uint32_t filter) {
    Remove(user);
    uint32_t mask = EventsFor(filter);
    if (mask == 0) {
        errno = EINVAL;
        return false;
    }
    if (subtree) {
        // Even a filter for sizes alone must hear of new directories, or Read could not extend the
        // subtree.
        mask |= IN_CREATE | IN_MOVED_TO;
    }
    // The user has to be entered before AddWatch, which appends the descriptor to this record.
    users_[user] = User{subtree, mask, {}};
    if (AddWatch(user, directory, mask, true) < 0) {
        const int error = errno;
        users_.erase(user);
        errno = error;
        return false;
    }
    if (subtree) {
        AddSubtree(user, directory, mask, 0, nullptr);
    }
    return true;
}

void Watches::Remove(uint64_t user) {
    const auto found = users_.find(user);
    if (found == users_.end()) {
        return;
    }
    for (const int wd : found->second.watches) {
        const auto watch = watches_.find(wd);
        if (watch == watches_.end()) {
            continue;
        }
        std::vector<Use>& uses = watch->second.uses;
        uses.erase(std::remove_if(uses.begin(), uses.end(), [&](const Use& u) { return u.user == user; }),
                   uses.end());
        // A watch that others still use keeps the events it has; they filter what they do not want.
        if (uses.empty()) {
            // The removal queues an IN_IGNORED event. Read no longer finds the descriptor in the
            // map by then and skips it.
            inotify_rm_watch(fd_, wd);
            watches_.erase(watch);
        }
    }
    users_.erase(found);
}

// The user stays registered even when its last descriptor goes, so it still hears of overflows and
// can still be removed.
void Watches::Forget(int wd) {
    const auto watch = watches_.find(wd);
    if (watch == watches_.end()) {
        return;
    }
    for (const Use& use : watch->second.uses) {
        const auto user = users_.find(use.user);
        if (user != users_.end()) {
            std::vector<int>& list = user->second.watches;
            list.erase(std::remove(list.begin(), list.end(), wd), list.end());
        }
    }
    watches_.erase(watch);
}

bool Watches::Read(const std::function<void(const Event&)>& sink) {
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno == EAGAIN;
        }
        if (n == 0) {
            return true;
        }
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // The length counts the padding after the name, so it leads exactly to the next event.
            // Advancing here lets the branches below use continue.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // The users are listed first because a sink may add or remove users, which would
                // upset a loop over the map itself.
                std::vector<uint64_t> everybody;
                for (const auto& user : users_) {
                    everybody.push_back(user.first);
                }
                for (const uint64_t user : everybody) {
                    sink(Event{user, IN_Q_OVERFLOW, true, {}});
                }
                continue;
            }
            const auto watch = watches_.find(event->wd);
            if (watch == watches_.end()) {
                continue;
            }
            const std::string name = event->len ? std::string(event->name) : std::string();
            // Path and uses are copied, since the sink and AddWatch can change the map while they
            // are in use.
            const std::string path = watch->second.path;
            const std::vector<Use> uses = watch->second.uses;
            for (const Use& use : uses) {
                sink(Event{use.user, event->mask, use.root, name});
            }
            // This follows the calls above, so a user hears of the new directory before its
            // contents. An entry made between the watch and the listing can be reported twice,
            // once here and once by its own event.
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && !name.empty()) {
                for (const Use& use : uses) {
                    const auto user = users_.find(use.user);
                    if (user == users_.end() || !user->second.subtree ||
                        AddWatch(use.user, Join(path, name), user->second.mask, false) < 0) {
                        continue;
                    }
                    // What the new directory held before its watch began is reported as created.
                    std::vector<Entry> found;
                    AddSubtree(use.user, Join(path, name), user->second.mask, 0, &found);
                    for (const Entry& entry : found) {
                        sink(Event{use.user, IN_CREATE | (entry.isDirectory ? IN_ISDIR : 0u), false,
                                   entry.name});
                    }
                }
            }
            if (event->mask & IN_IGNORED) {
                Forget(event->wd);
            }
        }
    }
}

}  // namespace kxnotify
