// How the manager reads what a server call answered.
//
//   ClearServerErrorInfo();
//   CheckServerResult(main->Execute(line.Get()), main.Get(), IORVServerMain::iid);
//
// CheckServerResult (on the thread that made the call, whose error information it reads):
// - 0 passes;
// - 0x800706BE (the call broke) and RPC_E_DISCONNECTED (the server was gone already) throw
//   EServerAbortException with string 2187;
// - otherwise the error information set by the call is read; a success code without it passes, and
//   so does any code when the object does not support error information for the interface;
// - else EORVOLEException with the description (2125 "Unknown error." for a failure without one). A
//   description of more than 2048 UTF-16 units is written to ORVMANAGER.LOG, and the exception then
//   says 2124 "Error message too long. See file: ORVMANAGER.LOG".
// Clear the thread's error information before each call, so that no earlier call's text shows.
#pragma once

#include <QString>

#include <stdexcept>
#include <string_view>

#include "ComBase.h"
#include "ComObject.h"

// An error that the server reported for a call; the message is the server's text.
class EORVOLEException : public std::runtime_error {
public:
    explicit EORVOLEException(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& Message() const { return message_; }

private:
    QString message_;
};

// The connection to the server broke during a call; the message is string 2187. Wherever it reaches
// the user, its box is shown and the manager ends with exit code 4.
class EServerAbortException : public std::runtime_error {
public:
    EServerAbortException();
    const QString& Message() const { return message_; }

private:
    QString message_;
};

inline constexpr HRESULT kRpcCallFailed = static_cast<HRESULT>(0x800706BEu);
inline constexpr HRESULT kRpcServerUnavailable = static_cast<HRESULT>(0x800706BAu);
inline constexpr qsizetype kMaxShownServerError = 2048;

// Whether a call's code says that the connection to the server broke (EServerAbortException's case).
bool IsServerAbort(HRESULT result);

void ClearServerErrorInfo();
void CheckServerResult(HRESULT result, IUnknown* server, REFIID iid);

// The error information the last call set on this thread, taken off it; empty when none.
QString TakeErrorDescription();
// "0x8007000E".
QString HResultText(HRESULT result);

// Texts to and from the server's calls, unit for unit.
orvcom::Bstr ServerText(const QString& text);
QString FromServerText(std::u16string_view text);
