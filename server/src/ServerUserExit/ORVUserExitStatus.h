// The statuses of user exits: free texts under the source src\ServerUserExit and the library's hook
// numbers, each with the technical marker 3121, and the entries a LogMsg state turns into.
#pragma once

#include "KXString.h"
#include "ServerUserExit/KXScriptServer.h"
#include "status/ORVStatus.h"

inline constexpr const char* kUserExitSource = "src\\ServerUserExit";
// The library's number of a major change (the transfer falls back to a full one).
inline constexpr int32_t kMajorChangeNumber = 3111;

inline ORVStatus MakeWarningStatus(const KXString& text, uint32_t line = __builtin_LINE()) {
    return ORVErrorCondition(ORV::Warning, ORVStatusNumber::FreeText, kUserExitSource, line, text);
}
inline ORVStatus MakeErrorStatus(const KXString& text, uint32_t line = __builtin_LINE()) {
    return ORVErrorCondition(ORV::Error, ORVStatusNumber::FreeText, kUserExitSource, line, text);
}
inline ORVStatus MakeFatalStatus(const KXString& text, uint32_t line = __builtin_LINE()) {
    return ORVErrorCondition(ORV::Fatal, ORVStatusNumber::FreeText, kUserExitSource, line, text);
}
// An entry of the library's catalogue.
inline ORVStatus MakeMessageError(int32_t number) {
    return ORVErrorFromMessage(number);
}
inline ORVStatus MakeMessageWarning(int32_t number) {
    return ORVWarningFromMessage(number);
}

// The entries of a LogMsg state: Warning as a Warning; Error as 3049 and the text; Fatal as 3050 and
// a Fatal text; MajorChange as 3050, 3111 and the text, Fatal or Warning by `majorChangeIsFatal`.
// A raise that is not technical leaves no marker 3121 behind unless the status held one already.
void AppendLogMsgState(ORVStatus& status, const KXScriptLogMsg::State& state, bool majorChangeIsFatal);
