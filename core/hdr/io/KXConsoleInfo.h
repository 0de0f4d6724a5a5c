// A place for a process's standard input, output and error: its console or a log file.
//
// The console of a process is the standard output and error it was given (a terminal, a pipe, a
// file). Open without a file name keeps them when the process has one; a process whose standard
// output and error are both closed or the null device has none, and gets the default console file
// instead (see SetDefaultFileName). Open with a file name sends standard output and error to that
// file, appended, and reads standard input from the null device.
//
// Redirection works at the descriptor level (0, 1 and 2), so that the C library's streams, the C++
// streams and direct writes to the descriptors all follow and keep their order: standard output and
// error are unbuffered while redirected. Close puts back the descriptors and the buffering the
// process had before.
//
// Open and Close change process-wide state: call them from one thread while no other thread writes
// to the standard streams. One object holds one redirection; it can be moved, not copied.
#pragma once

#include <cstdint>
#include <string>

class KXConsoleInfo {
public:
    KXConsoleInfo() noexcept = default;
    KXConsoleInfo(KXConsoleInfo&& other) noexcept;
    KXConsoleInfo& operator=(KXConsoleInfo&& other) noexcept;
    ~KXConsoleInfo() { Close(); }

    // Always true; a file that does not open leaves the streams as they were. A second Open while
    // open changes nothing. An empty name counts as none.
    bool Open(const char* fileName = nullptr);
    // Nothing when not open.
    void Close();

    // The console file of a process without a console. By default "<program>-console.log" in $TMPDIR
    // (else /tmp); being in a shared folder, it is opened without following links, must be a plain
    // file of this user, and is made readable by its owner only.
    static void SetDefaultFileName(const std::string& path);
    static std::string GetDefaultFileName();

private:
    static constexpr int32_t kNotSaved = -1;
    // The descriptor was closed before Open.
    static constexpr int32_t kWasClosed = -2;

    // Makes descriptor n refer to target, keeping what it referred to before.
    void SaveAndReopenHandle(int n, int target);
    void CloseAndRestoreHandle(int n);

    bool open_ = false;
    int32_t savedFds_[3] = {kNotSaved, kNotSaved, kNotSaved};
    // The buffering mode (_IOFBF, _IOLBF or _IONBF) of each standard stream before Open.
    int32_t savedModes_[3] = {0, 0, 0};
};
