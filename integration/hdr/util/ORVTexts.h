// Texts of numbers, system errors and dates that statuses and output lines share.
//
// - System error codes are POSIX errno values (the core's KXWinLastError reads them the same way);
//   their texts come from the C library, without a trailing line break.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "KXDateEx.h"
#include "KXDateTime.h"
#include "KXString.h"
#include "ORVLibExport.h"

// "0x%08X (%d)": 255 gives "0x000000FF (255)", -1 "0xFFFFFFFF (-1)".
ORV_LIB_API KXString ORVFormatErrorCode(int32_t code);
// Empty for 0; the system's text for the code; "Unknown error: " ORVFormatErrorCode "." for a code
// the system has no text for.
ORV_LIB_API KXString ORVWin32ErrorText(int32_t code);
// The text of the calling thread's errno.
ORV_LIB_API KXString ORVLastErrorText();
// In the local zone, with the core's default format when none is given; empty for the null moment 0
// and when the value has no text.
ORV_LIB_API KXString ORVDateTimeText(const KXDateTime& value, const char16_t* format = nullptr);
// The core's texts; the null date and time give the empty text.
ORV_LIB_API KXString ORVDateText(const KXDateEx& value, const char16_t* format = nullptr);
ORV_LIB_API KXString ORVTimeText(const KXTimeEx& value, const char16_t* format = nullptr);
// The calling thread's stack, one frame per line.
ORV_LIB_API KXString ORVCurrentStackText();
// Each line followed by a line end.
ORV_LIB_API void ORVWriteLines(std::wostream& stream, const std::vector<KXString>& lines);
