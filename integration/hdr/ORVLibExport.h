// What libORV23-Lib exports. The library is built with hidden visibility; every class, function and
// variable of its interface carries ORV_LIB_API, so that it has one address and one type identity in
// the whole process, plug-ins loaded with RTLD_LOCAL included (catching ORVStatus, dynamic_cast).
#pragma once

#define ORV_LIB_API __attribute__((visibility("default")))
