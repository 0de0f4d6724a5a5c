// What the library's own writers may do with a file stream beyond the standard members.
#pragma once

#include "KXFileStream.h"

struct KXFileStreamAccess {
    // The stream works on the descriptor from now on and closes it.
    static void Attach(KXFileStreamBuf& buffer, int fd, std::ios_base::openmode mode) {
        buffer.Attach(fd, mode);
    }
    static int Descriptor(const KXFileStreamBuf& buffer) noexcept { return buffer.fd_; }
};
