// Helpers that the date, time and duration sources share.
#pragma once

#include <cstddef>
#include <istream>

#include "KXString.h"

namespace KXDateText {

// One line of at most `max` (below 512) characters; false, with the stream failed, for a longer
// line or none.
bool ReadLine(std::wistream& stream, size_t max, KXString& line);

}  // namespace KXDateText
