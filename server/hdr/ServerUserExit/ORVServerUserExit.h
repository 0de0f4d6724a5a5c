// The user-exit engine: the script host through which the library's hook points call VBScript
// procedures of fixed names, with the objects of the library's COM interface as their arguments.
//
//   KXSmartPtr<ORVServerUserExit> host = new ORVServerUserExit(&cache, slave, u"VBScript", -1);
//   int32_t module = -1;
//   ORVStatus status = host->LoadScript(module, script->text, u"DB.Connection");
//   status.Add(host->InvokeConnectionHook(module, kOnOpenConnection, 1, connection, nullptr, false));
//
// - The hook table names each hook's procedure, its parameter count and the return values it
//   accepts (ORVUserExitResult bits). Procedures are found without regard to case; a module's set of
//   hook procedures is read once, when it is first asked about.
// - A procedure's return value maps to the hook's status: nothing, or 0, adds nothing; 1, 3, 4, 5
//   and 6 put 3088 in (the library skips the step the hook guards); 2 puts 3049 and 3106 in (object
//   failed, object dropped); a string or an object goes to the caller's text or object where the hook
//   takes one. Other values (True, 7, -1, 4/2) are accepted and add nothing. A value the hook does not
//   accept is a Fatal error with message 5103, the module and the procedure.
// - What the script raised through LogMsg becomes status entries, source src\ServerUserExit:
//   Warning as a Warning; Error as Error 3049 and the text; Fatal (a raise, a compile or run-time
//   error) as Error 3050 and a Fatal text, after which the run is asked to stop; MajorChange as
//   Errors 3050 and 3111 and a Fatal (majorChangeIsFatal, the default) or a Warning. A Tech raise
//   keeps the technical marker 3121 on its entries, a plain one does not.
// - A procedure that fails while the library's communication-failure record holds an error answers
//   Error 3050 whatever it returned: the step the hook guards is skipped.
// - Nested calls: a procedure that calls into the library may fire hooks that run procedures of the
//   same host again. Such a call converts only what it raised itself and leaves the state of the call
//   around it as it was.
// - An invoker that cannot make a script object for its arguments answers Fatal 3050 without
//   calling the procedure, and leaves its message (5176 to 5178) for the next call's conversion.
// - One thread at a time; the reference count (KXSmartPtr) is atomic.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "ServerUserExit/KXScriptServer.h"
#include "data/ORVCollection.h"
#include "status/ORVStatus.h"

class CORVCOMObject;
class ORVAdapter;
class ORVApplicationInfo;
class ORVClass;
class ORVConnection;
class ORVObject;
class ORVSlaveRun;

namespace ServerCfg {
class Cfg;
}

// ---- The hook table ------------------------------------------------------------------------------

// The return values a hook accepts, one bit per kind.
enum ORVUserExitResult : int32_t {
    kResultNothing = 0x1,  // Empty; also Nothing where the caller takes an object
    kResultZero = 0x2,
    kResultOne = 0x4,
    kResultTwo = 0x8,
    kResultThree = 0x10,
    kResultFour = 0x20,
    kResultFive = 0x40,
    kResultSix = 0x80,
    kResultObject = 0x100,
    kResultText = 0x200,
};

struct UserExitHook {
    const char16_t* procedure;
    int32_t parameterCount;
    // The row's accepted results (0: the invoker has a rule of its own).
    int32_t acceptedResults;
};

// Rows of the hook table.
enum ORVUserExitRow : int32_t {
    kOnBeforeOpenConnection = 0,
    kOnOpenConnection = 1,
    kOnCloseConnection = 2,
    kOnCommunicationFailure = 3,
    kOnStartDataTransfer = 4,
    kOnTerminateDataTransfer = 5,
    kOnBeforeDataTransferObject = 6,
    kOnAfterDataTransferObject = 7,
    kOnBeforeCreateMatch = 8,
    kOnAfterCreateMatch = 9,
    kOnStartService = 10,
    kOnTerminateService = 11,
    kOnBeforeSave = 12,
    kOnAfterSave = 13,
    kOnManualMatch = 14,
    kOnChangedObject = 15,
    kOnGetSourceFilter = 16,
    kOnGetTargetFilter = 17,
    kOnGetSourceOrderBy = 18,
    kOnGetSourceCondition = 19,
    kOnAfterLastObject = 20,
    kOnGetTargetClass = 21,
    kOnBeforeCopy = 22,
    kOnAfterCopy = 23,
    kOnBeforeDelete = 24,
    kOnAfterDelete = 25,
    kOnBeforeSaveObject = 26,  // the class's object hook: (object, is new)
    kOnAfterSaveObject = 27,
    kOnBeforeInsert = 28,
    kOnAfterInsert = 29,
    kOnBeforeUpdate = 30,
    kOnAfterUpdate = 31,
    kRunScript = 32,
    // Closes the table; walks over the hooks stop here.
    ORVUEMaxUserExitCalls = 33,
};

ORV_SERVER_API extern const std::array<UserExitHook, ORVUEMaxUserExitCalls + 1> UserExitHookTable;

// ---- The owner ------------------------------------------------------------------------------------

// What the engine asks of the user-exit cache that owns it (the cache implements it).
class ORVUserExitOwner {
public:
    // The process's configuration (the Application object's system parameters); may be null.
    virtual const ServerCfg::Cfg* GetConfiguration() const = 0;
    // A Fatal state of a script stops the run: every slave from the main, the slave and its main
    // from a slave.
    virtual void RequestAbort() = 0;
    // The natives of the slave's current action (its source and destination instances), which the
    // Application object shows; null where there is none.
    virtual ORVAdapter* GetSourceAdapter() const = 0;
    virtual ORVConnection* GetSourceConnection() const = 0;
    virtual ORVAdapter* GetDestinationAdapter() const = 0;
    virtual ORVConnection* GetDestinationConnection() const = 0;

protected:
    ~ORVUserExitOwner() = default;
};

// ---- The engine -----------------------------------------------------------------------------------

// Where a procedure's string or object result goes.
struct UserExitResultTarget {
    KXString* text = nullptr;
    ORVObject* object = nullptr;
};

class ORV_SERVER_API ORVServerUserExit : public KXScriptServer {
public:
    // Throws KXException (the host's initialisation) or ORVStatus (no control, no Application object).
    // `slave` is null in the main process.
    ORVServerUserExit(ORVUserExitOwner* owner, ORVSlaveRun* slave, const KXString& language, int32_t timeout);
    ~ORVServerUserExit() override;

    void AddRef() const noexcept { ++references_; }
    void Release() const noexcept {
        if (--references_ == 0) {
            delete this;
        }
    }

    // Texts 0 to 23 from the server catalogue (5051 on), 1000 as message 5103.
    KXString GetErrorText(int32_t index) const override;

    // The module index (-1 when the code does not go in, with the error as status).
    ORVStatus LoadScript(int32_t& moduleIndex, const KXString& code, const KXString& moduleName);
    bool HasHookProcedure(int32_t moduleIndex, int32_t row);
    void BuildHookPresence(int32_t moduleIndex);

    ORVStatus CallUserExitProcedure(int32_t moduleIndex, const KXString& procName, int32_t acceptedResults,
                                    const std::vector<VARIANT*>& args, UserExitResultTarget target = {});
    // Turns the LogMsg state into status entries and resets it; a Fatal one asks the run to stop.
    void AppendLogMsgToStatus(ORVStatus& status);

    // Releases the Application object's adapter and connection objects (made again for the next
    // action), keeping its other objects.
    void ResetApplicationObject();
    ORVApplicationInfo& GetApplication() const { return *application_; }
    IDispatch* GetApplicationDispatch() const;

    bool GetLastIsNew() const { return lastIsNew_; }
    void SetLastIsNew(bool isNew) { lastIsNew_ = isNew; }
    bool GetMajorChangeIsFatal() const { return majorChangeIsFatal_; }
    void SetMajorChangeIsFatal(bool fatal) { majorChangeIsFatal_ = fatal; }

    // ---- Script objects, new at every call, empty when none can be made
    // A connection object under the adapter object, or under a new one of its adapter when none is given.
    orvcom::ComPtr<IDispatch> GetConnectionObject(ORVConnection* connection,
                                                  IDispatch* adapterObject = nullptr);

    // ---- Invokers: each answers OK without a call when the module lacks the row's procedure
    // (OnChangedObject and the object-text hooks Warning 3110).
    ORVStatus InvokeOpenConnectionHook(int32_t moduleIndex, int32_t row, int32_t acceptedResults,
                                       const KXString& instanceName,
                                       const KXSmartPtr<ORVPropertyCollection>& connectProperties);
    // An absent connection is passed as Nothing when `passNothing`, else left out.
    ORVStatus InvokeConnectionHook(int32_t moduleIndex, int32_t row, int32_t acceptedResults,
                                   ORVConnection* first, ORVConnection* second, bool passNothing);
    ORVStatus InvokeServiceHook(int32_t moduleIndex, int32_t row, int32_t acceptedResults,
                                const KXString& serviceName, ORVConnection* connection,
                                IDispatch* serviceParameters);
    ORVStatus InvokeClassPairHook(int32_t moduleIndex, int32_t row, int32_t acceptedResults, ORVClass* source,
                                  ORVClass* target);
    // The target is passed when given and valid, and takes an object result (OnManualMatch).
    ORVStatus InvokeUserExitHook(int32_t moduleIndex, int32_t row, int32_t acceptedResults,
                                 const ORVObject& source, ORVObject* target, bool passIsNew, bool isNew);
    // The second and third objects are passed by reference and take what the procedure sets.
    ORVStatus InvokeChangedObjectHook(int32_t moduleIndex, int32_t row, int32_t acceptedResults,
                                      const ORVObject& first, ORVObject& second, ORVObject& third);
    // A string result replaces the text.
    ORVStatus InvokeClassTextHook(int32_t moduleIndex, int32_t row, ORVClass* cls, KXString& text);
    ORVStatus InvokeObjectTextHook(int32_t moduleIndex, int32_t row, const ORVObject& object, KXString& text);
    ORVStatus InvokeNoArgumentHook(int32_t moduleIndex, int32_t row);
    // The flag and the text take what the procedure assigns (a Boolean, a string) unless it raised.
    ORVStatus InvokeCommunicationFailureHook(int32_t moduleIndex, const ORVStatus& failure,
                                             ORVConnection* connection, bool& flag, KXString& text);

    // ---- The hook points: one member per hook, the module id first. Each calls its procedure with
    // the row's accepted results; a module without the procedure answers OK without a call
    // (OnChangedObject, OnGetSourceCondition and OnGetTargetClass Warning 3110: the library's own way).
    // A before-hook of an object (OnBeforeDataTransferObject, the transfer's OnBeforeSave,
    // OnBeforeCopy, the class's OnBeforeSave) records the target's is-new flag for that object, and
    // its after-hook passes what was recorded, because a saved object is no longer new; a save that
    // a procedure makes in between records its own object and leaves the outer one's entry alone.
    ORVStatus OnOpenConnection(int32_t id, ORVConnection* connection);
    ORVStatus OnCloseConnection(int32_t id, ORVConnection* connection);
    ORVStatus OnCommunicationFailure(int32_t id, const ORVStatus& failure, ORVConnection* connection, bool& flag,
                                     KXString& text);
    ORVStatus OnStartDataTransfer(int32_t id, ORVClass* source, ORVClass* target);
    ORVStatus OnTerminateDataTransfer(int32_t id, ORVClass* source, ORVClass* target);
    ORVStatus OnBeforeDataTransferObject(int32_t id, const ORVObject& source, ORVObject& target);
    ORVStatus OnAfterDataTransferObject(int32_t id, const ORVObject& source, ORVObject& target);
    ORVStatus OnBeforeCreateMatch(int32_t id, ORVClass* source, ORVClass* target);
    ORVStatus OnAfterCreateMatch(int32_t id, ORVClass* source, ORVClass* target);
    // The transfer's pair.
    ORVStatus OnBeforeSave(int32_t id, const ORVObject& source, ORVObject& target);
    ORVStatus OnAfterSave(int32_t id, const ORVObject& source, ORVObject& target);
    // An object result becomes the target.
    ORVStatus OnManualMatch(int32_t id, const ORVObject& source, ORVObject& target);
    ORVStatus OnChangedObject(int32_t id, const ORVObject& entry, ORVObject& source, ORVObject& target);
    ORVStatus OnGetSourceFilter(int32_t id, ORVClass* cls, KXString& filter);
    ORVStatus OnGetTargetFilter(int32_t id, ORVClass* cls, KXString& filter);
    ORVStatus OnGetSourceOrderBy(int32_t id, ORVClass* cls, KXString& orderBy);
    ORVStatus OnGetSourceCondition(int32_t id, const ORVObject& object, KXString& condition);
    ORVStatus OnAfterLastObject(int32_t id);
    ORVStatus OnGetTargetClass(int32_t id, const ORVObject& object, KXString& className);
    ORVStatus OnBeforeCopy(int32_t id, const ORVObject& source, ORVObject& target);
    ORVStatus OnAfterCopy(int32_t id, const ORVObject& source, ORVObject& target);
    ORVStatus OnBeforeDelete(int32_t id, ORVObject& object);
    ORVStatus OnAfterDelete(int32_t id, ORVObject& object);
    // The class's pair.
    ORVStatus OnBeforeSave(int32_t id, ORVObject& object);
    ORVStatus OnAfterSave(int32_t id, ORVObject& object);
    ORVStatus OnBeforeInsert(int32_t id, ORVObject& object);
    ORVStatus OnAfterInsert(int32_t id, ORVObject& object);
    ORVStatus OnBeforeUpdate(int32_t id, ORVObject& object);
    ORVStatus OnAfterUpdate(int32_t id, ORVObject& object);

    // The flag the before-hook of `row` recorded for the object, else the last one recorded.
    bool RecordedIsNew(int32_t row, const ORVObject& object) const;
    // Forgets the object's entry of `row`'s before-hook, when its after-hook will not run.
    void ForgetIsNew(int32_t row, const ORVObject& object);

    ORVStatus WrapConnection(ORVConnection* connection, orvcom::ComPtr<IDispatch>& connectionObject);
    ORVStatus WrapClass(ORVClass* cls, orvcom::ComPtr<IDispatch>& classObject);

private:
    class CallScope;

    ORVStatus CallProcedure(int32_t moduleIndex, const KXString& procName, int32_t acceptedResults,
                            const std::vector<VARIANT*>& args, UserExitResultTarget target);
    template <class Body>
    ORVStatus InCall(Body&& body);
    // The LogMsg text of a return value the hook does not accept.
    void RefuseResult(int32_t moduleIndex, const KXString& procName);
    // With `place` (0 the first object argument of the object hooks, 1 the second), the place's own
    // data object when nobody else holds it.
    ORVStatus WrapObject(const ORVObject& object, orvcom::ComPtr<IDispatch>& objectObject, int32_t place = -1);
    orvcom::ComPtr<IDispatch> ArgumentDataObject(size_t place, const ORVObject& object, IDispatch* classObject);
    // After a call: a place's data object that nobody else holds lets its native object go; one a
    // script kept stays the script's, and the place makes a new one next time.
    void LetArgumentObjectsGo();
    // Warning 3110: the hook has no procedure where the library asks for an answer.
    ORVStatus MissingProcedureWarning();

    // Records the object's flag for the after-hook `afterRow` of module `id` (-1: always, as the
    // class's save chooses Insert or Update by it).
    bool RecordIsNew(int32_t id, int32_t row, int32_t afterRow, const ORVObject& object);
    bool TakeRecordedIsNew(int32_t row, const ORVObject& object);

    std::map<int32_t, std::array<bool, ORVUEMaxUserExitCalls>> hookPresence_;
    // The object hooks run for every object of a transfer: their data objects are made once.
    struct ArgumentObject {
        orvcom::ComPtr<IDispatch> object;
        CORVCOMObject* wrapper = nullptr;
    };
    std::array<ArgumentObject, 2> argumentObjects_;
    // The is-new flags of objects between their before- and after-hooks, by the before-hook's row
    // and the object's body.
    std::map<std::pair<int32_t, const void*>, bool> recordedIsNew_;
    orvcom::ComPtr<IORVApplicationInfo2> applicationObject_;
    ORVApplicationInfo* application_ = nullptr;
    ORVUserExitOwner* owner_ = nullptr;
    KXString missingProcedureText_;
    bool lastIsNew_ = false;
    bool majorChangeIsFatal_ = true;
    mutable KXSafeCounter references_;
};

// Checks a script against the hook table without running it: a text that does not compile gives
// Error 3050 and a Fatal entry with the compile error; a hook procedure whose parameter count fits
// none of its name's rows gives a Fatal 5109 entry per row, with the context "<script>" =
// "<procedure>: (<count> <5110>)". An empty text is OK. No stop request is made.
ORV_SERVER_API ORVStatus ValidateUserExitScript(const KXString& code, const KXString& scriptName);

// ---- Script objects of the library's COM interface for user exits (Nothing stays empty) --------

// An adapter object with `parent` (the Application object) as its parent.
ORV_SERVER_API orvcom::ComPtr<IDispatch> NewAdapterObject(ORVAdapter* adapter, IDispatch* parent);
// A connection object under `adapterObject`, or, when none is given, under a new adapter object of the
// connection's adapter whose parent is `parent`.
ORV_SERVER_API orvcom::ComPtr<IDispatch> NewConnectionObject(ORVConnection* connection,
                                                             IDispatch* adapterObject, IDispatch* parent);
// The class object of that name in the connection object's Classes.
ORV_SERVER_API orvcom::ComPtr<IDispatch> GetClassObject(ORVClass* cls, IDispatch* connectionObject);
// A data object over a copy of the object, under its class object.
ORV_SERVER_API orvcom::ComPtr<IDispatch> GetDataObject(const ORVObject& object, IDispatch* classObject);
