/*
 * Hosts the user exit scripts and turns what they return or raise into an ORVStatus. The
 * constructor publishes an Application object to the scripts; LoadScript then yields a module
 * index, which HasHookProcedure and CallUserExitProcedure take. Loading and calling share one
 * script log message: what a run leaves there is moved into the status and cleared, so the next
 * call starts without it. ValidateUserExitScript needs no server object and checks a script's text
 * against the same hook table.
 */
#include "ServerUserExit/ORVServerUserExit.h"

#include <algorithm>

#include "ORVServer/ORVServerMessage.h"
#include "ServerUserExit/ORVApplicationInfo.h"
#include "ServerUserExit/ORVUserExitCall.h"
#include "ServerUserExit/ORVUserExitStatus.h"
#include "com/ORVComUtil.h"
#include "model/ORVObject.h"
#include "status/ORVExceptions.h"

using orvcom::ComPtr;
using orvcom::Variant;

// Each row holds a procedure name, its parameter count and a mask of accepted results. A returned
// number n stands for bit n + 1, so 0x1F takes 0 to 3, 0xB takes 0 and 2, and 0x2F takes 0, 1, 2
// and 4. The row's position is the index HasHookProcedure expects, so reordering rows changes what
// callers ask for. The last row is an end marker outside the valid range.
const std::array<UserExitHook, ORVUEMaxUserExitCalls + 1> UserExitHookTable = {{
    {u"OnBeforeOpenConnection", 2, 0x1},
    {u"OnOpenConnection", 1, 0x1},
    {u"OnCloseConnection", 1, 0x1},
    {u"OnCommunicationFailure", 4, 0},  // its return value is not read
    {u"OnStartDataTransfer", 2, 0x7},
    {u"OnTerminateDataTransfer", 2, 0x1},
    {u"OnBeforeDataTransferObject", 3, 0x1F},
    {u"OnAfterDataTransferObject", 3, 0xB},
    {u"OnBeforeCreateMatch", 2, 0x1},
    {u"OnAfterCreateMatch", 2, 0x1},
    {u"OnStartService", 3, 0x7},
    {u"OnTerminateService", 3, 0x1},
    {u"OnBeforeSave", 3, 0x1F},
    {u"OnAfterSave", 3, 0xB},
    {u"OnManualMatch", 1, 0x10B},
    {u"OnChangedObject", 3, 0},  // a rule of its own
    {u"OnGetSourceFilter", 2, 0x200},
    {u"OnGetTargetFilter", 2, 0x200},
    {u"OnGetSourceOrderBy", 2, 0x200},
    {u"OnGetSourceCondition", 1, 0x200},
    {u"OnAfterLastObject", 0, 0x1},
    {u"OnGetTargetClass", 1, 0x200},
    {u"OnBeforeCopy", 3, 0x1F},
    {u"OnAfterCopy", 3, 0xF},
    {u"OnBeforeDelete", 1, 0x2F},
    {u"OnAfterDelete", 1, 0x1},
    {u"OnBeforeSave", 2, 0xF},
    {u"OnAfterSave", 2, 0xF},
    {u"OnBeforeInsert", 1, 0x4F},
    {u"OnAfterInsert", 1, 0x1},
    {u"OnBeforeUpdate", 1, 0x8F},
    {u"OnAfterUpdate", 1, 0x1},
    {u"RunScript", 2, 0x1},
    {u"ORVUEMaxUserExitCalls", 0, 0},
}};

namespace {

constexpr int32_t kApplicationNotMade = 10;
// Lies outside the 0 to 23 range of GetErrorText, which maps it to a text of its own.
constexpr int32_t kResultNotAccepted = 1000;

// Reads a global record, so it tells that a failure is pending, not that the latest script call
// caused it.
bool CommunicationFailurePending() {
    return ORVCommFailureException::GetGlbCommFailureException().GetStatus().IsError();
}

}  // namespace

// Every failure detected here is thrown as a status, starting with a message the base class may
// already have logged. A server that was constructed therefore has its Application object
// registered with the scripts.
ORVServerUserExit::ORVServerUserExit(ORVUserExitOwner* owner, ORVSlaveRun* slave, const KXString& language,
                                     int32_t timeout)
    : KXScriptServer(language, timeout), owner_(owner) {
    KXScriptLogMsg& logMsg = GetLogMsg();
    if (logMsg.GetKind() != KXScriptLogMsg::None) {
        throw MakeErrorStatus(logMsg.GetText());
    }
    // The reference that QueryInterface puts in applicationObject_ keeps the object alive. If that
    // query fails there is no such reference, so the object is deleted by hand, and nulling made
    // lets both failures meet in the check below.
    orvcom::Object<ORVApplicationInfo>* made = nullptr;
    if (SUCCEEDED(orvcom::CreateObject<ORVApplicationInfo>(&made)) &&
        FAILED(made->QueryInterface(IORVApplicationInfo2::iid, applicationObject_.PutVoid()))) {
        delete made;
        made = nullptr;
    }
    if (!made) {
        const KXString text = GetErrorText(kApplicationNotMade);
        logMsg.SetFatal(text);
        throw MakeErrorStatus(text);
    }
    application_ = made;
    // Init and SetLogMsg come before AddObject, so that scripts can only reach an Application
    // object that is already set up. A null owner is allowed and means no configuration.
    application_->Init(slave, owner ? owner->GetConfiguration() : nullptr, owner);
    application_->SetLogMsg(&logMsg);
    if (!AddObject(u"Application", GetApplicationDispatch())) {
        throw MakeErrorStatus(ORVServerText(5095));
    }
    logMsg.SetOwner(application_);
}

// The order matters. The log message first lets go of its pointer to the Application object, then
// the cached objects are released, because their parent references would keep that object alive
// after applicationObject_ is reset.
ORVServerUserExit::~ORVServerUserExit() {
    GetLogMsg().SetOwner(nullptr);
    argumentObjects_ = {};
    if (application_) {
        // The adapter, connection and property objects hold the Application object as their parent.
        application_->ReleaseCachedObjects(true);
    }
    application_ = nullptr;
    applicationObject_.Reset();
}

// Indexes 0 to 23 map to messages 5051 to 5074, so kApplicationNotMade, 10, reads message 5061. An
// unknown index gives an empty string.
KXString ORVServerUserExit::GetErrorText(int32_t index) const {
    if (index >= 0 && index <= 23) {
        return ORVServerText(5051 + index);
    }
    return index == kResultNotAccepted ? ORVServerText(5103) : KXString();
}

IDispatch* ORVServerUserExit::GetApplicationDispatch() const {
    return applicationObject_.Get();
}

// Drops the objects gathered during an action but keeps the Application object and its
// registration, so loaded modules can go on using it.
void ORVServerUserExit::ResetApplicationObject() {
    // They hold the class objects of the action's connections.
    argumentObjects_ = {};
    application_->ReleaseCachedObjects(false);
}

ComPtr<IDispatch> ORVServerUserExit::GetConnectionObject(ORVConnection* connection,
                                                         IDispatch* adapterObject) {
    return NewConnectionObject(connection, adapterObject, GetApplicationDispatch());
}

// On failure moduleIndex is -1 and the logged message moves into the returned status.
ORVStatus ORVServerUserExit::LoadScript(int32_t& moduleIndex, const KXString& code,
                                        const KXString& moduleName) {
    // Its top-level statements run: a module loaded while a procedure runs is a nested call too.
    return InCall([&] {
        ORVStatus status;
        moduleIndex = AddCode(code, moduleName, KXString());
        if (moduleIndex == -1) {
            AppendLogMsgToStatus(status);
        }
        return status;
    });
}

// The first question about a module fills its entry in hookPresence_, and later ones only read it.
// The second find cannot miss, because BuildHookPresence stores an entry even when the module does
// not exist. A row out of range, the end marker included, answers false.
bool ORVServerUserExit::HasHookProcedure(int32_t moduleIndex, int32_t row) {
    auto found = hookPresence_.find(moduleIndex);
    if (found == hookPresence_.end()) {
        BuildHookPresence(moduleIndex);
        found = hookPresence_.find(moduleIndex);
    }
    return row >= 0 && row < ORVUEMaxUserExitCalls && found->second[static_cast<size_t>(row)];
}

// Looks up names only, so the two OnBeforeSave rows get the same flag whatever parameter count the
// script declares.
void ORVServerUserExit::BuildHookPresence(int32_t moduleIndex) {
    std::array<bool, ORVUEMaxUserExitCalls> flags{};
    if (const ComPtr<orvvbs::IScriptModule> module = GetModule(moduleIndex)) {
        for (size_t row = 0; row < flags.size(); ++row) {
            flags[row] = static_cast<bool>(FindProcedure(module.Get(), UserExitHookTable[row].procedure));
        }
    }
    hookPresence_[moduleIndex] = flags;
}

ORVStatus ORVServerUserExit::CallUserExitProcedure(int32_t moduleIndex, const KXString& procName,
                                                   int32_t acceptedResults, const std::vector<VARIANT*>& args,
                                                   UserExitResultTarget target) {
    return InCall([&] { return CallProcedure(moduleIndex, procName, acceptedResults, args, target); });
}

// SetFatal replaces the logged text, so the earlier text is read first and put in front of the
// refusal. If the module's name cannot be read, the message is still written with that part empty.
void ORVServerUserExit::RefuseResult(int32_t moduleIndex, const KXString& procName) {
    KXScriptLogMsg& logMsg = GetLogMsg();
    const KXString previous = logMsg.GetText();
    KXString moduleName;
    if (const ComPtr<orvvbs::IScriptModule> module = GetModule(moduleIndex)) {
        orvcom::Bstr name;
        if (SUCCEEDED(module->get_Name(name.Put()))) {
            moduleName = ORVComText(name.Get());
        } else {
            ReportScriptError(KXString(), KXString());
        }
    }
    logMsg.SetFatal(previous + u"\n" + GetErrorText(kResultNotAccepted) + u" " + moduleName + u" : " +
                    procName);
}

// Runs the procedure, reduces its return value to one result bit, tests that against
// acceptedResults, and finally adds whatever was logged to the status.
ORVStatus ORVServerUserExit::CallProcedure(int32_t moduleIndex, const KXString& procName,
                                           int32_t acceptedResults, const std::vector<VARIANT*>& args,
                                           UserExitResultTarget target) {
    KXScriptLogMsg& logMsg = GetLogMsg();
    Variant result;
    const bool ran = Run(procName, moduleIndex, args, result);
    ORVStatus status;
    // Taken now because AppendLogMsgToStatus resets the log message before this flag is used.
    const bool warningsOnly = logMsg.GetKind() == KXScriptLogMsg::Warning;
    // Both conditions are needed: an exit that ran to its end still has its return value judged,
    // even while a failure is pending.
    if (!ran && CommunicationFailurePending()) {
        // The exit broke off with the connection: the step it guards must not run.
        status = MakeMessageError(ORVStatusNumber::StopTransfer);
    } else {
        Variant value;
        // Resolves a by-reference variant to the value it points to, so the switch need only
        // handle plain types.
        VariantCopyInd(&value, &result);
        // All bits are set at the start, so a value that no case classifies passes the mask test
        // whenever acceptedResults is not zero.
        int32_t kind = ~0;
        bool isNumber = false;
        int32_t number = 0;
        switch (value.vt) {
            case VT_EMPTY:
                kind = kResultNothing;
                break;
            case VT_I2:
                isNumber = true;
                number = value.iVal;
                break;
            case VT_I4:
                isNumber = true;
                number = value.lVal;
                break;
            case VT_UI1:
                isNumber = true;
                number = value.bVal;
                break;
            case VT_BSTR:
                if (acceptedResults & kResultText) {
                    if (target.text) {
                        *target.text = ORVComText(value.bstrVal);
                    }
                    kind = kResultText;
                }
                break;
            case VT_DISPATCH:
            case VT_UNKNOWN:
                // An object is taken only if the caller supplied a target that is not yet valid
                // and the mask allows one. A null pointer counts as returning nothing. punkVal
                // serves VT_DISPATCH as well, since IDispatch derives from IUnknown.
                if (target.object && (acceptedResults & kResultObject) && !target.object->IsValid()) {
                    if (!value.punkVal) {
                        kind = kResultNothing;
                    } else {
                        *target.object = CORVCOMUtil::GetORVObjectFromIUnknown(value.punkVal);
                        if (target.object->IsValid()) {
                            kind = kResultObject;
                        }
                    }
                }
                break;
            default:
                break;
        }
        // Number 0 becomes 0x2 and 6 becomes 0x80. For OnBeforeDelete, with mask 0x2F, a returned
        // 4 gives 0x20 and is accepted, while 3 gives 0x10 and is refused. Number 2 fails and
        // drops the object, 0 adds nothing to the status, and the others mark the step as handled
        // by the hook.
        if (isNumber && number >= 0 && number <= 6) {
            kind = 1 << (number + 1);
            if (number == 2) {
                status = MakeMessageError(ORVStatusNumber::ObjectFailed);
                status.Add(MakeMessageError(ORVStatusNumber::DropObject));
            } else if (number != 0) {
                status = MakeMessageError(ORVStatusNumber::HookHandled);
            }
        }
        if ((acceptedResults & kind) == 0) {
            RefuseResult(moduleIndex, procName);
        }
    }
    if (logMsg.GetText().IsNull()) {
        // A raise with an empty description counts as none.
        logMsg.Reset();
    }
    AppendLogMsgToStatus(status);
    if (warningsOnly) {
        status.SetHasWarningMessages(true);
    }
    return status;
}

// Moves the logged message into the status and clears it. The kind is read before the reset, since
// a Fatal one must also ask the owner to abort; a MajorChange stops the transfer through the
// status alone.
void ORVServerUserExit::AppendLogMsgToStatus(ORVStatus& status) {
    KXScriptLogMsg& logMsg = GetLogMsg();
    const bool fatal = logMsg.GetKind() == KXScriptLogMsg::Fatal;
    AppendLogMsgState(status, logMsg.GetState(), majorChangeIsFatal_);
    logMsg.Reset();
    if (fatal && owner_) {
        owner_->RequestAbort();
    }
}

// Reports a script that fails the check, or hook procedures declared with the wrong number of
// parameters. Null code gives an empty status.
ORVStatus ValidateUserExitScript(const KXString& code, const KXString& scriptName) {
    ORVStatus status;
    if (code.IsNull()) {
        return status;
    }
    orvvbs::ScriptCheck check;
    KXString errorText;
    if (!CheckScriptCode(code, scriptName, &errorText, nullptr, &check)) {
        // An editor's check: nothing asks the run to stop.
        AppendLogMsgState(status, {errorText, KXScriptLogMsg::Fatal, true}, true);
        return status;
    }
    for (int32_t row = 0; row < ORVUEMaxUserExitCalls; ++row) {
        const UserExitHook& hook = UserExitHookTable[static_cast<size_t>(row)];
        const KXString procedure(hook.procedure);
        const auto declared =
            std::find_if(check.procedures.begin(), check.procedures.end(),
                         [&](const auto& p) { return KXString(p.name).Compare(procedure, 1) == 0; });
        // Hooks are optional, so one the script does not declare is no error.
        if (declared == check.procedures.end() || declared->numArgs == hook.parameterCount) {
            continue;
        }
        // OnBeforeSave and OnAfterSave stand twice, with either count.
        const bool otherRowFits =
            std::any_of(UserExitHookTable.begin(), UserExitHookTable.begin() + ORVUEMaxUserExitCalls,
                        [&](const UserExitHook& other) {
                            // Comparing addresses leaves out the row being checked. OnBeforeSave
                            // with two parameters misses the row that wants three but fits the
                            // other, so nothing is reported; with one parameter it fits neither,
                            // and both rows report it.
                            return &other != &hook && procedure == other.procedure &&
                                   other.parameterCount == declared->numArgs;
                        });
        if (otherRowFits) {
            continue;
        }
        ORVStatus wrongCount = MakeFatalStatus(ORVServerText(5109));
        // The context names the expected count, not the declared one, as in "OnOpenConnection: (1
        // ...)".
        KXString where;
        where.Format(u"%s: (%d %s)", procedure, hook.parameterCount, ORVServerText(5110));
        wrongCount.SetContext(scriptName, ORVData(where));
        status.Add(wrongCount);
    }
    return status;
}

// Translates a log state into status entries: Error fails the current object, while Fatal and
// MajorChange stop the transfer. A state of kind None leaves the status untouched.
void AppendLogMsgState(ORVStatus& status, const KXScriptLogMsg::State& state, bool majorChangeIsFatal) {
    if (state.kind == KXScriptLogMsg::None) {
        return;
    }
    // Must be read before anything is added, so that a marker the status already carried is not
    // removed at the end.
    const bool hadMarker = status.Is(ORVStatusNumber::TechnicalMarker);
    switch (state.kind) {
        case KXScriptLogMsg::Warning:
            status.Add(MakeWarningStatus(state.text));
            break;
        case KXScriptLogMsg::Error:
            status.Add(MakeMessageError(ORVStatusNumber::ObjectFailed));
            status.Add(MakeErrorStatus(state.text));
            break;
        case KXScriptLogMsg::Fatal:
            status.Add(MakeMessageError(ORVStatusNumber::StopTransfer));
            status.Add(MakeFatalStatus(state.text));
            break;
        // The transfer stops in either case; majorChangeIsFatal decides only whether the text is
        // added as fatal or as a warning.
        case KXScriptLogMsg::MajorChange:
            status.Add(MakeMessageError(ORVStatusNumber::StopTransfer));
            status.Add(MakeMessageError(kMajorChangeNumber));
            status.Add(majorChangeIsFatal ? MakeFatalStatus(state.text) : MakeWarningStatus(state.text));
            break;
        default:
            return;
    }
    if (!state.technical && !hadMarker) {
        // A plain raise reads as a normal message.
        status.DeleteNumber(ORVStatusNumber::TechnicalMarker);
    }
}
