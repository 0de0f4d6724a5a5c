// The script host: one VBScript control with named modules, the procedures in them, calls with
// argument vectors, and the LogMsg object through which scripts report and the host records its
// own failures.
//
//   KXScriptServer host(u"VBScript", -1);                    // module "Global" is index 0
//   const int32_t calc = host.AddCode(u"Function Twice(x) : Twice = 2 * x : End Function", u"Calc", {});
//   orvcom::Variant x = orvcom::Variant::I4(21), result;
//   if (!host.Run(u"Twice", calc, {&x}, result))
//       OutStream << host.GetLogMsg().GetText();             // module, procedure, line, error
//
// - A module's index is its position in the host; modules are never removed, and code added to a
//   name again goes into the same module. FindModule compares names exactly, FindProcedure without
//   regard to case.
// - Every failure leaves its text in the LogMsg state (kind Fatal, technical) and answers -1, null or
//   false; the constructor throws KXException for an empty language, a timeout below -1 and an
//   initialisation step the control refuses, and leaves the host without control (LogMsg Fatal) when
//   the control cannot be made.
// - The LogMsg state survives from call to call: whoever converts it resets it (ORVServerUserExit).
//   A script error reported while the library's communication-failure record holds an error leaves
//   the state as it was: the lost connection is reported elsewhere.
// - Run passes a copy of each argument; a VT_BYREF | VT_VARIANT argument stays a reference, so what
//   the procedure assigns to that parameter is written to the caller's VARIANT.
// - MsgBox and InputBox: with KXUSEREXITNOUI defined (any value, the empty one included; read once
//   per process) they raise error 70; otherwise the prompt is one line on standard error and the
//   answer comes at once. No server process waits for a dialog.
// - One thread at a time per host; a procedure may run procedures of the same host again (hooks the
//   library fires while a script calls it).
#pragma once

#include <cstdint>
#include <vector>

#include "KXString.h"
#include "ORVServerExport.h"
#include "ORVServerLib.h"
#include "ScriptControl.h"

class ORVAlgorithm;

namespace orvvbs {
struct ScriptCheck;
}

// "LogMsg": the state of the last raise of a script or of the host's last failure.
class ORV_SERVER_API KXScriptLogMsg : public orvcom::ObjectRoot,
                                      public orvcom::DispatchImpl<IKXScriptLogMsg> {
public:
    enum Kind : int32_t { None = 0, Warning = 1, Error = 2, Fatal = 3, MajorChange = 4 };

    // Who knows the data transfer that RaiseError's deferred-error flag goes to (a slave's host).
    class Owner {
    public:
        // Null while no transfer runs.
        virtual ORVAlgorithm* GetRunningTransfer() const = 0;

    protected:
        ~Owner() = default;
    };

    // What a nested call saves and restores around its own.
    struct State {
        KXString text;
        Kind kind = None;
        bool technical = false;
    };

    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    HRESULT RaiseError(BSTR description, VARIANT addDeferredError) override;
    HRESULT RaiseFatal(BSTR description) override;
    HRESULT RaiseWarning(BSTR description) override;
    HRESULT RaiseMajorChange(BSTR description) override;
    HRESULT RaiseTechError(BSTR description, VARIANT addDeferredError) override;
    HRESULT RaiseTechFatal(BSTR description) override;
    HRESULT RaiseTechWarning(BSTR description) override;

    void Reset();
    // Text, kind Fatal, technical.
    void SetFatal(const KXString& text);
    void SetOwner(const Owner* owner) { owner_ = owner; }
    const KXString& GetText() const { return state_.text; }
    void SetText(const KXString& text) { state_.text = text; }
    Kind GetKind() const { return state_.kind; }
    bool IsTechnical() const { return state_.technical; }
    void SetKind(Kind kind, bool technical) {
        state_.kind = kind;
        state_.technical = technical;
    }
    const State& GetState() const { return state_; }
    void SetState(const State& state) { state_ = state; }

    // The text of a failed compile or run from the control's error object, with where it stopped:
    // a raise that stopped the procedure keeps its kind and gets the place in brackets; any other
    // error becomes Fatal and technical with the error's source, description and source line.
    void BuildErrorText(orvvbs::IScriptError* error, const KXString& moduleName, const KXString& procName);

private:
    HRESULT Raise(BSTR description, Kind kind, bool technical);
    void SetDeferredError(const VARIANT& addDeferredError) const;

    State state_;
    const Owner* owner_ = nullptr;
};

class ORV_SERVER_API KXScriptServer {
public:
    // The texts of host error numbers 0 to 23 (as GetErrorText of a plain host answers them).
    static KXString BuiltinErrorText(int32_t index);

    KXScriptServer(const KXString& language, int32_t timeout);
    KXScriptServer(const KXScriptServer&) = delete;
    KXScriptServer& operator=(const KXScriptServer&) = delete;
    virtual ~KXScriptServer();

    // The text of host error `index`; empty for an index without one.
    virtual KXString GetErrorText(int32_t index) const;

    // The module's index, -1 on failure.
    int32_t AddCode(const KXString& code, const KXString& moduleName, const KXString& fileName);
    int32_t AddCodeFromFile(const KXString& fileName, const KXString& moduleName);

    orvcom::ComPtr<orvvbs::IScriptModule> FindModule(const KXString& name);
    orvcom::ComPtr<orvvbs::IScriptModule> AddModule(const KXString& name);
    orvcom::ComPtr<orvvbs::IScriptModule> GetModule(int32_t index);
    // -1 when absent, without recording anything.
    int32_t GetModuleIndex(const KXString& name);
    int32_t IndexOfModule(orvvbs::IScriptModule* module);
    int32_t ModuleCount() const { return static_cast<int32_t>(modules_.size()); }
    orvcom::ComPtr<orvvbs::IScriptProcedure> FindProcedure(orvvbs::IScriptModule* module,
                                                           const KXString& name);

    bool Run(const KXString& procName, int32_t moduleIndex, const std::vector<VARIANT*>& args,
             VARIANT& result);
    bool Eval(const KXString& expression, VARIANT& result);
    // Fills the LogMsg state from the control's error object.
    void ReportScriptError(const KXString& moduleName, const KXString& procName);

    // Makes the object a global name of every module; false (and a report) when the control refuses.
    bool AddObject(const KXString& name, IDispatch* object);

    KXString GetLanguage();
    bool SetTimeout(int32_t timeout);
    int32_t GetTimeout();
    bool SetAllowUI(bool allow);

    KXScriptLogMsg& GetLogMsg() const { return *logMsg_; }
    // Whether a procedure of this host is running now (a call arriving now is a nested one).
    bool IsRunning() const { return running_ > 0; }

private:
    int32_t Init(const KXString& language, int32_t timeout);
    KXString ModuleName(orvvbs::IScriptModule* module);

    orvcom::ComPtr<IUnknown> logMsgObject_;
    KXScriptLogMsg* logMsg_ = nullptr;
    orvcom::ComPtr<orvvbs::IScriptControl> scriptControl_;
    std::vector<orvcom::ComPtr<orvvbs::IScriptModule>> modules_;
    orvcom::ComPtr<orvvbs::IScriptModuleCollection> moduleCollection_;
    int32_t running_ = 0;
};

// True when the code compiles as a module's code. Nothing of it runs and nothing is kept: a host given
// only lends its texts and its LogMsg, which takes the compile error as AddCode would record it; the
// text also goes to `errorText` when one is given. `check` receives the procedures.
ORV_SERVER_API bool CheckScriptCode(const KXString& code, const KXString& fileName, KXString* errorText,
                                    KXScriptServer* host, orvvbs::ScriptCheck* check = nullptr);
