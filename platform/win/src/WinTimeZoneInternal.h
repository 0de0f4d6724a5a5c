// Helpers shared by the time-zone sources.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "WinTime.h"
#include "WinTimeZone.h"

namespace orvwin::detail {

// Keeps the first 31 units and clears the rest of the field.
void SetZoneName(char16_t (&field)[32], std::u16string_view name);

// The name with its first "Standard" turned into "Daylight"; the name itself without one.
std::u16string DaylightNameOf(std::u16string_view standardName);

// 0 = Sunday.
unsigned WeekDayOf(int64_t daysFrom1970);

// The day of the month of the `week`-th `dayOfWeek` of the month, week 5 being the last one.
unsigned WeekdayOfMonth(int64_t year, unsigned month, unsigned dayOfWeek, unsigned week);

}  // namespace orvwin::detail
