// Temporary folders of a test process that a killed run cannot leave behind for good.
#pragma once

#include <string>

namespace orvtest {

// Makes "<temp dir>/<prefix>-<process id>-XXXXXX" and returns its path ("" when it cannot). A run
// ended by a signal or a time-out cleans nothing up, so first the folders of this prefix whose
// process is gone are removed.
std::string MakeTempFolder(const std::string& prefix);

// Ends (SIGTERM, then waits up to 10 s each) the processes listening on the Unix sockets under
// `folder`: the shared servers a run's servers started in its runtime folder, which would otherwise
// outlive the run until their idle time is up.
void EndListenersIn(const std::string& folder);

}  // namespace orvtest
