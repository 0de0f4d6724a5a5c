/*
 * Turns Windows event-log reports into syslog entries. RegisterEventSourceW allocates a source
 * that owns its UTF-8 name, ReportEventW flattens the strings and raw data into one line logged
 * under that name, and DeregisterEventSource frees the source. The line is built before the lock
 * is taken, so threads wait for each other only during the syslog calls.
 */
#include "WinEventLog.h"

#include <syslog.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "WinText.h"

namespace orvwin {

struct EventSource {
    std::string name;
};

namespace {

// openlog keeps the name it is given and is process-wide: each entry sets it, writes and lets go
// again under this lock.
std::mutex& SyslogLock() {
    static std::mutex lock;
    return lock;
}

std::u16string_view View(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

int PriorityOf(uint16_t type) {
    switch (type) {
        case EVENTLOG_ERROR_TYPE:
            return LOG_ERR;
        case EVENTLOG_WARNING_TYPE:
            return LOG_WARNING;
        default:
            return LOG_INFO;
    }
}

}  // namespace

HANDLE_EVENTSOURCE RegisterEventSourceW(const char16_t* serverName, const char16_t* sourceName) {
    // A named server is refused, as is a null or empty source name.
    if (!View(serverName).empty() || View(sourceName).empty()) {
        return nullptr;
    }
    return new EventSource{detail::ToUtf8(View(sourceName))};
}

bool DeregisterEventSource(HANDLE_EVENTSOURCE source) {
    delete source;
    return source != nullptr;
}

bool ReportEventW(HANDLE_EVENTSOURCE source, uint16_t type, uint16_t, uint32_t, const void*,
                  uint16_t stringCount, uint32_t dataSize, const char16_t** strings, const void* rawData) {
    if (!source) {
        return false;
    }
    std::string message;
    // A null entry adds no text but keeps its separator.
    for (uint16_t i = 0; strings && i < stringCount; ++i) {
        if (i > 0) {
            message += ' ';
        }
        message += detail::ToUtf8(View(strings[i]));
    }
    if (rawData && dataSize > 0) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        message += message.empty() ? "[data " : " [data ";
        const auto* bytes = static_cast<const unsigned char*>(rawData);
        // At most 256 bytes are dumped, high digit first: 0x3F becomes 3F.
        for (uint32_t i = 0; i < std::min<uint32_t>(dataSize, 256); ++i) {
            message += kDigits[bytes[i] >> 4];
            message += kDigits[bytes[i] & 15];
        }
        message += ']';
    }
    const std::lock_guard<std::mutex> lock(SyslogLock());
    openlog(source->name.c_str(), LOG_PID, LOG_USER);
    // Passed as an argument, so a percent sign in the text is not read as a format.
    syslog(PriorityOf(type), "%s", message.c_str());
    closelog();
    return true;
}

}  // namespace orvwin
