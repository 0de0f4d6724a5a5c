// The engine's own creatable classes, "Scripting.Dictionary" and "VBScript.RegExp": IDispatch
// objects on COM-lite's dispatch tables. Their members fail with the language's run-time errors as
// HRESULTs of facility "control" (0x800A0000 | number, see ScriptErrorHr), as script objects do.
#pragma once

#include "ComObject.h"

namespace orvvbs::lib {

HRESULT CreateDictionary(IDispatch** out);
HRESULT CreateRegExp(IDispatch** out);

}  // namespace orvvbs::lib
