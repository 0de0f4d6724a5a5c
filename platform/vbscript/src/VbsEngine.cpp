/*
 * Runs script text for a host: the text is parsed into a unit, Commit declares its names in a
 * module and resolves them, and RunTop executes it in a frame. Host calls that run code go through
 * Guarded, which turns exceptions into an HRESULT and lastError_, while ExecuteText raises its
 * errors in the script that called it. RunScope marks each run; the outermost one sets the time
 * and stack limits and frees replaced procedures when it ends. The Err object and procedure
 * references share state with the engine through shared pointers, since they can outlive a reset
 * or the engine.
 */
#include "VbsEngine.h"

#include <time.h>

#include <mutex>
#include <new>
#include <utility>

#include "VbsLexer.h"
#include "VbsStack.h"

namespace orvvbs {

namespace {

constexpr int32_t kTicksBetweenClockReads = 1024;

// The Err object: the last run-time error that On Error Resume Next let pass, and Raise and Clear.
class ErrObject : public orvcom::ObjectRoot, public WithoutTypeInfo {
public:
    // The state is shared with the engine's err_. Whoever keeps Err past a Reset goes on using the
    // old state, while the engine has a fresh one.
    explicit ErrObject(std::shared_ptr<Engine::ErrState> state) : state_(std::move(state)) {}

    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IDispatch>(this, riid, ppv);
    }

    // A member's DISPID is its index in kNames, which the cases of Invoke rely on. Number is 0,
    // the same as DISPID_VALUE, so a bare Err reads the error number.
    HRESULT GetIDsOfNames(REFIID, const OLECHAR* const* names, uint32_t count, LCID, DISPID* ids) override {
        if (!names || !ids)
            return E_POINTER;
        HRESULT hr = S_OK;
        for (uint32_t i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (int32_t k = 0; k < kMembers; ++k) {
                if (names[i] && SameName(names[i], kNames[k]))
                    ids[i] = k;
            }
            if (ids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* info, uint32_t*) override {
        if (!params)
            return E_INVALIDARG;
        const uint32_t n = params->cArgs - params->cNamedArgs;
        // DISPPARAMS holds arguments last to first: with three of them, arg(0) is rgvarg[2].
        auto arg = [&](uint32_t i) -> const VARIANT& { return Deref(params->rgvarg[params->cArgs - 1 - i]); };
        const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
        Engine::ErrState& s = *state_;
        try {
            if (put) {
                // Members 0 to 4 can be assigned, Raise and Clear cannot. This range check is also
                // why the default case below can stand for HelpContext.
                if (id < 0 || id > 4 || params->cArgs != 1)
                    return DISP_E_MEMBERNOTFOUND;
                const VARIANT& v = Deref(params->rgvarg[0]);
                switch (id) {
                    case 0:
                        s.number = ToLong(v);
                        break;
                    case 1:
                        s.source = ToText(v);
                        break;
                    case 2:
                        s.description = ToText(v);
                        break;
                    case 3:
                        s.helpFile = ToText(v);
                        break;
                    default:
                        s.helpContext = static_cast<uint32_t>(ToLong(v));
                        break;
                }
                return S_OK;
            }
            orvcom::Variant r;
            switch (id) {
                case 0:
                    r = orvcom::Variant::I4(s.number);
                    break;
                case 1:
                    r = orvcom::Variant::Str(s.source);
                    break;
                case 2:
                    r = orvcom::Variant::Str(s.description);
                    break;
                case 3:
                    r = orvcom::Variant::Str(s.helpFile);
                    break;
                case 4:
                    r = orvcom::Variant::I4(static_cast<int32_t>(s.helpContext));
                    break;
                case 5:
                    return Raise(params, n, arg, info);
                case 6:
                    if (n != 0)
                        return DISP_E_BADPARAMCOUNT;
                    // Assigns into the shared state instead of replacing the pointer, so the
                    // engine sees the cleared values too.
                    s = Engine::ErrState();
                    return S_OK;
                default:
                    return DISP_E_MEMBERNOTFOUND;
            }
            if (n != 0)
                return DISP_E_BADPARAMCOUNT;
            if (result)
                *result = r.Detach();
            return S_OK;
        } catch (const RuntimeError&) {
            // ToLong and ToText report failure by throwing, which must not cross the COM boundary,
            // so a value that does not convert becomes a type mismatch.
            return DISP_E_TYPEMISMATCH;
        }
    }

private:
    template <class Arg>
    HRESULT Raise(DISPPARAMS*, uint32_t n, Arg& arg, EXCEPINFO* info) {
        // Builds the error in a record of its own and returns it to the caller as an exception.
        // The shared state stays as it is until Recover passes the error over and SetErr copies it
        // in.
        if (n < 1 || n > 5)
            return DISP_E_BADPARAMCOUNT;
        auto given = [&](uint32_t i) { return i < n && !IsMissing(arg(i)); };
        if (!given(0))
            return DISP_E_PARAMNOTOPTIONAL;
        Engine::ErrState e;
        e.number = ToLong(arg(0));
        // Zero means no error, so raising it fails with error 5 instead: the macro builds
        // 0x800A0005.
        if (e.number == 0)
            return MAKE_HRESULT(1, 0xA, 5);
        if (given(1))
            e.source = ToText(arg(1));
        if (given(2))
            e.description = ToText(arg(2));
        if (given(3))
            e.helpFile = ToText(arg(3));
        if (given(4))
            e.helpContext = static_cast<uint32_t>(ToLong(arg(4)));
        if (e.description.empty()) {
            const char16_t* text = StandardErrorText(e.number);
            e.description = text ? text : u"Unknown runtime error";
        }
        if (e.source.empty())
            e.source = kRuntimeSource;
        if (!info)
            return HresultOf(e.number);
        *info = EXCEPINFO{};
        info->scode = HresultOf(e.number);
        // Detach hands the strings to the caller, who frees them by COM's rules for EXCEPINFO.
        info->bstrSource = orvcom::Bstr(e.source).Detach();
        info->bstrDescription = orvcom::Bstr(e.description).Detach();
        info->bstrHelpFile = orvcom::Bstr(e.helpFile).Detach();
        info->dwHelpContext = e.helpContext;
        return DISP_E_EXCEPTION;
    }

    static constexpr int32_t kMembers = 7;
    static constexpr const char16_t* kNames[kMembers] = {u"Number", u"Source", u"Description", u"HelpFile",
                                                          u"HelpContext", u"Raise", u"Clear"};
    std::shared_ptr<Engine::ErrState> state_;
};

template <class Entry, class Tables>
const Entry* FindIn(const std::u16string& folded, Tables tables) {
    using Map = std::unordered_map<std::u16string, const Entry*>;
    // Built on first use and shared between engines. emplace keeps the first entry for a name, so
    // a table listed earlier wins. The map stores pointers into the tables, which therefore must
    // outlive it.
    static const Map map = [&] {
        Map m;
        for (const auto& table : tables()) {
            for (const Entry& e : table)
                m.emplace(FoldName(e.Name), &e);
        }
        return m;
    }();
    const auto it = map.find(folded);
    return it == map.end() ? nullptr : it->second;
}

// GetRef's object: the default member (with any name-less call) runs the procedure.
class ProcedureRef : public orvcom::ObjectRoot, public WithoutTypeInfo {
public:
    // engine is a cell holding the engine's pointer, set to null when the engine resets or ends,
    // so a reference held longer can tell. proc is shared, so the procedure survives being
    // redefined.
    ProcedureRef(std::shared_ptr<Engine*> engine, std::shared_ptr<Procedure> proc)
        : engine_(std::move(engine)), proc_(std::move(proc)) {}

    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IDispatch>(this, riid, ppv);
    }
    HRESULT GetIDsOfNames(REFIID, const OLECHAR* const*, uint32_t count, LCID, DISPID* ids) override {
        if (!ids)
            return E_POINTER;
        for (uint32_t i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* info, uint32_t*) override {
        Engine* e = *engine_;
        if (!e)
            return E_UNEXPECTED;
        if (id != DISPID_VALUE || (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)))
            return DISP_E_MEMBERNOTFOUND;
        if (!params)
            return E_INVALIDARG;
        if (params->cNamedArgs)
            return DISP_E_NONAMEDARGS;
        return e->ForHost(info, [&]() -> HRESULT {
            orvcom::Variant value;
            e->CallWithHostArguments(*proc_, params->rgvarg, static_cast<int32_t>(params->cArgs), &value);
            if (result)
                *result = value.Detach();
            return S_OK;
        });
    }

private:
    std::shared_ptr<Engine*> engine_;
    std::shared_ptr<Procedure> proc_;
};

void FillDefaults(RuntimeError& e) {
    if (e.error.Description.empty()) {
        const char16_t* text = StandardErrorText(e.error.Number);
        e.error.Description = text ? text : u"Unknown runtime error";
    }
    if (e.error.Source.empty())
        e.error.Source = kRuntimeSource;
}

}  // namespace

void BindHostArgument(VARIANT& slot, VARIANT& arg, bool byVal) {
    // A by-reference parameter takes the host's reference only when it points straight at a plain
    // variant. A reference to a reference gets a copy instead, which keeps slots one step from
    // their value, and so does an argument for a ByVal parameter.
    if (!byVal && arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal &&
        arg.pvarVal->vt != (VT_BYREF | VT_VARIANT)) {
        slot = arg;  // writes go to the caller's variant
        return;
    }
    CopyValue(slot, arg);
}

const BuiltinEntry* FindBuiltin(const std::u16string& folded) {
    // The core table comes first, so its entry wins over a library one of the same name. The
    // argument must already be folded, as the map's keys are.
    return FindIn<BuiltinEntry>(folded, [] {
        return std::array<std::span<const BuiltinEntry>, 2>{CoreBuiltinFunctions(), LibraryBuiltinFunctions()};
    });
}

const ConstantEntry* FindConstant(const std::u16string& folded) {
    return FindIn<ConstantEntry>(folded, [] {
        return std::array<std::span<const ConstantEntry>, 2>{CoreBuiltinConstants(), LibraryBuiltinConstants()};
    });
}

// ---- Engine --------------------------------------------------------------------------------------

Engine::Engine() {
    Initialise();
}

Engine::~Engine() {
    // Instances go first, while alive_ still points here, because Class_Terminate code may run
    // during this and call back through procedure references.
    ReleaseInstances();
    *alive_ = nullptr;
}

// Gives the engine a fresh start, in the constructor and again in Reset. The old cell is nulled
// before the modules go, so earlier procedure references fail with E_UNEXPECTED instead of
// reaching freed modules.
void Engine::Initialise() {
    if (alive_)
        *alive_ = nullptr;
    alive_ = std::make_shared<Engine*>(this);
    modules_.clear();
    objects_.symbols.clear();
    err_ = std::make_shared<ErrState>();
    auto global = std::make_unique<Module>();
    global->name = u"Global";
    modules_.push_back(std::move(global));
    orvcom::ComPtr<IDispatch> err;
    if (FAILED(orvcom::CreateInstance<ErrObject>(err.Put(), err_)))
        throw std::bad_alloc();
    AddObject(u"Err", err.Get());
}

Module* Engine::FindModule(std::u16string_view name) {
    for (auto& m : modules_) {
        if (m->name == name)
            return m.get();
    }
    return nullptr;
}

Module& Engine::AddModule(std::u16string_view name) {
    auto m = std::make_unique<Module>();
    m->name.assign(name);
    modules_.push_back(std::move(m));
    return *modules_.back();
}

bool Engine::AddObject(std::u16string_view name, IDispatch* object) {
    const std::u16string folded = FoldName(name);
    if (objects_.Find(folded))
        return false;
    auto s = std::make_unique<Symbol>();
    s->kind = Symbol::Object;
    s->name.assign(name);
    s->value = orvcom::Variant::Dispatch(object);
    objects_.symbols.emplace(folded, std::move(s));
    return true;
}

bool Engine::Reset() {
    // Refused during a run: frames on the stack still point into the modules and symbols that
    // Initialise frees.
    if (runDepth_ > 0)
        return false;
    ReleaseInstances();
    Initialise();
    reported_.reset();
    lastError_ = ErrorRecord();
    ++generation_;
    return true;
}

// The module's own names come first, then Global's, then host objects, so a script's declaration
// hides a host object of the same name.
Symbol* Engine::Lookup(Module& m, const std::u16string& folded) {
    if (Symbol* s = m.Find(folded))
        return s;
    if (&m != &Global()) {
        if (Symbol* s = Global().Find(folded))
            return s;
    }
    return objects_.Find(folded);
}

Symbol& Engine::DeclareImplicit(Module& m, const std::u16string& name) {
    auto s = std::make_unique<Symbol>();
    s->name = name;
    Symbol& ref = *s;
    // This replaces and frees a symbol already stored under the name, so the name must be new to
    // m.
    m.symbols[FoldName(name)] = std::move(s);
    return ref;
}

int64_t Engine::CoarseNow() {
    timespec now;
    // The coarse clock trades resolution for a cheaper read. The result is in nanoseconds: 2 s and
    // 5 ns give 2000000005.
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

bool Engine::TimeIsUp() {
    // Once set, timedOut_ stays until the next outermost run clears it. A negative timeoutMs_
    // means no limit.
    if (!timedOut_ && timeoutMs_ >= 0 && runDepth_ > 0 &&
        std::chrono::steady_clock::now() - runStart_ > std::chrono::milliseconds(timeoutMs_)) {
        timedOut_ = true;
    }
    return timedOut_;
}

void Engine::CheckTimeout() {
    ticks_ = kTicksBetweenClockReads;
    if (TimeIsUp()) {
        ticks_ = 0;  // every later check fails at once, until the outermost run ends
        RuntimeError e;
        e.error.Number = E_ABORT;
        // fatal makes Recover rethrow even under On Error Resume Next, so a script cannot swallow
        // its own time-out.
        e.fatal = true;
        throw e;
    }
}

void Engine::SetErr(const RuntimeError& e) {
    ErrState& s = *err_;
    s.number = e.error.Number;
    s.source = e.error.Source;
    s.description = e.error.Description;
    s.helpFile = e.helpFile;
    s.helpContext = e.helpContext;
}

void Engine::Recover(Frame& f, const Stmt& s, RuntimeError& e) {
    // The first statement that handles the error sets its place; outer ones find located set and
    // leave it alone.
    if (!e.located) {
        e.located = true;
        e.line = s.line;
        e.column = s.column;
        e.source = f.proc.source;
        FillDefaults(e);
    }
    // The bare throw rethrows the exception being handled, so Recover must be called from a catch
    // block. When it returns instead, the error is in Err and the caller can go on.
    if (!f.resumeNext || e.fatal || timedOut_)
        throw;
    SetErr(e);
}

// ---- Runs ----------------------------------------------------------------------------------------

namespace {
// One per thread, so code without an engine at hand can find the one running it; null when no run
// is active.
thread_local BuiltinHost* tlsRunningHost = nullptr;
}  // namespace

BuiltinHost* RunningHost() {
    return tlsRunningHost;
}

void CheckRunningTimeout() {
    if (BuiltinHost* host = tlsRunningHost)
        host->CheckTimeout();
}

// Saving the outer host lets runs nest, even between two engines on one thread: the destructor
// puts the outer one back.
RunScope::RunScope(Engine& e) : e_(e), outer_(std::exchange(tlsRunningHost, &e)) {
    // The outermost run alone starts the clock, so nested calls share its limit instead of
    // extending it. A limit of 5000 ms adds 5000000000 ns to the coarse time. The stack limit is
    // taken anew because the next run may be on another thread.
    if (e_.runDepth_++ == 0) {
        e_.runStart_ = std::chrono::steady_clock::now();
        e_.coarseDeadline_ =
            e_.timeoutMs_ >= 0 ? Engine::CoarseNow() + int64_t{e_.timeoutMs_} * 1000000 : Engine::kNoDeadline;
        e_.timedOut_ = false;
        e_.ticks_ = kTicksBetweenClockReads;
        e_.stackLimit_ = NativeStackLimit();
    }
}

RunScope::~RunScope() {
    // Procedures replaced during the run are freed only now, when no run of this engine can still
    // be executing their statements.
    if (--e_.runDepth_ == 0)
        e_.retired_.clear();
    tlsRunningHost = outer_;
}

void Engine::Fill(const RuntimeError& e) {
    RuntimeError copy = e;
    FillDefaults(copy);
    lastError_ = ErrorRecord();
    lastError_.number = copy.error.Number;
    lastError_.source = copy.error.Source;
    lastError_.description = copy.error.Description;
    lastError_.helpFile = copy.helpFile;
    lastError_.helpContext = copy.helpContext;
    lastError_.line = copy.line;
    lastError_.column = copy.column;
    if (copy.source)
        lastError_.text = copy.source->Line(copy.line);
}

void Engine::Fill(const CompileError& e, std::u16string_view text) {
    lastError_ = ErrorRecord();
    lastError_.number = e.number;
    lastError_.source = kCompileSource;
    const char16_t* standard = StandardErrorText(e.number);
    lastError_.description = standard ? standard : u"Syntax error";
    lastError_.line = e.line;
    lastError_.column = e.column;
    SourceText source{std::u16string(text)};
    lastError_.text = source.Line(e.line);
}

HRESULT Engine::Guarded(std::u16string_view text, const std::function<void()>& body) {
    lastError_ = ErrorRecord();
    try {
        // The stack is checked inside the try, so error 28 is recorded like other script errors
        // instead of escaping to the host.
        if (NativeStackLow())
            Raise(28);
        body();
        return S_OK;
    } catch (const CompileError& e) {
        Fill(e, text);
        return HresultOf(e.number);
    } catch (const RuntimeError& e) {
        Fill(e);
        return HresultOf(e.error.Number);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler must stand before the general one,
        // or running out of memory would be reported as 51.
        RuntimeError e;
        e.error.Number = 7;
        Fill(e);
        return HresultOf(7);
    } catch (const std::exception&) {
        // A built-in that failed in a way of its own: reported, never let through to the host.
        RuntimeError e;
        e.error.Number = 51;
        Fill(e);
        return HresultOf(51);
    }
}

namespace {

bool IsLocalOf(const Procedure& p, const std::u16string& folded) {
    // A function's own name counts as its variable, since assigning to it sets the return value.
    return p.locals.count(folded) || p.implicitLocals.count(folded) || p.consts.count(folded) ||
           (p.isFunction && folded == FoldName(p.name));
}

// What text run by Execute inside a procedure declares is the procedure's, not the module's: a name
// the procedure has is its variable; a new one lives while the text runs.
void DeclareInCaller(Unit& unit, const Procedure& caller) {
    Procedure& top = unit.top;
    for (auto it = top.locals.begin(); it != top.locals.end();) {
        it = IsLocalOf(caller, it->first) ? top.locals.erase(it) : std::next(it);
    }
    for (auto& v : unit.variables) {
        const std::u16string folded = FoldName(v.name);
        if (v.isConst)
            top.consts[folded] = v.value;
        else if (!IsLocalOf(caller, folded))
            top.locals.try_emplace(folded, top.localCount++);
    }
    // Emptying the list keeps Commit from also declaring these names in the module.
    unit.variables.clear();
}

}  // namespace

// Works in three passes: check the names, declare them, then resolve. Resolving waits until
// everything is declared, so that a procedure can call one that stands later in the same text.
void Engine::Commit(Module& m, Unit& unit, const Frame* caller) {
    if (caller && !caller->proc.topLevel)
        DeclareInCaller(unit, caller->proc);
    // Checked before anything changes, so that a refused text leaves the module as it was.
    for (const auto& p : unit.procedures) {
        Symbol* s = m.Find(FoldName(p->name));
        if (s && s->kind != Symbol::Procedure)
            throw CompileError{1041, p->line, p->column};
    }
    for (const auto& v : unit.variables) {
        Symbol* s = m.Find(FoldName(v.name));
        // Repeating Dim for an existing variable is allowed, but a variable cannot become a
        // constant or the reverse, nor take the name of a procedure or class.
        if (s && (s->kind == Symbol::Procedure || s->kind == Symbol::Class ||
                  (v.isConst != (s->kind == Symbol::Constant))))
            throw CompileError{1041, v.line, v.column};
    }
    for (const auto& c : unit.classes) {
        Symbol* s = m.Find(FoldName(c->name));
        if (s && s->kind != Symbol::Class)
            throw CompileError{1041, c->line, c->column};
    }
    for (const auto& v : unit.variables) {
        const std::u16string folded = FoldName(v.name);
        if (Symbol* s = m.Find(folded)) {
            // A constant takes its new value; an existing variable keeps the one it has, so a
            // repeated Dim does not reset it.
            if (v.isConst)
                s->value = v.value;
            continue;
        }
        auto s = std::make_unique<Symbol>();
        s->kind = v.isConst ? Symbol::Constant : Symbol::Variable;
        s->name = v.name;
        s->value = v.value;
        m.symbols.emplace(folded, std::move(s));
    }
    for (const auto& p : unit.procedures) {
        p->module = &m;
        const std::u16string folded = FoldName(p->name);
        Symbol* s = m.Find(folded);
        if (!s) {
            auto fresh = std::make_unique<Symbol>();
            s = fresh.get();
            s->kind = Symbol::Procedure;
            m.symbols.emplace(folded, std::move(fresh));
            m.procedures.push_back(s);
        }
        s->name = p->name;
        // The old procedure may be the one running, so it moves to retired_ until the outermost
        // run ends.
        if (s->proc && runDepth_ > 0)
            retired_.push_back(std::move(s->proc));
        s->proc = p;
    }
    for (const auto& c : unit.classes) {
        const std::u16string folded = FoldName(c->name);
        Symbol* s = m.Find(folded);
        if (!s) {
            auto fresh = std::make_unique<Symbol>();
            s = fresh.get();
            s->kind = Symbol::Class;
            m.symbols.emplace(folded, std::move(fresh));
        }
        s->name = c->name;
        s->cls = c;  // instances of a class replaced here keep their own definition
    }
    unit.top.module = &m;
    auto resolve = [&](Procedure& p) {
        p.module = &m;
        Resolver r(*this, m, p);
        ResolveBlock(p.body, r);
    };
    for (const auto& p : unit.procedures)
        resolve(*p);
    for (const auto& c : unit.classes) {
        for (auto& member : c->members) {
            for (Procedure* p : {member.method.get(), member.get.get(), member.let.get(), member.set.get()}) {
                if (p)
                    resolve(*p);
            }
        }
    }
    Resolver r(*this, m, unit.top);
    // Pairs slots of this text with slots of the caller in callerLocals, which RunTop turns into
    // references.
    if (caller && !caller->proc.topLevel)
        r.SeeCaller(caller->proc, unit.callerLocals);
    ResolveBlock(unit.top.body, r);
    if (unit.expression)
        unit.expression->Resolve(r);
}

void Engine::RunTop(Module& m, Unit& unit, VARIANT* result, Frame* caller) {
    RunScope scope(*this);
    CheckStack();
    const int32_t n = unit.top.localCount;
    // At least one slot, so data() is not null for a text without locals. The vector must not grow
    // after f is built, as the frame keeps a plain pointer into it.
    std::vector<VARIANT> locals(static_cast<size_t>(n ? n : 1));
    for (auto& v : locals)
        VariantInit(&v);
    struct Cleanup {
        std::vector<VARIANT>& l;
        ~Cleanup() {
            for (auto& v : l) {
                // A destructor does this so that an exception cannot leak the values. References
                // own nothing; what they point at belongs to the caller.
                if (v.vt != (VT_BYREF | VT_VARIANT))
                    VariantClear(&v);
            }
        }
    } cleanup{locals};
    if (caller) {
        for (const auto& [top, theirs] : unit.callerLocals) {
            VARIANT& v = caller->locals[theirs];
            locals[static_cast<size_t>(top)].vt = VT_BYREF | VT_VARIANT;
            // The caller's slot may itself be a reference, as for a ByRef parameter; its target is
            // then taken, so this slot stays one step from the value.
            locals[static_cast<size_t>(top)].pvarVal = v.vt == (VT_BYREF | VT_VARIANT) ? v.pvarVal : &v;
        }
    }
    Frame f{*this, m, unit.top, locals.data()};
    f.caller = caller;
    f.me = caller ? caller->me : nullptr;
    CurrentFrame current(frame_, f);
    if (unit.expression) {
        try {
            unit.expression->Eval(f, *result);
        } catch (RuntimeError& e) {
            // An expression is not a statement, so there is no Recover at this level to place its
            // errors; the place is set here unless a called procedure already did so.
            if (!e.located) {
                e.located = true;
                e.line = unit.expression->line;
                e.column = unit.expression->column;
                e.source = unit.source;
            }
            throw;
        }
        return;
    }
    ExecBlock(f, unit.top.body);
}

void Engine::CallWithHostArguments(Procedure& p, VARIANT* args, int32_t argc, VARIANT* result, ScriptObject* me) {
    Call(
        p, *p.module, argc,
        [&](int32_t i, VARIANT& slot, bool byVal) { BindHostArgument(slot, args[argc - 1 - i], byVal); }, result,
        me);
}

HRESULT Engine::ReportToCaller(const RuntimeError& e, EXCEPINFO* info) {
    RuntimeError copy = e;
    FillDefaults(copy);
    const HRESULT code = HresultOf(copy.error.Number);
    if (!info)
        return code;
    *info = EXCEPINFO{};
    info->scode = code;
    info->bstrSource = SysAllocString(copy.error.Source.c_str());
    info->bstrDescription = SysAllocString(copy.error.Description.c_str());
    // EXCEPINFO has no room for the line, column and source text, so the full error is kept here
    // for RaiseFromObject to pick up if it comes back to this engine.
    reported_ = std::make_unique<RuntimeError>(std::move(copy));
    return DISP_E_EXCEPTION;
}

void Engine::RaiseFromObject(HRESULT hr, EXCEPINFO* info) {
    if (timedOut_) {  // the object stopped for the run's time-out (or failed after it): the run ends
        if (info)
            orvcom::ClearExcepInfo(info);
        CheckTimeout();
    }
    // Taken out at once, so an error kept for this call cannot be matched against a later one.
    std::unique_ptr<RuntimeError> kept = std::move(reported_);
    // Only the very error the object reported: a host in between may have turned it into another.
    if (kept && hr == DISP_E_EXCEPTION && info && info->scode == HresultOf(kept->error.Number) &&
        orvcom::BstrView(info->bstrDescription) == kept->error.Description) {
        orvcom::ClearExcepInfo(info);
        // Throwing the kept error preserves its original place, so the report names the line
        // inside the method and not the call.
        throw *kept;
    }
    RaiseFromCall(hr, info);
}

void Engine::ReleaseInstances() {
    try {
        // Terminates may store new objects in variables: a few rounds, then whatever is left goes
        // with the detached instances.
        for (int round = 0; round < 4; ++round) {
            // Values are moved out first and released after the loops, because Class_Terminate
            // code may add or change symbols, which must not happen while the maps are being
            // walked.
            std::vector<orvcom::Variant> held;
            for (auto& m : modules_) {
                for (auto& [name, s] : m->symbols) {
                    if (s->kind == Symbol::Variable && (IsObject(s->value) || IsArray(s->value)))
                        held.push_back(std::move(s->value));
                }
            }
            if (held.empty())
                break;
            // Class_Terminate runs script code, which needs the limits a run sets up. held is
            // cleared by hand so that this happens before scope ends.
            RunScope scope(*this);
            held.clear();
        }
    } catch (...) {
        // A failure while letting go (memory, a time-out) leaves the rest to DetachAll.
    }
    instances_.DetachAll();
}

void Engine::ExecuteText(std::u16string_view text, bool expression, bool global, VARIANT* result) {
    Frame* caller = global ? nullptr : frame_;
    while (caller && caller->caller)  // Execute within Execute: still the procedure's scope
        caller = caller->caller;
    Module& m = caller ? caller->module : Global();
    std::unique_ptr<Unit> unit;
    try {
        unit = ParseUnit(text, expression ? UnitKind::Expression : UnitKind::Code);
        Commit(m, *unit, caller);
    } catch (const CompileError& e) {
        // A syntax error in the text is a run-time error to the script that runs it, so On Error
        // Resume Next can pass it over.
        Raise(e.number);
    }
    RunTop(m, *unit, result, caller);
}

void Engine::ProcedureReference(std::u16string_view name, VARIANT* out) {
    Symbol* s = Lookup(frame_ ? frame_->module : Global(), FoldName(name));
    if (!s || s->kind != Symbol::Procedure || !s->proc)
        Raise(5, name);
    orvcom::ComPtr<IDispatch> ref;
    // The reference keeps the procedure as it is now; redefining the name later does not change
    // what it calls.
    if (FAILED(orvcom::CreateInstance<ProcedureRef>(ref.Put(), alive_, s->proc)))
        throw std::bad_alloc();
    out->vt = VT_DISPATCH;
    out->pdispVal = ref.Detach();
}

HRESULT Engine::AddCode(Module& m, std::u16string_view text) {
    return Guarded(text, [&] {
        std::unique_ptr<Unit> unit = ParseUnit(text, UnitKind::Code);
        // Declarations made here stay even when the run below fails; a parse error or a refused
        // name keeps the text out of the module.
        Commit(m, *unit);
        RunTop(m, *unit, nullptr);
    });
}

HRESULT Engine::ExecuteStatement(Module& m, std::u16string_view text) {
    return Guarded(text, [&] {
        std::unique_ptr<Unit> unit = ParseUnit(text, UnitKind::Statement);
        Commit(m, *unit);
        RunTop(m, *unit, nullptr);
    });
}

HRESULT Engine::Eval(Module& m, std::u16string_view text, VARIANT* result) {
    if (!result)
        return E_POINTER;
    // Cleared first, so a failed call leaves an empty result and not the old value.
    VariantClear(result);
    orvcom::Variant value;
    const HRESULT hr = Guarded(text, [&] {
        std::unique_ptr<Unit> unit = ParseUnit(text, UnitKind::Expression);
        Commit(m, *unit);
        RunTop(m, *unit, &value);
    });
    if (SUCCEEDED(hr))
        *result = value.Detach();
    return hr;
}

HRESULT Engine::Run(Module& m, std::u16string_view name, SAFEARRAY* args, VARIANT* result) {
    if (args && (args->cDims != 1 || args->vt != VT_VARIANT))
        return E_INVALIDARG;
    if (result)
        VariantClear(result);
    orvcom::Variant value;
    const HRESULT hr = Guarded({}, [&] {
        // Looks in m alone, without falling back to Global or host objects as Lookup does.
        Symbol* s = m.Find(FoldName(name));
        if (!s || s->kind != Symbol::Procedure)
            Raise(35, name);
        const int32_t n = args ? static_cast<int32_t>(args->rgsabound[0].cElements) : 0;
        RunScope scope(*this);
        Call(
            *s->proc, m, n,
            [&](int32_t i, VARIANT& slot, bool byVal) {
                // The array holds its arguments first to last, so there is no reversal as in
                // CallWithHostArguments.
                BindHostArgument(slot, static_cast<VARIANT*>(args->pvData)[i], byVal);
            },
            &value);
    });
    if (SUCCEEDED(hr) && result)
        *result = value.Detach();
    return hr;
}

}  // namespace orvvbs
