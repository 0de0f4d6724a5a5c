/*
 * Collects times and hit counts per monitor and action and writes them as tab-separated tables
 * with spreadsheet formulas. Starting opens the report file if the environment asks for it, and
 * that open file is the switch the recording calls test. Each new action appends a column to the
 * registered monitors, watches add to the last column, and terminating writes and closes the file.
 * One static report holds the monitors and the chain of running watches.
 */
#include "util/ORVMonitoring.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>

#include "WinModulePath.h"
#include "output/ORVOutStream.h"

namespace {

int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool MonitoringWanted() {
    // Looked up once, at the first call; a later change of the environment has no effect. The
    // variable counts as set even when it is empty.
    static const bool wanted = std::getenv("ORVMONITORING") != nullptr;
    return wanted;
}

// A folder that exists (made when missing) and can be written.
bool Usable(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // Creating a file in a folder takes both the write and the search permission.
    return std::filesystem::is_directory(folder, ignored) && access(folder.c_str(), W_OK | X_OK) == 0;
}

// Prefers a folder beside the executable and falls back to the user's state folder, which it
// announces on the error stream. An empty path means that neither can be used. An empty
// XDG_STATE_HOME counts as unset.
std::filesystem::path ReportFolder() {
    const std::filesystem::path beside = std::filesystem::path(orvwin::DirectoryOf(orvwin::ExecutablePath())) / "ORVMonitoring";
    if (Usable(beside)) {
        return beside;
    }
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    const std::filesystem::path base = state && *state ? std::filesystem::path(state)
                                                       : std::filesystem::path(home ? home : "") / ".local" / "state";
    const std::filesystem::path fallback = base / "orv23" / "ORVMonitoring";
    if (!Usable(fallback)) {
        return {};
    }
    KXString line;
    line.SetFromUTF8("Monitoring report in " + fallback.string() + "\n");
    ErrStream << line;
    return fallback;
}

// Opens a new file exclusively: a name another report holds is never truncated.
int CreateReport(const std::filesystem::path& folder, std::string& path) {
    const std::string stem = (folder / std::to_string(static_cast<long long>(std::time(nullptr)))).string();
    const std::string pid = std::to_string(static_cast<long long>(getpid()));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // With a time of 100 and a process id of 7, the names tried are 100.xls, 100-7.xls,
        // 100-7-2.xls and so on.
        path = stem + (attempt == 0 ? "" : "-" + pid) + (attempt > 1 ? "-" + std::to_string(attempt) : "") + ".xls";
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Only a name already taken is worth another attempt; after another error the negative
        // result goes back to the caller.
        if (file >= 0 || errno != EEXIST) {
            return file;
        }
    }
    return -1;
}

// "A".."Z", then "AA", "AB", ...
std::string Column(size_t index) {
    // The 1 is subtracted because these letters have no zero digit: 26 gives Column(0) and 'A', so
    // "AA", and 701 gives Column(25) and 'Z', so "ZZ".
    return index < 26 ? std::string(1, static_cast<char>('A' + index))
                      : Column(index / 26 - 1) + static_cast<char>('A' + index % 26);
}

}  // namespace

struct ORVMonitoringReport {
    int file = -1;
    std::string path;
    std::map<const ORVMonitor*, ORVMonitor*> monitors;
    ORVMonitorWatch* active = nullptr;
    ORVMonitoring::Counter counter = nullptr;
    // Static, so that it can still be read once the report is gone: a monitor destroyed later at
    // exit then leaves the map alone.
    static bool destroyed;

    ~ORVMonitoringReport() {
        // Writes a report that is still open at exit; after an earlier Terminate this does
        // nothing.
        ORVMonitoring::Terminate();
        destroyed = true;
    }

    int64_t Now() const { return counter ? counter() : SteadyNanoseconds(); }

    void Write() const {
        std::string text;
        const ORVMonitor* first = monitors.empty() ? nullptr : monitors.begin()->second;
        const size_t actions = first ? first->actions_.size() : 0;
        // Column A holds the monitor names, so the actions start at B: three of them end at
        // Column(3), which is D.
        const std::string last = Column(actions);
        size_t row = 1;
        for (const bool timing : {true, false}) {
            text += std::string("***** ") + (timing ? "TIME" : "HIT COUNT") + " ****************************************\n";
            ++row;
            if (!first) {
                continue;
            }
            text += "\t";
            for (const KXString& action : first->actions_) {
                text += action.AsUTF8() + "\t";
            }
            text += "*** Total ***\n";
            ++row;
            const size_t firstRow = row;
            for (const auto& [identity, monitor] : monitors) {
                text += monitor->name_.AsUTF8() + "\t";
                for (size_t i = 0; i < actions; ++i) {
                    char value[64];
                    if (timing) {
                        // Times are kept in nanoseconds and written in seconds.
                        std::snprintf(value, sizeof value, "%.10g\t", i < monitor->times_.size() ? monitor->times_[i] / 1e9 : 0.0);
                    } else {
                        std::snprintf(value, sizeof value, "%lld\t",
                                      static_cast<long long>(i < monitor->hits_.size() ? monitor->hits_[i] : 0));
                    }
                    text += value;
                }
                text += "=SUM(B" + std::to_string(row) + ":" + last + std::to_string(row) + ")\n";
                ++row;
            }
            text += "*** Total ***\t";
            for (size_t column = 1; column <= actions; ++column) {
                const std::string letter = Column(column);
                // In the first table the title is row 1 and the headings are row 2, so two
                // monitors fill rows 3 and 4 and the first sum is B3:B4. The row counter must
                // follow each line written, or the formulas point at the wrong cells.
                text += "=SUM(" + letter + std::to_string(firstRow) + ":" + letter + std::to_string(row - 1) + ")\t";
            }
            text += "=SUM(B" + std::to_string(row) + ":" + last + std::to_string(row) + ")\n\n";
            // Counts the total line and the blank line after it.
            row += 2;
        }
        for (size_t written = 0; written < text.size();) {
            const ssize_t n = write(file, text.data() + written, text.size() - written);
            // A write may take only part of the text, so the loop goes on from there; an
            // interrupted call is repeated.
            if (n <= 0 && errno != EINTR) {
                break;
            }
            written += n > 0 ? static_cast<size_t>(n) : 0;
        }
    }
};

bool ORVMonitoringReport::destroyed = false;

namespace {

ORVMonitoringReport& Report() {
    static ORVMonitoringReport report;
    return report;
}

}  // namespace

void ORVMonitoring::Start() {
    ORVMonitoringReport& report = Report();
    if (report.file >= 0 || !MonitoringWanted()) {
        return;
    }
    const std::filesystem::path folder = ReportFolder();
    if (!folder.empty()) {
        report.file = CreateReport(folder, report.path);
    }
}

void ORVMonitoring::BeginProfileAction(const KXString& name) {
    ORVMonitoringReport& report = Report();
    if (report.file < 0) {
        return;
    }
    for (auto& [identity, monitor] : report.monitors) {
        // The three lists grow together, since the last entry of each belongs to the current
        // action.
        monitor->actions_.push_back(name);
        monitor->times_.push_back(0);
        monitor->hits_.push_back(0);
    }
}

// Nothing is closed here: watches go on adding to the last column until another action begins.
void ORVMonitoring::TerminateProfileAction() {}

void ORVMonitoring::Terminate() {
    ORVMonitoringReport& report = Report();
    if (report.file < 0) {
        return;
    }
    report.Write();
    close(report.file);
    report.file = -1;
}

bool ORVMonitoring::IsOpen() {
    return Report().file >= 0;
}

std::string ORVMonitoring::GetReportPath() {
    return Report().path;
}

void ORVMonitoring::SetCounter(Counter counter) {
    Report().counter = counter;
}

ORVMonitor::ORVMonitor(const KXString& name) : name_(name) {
    ORVMonitoringReport& report = Report();
    // A monitor created after actions have begun takes over their names with zero values, so its
    // columns line up with those of the others.
    if (!report.monitors.empty()) {
        const ORVMonitor& first = *report.monitors.begin()->second;
        actions_ = first.actions_;
        times_.assign(actions_.size(), 0);
        hits_.assign(actions_.size(), 0);
    }
    report.monitors[this] = this;
}

ORVMonitor::~ORVMonitor() {
    if (!ORVMonitoringReport::destroyed) {
        Report().monitors.erase(this);
    }
}

ORVMonitorWatch::ORVMonitorWatch(ORVMonitor& monitor) {
    ORVMonitoringReport& report = Report();
    // Without an action there is no last column to add to.
    if (report.file < 0 || monitor.actions_.empty()) {
        return;
    }
    monitor_ = &monitor;
    ++monitor.hits_.back();
    outer_ = report.active;
    report.active = this;
    start_ = report.Now();
}

void ORVMonitorWatch::Stop() {
    if (!monitor_) {
        return;
    }
    ORVMonitoringReport& report = Report();
    const int64_t elapsed = report.Now() - start_;
    monitor_->times_.back() += elapsed;
    // The sections around this one do not count its time again.
    for (ORVMonitorWatch* outer = outer_; outer; outer = outer->outer_) {
        // Moving the start forward takes the inner time out. If the outer section runs from 0 to
        // 50 and the inner from 10 to 30, the outer start becomes 20 and its own time 30.
        outer->start_ += elapsed;
    }
    // Expects watches to stop in reverse order of their start, as nested scopes do.
    report.active = outer_;
    // Makes a second Stop return at once, so the time is not added twice.
    monitor_ = nullptr;
}
