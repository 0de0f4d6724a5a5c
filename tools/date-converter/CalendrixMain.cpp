// orv-date-converter: the console entry of the date converter. It takes the current time and prints
// three lines, each beginning "Now is ": the time in GMT ("13 Feb 2009 23:31:30 GMT", the day
// without a leading zero), the count JavaToC gives for it, and the date CToJava gives for that count,
// in the same form ("null" when there is none, after 2038).
#include <time.h>

#include <cstdio>
#include <string>

#include "Calendrix.h"

namespace {

std::string GmtText(const CalendrixFields& date) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%d %s %d %02d:%02d:%02d GMT", date.day, kMonths[date.month], date.year,
                  date.hour, date.minute, date.second);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const std::string argument = argv[1];
        const bool help = argc == 2 && (argument == "-h" || argument == "--help");
        std::fputs(
            "Usage: orv-date-converter\n"
            "Prints the current time in GMT, its count of seconds since 1970 and the date of that count.\n",
            help ? stdout : stderr);
        return help ? 0 : 2;
    }
    const time_t now = time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    CalendrixFields date;
    date.year = utc.tm_year + 1900;
    date.month = utc.tm_mon;
    date.day = utc.tm_mday;
    date.hour = utc.tm_hour;
    date.minute = utc.tm_min;
    date.second = utc.tm_sec;
    const int32_t seconds = Calendrix::JavaToC(date);
    const std::optional<CalendrixFields> back = Calendrix::CToJava(seconds);
    std::printf("Now is %s\nNow is %d\nNow is %s\n", GmtText(date).c_str(), seconds,
                back ? GmtText(*back).c_str() : "null");
    return 0;
}
