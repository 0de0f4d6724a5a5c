// The server's message catalogue "ORVServerMsgFile" and the statuses made from its texts.
//
//   throw ORVServerStatus(ORV::Fatal, 5039, __FILE__, __LINE__, className, number);
//   OutStream << ORVServerText(5014) << u"..." << std::endl;
//
// - The catalogue is found as the library finds its own: the folder [MsgPath] of ORV23.ini names
//   for it, else the folder of libORV23-Lib. It opens in English on first use and lives as long as
//   the process; InitServerMessageFile (ORVServerEntry.h) switches its language.
// - The arguments fill the text's printf marks by their types; a text whose marks do not fit them
//   gives wrong text, never a read past them.
// - A status carries the number, the source file and line and the text, with the technical marker
//   3121 as every maker's does (ORVStatus.h).
#pragma once

#include <cstdint>

#include "KXFormatArg.h"
#include "KXString.h"
#include "ORVServerExport.h"
#include "message/ORVMessage.h"
#include "status/ORVStatus.h"

ORV_SERVER_API ORVMessage& ORVServerMessageFile();

template <class... Args>
KXString ORVServerText(int32_t number, const Args&... args) {
    return ORVServerMessageFile().FetchMessage(number, args...);
}

template <class... Args>
ORVStatus ORVServerStatus(ORV::StatusType severity, int32_t number, const char* file, uint32_t line,
                          const Args&... args) {
    return ORVErrorCondition(severity, number, file, line, ORVServerText(number, args...));
}

// Drops the hook protocol's entries, then prints the status unless a job recorded it already (5162,
// whose marker goes).
ORV_SERVER_API void PrintUnlessRecorded(ORVStatus& status);
