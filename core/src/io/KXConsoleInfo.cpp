/*
 * Points the standard streams of the process at a file and later puts them back. Open leaves them
 * alone when no file is named and a console exists; otherwise input comes from the null device,
 * and output and error are appended to the named or the default file. For each redirected
 * descriptor the object keeps a duplicate and the stream's buffering mode, and Close restores
 * both. Descriptors and stdio buffers belong to the whole process; the default file name is shared
 * too, behind its own lock.
 */
#include "KXConsoleInfo.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <utility>

#include "KXFileSystem.h"
#include "KXLockedCOUT.h"

namespace {

FILE* StreamOf(int n) noexcept {
    return n == 0 ? stdin : n == 1 ? stdout : stderr;
}

// The mode glibc gives a stream: line buffering on a terminal, none for standard error; a buffer of
// one byte is its unbuffered form.
int BufferingOf(int n) noexcept {
    FILE* stream = StreamOf(n);
    if (__flbf(stream)) {
        return _IOLBF;
    }
    // A size of 0 means stdio has not allocated a buffer yet, so the mode the stream would get at
    // its first use is worked out from the descriptor.
    const size_t size = __fbufsize(stream);
    if (size == 1 || (size == 0 && n == 2)) {
        return _IONBF;
    }
    if (size == 0 && isatty(n)) {
        return _IOLBF;
    }
    return _IOFBF;
}

void SetBuffering(int n, int mode) noexcept {
    // glibc would keep the one-byte buffer of the unbuffered mode, so buffered modes get a buffer of
    // their own again.
    static char buffers[3][BUFSIZ];
    if (mode == _IONBF) {
        setvbuf(StreamOf(n), nullptr, _IONBF, 0);
    } else {
        // The stream goes on using this memory after the call, so the buffers have to be static.
        setvbuf(StreamOf(n), buffers[n], mode, BUFSIZ);
    }
}

void FlushStandardStreams() {
    // From the outer layers inwards: std::cout may hand its text to stdout's buffer, so stdout is
    // flushed after it.
    KXConsoleOut().flush();
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    fflush(stdout);
    fflush(stderr);
}

bool IsNullDevice(const struct stat& status) noexcept {
    struct stat null;
    return S_ISCHR(status.st_mode) && stat("/dev/null", &null) == 0 && status.st_rdev == null.st_rdev;
}

// A process has a console when its standard output or error leads somewhere.
bool HasConsole() noexcept {
    for (int n : {1, 2}) {
        struct stat status;
        // A closed descriptor fails here and does not count; a file or a pipe does, since only the
        // null device is ruled out.
        if (fstat(n, &status) == 0 && !IsNullDevice(status)) {
            return true;
        }
    }
    return false;
}

// The file name of the program itself, whatever name it was started by.
std::string ProgramName() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return program_invocation_short_name;
    }
    const std::string path(buffer, static_cast<size_t>(n));
    return path.substr(path.rfind('/') + 1);
}

// With TMPDIR unset or empty and a program /opt/tool, the path is /tmp/tool-console.log.
struct DefaultFile {
    DefaultFile() {
        const char* folder = std::getenv("TMPDIR");
        path = std::string(folder && *folder ? folder : "/tmp") + "/" + ProgramName() + "-console.log";
    }
    std::mutex lock;
    std::string path;
};

DefaultFile& TheDefaultFile() {
    static DefaultFile file;
    return file;
}

}  // namespace

KXConsoleInfo::KXConsoleInfo(KXConsoleInfo&& other) noexcept {
    *this = std::move(other);
}

KXConsoleInfo& KXConsoleInfo::operator=(KXConsoleInfo&& other) noexcept {
    if (this != &other) {
        Close();
        // A move does not touch the redirection itself; only the duty to undo it passes on, so a
        // later Close of other does nothing.
        open_ = std::exchange(other.open_, false);
        for (int n = 0; n < 3; ++n) {
            savedFds_[n] = std::exchange(other.savedFds_[n], kNotSaved);
            savedModes_[n] = other.savedModes_[n];
        }
    }
    return *this;
}

void KXConsoleInfo::SetDefaultFileName(const std::string& path) {
    DefaultFile& file = TheDefaultFile();
    std::lock_guard guard(file.lock);
    file.path = path;
}

std::string KXConsoleInfo::GetDefaultFileName() {
    DefaultFile& file = TheDefaultFile();
    std::lock_guard guard(file.lock);
    return file.path;
}

bool KXConsoleInfo::Open(const char* fileName) {
    if (open_) {
        return true;
    }
    open_ = true;
    const bool named = fileName && *fileName;
    if (!named && HasConsole()) {
        return true;
    }
    const int input = kxfs::OpenAboveStandard("/dev/null", O_RDONLY, 0);
    if (input >= 0) {
        SaveAndReopenHandle(0, input);
        close(input);
    }
    const int output =
        named ? kxfs::OpenForAppend(fileName) : kxfs::OpenPrivateForAppend(GetDefaultFileName());
    if (output >= 0) {
        SaveAndReopenHandle(1, output);
        SaveAndReopenHandle(2, output);
        close(output);
    }
    std::ios::sync_with_stdio(true);
    return true;
}

void KXConsoleInfo::SaveAndReopenHandle(int n, int target) {
    if (n > 0) {
        FlushStandardStreams();
    }
    // The copy is numbered 3 or higher, so that it cannot take the place of a closed standard
    // descriptor. EBADF means n was closed, which is no obstacle: Close then closes it again.
    const int saved = fcntl(n, F_DUPFD_CLOEXEC, 3);
    if (saved < 0 && errno != EBADF) {
        return;
    }
    // Before dup2, because BufferingOf may ask whether the descriptor is a terminal.
    const int mode = BufferingOf(n);
    if (dup2(target, n) < 0) {
        if (saved >= 0) {
            close(saved);
        }
        return;
    }
    savedFds_[n] = saved >= 0 ? saved : kWasClosed;
    savedModes_[n] = mode;
    if (n > 0) {
        SetBuffering(n, _IONBF);
    }
}

void KXConsoleInfo::Close() {
    if (!open_) {
        return;
    }
    open_ = false;
    for (int n = 0; n < 3; ++n) {
        CloseAndRestoreHandle(n);
    }
}

void KXConsoleInfo::CloseAndRestoreHandle(int n) {
    if (savedFds_[n] == kNotSaved) {
        return;
    }
    if (n > 0) {
        // What was written while redirected has to reach the file before the descriptor changes.
        FlushStandardStreams();
    }
    if (savedFds_[n] == kWasClosed) {
        close(n);
    } else {
        dup2(savedFds_[n], n);
        close(savedFds_[n]);
    }
    savedFds_[n] = kNotSaved;
    if (n > 0) {
        SetBuffering(n, savedModes_[n]);
    }
    // An end of input or an error met while redirected does not belong to the restored stream.
    clearerr(StreamOf(n));
}
