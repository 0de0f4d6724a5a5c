// What libORV23-Server exports. The library is built with hidden visibility; the classes and
// functions that the host program, the later rooms' tests and the server's other processes use
// carry ORV_SERVER_API.
#pragma once

#define ORV_SERVER_API __attribute__((visibility("default")))
