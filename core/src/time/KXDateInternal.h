// Helpers that the date, time and duration sources share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include "KXError.h"
#include "KXString.h"
#include "KXTimeZone.h"

namespace KXDateText {

// One line of at most `max` (below 512) characters; false, with the stream failed, for a longer
// line or none.
bool ReadLine(std::wistream& stream, size_t max, KXString& line);

// "Z" for an offset of 0, else the local time's distance from UTC as "+01:00"; `offset` is UTC minus
// local time in seconds.
std::u16string ZoneSuffix(int32_t offset);

// Core error 8: the text does not fit the format.
KXErrorID FormatError(const KXString& text, const KXString& format);
// Core error 9: the text gives no valid date.
KXErrorID InvalidDateError(const KXString& text);

}  // namespace KXDateText

// The zone as the rule engine is to apply it: without its rules when they are not observed.
TIME_ZONE_INFORMATION KXEngineZone(const KXTimeZone& zone) noexcept;
