/*
 * Locates, reads and creates the file that holds a repository's secret key. The path comes either
 * from a snapshot of the environment or from the repository's name, and both reading and writing
 * then work on that path alone. Reading checks the opened file, takes in a bounded amount of text
 * and leaves the decoding to SecretKey. Writing prepares the complete file under a temporary name
 * and then links it to its final one. Failures leave as SecretError, whose kind tells a missing
 * file from an unusable one and an existing file from a place that cannot be written.
 */
#include "SecretKeyFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvsecret {

namespace {

// Read once: the environment's choice of the key file, or of the folder that holds the user's.
struct Environment {
    std::string keyFile;
    bool keyFileSet = false;
    std::string configHome;
    bool configHomeSet = false;
    std::string home;
};

// The static is initialised once, even when several threads arrive together, so a change to the
// environment after the first call has no effect. The strings are copies, because a later setenv
// may invalidate what getenv returned.
const Environment& TheEnvironment() {
    static const Environment environment = [] {
        Environment e;
        if (const char* file = std::getenv("ORV_SECRET_KEY_FILE")) {
            e.keyFile = file;
            e.keyFileSet = true;
        }
        if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
            e.configHome = config;
            e.configHomeSet = true;
        }
        // An empty HOME counts as unset, and the password entry of the effective user steps in. If
        // that gives nothing either, home stays empty and the default path starts at /.config.
        if (const char* h = std::getenv("HOME"); h && *h) {
            e.home = h;
        } else {
            struct passwd pw {};
            struct passwd* found = nullptr;
            char buffer[4096];
            // getpwuid_r also returns 0 when there is no such user, so found must be tested too.
            // Its strings lie in buffer and have to be copied before the block ends.
            if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) {
                e.home = found->pw_dir;
            }
        }
        return e;
    }();
    return environment;
}

std::string Reason(const std::string& path, const char* what, int error) {
    return path + ": " + what + ": " + std::strerror(error);
}

// Closes the descriptor however the caller leaves.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // A copy would close the same number twice, the second time perhaps hitting a descriptor
    // opened in the meantime.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// "/a/b.key" gives "/a", "/b.key" gives "/" and "b.key" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Each missing folder of the path, mode 0700.
void MakeFolders(const std::string& folder) {
    // Starting at 1 skips the leading slash of an absolute path, so "/a/b" tries "/a" and then
    // "/a/b".
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') {
            continue;
        }
        const std::string part = folder.substr(0, at);
        // An existing folder is accepted with the mode it has. A plain file of that name also
        // passes here, and the next step below it fails.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            throw SecretError(SecretError::Kind::Unwritable, Reason(part, "cannot make the folder", errno));
        }
    }
}

}  // namespace

// A non-empty variable wins outright, even for a repository without a name. Null and empty mean
// the same for it.
std::string KeyFilePathFor(std::string_view repositoryName, const char* keyFileVariable, const char* configHome,
                           const char* home) {
    if (keyFileVariable && *keyFileVariable) {
        return keyFileVariable;
    }
    if (repositoryName.empty()) {
        throw SecretError(SecretError::Kind::BadKeyFile,
                          "the repository has no name to find its key file by; ORV_SECRET_KEY_FILE can name it");
    }
    std::string folder;
    // The XDG rules have a relative XDG_CONFIG_HOME ignored, so only an absolute one replaces the
    // .config folder under home.
    if (configHome && configHome[0] == '/') {
        folder = configHome;
    } else {
        folder = std::string(home ? home : "") + "/.config";
    }
    std::string name(repositoryName);
    // Without separators the name stays one path component: "../../etc/x" becomes ".._.._etc_x"
    // and cannot climb out of the keys folder.
    for (char& c : name) {
        if (c == '/' || c == '\\') {
            c = '_';
        }
    }
    return folder + "/orv23/keys/" + name + ".key";
}

std::string KeyFilePath(std::string_view repositoryName) {
    const Environment& e = TheEnvironment();
    return KeyFilePathFor(repositoryName, e.keyFileSet ? e.keyFile.c_str() : nullptr,
                          e.configHomeSet ? e.configHome.c_str() : nullptr, e.home.c_str());
}

SecretKey ReadKeyFile(const std::string& path) {
    const Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) {
        // Kept apart from other failures so that a caller can tell a key that is not there from
        // one it cannot read.
        if (errno == ENOENT) {
            throw SecretError(SecretError::Kind::NoKeyFile, "there is no key file " + path);
        }
        throw SecretError(SecretError::Kind::BadKeyFile, Reason(path, "cannot read the key file", errno));
    }
    struct stat info {};
    // The check is made on the open descriptor, so it speaks of the same file that is read below.
    // A folder opens for reading without error and is turned away here.
    if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw SecretError(SecretError::Kind::BadKeyFile, "the key file " + path + " is no regular file");
    }
    // A key is 44 characters; a larger file holds something else.
    char text[128];
    size_t length = 0;
    // A read may return less than was asked for, so the loop goes on to the end of the file or
    // until the buffer is full.
    while (length < sizeof text) {
        const ssize_t got = read(fd.Get(), text + length, sizeof text - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            std::memset(text, 0, sizeof text);
            throw SecretError(SecretError::Kind::BadKeyFile, Reason(path, "cannot read the key file", error));
        }
        if (got == 0) {
            break;
        }
        length += static_cast<size_t>(got);
    }
    // One line feed at the end is dropped. A second one, or a carriage return, stays and makes the
    // strict decoding fail.
    std::string_view line(text, length);
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    try {
        // A full buffer means a file of 128 bytes or more. The empty view passed instead decodes
        // to no bytes, so such a file ends in the same error as a malformed key.
        SecretKey key = SecretKey::FromBase64(length == sizeof text ? std::string_view() : line);
        std::memset(text, 0, sizeof text);
        return key;
    } catch (const SecretError&) {
        std::memset(text, 0, sizeof text);
        throw SecretError(SecretError::Kind::BadKeyFile, "the key file " + path + " holds no key");
    }
}

void WriteKeyFile(const std::string& path, const SecretKey& key) {
    const std::string folder = FolderOf(path);
    MakeFolders(folder);
    // The temporary file shares the target's folder because a hard link cannot cross file systems.
    // mkostemp fills in the X characters in place.
    std::string temporary = folder + "/.orv23-key-XXXXXX";
    const Descriptor fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.Get() < 0) {
        throw SecretError(SecretError::Kind::Unwritable, Reason(folder, "cannot write in the folder", errno));
    }
    std::string line = key.SecretBase64() + "\n";
    int error = 0;
    // The umask can take bits from the mode at creation; fchmod sets it exactly.
    if (fchmod(fd.Get(), 0600) != 0) {
        error = errno;
    }
    // A short write resumes at done, an interrupted one is repeated, and an earlier error skips
    // the loop.
    for (size_t done = 0; error == 0 && done < line.size();) {
        const ssize_t put = write(fd.Get(), line.data() + done, line.size() - done);
        if (put < 0 && errno != EINTR) {
            error = errno;
        } else if (put > 0) {
            done += static_cast<size_t>(put);
        }
    }
    // Comes before the throws below, so the key's text is cleared on failure as well.
    Wipe(line);
    // The content must reach the disk before the final name exists, or a crash could leave that
    // name on an incomplete file.
    if (error == 0 && fsync(fd.Get()) != 0) {
        error = errno;
    }
    // link, unlike rename, never replaces what is there.
    const bool linked = error == 0 && link(temporary.c_str(), path.c_str()) == 0;
    // Saved before unlink can overwrite errno; it is used only when the link was tried and failed.
    const int linkError = errno;
    // After a successful link the file lives on under its final name; otherwise this removes the
    // only copy.
    unlink(temporary.c_str());
    if (error != 0) {
        throw SecretError(SecretError::Kind::Unwritable, Reason(path, "cannot write the key file", error));
    }
    if (!linked) {
        if (linkError == EEXIST) {
            throw SecretError(SecretError::Kind::KeyFileExists, "the key file " + path + " exists already");
        }
        throw SecretError(SecretError::Kind::Unwritable, Reason(path, "cannot write the key file", linkError));
    }
    // Syncing the folder is what makes the new name itself last through a crash. A failure here is
    // not reported, as the key file is already in place.
    const Descriptor folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.Get() >= 0) {
        fsync(folderFd.Get());
    }
}

}  // namespace orvsecret
