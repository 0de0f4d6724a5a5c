// One script engine: its modules and their symbols, the named objects, the Err state and the bounds
// of a run. An engine is used by one thread at a time; its runs may nest (a host call made by a
// running script may run script code of the same engine again).
#pragma once

#include <chrono>
#include <climits>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "VbsAst.h"
#include "VbsClass.h"
#include "VbsParser.h"

namespace orvvbs {

// A module-level name: a variable, a constant, a procedure or an object the host added.
struct Symbol {
    enum Kind : uint8_t { Variable, Constant, Procedure, Object, Class } kind = Variable;
    std::u16string name;
    orvcom::Variant value;
    std::shared_ptr<orvvbs::Procedure> proc;
    std::shared_ptr<ClassDef> cls;
};

struct Module {
    std::u16string name;
    std::unordered_map<std::u16string, std::unique_ptr<Symbol>> symbols;  // by folded name
    std::vector<Symbol*> procedures;                                     // in order of definition

    Symbol* Find(const std::u16string& folded) const {
        const auto it = symbols.find(folded);
        return it == symbols.end() ? nullptr : it->second.get();
    }
};

struct Frame {
    Engine& engine;
    Module& module;
    Procedure& proc;
    VARIANT* locals;
    const VARIANT* with = nullptr;
    bool resumeNext = false;
    Frame* caller = nullptr;  // top-level code of Execute or Eval: the frame whose scope it runs in
    ScriptObject* me = nullptr;  // the instance a method runs for
};

// Marks the innermost running frame for the time a frame runs.
class CurrentFrame {
public:
    CurrentFrame(Frame*& slot, Frame& f) : slot_(slot), saved_(slot) { slot = &f; }
    ~CurrentFrame() { slot_ = saved_; }
    CurrentFrame(const CurrentFrame&) = delete;
    CurrentFrame& operator=(const CurrentFrame&) = delete;

private:
    Frame*& slot_;
    Frame* saved_;
};

// The engine's own objects serve no type information.
using WithoutTypeInfo = orvcom::WithoutTypeInfo<IDispatch>;

// The last compile or run-time error, as the control's Error object shows it.
struct ErrorRecord {
    int32_t number = 0;
    std::u16string source;
    std::u16string description;
    std::u16string helpFile;
    uint32_t helpContext = 0;
    std::u16string text;
    int32_t line = 0;
    int32_t column = 0;
};

inline constexpr const char16_t* kCompileSource = u"VBScript compilation error";
inline constexpr const char16_t* kRuntimeSource = u"VBScript runtime error";

class Engine final : public BuiltinHost {
public:
    static constexpr int32_t kStackLocals = 256;
    static constexpr int32_t kFewLocals = 4;  // in the call's own frame, without alloca

    Engine();
    ~Engine();

    // ---- Settings (BuiltinHost) ----
    bool AllowUI() const override { return allowUI_; }
    bool UseSafeSubset() const override { return safeSubset_; }
    RandomState& Random() override { return random_; }
    void CheckTimeout() override;
    bool TimeIsUp() override;
    void SetAllowUI(bool v) { allowUI_ = v; }
    void SetUseSafeSubset(bool v) { safeSubset_ = v; }
    int32_t Timeout() const { return timeoutMs_; }
    void SetTimeout(int32_t ms) { timeoutMs_ = ms; }

    // ---- Modules and objects ----
    Module& Global() { return *modules_.front(); }
    Module* FindModule(std::u16string_view name);  // exact name
    Module& AddModule(std::u16string_view name);
    size_t ModuleCount() const { return modules_.size(); }
    Module& ModuleAt(size_t i) { return *modules_[i]; }
    // Fails (false) when the name is taken.
    bool AddObject(std::u16string_view name, IDispatch* object);
    // Discards all code, variables and objects; refused (false) while a run is in progress.
    bool Reset();
    // Counts Resets: what was handed out for a module of an earlier generation is gone.
    uint64_t Generation() const { return generation_; }

    // ---- Runs: each returns S_OK or fills LastError and returns its HRESULT ----
    HRESULT AddCode(Module& m, std::u16string_view text);
    HRESULT ExecuteStatement(Module& m, std::u16string_view text);
    HRESULT Eval(Module& m, std::u16string_view text, VARIANT* result);
    HRESULT Run(Module& m, std::u16string_view name, SAFEARRAY* args, VARIANT* result);
    const ErrorRecord& LastError() const { return lastError_; }
    void ClearError() { lastError_ = ErrorRecord(); }

    // ---- Inside a run ----
    // Name look-up in the scopes visible from a module: its own, Global's, the named objects.
    Symbol* Lookup(Module& m, const std::u16string& folded);
    // A variable the script declares by using it (no Option Explicit), at module level.
    Symbol& DeclareImplicit(Module& m, const std::u16string& name);
    // Calls a procedure; bind(i, slot, byVal) fills the slot of parameter i.
    template <class Bind>
    __attribute__((noinline)) void Call(Procedure& proc, Module& m, int32_t argc, Bind&& bind, VARIANT* result,
                                        ScriptObject* me = nullptr);
    // The statements of a block, with the line of a failing statement and On Error Resume Next.
    // In line: the loops run a block on every turn.
    [[gnu::always_inline]] Flow ExecBlock(Frame& f, const Block& block) {
        if (block.size() == 1)  // most bodies of Ifs, loops and small procedures
            return ExecOne(f, *block.front());
        for (const StmtPtr& s : block) {
            const Flow fl = ExecOne(f, *s);
            if (fl != Flow::Normal)
                return fl;
        }
        return Flow::Normal;
    }
    [[gnu::always_inline]] Flow ExecOne(Frame& f, Stmt& s) {
        try {
            try {
                return s.Exec(f);
            } catch (const std::bad_alloc&) {
                Raise(7);
            }
        } catch (RuntimeError& e) {
            Recover(f, s, e);
        }
        return Flow::Normal;
    }
    // Counts work and checks the time now and then (loops, calls).
    void Tick() {
        if (--ticks_ <= 0)
            CheckTimeout();
    }
    // After a call of a host object, which may take long: with a Timeout, the coarse clock is read
    // (a few nanoseconds), so that slow host calls in a loop do not outlast the Timeout by a
    // thousand calls.
    void AfterHostCall() {
        if (coarseDeadline_ != kNoDeadline && CoarseNow() >= coarseDeadline_) [[unlikely]]
            CheckTimeout();
    }
    // The limit is the running thread's, taken when the outermost run starts.
    void CheckStack() {
        if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < stackLimit_)
            Raise(28);
    }
    // Execute, ExecuteGlobal and Eval of a running script: the code runs in the calling frame's scope
    // (its locals visible by name) or, global, in the Global module. Errors are run-time errors.
    void ExecuteText(std::u16string_view text, bool expression, bool global, VARIANT* result);
    // GetRef: an object whose default member calls the named procedure (error 5 if there is none).
    void ProcedureReference(std::u16string_view name, VARIANT* out);

    struct ErrState {
        int32_t number = 0;
        std::u16string source, description, helpFile;
        uint32_t helpContext = 0;
    };
    // ---- Classes ----
    // What instances reach the engine through (null once it is reset or gone).
    const std::shared_ptr<Engine*>& Alive() const { return alive_; }
    InstanceRegistry& Instances() { return instances_; }
    ScriptObject* CurrentInstance() const { return frame_ ? frame_->me : nullptr; }
    // An error that script code called through one of the engine's objects raised, kept with its
    // place in the code, while it travels to the caller as an HRESULT.
    HRESULT ReportToCaller(const RuntimeError& e, EXCEPINFO* info);
    // Runs body (which returns an HRESULT) for a host's IDispatch call of one of the engine's objects:
    // a run-time error becomes DISP_E_EXCEPTION with info, a failed allocation E_OUTOFMEMORY.
    template <class Body>
    HRESULT ForHost(EXCEPINFO* info, Body&& body);
    // Calls a procedure with a host's arguments, in IDispatch's reverse order.
    void CallWithHostArguments(Procedure& p, VARIANT* args, int32_t argc, VARIANT* result, ScriptObject* me = nullptr);
    // A failed call of an object: the kept error when this failure is that error, else the error
    // the HRESULT and EXCEPINFO say.
    [[noreturn]] void RaiseFromObject(HRESULT hr, EXCEPINFO* info);

    ErrState& Err() { return *err_; }
    bool TimedOut() const { return timedOut_; }
    void SetErr(const RuntimeError& e);

private:
    friend class RunScope;
    // Lets go of what the modules' variables hold while the classes' code is still there (so
    // Class_Terminate runs), then frees the instances that only cycles keep.
    void ReleaseInstances();
    // A statement failed with e: where it happened is noted, then e goes on (rethrown) unless On
    // Error Resume Next takes it.
    void Recover(Frame& f, const Stmt& s, RuntimeError& e);
    void Fill(const RuntimeError& e);
    void Fill(const CompileError& e, std::u16string_view text);
    // Throws CompileError (1041). With a caller, the top-level code sees the caller's locals.
    void Commit(Module& m, Unit& unit, const Frame* caller = nullptr);
    void RunTop(Module& m, Unit& unit, VARIANT* result, Frame* caller = nullptr);
    // Runs body as one call of the facade: errors become LastError and the result.
    HRESULT Guarded(std::u16string_view text, const std::function<void()>& body);
    void Initialise();

    std::deque<std::unique_ptr<Module>> modules_;
    Module objects_;  // the named objects
    std::shared_ptr<ErrState> err_;
    ErrorRecord lastError_;
    RandomState random_;
    bool allowUI_ = true;
    bool safeSubset_ = false;
    int32_t timeoutMs_ = -1;
    int32_t runDepth_ = 0;
    // Procedures replaced while a run is in progress: frames may still run them.
    std::vector<std::shared_ptr<Procedure>> retired_;
    uint64_t generation_ = 0;
    int32_t ticks_ = 0;
    uintptr_t stackLimit_ = 0;
    bool timedOut_ = false;
    std::chrono::steady_clock::time_point runStart_;
    static constexpr int64_t kNoDeadline = INT64_MAX;
    static int64_t CoarseNow();  // nanoseconds of a clock that costs little to read, a few ms coarse
    int64_t coarseDeadline_ = kNoDeadline;
    Frame* frame_ = nullptr;  // the innermost running frame
    // What GetRef objects reach the engine through: cleared at Reset and destruction, so that an
    // object a host keeps longer fails instead of calling freed code.
    std::shared_ptr<Engine*> alive_;
    InstanceRegistry instances_;
    std::unique_ptr<RuntimeError> reported_;  // see ReportToCaller
};

// Binds a host's argument to a parameter: a variable by reference stays one unless passed by value.
void BindHostArgument(VARIANT& slot, VARIANT& arg, bool byVal);

// Marks a run of the engine: the outermost one starts the Timeout clock.
class RunScope {
public:
    explicit RunScope(Engine& e);
    ~RunScope();
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    Engine& e_;
    BuiltinHost* outer_;  // the thread's running host before this run
    // Releases that script code makes happen at once, also when a release runs the code.
    orvcom::ImmediateReleases immediate_;
};

// Binds names of a unit's code to their slots.
class Resolver {
public:
    Resolver(Engine& engine, Module& module, Procedure& proc) : engine_(engine), module_(module), proc_(proc) {}
    // Top-level code run inside a procedure: names of the caller's locals bind to them.
    void SeeCaller(const Procedure& caller, std::vector<std::pair<int32_t, int32_t>>& links) {
        caller_ = &caller;
        links_ = &links;
    }
    void Name(NameExpr& n, bool asCallTarget);
    void ForStorage(NameExpr& n) { Name(n, false); }

private:
    Engine& engine_;
    Module& module_;
    Procedure& proc_;
    std::unordered_map<std::u16string, int32_t> implicit_;  // implicit locals: folded name -> slot
    const Procedure* caller_ = nullptr;
    std::vector<std::pair<int32_t, int32_t>>* links_ = nullptr;
    std::unordered_map<int32_t, int32_t> linked_;  // caller slot -> top slot
    bool BindCallerLocal(NameExpr& n, const std::u16string& folded, bool asCallTarget);
    bool BindClassMember(NameExpr& n, const std::u16string& folded);
};

const BuiltinEntry* FindBuiltin(const std::u16string& folded);
const ConstantEntry* FindConstant(const std::u16string& folded);

// ---- Template definitions ------------------------------------------------------------------------

template <class Body>
HRESULT Engine::ForHost(EXCEPINFO* info, Body&& body) {
    reported_.reset();  // whatever a host let pass earlier is no longer on its way
    try {
        RunScope scope(*this);
        return body();
    } catch (const RuntimeError& err) {
        return ReportToCaller(err, info);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

template <class Bind>
void Engine::Call(Procedure& proc, Module& m, int32_t argc, Bind&& bind, VARIANT* result, ScriptObject* me) {
    if (argc != static_cast<int32_t>(proc.params.size()))
        Raise(450);
    CheckStack();
    Tick();
    const int32_t n = proc.localCount;
    // Locals live on the native stack, which CheckStack guards; a procedure with very many of them
    // takes them from the heap.
    VARIANT few[kFewLocals];  // only the first n are used, each set below
    VARIANT* locals = few;
    std::unique_ptr<VARIANT[]> heap;
    if (n > kStackLocals) {
        heap.reset(new VARIANT[static_cast<size_t>(n)]);
        locals = heap.get();
    } else if (n > kFewLocals) {
        locals = static_cast<VARIANT*>(__builtin_alloca(sizeof(VARIANT) * static_cast<size_t>(n)));
    }
    VARIANT* const end = locals + n;
    for (VARIANT* v = locals; v != end; ++v)
        v->vt = VT_EMPTY;
    struct Cleanup {
        VARIANT* begin;
        VARIANT* end;
        ~Cleanup() {
            for (VARIANT* v = begin; v != end; ++v) {
                if (Owns(v->vt))
                    VariantClear(v);
            }
        }
    } cleanup{locals, end};
    VARIANT* const args = locals + (proc.isFunction ? 1 : 0);  // the result comes first
    const Param* params = proc.params.data();
    for (int32_t i = 0; i < argc; ++i)
        bind(i, args[i], params[i].byVal);
    Frame frame{*this, m, proc, locals};
    frame.me = me;
    CurrentFrame current(frame_, frame);
    ExecBlock(frame, proc.body);
    if (result && proc.isFunction)
        MoveValue(*result, locals[0]);
}

}  // namespace orvvbs
