// Time stamps: seconds since 1970-01-01 00:00:00 UTC in 64 bits, 0 meaning that no date is set.
// Dates before 1970 and after 2038 are carried as they are; the valid range, in which every text
// form and conversion works, is the years 1 to 9999 (minimum to maximum).
//
// Byte formats with a 32-bit date-time field hold the value as a signed 32-bit number, so the
// stamps of 1970 to 2038 keep their bytes; GetTime32 refuses a value outside that field's range
// (1901-12-13 20:45:52 to 2038-01-19 03:14:07 UTC) and the writer reports it, never a substitute.
//
// Text forms use "%"-directives; the default is "%Y/%m/%d %H:%M:%S", and the word "SYSDATE" reads as
// the current time. Formatting knows %a %A %b %B %c %d %H %I %j %m %M %p %S %U %w %W %x %X %y %Y
// with the C locale's names and forms; %z or %Z (the first of them) adds the zone's offset from UTC
// ("+01:00", "Z" for none) at the end of the text.
#pragma once

#include <time.h>

#include <cstdint>
#include <iosfwd>
#include <string>

#include "KXError.h"
#include "KXTimeZone.h"

class KXString;

class KXDateTime {
public:
    static constexpr int64_t minimum = -62135596800;  // 0001-01-01 00:00:00 UTC
    static constexpr int64_t maximum = 253402300799;  // 9999-12-31 23:59:59 UTC
    static constexpr char16_t defaultStringFormat[] = u"%Y/%m/%d %H:%M:%S";
    // The machine's zone as the process found it at load; it does not follow later changes.
    static const KXTimeZone localTimeZone;

    constexpr KXDateTime() noexcept : value_(0) {}
    constexpr KXDateTime(int64_t seconds) noexcept : value_(seconds) {}
    // Parse the text; a text that does not fit the format throws KXDateException with the error's
    // text.
    KXDateTime(const KXString& text, const KXTimeZone& zone);
    KXDateTime(const KXString& text, const KXString& format, const KXTimeZone& zone);

    constexpr int64_t GetTime_t() const noexcept { return value_; }
    // The value as a 32-bit field holds it; false when it does not fit.
    bool GetTime32(int32_t& seconds) const noexcept;
    constexpr bool IsNull() const noexcept { return value_ == 0; }
    constexpr bool IsValid() const noexcept { return value_ >= minimum && value_ <= maximum; }

    // Throw KXDateException carrying maximum or minimum, with the value unchanged, when the result
    // would leave the valid range; arithmetic on a value outside it changes nothing.
    KXDateTime& operator+=(int64_t seconds);
    KXDateTime& operator-=(int64_t seconds);
    KXDateTime& operator++() { return *this += 1; }
    KXDateTime& operator--() { return *this -= 1; }
    KXDateTime operator++(int);
    KXDateTime operator--(int);
    // The same arithmetic; false where it would throw or change nothing.
    bool Increase(int64_t seconds) noexcept;
    bool Decrease(int64_t seconds) noexcept;

    friend constexpr bool operator==(const KXDateTime& a, const KXDateTime& b) noexcept = default;
    friend constexpr auto operator<=>(const KXDateTime& a, const KXDateTime& b) noexcept = default;

    // Truncated to a whole minute when asked.
    static KXDateTime GetCurrentDateTime(bool wholeMinute = false);
    // A millisecond tick of a monotonic clock, wrapping at 2^32; unrelated to any date.
    static uint32_t GetMilliSeconds();

    // The wall-clock time of the value in the zone.
    bool ConvertToTzSpecificLocalTime(const KXTimeZone& zone, tm& time) const;
    // Keeps the value's date in the zone and sets the time of day there; out-of-range fields carry
    // over. Throws KXDateException when the result cannot be expressed.
    void SetTime(int hour, int minute, int second, const KXTimeZone& zone);

    // Core error 8 for a text that does not fit the format, 9 for a date outside the valid range.
    // Leading blanks are skipped; an empty text is the null value. Separators are not compared. %Y
    // takes a fifth digit in a text one unit longer than the format: the last hours of the range
    // shown east of UTC fall in the local year 10000.
    KXErrorID FromString(const KXString& text, const KXString& format, const KXTimeZone& zone);
    KXErrorID FromString(const KXString& text, const KXTimeZone& zone);

    // Into the caller's buffer of `size` units: core error 7 when the value has no wall time in the
    // zone or the text does not fit. A value outside the valid range gives the empty text.
    KXErrorID AsString(char16_t* buffer, uint32_t size, const KXString& format, const KXTimeZone& zone) const;
    KXErrorID AsString(KXString& text, const KXString& format, const KXTimeZone& zone) const;
    KXErrorID AsString(KXString& text, const KXTimeZone& zone) const;
    // The default form; empty on error.
    KXString AsString(const KXTimeZone& zone) const;

private:
    // Adds or subtracts unless the value is outside the valid range; false, with the limit the
    // result would pass, when it would leave the range.
    bool Move(int64_t seconds, bool forward, int64_t& limit) noexcept;

    int64_t value_;
};

inline KXDateTime operator+(KXDateTime t, int64_t seconds) {
    return t += seconds;
}
inline KXDateTime operator-(KXDateTime t, int64_t seconds) {
    return t -= seconds;
}
constexpr int64_t operator-(const KXDateTime& a, const KXDateTime& b) noexcept {
    return a.GetTime_t() - b.GetTime_t();
}

// The default form in the local zone.
std::wostream& operator<<(std::wostream& stream, const KXDateTime& t);
// One line of at most 59 characters in the default form and the local zone; a bad text throws
// KXDateException.
std::wistream& operator>>(std::wistream& stream, KXDateTime& t);

// Seconds as "[-][D days, ]HH:MM:SS" (90061 prints "1 days, 01:01:01"); the double form writes the
// seconds with their fraction ("01:01:01.5").
std::u16string KXPrintDuration(int64_t seconds);
std::u16string KXPrintDuration(double seconds);

// The count that the stop watches keep over a clock of their own: running or paused, and restarted
// from 0 by Start. A watch that was never started counts nothing until it is.
class KXStopWatchCount {
public:
    void Start();
    void Pause();
    void Resume();

protected:
    using Clock = int64_t (*)();
    KXStopWatchCount(Clock clock, bool start);
    // The count, with the running interval added to it first.
    int64_t Update() const;

    mutable int64_t elapsed_ = 0;

private:
    Clock clock_;
    bool paused_ = true;
    mutable int64_t start_ = 0;
};

// Elapsed real time in whole seconds, by a clock that setting the system's time does not move.
class KXRealStopWatch : public KXStopWatchCount {
public:
    explicit KXRealStopWatch(bool start = true);
    int64_t Elapsed() const { return Update(); }
};

// Processor time of the process, counted in milliseconds.
class KXCPUStopWatch : public KXStopWatchCount {
public:
    explicit KXCPUStopWatch(bool start = true);
    // The milliseconds counted up to the last Pause or Elapsed, without the running interval.
    int64_t ElapsedClock() const noexcept { return elapsed_; }
    // Seconds, the running interval included.
    double Elapsed() const;
};

class KXStopWatch {
public:
    explicit KXStopWatch(bool start = true) : real_(start), cpu_(start) {}
    void Start() {
        real_.Start();
        cpu_.Start();
    }
    void Pause() {
        real_.Pause();
        cpu_.Pause();
    }
    void Resume() {
        real_.Resume();
        cpu_.Resume();
    }
    int64_t ElapsedReal() const { return real_.Elapsed(); }
    int64_t ElapsedCPUClock() const noexcept { return cpu_.ElapsedClock(); }
    double ElapsedCPU() const { return cpu_.Elapsed(); }

private:
    KXRealStopWatch real_;
    KXCPUStopWatch cpu_;
};
