// Date functions: the clock, the parts of a date, building dates from parts, date arithmetic with
// the interval texts, and FormatDateTime's five named forms, all in en-US.
#include <cstdio>
#include <ctime>

#include "LibrarySupport.h"
#include "WinTimeZone.h"

namespace orvvbs::lib {

namespace {

// Does its date work in whole seconds counted from 1899-12-30 00:00, and turns the result back
// into a DATE only at the end. ReadLocalTime gives that count for the clock functions, while
// DateParts splits a date argument into day number, civil date and second of the day for the
// others. The interval functions first turn their text into an Interval and then switch on it.
// Handlers write to call.Result and report bad arguments through Raise; kDates ties them to their
// script names.
struct LocalTime {
    int64_t seconds;  // from 1899-12-30 00:00
    double fraction;  // of the current second
};

// The machine's wall time through the platform's zone rules.
LocalTime ReadLocalTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // These days count from 1970-01-01, unlike the day numbers from 1899-12-30 used elsewhere
    // here. Rounding down keeps secondOfDay within 0..86399 for times before 1970 too.
    const int64_t days = FloorDiv(now.tv_sec, 86400);
    const int64_t secondOfDay = now.tv_sec - days * 86400;
    int64_t year;
    unsigned month, day;
    orvwin::CivilFromDays(days, year, month, day);
    // The third field is the day of the week, left at 0. Milliseconds are 0 as well, because the
    // fraction is returned separately from tv_nsec.
    SYSTEMTIME utc{static_cast<uint16_t>(year),
                   static_cast<uint16_t>(month),
                   0,
                   static_cast<uint16_t>(day),
                   static_cast<uint16_t>(secondOfDay / 3600),
                   static_cast<uint16_t>(secondOfDay / 60 % 60),
                   static_cast<uint16_t>(secondOfDay % 60),
                   0};
    SYSTEMTIME local = utc;
    // A null zone means the machine's current one. If the conversion fails, the time is given in
    // UTC.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        local = utc;
    return {DayNumber(local.wYear, local.wMonth, local.wDay) * 86400 + local.wHour * 3600 +
                local.wMinute * 60 + local.wSecond,
            static_cast<double>(now.tv_nsec) / 1e9};
}

}  // namespace

// The fraction is dropped, so Now carries whole seconds only.
DATE LocalNow() {
    return SecondsToDate(ReadLocalTime().seconds);
}

double LocalSecondsSinceMidnight() {
    const LocalTime t = ReadLocalTime();
    // Takes off the whole days and keeps the rest: 2 * 86400 + 5 seconds gives 5, plus the
    // fraction.
    return static_cast<double>(t.seconds - FloorDiv(t.seconds, 86400) * 86400) + t.fraction;
}

namespace {

// Indexed by month - 1.
const char16_t* const kMonthNames[12] = {u"January",   u"February", u"March",    u"April",
                                         u"May",       u"June",     u"July",     u"August",
                                         u"September", u"October",  u"November", u"December"};
// Indexed by DayOfWeek's numbering, with Sunday at 0.
const char16_t* const kDayNames[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                      u"Thursday", u"Friday", u"Saturday"};

std::u16string NameOf(const char16_t* name, bool abbreviate) {
    std::u16string text(name);
    return abbreviate ? text.substr(0, 3) : text;
}

struct DateParts {
    int64_t seconds;  // from 1899-12-30 00:00
    int64_t dayNumber;
    int64_t year;
    unsigned month;
    unsigned day;
    int32_t secondOfDay;

    // seconds must stay declared before dayNumber, since members are initialised in order of
    // declaration. Rounding down keeps the time of day positive before the base date: -3600
    // seconds is day -1 and second 82800, which is 23:00 on 1899-12-29.
    explicit DateParts(DATE d) : seconds(DateToSeconds(d)), dayNumber(FloorDiv(seconds, 86400)) {
        secondOfDay = static_cast<int32_t>(seconds - dayNumber * 86400);
        CivilDate(dayNumber, year, month, day);
    }
    int Hour() const { return secondOfDay / 3600; }
    int Minute() const { return secondOfDay / 60 % 60; }
    int Second() const { return secondOfDay % 60; }
};

// 0 for Sunday; 1899-12-30 was a Saturday.
int DayOfWeek(int64_t dayNumber) {
    // The remainder of a negative number is negative in C++, hence the second step. Day 0 gives 6,
    // Saturday; day -7 gives -1 first, then 6 again.
    return static_cast<int>(((dayNumber + 6) % 7 + 7) % 7);
}

// A firstdayofweek argument as 0 (Sunday) .. 6; vbUseSystemDayOfWeek is Sunday in en-US.
int FirstDayArg(const BuiltinCall& call, int32_t i) {
    const int32_t first = LongArg(call, i, 1);
    if (first < 0 || first > 7)
        Raise(kInvalidCall);
    return first == 0 ? 0 : first - 1;
}

// Both an omitted rule and vbUseSystem become vbFirstJan1, so WeekOfYear is only handed rules 1 to
// 3.
int FirstWeekArg(const BuiltinCall& call, int32_t i) {
    const int32_t rule = LongArg(call, i, 1);
    if (rule < 0 || rule > 3)
        Raise(kInvalidCall);
    return rule == 0 ? 1 : rule;
}

// 1 .. 7, counted from the first day of the week.
int WeekdayOf(int64_t dayNumber, int firstDay) {
    // With Monday as first day (1), a Tuesday gives (2 - 1 + 7) % 7 + 1 = 2 and a Sunday (0 - 1 +
    // 7) % 7 + 1 = 7. Adding 7 keeps the remainder from going negative.
    return (DayOfWeek(dayNumber) - firstDay + 7) % 7 + 1;
}

// The week of the year by a first-week rule (1 the week of January 1, 2 the first with four days
// of the new year, 3 the first full week); days before week 1 belong to the previous year's last.
int WeekOfYear(int64_t dayNumber, int64_t year, int firstDay, int rule) {
    const int64_t jan1 = DayNumber(year, 1, 1);
    // The number of days of January 1's week that lie in the old year. January 1, 2021 was a
    // Friday, so with Sunday first the offset is 5 and only 2 days of that week are in the new
    // year; rule 2 then starts week 1 on January 3.
    const int offset = (DayOfWeek(jan1) - firstDay + 7) % 7;
    int64_t week1 = jan1 - offset;
    if ((rule == 2 && 7 - offset < 4) || (rule == 3 && offset != 0))
        week1 += 7;
    // January 2, 2021 under rule 2 lands here. Counted from 2020's week 1, which starts on
    // December 29, 2019, it is 370 days on: 370 / 7 + 1 = week 53. One step back is enough for a
    // day that lies in the given year, because week 1 starts no later than January 7.
    if (dayNumber < week1)
        return WeekOfYear(dayNumber, year - 1, firstDay, rule);
    return static_cast<int>((dayNumber - week1) / 7 + 1);
}

// ---- The clock -----------------------------------------------------------------------------------

void Now(BuiltinCall& call) {
    SetDate(*call.Result, LocalNow());
}

void Date(BuiltinCall& call) {
    SetDate(*call.Result, SecondsToDate(FloorDiv(ReadLocalTime().seconds, 86400) * 86400));
}

void Time(BuiltinCall& call) {
    const int64_t s = ReadLocalTime().seconds;
    // The time of day alone, which as a DATE falls on day 0, 1899-12-30.
    SetDate(*call.Result, SecondsToDate(s - FloorDiv(s, 86400) * 86400));
}

void Timer(BuiltinCall& call) {
    // The result is written directly below, so whatever it held has to be released first.
    VariantClear(call.Result);
    call.Result->vt = VT_R4;
    // Late in the day a float of this size moves in steps of 1/128 second, so finer fractions are
    // lost.
    call.Result->fltVal = static_cast<float>(LocalSecondsSinceMidnight());
}

// ---- Parts ---------------------------------------------------------------------------------------

template <int (*Part)(const DateParts&)>
void PartOf(BuiltinCall& call) {
    // A Null date gives a Null result instead of an error. The parts fit 16 bits, the largest
    // being a four-digit year.
    if (!NullResult(call, {0}))
        SetI2(*call.Result, static_cast<int16_t>(Part(DateParts(DateArg(call.Arg(0))))));
}

int YearPart(const DateParts& p) {
    return static_cast<int>(p.year);
}
int MonthPart(const DateParts& p) {
    return static_cast<int>(p.month);
}
int DayPart(const DateParts& p) {
    return static_cast<int>(p.day);
}
int HourPart(const DateParts& p) {
    return p.Hour();
}
int MinutePart(const DateParts& p) {
    return p.Minute();
}
int SecondPart(const DateParts& p) {
    return p.Second();
}

void Weekday(BuiltinCall& call) {
    if (NullResult(call, {0}))
        return;
    const DateParts p(DateArg(call.Arg(0)));
    SetI2(*call.Result, static_cast<int16_t>(WeekdayOf(p.dayNumber, FirstDayArg(call, 1))));
}

void WeekdayName(BuiltinCall& call) {
    const int32_t weekday = LongArg(call.Arg(0));
    const bool abbreviate = BoolArg(call, 1, false);
    const int firstDay = FirstDayArg(call, 2);
    if (weekday < 1 || weekday > 7)
        Raise(kInvalidCall);
    // The number counts from the chosen first day: 1 with vbMonday gives (1 - 1 + 1) % 7 = 1,
    // Monday, while 1 with the default gives Sunday. The range check above keeps a negative index
    // out.
    SetString(*call.Result, NameOf(kDayNames[(weekday - 1 + firstDay) % 7], abbreviate));
}

void MonthName(BuiltinCall& call) {
    const int32_t month = LongArg(call.Arg(0));
    if (month < 1 || month > 12)
        Raise(kInvalidCall);
    SetString(*call.Result, NameOf(kMonthNames[month - 1], BoolArg(call, 1, false)));
}

// ---- Dates from parts ------------------------------------------------------------------------------

// A day number from a year and a month that may lie outside 1..12 and a day that may lie outside the
// month; error 5 outside the years 100..9999.
int64_t DayFromParts(int64_t year, int64_t month, int64_t day) {
    // Months are counted from year 0 with January as 0, so an excess carries into the year. Month
    // 0 of 2024 is 24287, which gives year 2023 and remainder 11, December.
    const int64_t months = year * 12 + month - 1;
    const int64_t y = FloorDiv(months, 12);
    if (y < 100 || y > 9999)
        Raise(kInvalidCall);
    // The day is added as an offset from the first of the month, so day 0 of March 2024 is
    // February 29.
    return DayNumber(y, static_cast<unsigned>(months - y * 12 + 1), 1) + day - 1;
}

void DateSerial(BuiltinCall& call) {
    int64_t year = LongArg(call.Arg(0));
    // Two-digit years: 0..29 become 2000..2029 and 30..99 become 1930..1999.
    if (year >= 0 && year <= 99)
        year += year < 30 ? 2000 : 1900;
    SetDate(*call.Result, DayFromParts(year, LongArg(call.Arg(1)), LongArg(call.Arg(2))));
}

void TimeSerial(BuiltinCall& call) {
    // Parts may exceed their usual range or be negative and carry over: 1 hour and 90 minutes is
    // 9000 seconds, 2:30. The products are 64-bit, since a large hour count times 3600 would
    // overflow 32 bits.
    const int64_t seconds =
        int64_t{LongArg(call.Arg(0))} * 3600 + int64_t{LongArg(call.Arg(1))} * 60 + LongArg(call.Arg(2));
    SetDate(*call.Result, SecondsToDate(seconds));
}

void DateValue(BuiltinCall& call) {
    const DateParts p(DateArg(call.Arg(0)));
    SetDate(*call.Result, SecondsToDate(p.dayNumber * 86400));
}

void TimeValue(BuiltinCall& call) {
    const DateParts p(DateArg(call.Arg(0)));
    SetDate(*call.Result, SecondsToDate(p.secondOfDay));
}

// ---- Arithmetic with interval texts ------------------------------------------------------------------

enum class Interval { Year, Quarter, Month, DayOfYear, Day, Weekday, Week, Hour, Minute, Second };

// Letter case does not matter. Minutes are "n" because "m" is the month; a text not in the table
// is an invalid call.
Interval IntervalArg(const VARIANT& v) {
    static const struct {
        const char16_t* text;
        Interval interval;
    } kIntervals[] = {{u"yyyy", Interval::Year},   {u"q", Interval::Quarter}, {u"m", Interval::Month},
                      {u"y", Interval::DayOfYear}, {u"d", Interval::Day},     {u"w", Interval::Weekday},
                      {u"ww", Interval::Week},     {u"h", Interval::Hour},    {u"n", Interval::Minute},
                      {u"s", Interval::Second}};
    const std::u16string text = Lower(StringArg(v));
    for (const auto& entry : kIntervals) {
        if (text == entry.text)
            return entry.interval;
    }
    Raise(kInvalidCall);
}

void DateAdd(BuiltinCall& call) {
    const Interval interval = IntervalArg(call.Arg(0));
    // Held in 64 bits so that even the largest Long times 7 * 86400 does not overflow.
    const int64_t n = LongArg(call.Arg(1));
    const DateParts p(DateArg(call.Arg(2)));
    int64_t months = 0;
    int64_t seconds = 0;
    // Months have no fixed length, so the calendar intervals are gathered as months and the others
    // as seconds. "w" adds plain days, the same as "d" and "y".
    switch (interval) {
        case Interval::Year:
            months = n * 12;
            break;
        case Interval::Quarter:
            months = n * 3;
            break;
        case Interval::Month:
            months = n;
            break;
        case Interval::DayOfYear:
        case Interval::Day:
        case Interval::Weekday:
            seconds = n * 86400;
            break;
        case Interval::Week:
            seconds = n * 7 * 86400;
            break;
        case Interval::Hour:
            seconds = n * 3600;
            break;
        case Interval::Minute:
            seconds = n * 60;
            break;
        case Interval::Second:
            seconds = n;
            break;
    }
    int64_t dayNumber = p.dayNumber;
    if (months != 0) {
        // The day stays, or becomes the last of a shorter month: Jan 31 + 1 month is Feb 28.
        const int64_t first = DayFromParts(p.year, p.month + months, 1);
        int64_t year;
        unsigned month, unused;
        // Reads back the target month after the carry: November plus 3 months is February of the
        // next year.
        CivilDate(first, year, month, unused);
        // February 29, 2024 plus one year gives min(29, 28), so February 28, 2025.
        dayNumber = first + std::min<int64_t>(p.day, orvwin::DaysInMonth(year, month)) - 1;
    }
    SetDate(*call.Result, SecondsToDate(dayNumber * 86400 + p.secondOfDay + seconds));
}

// The start of the week holding a day.
int64_t WeekStart(int64_t dayNumber, int firstDay) {
    // Goes back 0 to 6 days: a Wednesday with Sunday first goes back 3.
    return dayNumber - (DayOfWeek(dayNumber) - firstDay + 7) % 7;
}

void DateDiff(BuiltinCall& call) {
    // Read before the Null check, so a bad interval text is an error even when a date is Null.
    const Interval interval = IntervalArg(call.Arg(0));
    if (NullResult(call, {1, 2}))
        return;
    const DateParts a(DateArg(call.Arg(1)));
    const DateParts b(DateArg(call.Arg(2)));
    const int firstDay = FirstDayArg(call, 3);
    // Called only for its range check; none of the intervals below depends on the rule.
    FirstWeekArg(call, 4);
    int64_t diff = 0;
    // Apart from "w", the cases count boundaries crossed rather than time elapsed: December 31 to
    // January 1 is one year, one quarter and one month.
    switch (interval) {
        case Interval::Year:
            diff = b.year - a.year;
            break;
        case Interval::Quarter:
            diff = (b.year * 4 + (b.month - 1) / 3) - (a.year * 4 + (a.month - 1) / 3);
            break;
        case Interval::Month:
            diff = (b.year * 12 + b.month) - (a.year * 12 + a.month);
            break;
        case Interval::DayOfYear:
        case Interval::Day:
            diff = b.dayNumber - a.dayNumber;
            break;
        case Interval::Weekday:
            // Whole periods of seven days, truncated toward zero: 6 days either way give 0.
            diff = (b.dayNumber - a.dayNumber) / 7;
            break;
        case Interval::Week:
            // Counts week starts crossed. With Sunday first, a Saturday to the next day gives 1
            // here but 0 for "w".
            diff = (WeekStart(b.dayNumber, firstDay) - WeekStart(a.dayNumber, firstDay)) / 7;
            break;
        case Interval::Hour:
            // 10:59 to 11:00 is one hour, because each side is rounded down to its own hour before
            // subtracting.
            diff = FloorDiv(b.seconds, 3600) - FloorDiv(a.seconds, 3600);
            break;
        case Interval::Minute:
            diff = FloorDiv(b.seconds, 60) - FloorDiv(a.seconds, 60);
            break;
        case Interval::Second:
            diff = b.seconds - a.seconds;
            break;
    }
    // Seconds pass the 32-bit limit after about 68 years.
    if (diff < INT32_MIN || diff > INT32_MAX)
        Raise(kOverflow);
    SetI4(*call.Result, static_cast<int32_t>(diff));
}

void DatePart(BuiltinCall& call) {
    const Interval interval = IntervalArg(call.Arg(0));
    if (NullResult(call, {1}))
        return;
    const DateParts p(DateArg(call.Arg(1)));
    const int firstDay = FirstDayArg(call, 2);
    const int rule = FirstWeekArg(call, 3);
    int64_t part = 0;
    switch (interval) {
        case Interval::Year:
            part = p.year;
            break;
        case Interval::Quarter:
            part = (p.month - 1) / 3 + 1;
            break;
        case Interval::Month:
            part = p.month;
            break;
        case Interval::DayOfYear:
            // January 1 is day 1, and December 31 of a leap year is day 366.
            part = p.dayNumber - DayNumber(p.year, 1, 1) + 1;
            break;
        case Interval::Day:
            part = p.day;
            break;
        case Interval::Weekday:
            part = WeekdayOf(p.dayNumber, firstDay);
            break;
        case Interval::Week:
            part = WeekOfYear(p.dayNumber, p.year, firstDay, rule);
            break;
        case Interval::Hour:
            part = p.Hour();
            break;
        case Interval::Minute:
            part = p.Minute();
            break;
        case Interval::Second:
            part = p.Second();
            break;
    }
    SetI2(*call.Result, static_cast<int16_t>(part));
}

// ---- FormatDateTime ---------------------------------------------------------------------------------

std::u16string Ascii(const char* text) {
    // Widens byte by byte, which is right only for ASCII text.
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

void FormatDateTime(BuiltinCall& call) {
    const DATE d = DateArg(call.Arg(0));
    const int32_t form = LongArg(call, 1, 0);
    const DateParts p(d);
    // Hour 0 shows as 12 AM, 12 as 12 PM and 13 as 1 PM.
    const int hour12 = p.Hour() % 12 == 0 ? 12 : p.Hour() % 12;
    const char* half = p.Hour() < 12 ? "AM" : "PM";
    char buffer[64];
    switch (form) {
        case 0: {  // vbGeneralDate: as CStr gives it
            orvcom::Variant date;
            date.vt = VT_DATE;
            date.date = d;
            SetString(*call.Result, StringArg(date));
            return;
        }
        case 1:  // vbLongDate
            // The leading ", " is skipped again by buffer + 2. For January 5, 2024 the buffer
            // holds ", 5, 2024" and the result is "Friday, January 5, 2024".
            std::snprintf(buffer, sizeof buffer, ", %u, %04lld", p.day, static_cast<long long>(p.year));
            SetString(*call.Result, std::u16string(kDayNames[DayOfWeek(p.dayNumber)]) + u", " +
                                        kMonthNames[p.month - 1] + u" " + Ascii(buffer + 2));
            return;
        case 2:  // vbShortDate
            std::snprintf(buffer, sizeof buffer, "%u/%u/%04lld", p.month, p.day,
                          static_cast<long long>(p.year));
            break;
        case 3:  // vbLongTime
            std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d %s", hour12, p.Minute(), p.Second(), half);
            break;
        case 4:  // vbShortTime
            std::snprintf(buffer, sizeof buffer, "%02d:%02d", p.Hour(), p.Minute());
            break;
        default:
            // Must not fall through to the last line, since the buffer has not been filled for an
            // unknown form.
            Raise(kInvalidCall);
    }
    SetString(*call.Result, Ascii(buffer));
}

// The two numbers are the fewest and the most arguments; handlers give the optional ones a
// default.
const BuiltinEntry kDates[] = {
    {u"Now", Now, 0, 0},
    {u"Date", Date, 0, 0},
    {u"Time", Time, 0, 0},
    {u"Timer", Timer, 0, 0},
    {u"Year", PartOf<YearPart>, 1, 1},
    {u"Month", PartOf<MonthPart>, 1, 1},
    {u"Day", PartOf<DayPart>, 1, 1},
    {u"Hour", PartOf<HourPart>, 1, 1},
    {u"Minute", PartOf<MinutePart>, 1, 1},
    {u"Second", PartOf<SecondPart>, 1, 1},
    {u"Weekday", Weekday, 1, 2},
    {u"WeekdayName", WeekdayName, 1, 3},
    {u"MonthName", MonthName, 1, 2},
    {u"DateSerial", DateSerial, 3, 3},
    {u"TimeSerial", TimeSerial, 3, 3},
    {u"DateValue", DateValue, 1, 1},
    {u"TimeValue", TimeValue, 1, 1},
    {u"DateAdd", DateAdd, 3, 3},
    {u"DateDiff", DateDiff, 3, 5},
    {u"DatePart", DatePart, 2, 4},
    {u"FormatDateTime", FormatDateTime, 1, 2},
};

}  // namespace

std::span<const BuiltinEntry> DateFunctions() {
    return kDates;
}

}  // namespace orvvbs::lib
