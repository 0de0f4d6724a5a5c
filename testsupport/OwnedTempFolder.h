// Temporary folders of a test process that a killed run cannot leave behind for good.
#pragma once

#include <string>

namespace orvtest {

// Makes "<temp dir>/<prefix>-<process id>-XXXXXX" and returns its path ("" when it cannot). A run
// ended by a signal or a time-out cleans nothing up, so first the folders of this prefix whose
// process is gone are removed.
std::string MakeTempFolder(const std::string& prefix);

}  // namespace orvtest
