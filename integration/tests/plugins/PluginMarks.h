// Marks that test libraries leave in the file named by ORVTEST_MARKS, one line each ("load foo"), so
// that a test sees which of their code ran; nothing when the variable is unset.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace orvtestplugin {

inline void Mark(const char* what, const char* tag) {
    const char* path = std::getenv("ORVTEST_MARKS");
    if (!path) {
        return;
    }
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s %s\n", what, tag);
        std::fclose(file);
    }
}

}  // namespace orvtestplugin
