// Monitoring: an optional timing report. With ORVMONITORING set (read once per process), the report
// collects the time spent in timed sections and how often they ran, per named monitor and per
// profile action, and is written as a tab-separated ".xls" file that a spreadsheet opens directly.
//
//   ORVMonitoring::Start();                         // at start-up
//   static ORVMonitor reading(u"Reading");
//   ORVMonitoring::BeginProfileAction(u"Load customers");
//   { ORVMonitorWatch watch(reading); ... }         // timed; nested sections are not counted twice
//   ORVMonitoring::Terminate();                     // writes the report (also at process exit)
//
// - The report goes to "ORVMonitoring/" beside the program when that folder can be made and written,
//   else to "$XDG_STATE_HOME/orv23/ORVMonitoring/" (default ~/.local/state), named in one line on
//   ErrStream. The file is "<seconds since 1970>.xls", made exclusively: a name taken by another
//   report gets "-<process id>" (and "-<n>") before ".xls". UTF-8 with LF line ends.
// - Two tables, "TIME" (seconds) and "HIT COUNT", one row per monitor (in the order of their
//   addresses) and one column per action, with =SUM formulas per row and per column; columns after Z
//   are AA, AB, ... With no monitor the report holds the two titles only.
// - A watch counts one hit in its monitor's current action and, when stopped, the time since its
//   start minus the time of the watches nested in it. Stop ends the watch: its destructor adds
//   nothing more. A watch made before the first action, or while no report is open, counts nothing.
// - One thread at a time; watches stop in the reverse order of their start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KXString.h"
#include "ORVLibExport.h"

class ORV_LIB_API ORVMonitoring {
public:
    // Nanoseconds of a steady counter.
    using Counter = int64_t (*)();

    static void Start();
    static void BeginProfileAction(const KXString& name);
    static void TerminateProfileAction();
    // Writes the report and closes it.
    static void Terminate();
    static bool IsOpen();
    // The file of the open or last report; empty without one.
    static std::string GetReportPath();
    // For tests: the counter the watches read (null: the steady clock).
    static void SetCounter(Counter counter);
};

class ORV_LIB_API ORVMonitor {
public:
    explicit ORVMonitor(const KXString& name);
    ORVMonitor(const ORVMonitor&) = delete;
    ORVMonitor& operator=(const ORVMonitor&) = delete;
    ~ORVMonitor();

    const KXString& GetName() const noexcept { return name_; }

private:
    friend class ORVMonitoring;
    friend class ORVMonitorWatch;
    friend struct ORVMonitoringReport;
    KXString name_;
    std::vector<KXString> actions_;
    std::vector<int64_t> times_;
    std::vector<int64_t> hits_;
};

class ORV_LIB_API ORVMonitorWatch {
public:
    explicit ORVMonitorWatch(ORVMonitor& monitor);
    ORVMonitorWatch(const ORVMonitorWatch&) = delete;
    ORVMonitorWatch& operator=(const ORVMonitorWatch&) = delete;
    ~ORVMonitorWatch() { Stop(); }

    void Stop();

private:
    ORVMonitor* monitor_ = nullptr;
    ORVMonitorWatch* outer_ = nullptr;
    int64_t start_ = 0;
};
