// The event log: entries go to the system log (syslog), each under the name of its event source.
#pragma once

#include <cstdint>

namespace orvwin {

inline constexpr uint16_t EVENTLOG_SUCCESS = 0x0000;
inline constexpr uint16_t EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr uint16_t EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr uint16_t EVENTLOG_INFORMATION_TYPE = 0x0004;

struct EventSource;
using HANDLE_EVENTSOURCE = EventSource*;

// Only the local computer's log exists: a server name other than null or empty gives null, as does
// an empty source name.
HANDLE_EVENTSOURCE RegisterEventSourceW(const char16_t* serverName, const char16_t* sourceName);
bool DeregisterEventSource(HANDLE_EVENTSOURCE source);

// One entry: the strings joined by blanks, then the raw data (at most 256 bytes of it) in
// hexadecimal. Error entries have the priority LOG_ERR, warnings LOG_WARNING, the others LOG_INFO,
// all of the facility LOG_USER. False for a null source.
bool ReportEventW(HANDLE_EVENTSOURCE source, uint16_t type, uint16_t category, uint32_t eventId,
                  const void* userSid, uint16_t stringCount, uint32_t dataSize, const char16_t** strings,
                  const void* rawData);

}  // namespace orvwin
