// Name look-up shared by the sockets and the IPv4 addresses.
#pragma once

#include <netinet/in.h>

#include <cstdint>

// The first IPv4 address of a host name or dotted text (an empty name is this machine's name);
// 0 or the Winsock code of the failure.
int32_t KXResolveIPv4(const char* host, in_addr& address);
