/*
 * Collects what a script raises through its log message object, or what the script engine reports,
 * in one state_ of text, kind and technical flag. The raising methods pass through Raise, which
 * fills that state and decides by its result whether the script runs on. When a script call has
 * failed, BuildErrorText either adds the place to the raised message or replaces the state with
 * the engine's own error. A kind left over from one run decides how the next error is worded, so
 * Reset belongs between runs.
 */
#include "ServerUserExit/KXScriptServer.h"

#include "ORVServer/ORVServerMessage.h"
#include "com/ORVComObject.h"
#include "engine/ORVAlgorithm.h"
#include "status/ORVExceptions.h"

namespace {

// Where BuildErrorText was when the error object failed it: the text of that step replaces all.
enum ErrorStep : int32_t {
    kReadingSource = 5075,
    kReadingDescription = 5076,
    kReadingText = 5077,
    kReadingLine = 5078,
};

void AppendSeparated(KXString& text, const KXString& part) {
    if (!text.IsNull()) {
        text += u", ";
    }
    text += part;
}

}  // namespace

HRESULT KXScriptLogMsg::InternalQueryInterface(REFIID riid, void** ppv) {
    return orvcom::QueryInterfaces<IKXScriptLogMsg, orvcom::Via<IDispatch, IKXScriptLogMsg>>(this, riid, ppv);
}

// Error, Fatal and MajorChange answer a failure without error information, so that the script
// stops at the raise with a plain run-time error; warnings let it go on.
HRESULT KXScriptLogMsg::Raise(BSTR description, Kind kind, bool technical) {
    const KXString text = ORVComText(description);
    // Warnings pile up: "a" followed by "b" leaves "a, b". Other kinds discard the text held so
    // far. In both cases the newest kind and technical flag replace the old ones.
    if (kind == Warning) {
        if (!state_.text.IsNull()) {
            state_.text += u", ";
        }
        state_.text += text;
    } else {
        state_.text = text;
    }
    state_.kind = kind;
    state_.technical = technical;
    return kind == Warning ? S_OK : E_FAIL;
}

void KXScriptLogMsg::SetDeferredError(const VARIANT& addDeferredError) const {
    ORVAlgorithm* transfer = owner_ ? owner_->GetRunningTransfer() : nullptr;
    if (!transfer) {
        return;
    }
    // A script variable can arrive as a reference to a VARIANT, so one level is unwrapped.
    // Anything but a true VT_BOOL, such as the number 1 or an omitted argument, clears the
    // transfer's flag.
    const VARIANT& value = addDeferredError.vt == (VT_BYREF | VT_VARIANT) && addDeferredError.pvarVal
                               ? *addDeferredError.pvarVal
                               : addDeferredError;
    transfer->SetDeferredErrorFlag(value.vt == VT_BOOL && value.boolVal == VARIANT_TRUE);
}

HRESULT KXScriptLogMsg::RaiseError(BSTR description, VARIANT addDeferredError) {
    SetDeferredError(addDeferredError);
    return Raise(description, Error, false);
}

HRESULT KXScriptLogMsg::RaiseFatal(BSTR description) {
    return Raise(description, Fatal, false);
}

HRESULT KXScriptLogMsg::RaiseWarning(BSTR description) {
    return Raise(description, Warning, false);
}

HRESULT KXScriptLogMsg::RaiseMajorChange(BSTR description) {
    return Raise(description, MajorChange, false);
}

HRESULT KXScriptLogMsg::RaiseTechError(BSTR description, VARIANT addDeferredError) {
    SetDeferredError(addDeferredError);
    return Raise(description, Error, true);
}

HRESULT KXScriptLogMsg::RaiseTechFatal(BSTR description) {
    return Raise(description, Fatal, true);
}

HRESULT KXScriptLogMsg::RaiseTechWarning(BSTR description) {
    return Raise(description, Warning, true);
}

void KXScriptLogMsg::Reset() {
    state_ = State();
}

void KXScriptLogMsg::SetFatal(const KXString& text) {
    state_.text = text;
    state_.kind = Fatal;
    state_.technical = true;
}

void KXScriptLogMsg::BuildErrorText(orvvbs::IScriptError* error, const KXString& moduleName,
                                    const KXString& procName) {
    if (ORVCommFailureException::GetGlbCommFailureException().GetStatus().IsError()) {
        return;
    }
    // The lambda below captures step by reference, so it picks the text of whichever read is under
    // way when it is called.
    ErrorStep step = kReadingLine;
    const auto unreadable = [&] {
        state_.text = ORVServerText(step);
        state_.kind = Fatal;
        state_.technical = true;
    };
    int32_t line = 0;
    if (FAILED(error->get_Line(&line))) {
        unreadable();
        return;
    }
    const KXString saved = state_.text;
    KXString place;
    if (!moduleName.IsNull()) {
        AppendSeparated(place, ORVServerText(5079) + moduleName);
    }
    if (!procName.IsNull()) {
        AppendSeparated(place, ORVServerText(5080) + procName);
    }
    if (line != 0) {
        KXString at;
        at.Format(u"%s:%d", ORVServerText(5081), line);
        AppendSeparated(place, at.SubStr(0, 30));
    }
    // A raised message survives with the place in parentheses, as in "Stop (place)". Warning is
    // not in this list, so a warning's text gives way to the engine's error below.
    if (state_.kind == Error || state_.kind == Fatal || state_.kind == MajorChange) {
        state_.text = saved + u" (" + place + u")";
        return;
    }
    state_.text = place;
    state_.kind = Fatal;
    state_.technical = true;
    using Member = HRESULT (orvvbs::IScriptError::*)(BSTR*);
    for (const auto& [member, memberStep] :
         {std::pair<Member, ErrorStep>{&orvvbs::IScriptError::get_Source, kReadingSource},
          {&orvvbs::IScriptError::get_Description, kReadingDescription},
          {&orvvbs::IScriptError::get_Text, kReadingText}}) {
        // Set before the call, so that a failed read is reported with the text of its own
        // property.
        step = memberStep;
        orvcom::Bstr value;
        if (FAILED((error->*member)(value.Put()))) {
            unreadable();
            return;
        }
        if (value.Length() != 0) {
            // The separator even while the text is still empty: the error's parts stay apart.
            state_.text += u", ";
            state_.text += ORVComText(value.Get());
        }
    }
    const KXString hint = ORVServerText(5211);
    if (!hint.IsNull()) {
        state_.text += u". ";
        state_.text += hint;
    }
}
