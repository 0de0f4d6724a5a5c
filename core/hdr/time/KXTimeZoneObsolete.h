// A fixed table of 62 zones under the Windows standard names, numbered from the date line westward,
// so that a zone can be stored and exchanged as a small number. Their daylight-saving rules are those
// the Windows zone list had in 2003, not the current ones.
#pragma once

#include "KXTimeZone.h"

namespace KXTimeZoneObsolete {

// 1 to 62; any other number stands for UTC.
enum TimeZoneType : int32_t {
    Dateline = 1,
    Greenwich = 22,
    WEurope = 26,
    NewZealand = 62,
};

// The table's zone of that number; the UTC zone for a number outside 1..62.
const KXTimeZone& GetTimeZone(TimeZoneType type);
// The number of the first table zone with the zone's standard name, else of the first with its bias
// and daylight-saving rules (the hours of the changes not compared), else 22.
TimeZoneType GetType(const KXTimeZone& zone);

}  // namespace KXTimeZoneObsolete
