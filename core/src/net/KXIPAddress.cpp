/*
 * Keeps an IPv4 address in network byte order, filled from dotted text or by a name look-up; the
 * constructor chooses by the first character alone. MyAddress looks up this machine's address once
 * and shares it under a mutex until Clear drops it.
 */
#include "KXIPAddress.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>

#include "KXError.h"
#include "KXResolve.h"

namespace {

bool StartsWithDigit(const KXString& text) {
    return text[0] >= u'0' && text[0] <= u'9';
}

struct OwnAddress {
    std::mutex mutex;
    std::optional<KXIPAddress> address;
};

OwnAddress& Own() {
    static OwnAddress own;
    return own;
}

}  // namespace

KXIPAddress::KXIPAddress(const KXString& text) {
    if (StartsWithDigit(text)) {
        SetFromNumeric(text);
    } else {
        SetFromSymbolic(text);
    }
}

bool KXIPAddress::SetFromNumeric(const KXString& text) {
    const in_addr_t value = inet_addr(text.AsMbString(0).c_str());
    if (value == INADDR_NONE) {
        return false;
    }
    address_ = value;
    return true;
}

bool KXIPAddress::SetFromSymbolic(const KXString& text) {
    in_addr found{};
    if (KXResolveIPv4(text.AsMbString(0).c_str(), found) != 0) {
        return false;
    }
    address_ = found.s_addr;
    return true;
}

// The leading bits decide: 10 begins with 0 (A), 172 with 10 (B), 192 with 110 (C), and 224 with
// 1110, which gives a blank.
char KXIPAddress::ClassType() const noexcept {
    const uint32_t host = AsLong();
    if ((host >> 31) == 0) {
        return 'A';
    }
    if ((host >> 30) == 0b10) {
        return 'B';
    }
    if ((host >> 29) == 0b110) {
        return 'C';
    }
    return ' ';
}

KXIPAddress KXIPAddress::MyAddress() {
    OwnAddress& own = Own();
    std::lock_guard lock(own.mutex);
    if (!own.address) {
        char name[256] = {};
        gethostname(name, sizeof name - 1);
        KXString text;
        text.ConvertToUnicode(name);  // Latin-1
        own.address.emplace(text);
    }
    return *own.address;
}

void KXIPAddress::Clear() {
    OwnAddress& own = Own();
    std::lock_guard lock(own.mutex);
    own.address.reset();
}
