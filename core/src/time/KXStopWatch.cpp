/*
 * Formats durations as text and measures time with a stopwatch that takes its clock as a function.
 * The stopwatch keeps a running count and the clock reading from which the current run is still to
 * be counted. Its count has the unit of the clock it is given: whole seconds of monotonic time for
 * one derived class, milliseconds of the process's CPU time for the other.
 */
#include <time.h>

#include <cstdio>
#include <string>

#include "KXDateTime.h"

namespace {

int64_t MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

int64_t ProcessMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void Append(std::u16string& out, const char* text) {
    for (; *text; ++text) {
        out += static_cast<char16_t>(*text);
    }
}

// "-" for a negative value, whole days with " days, ", then hours and minutes in two digits; the
// magnitude's seconds are left to the caller.
std::u16string DaysHoursMinutes(bool negative, uint64_t wholeSeconds) {
    std::u16string out;
    if (negative) {
        out += u'-';
    }
    char text[48];
    // 90061 seconds give "1 days, 01:01:", and the caller adds the remaining 01.
    if (const uint64_t days = wholeSeconds / 86400; days > 0) {
        std::snprintf(text, sizeof text, "%llu days, ", static_cast<unsigned long long>(days));
        Append(out, text);
    }
    std::snprintf(text, sizeof text, "%02u:%02u:", static_cast<unsigned>(wholeSeconds % 86400 / 3600),
                  static_cast<unsigned>(wholeSeconds % 3600 / 60));
    Append(out, text);
    return out;
}

}  // namespace

std::u16string KXPrintDuration(int64_t seconds) {
    const bool negative = seconds < 0;
    // Negating as unsigned keeps INT64_MIN defined; its magnitude is 2^63.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
    std::u16string out = DaysHoursMinutes(negative, magnitude);
    char text[8];
    std::snprintf(text, sizeof text, "%02u", static_cast<unsigned>(magnitude % 60));
    Append(out, text);
    return out;
}

std::u16string KXPrintDuration(double seconds) {
    const bool negative = seconds < 0;
    const double magnitude = negative ? -seconds : seconds;
    // Beyond 2^63 seconds (and for NaN) there are no whole days to count.
    const uint64_t whole = magnitude < 9.2e18 ? static_cast<uint64_t>(magnitude) : 0;
    std::u16string out = DaysHoursMinutes(negative, whole);
    // 65.5 leaves 5.5 past the full minute, which prints as "05.5" because %g does not pad.
    const double rest = magnitude - static_cast<double>(whole / 60 * 60);
    char text[48];
    std::snprintf(text, sizeof text, rest < 10 ? "0%g" : "%g", rest);
    Append(out, text);
    return out;
}

KXStopWatchCount::KXStopWatchCount(Clock clock, bool start) : clock_(clock) {
    if (start) {
        Start();
    }
}

void KXStopWatchCount::Start() {
    elapsed_ = 0;
    start_ = clock_();
    paused_ = false;
}

void KXStopWatchCount::Pause() {
    elapsed_ += clock_() - start_;
    paused_ = true;
}

// Unlike Start, this keeps elapsed_, so the count goes on from where Pause left it.
void KXStopWatchCount::Resume() {
    start_ = clock_();
    paused_ = false;
}

int64_t KXStopWatchCount::Update() const {
    if (!paused_) {
        const int64_t now = clock_();
        elapsed_ += now - start_;
        // Moving the start forward keeps the next call from adding the same stretch twice.
        start_ = now;
    }
    return elapsed_;
}

KXRealStopWatch::KXRealStopWatch(bool start) : KXStopWatchCount(&MonotonicSeconds, start) {}

KXCPUStopWatch::KXCPUStopWatch(bool start) : KXStopWatchCount(&ProcessMilliseconds, start) {}

double KXCPUStopWatch::Elapsed() const {
    // Update must run first, as it brings elapsed_ up to date.
    if (Update() < 0) {
        elapsed_ = 0;
    }
    return static_cast<double>(elapsed_) * 0.001;
}
