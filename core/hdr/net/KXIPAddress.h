// One IPv4 address as a value: built from dotted text, a host name or a 32-bit number, ordered so
// that it can key sorted containers, with its class letter and the cached address of this machine.
//
// The value is kept in network byte order; 0 means not defined. Setters report failure as false and
// keep the value they had; a constructor whose text neither reads as an address nor resolves gives 0.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "KXString.h"

class KXIPAddress {
public:
    KXIPAddress(const in_addr& address) noexcept : address_(address.s_addr) {}
    KXIPAddress(const KXIPAddress& other) noexcept = default;
    // A number in host order: 0xC0A80102 is 192.168.1.2.
    explicit KXIPAddress(uint32_t hostOrder = 0) noexcept { SetFromLong(hostOrder); }
    // Text whose first unit is a digit is read as a dotted address, any other as a host name (the
    // empty text names this machine).
    explicit KXIPAddress(const KXString& text);
    ~KXIPAddress() = default;

    KXIPAddress& operator=(const KXIPAddress& other) noexcept = default;
    KXIPAddress& operator=(const in_addr& address) noexcept {
        address_ = address.s_addr;
        return *this;
    }
    operator in_addr() const noexcept { return in_addr{address_}; }

    bool Defined() const noexcept { return address_ != 0; }

    // The forms inet_addr reads (a.b.c.d, a.b.c, a.b, a; octal and hexadecimal parts), in the ANSI
    // code page. 255.255.255.255 is refused, as is every text inet_addr rejects.
    bool SetFromNumeric(const KXString& text);
    // The first IPv4 address that the name resolves to, in the ANSI code page; the empty name is
    // this machine's.
    bool SetFromSymbolic(const KXString& text);
    void SetFromLong(uint32_t hostOrder) noexcept { address_ = htonl(hostOrder); }
    uint32_t AsLong() const noexcept { return ntohl(address_); }

    bool operator==(const KXIPAddress& other) const noexcept { return address_ == other.address_; }
    // In host order, so that 10.0.0.2 comes before 192.168.0.1.
    bool operator<(const KXIPAddress& other) const noexcept { return AsLong() < other.AsLong(); }

    // 'A', 'B' or 'C' by the leading bits (0, 10, 110), a blank for every other address.
    char ClassType() const noexcept;

    // This machine's address from its host name, resolved on the first call and kept until Clear.
    // Given as a value, so that a Clear on another thread takes nothing from the caller.
    static KXIPAddress MyAddress();
    static void Clear();
    bool Local() const { return *this == MyAddress(); }

private:
    uint32_t address_ = 0;
};
