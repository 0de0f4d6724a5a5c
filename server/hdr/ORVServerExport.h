// What libORV23-Server exports. The library is built with hidden visibility; its entry and the classes
// and functions that the host program, the server's other processes and its tests use carry
// ORV_SERVER_API.
#pragma once

#define ORV_SERVER_API __attribute__((visibility("default")))
