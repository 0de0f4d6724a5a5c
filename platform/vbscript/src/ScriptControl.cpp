// The control's objects over one engine.
#include "ScriptControl.h"

#include <memory>

#include "VbsEngine.h"
#include "VbsLexer.h"

namespace orvvbs {

namespace {

using orvcom::Bstr;
using orvcom::ComPtr;
using EnginePtr = std::shared_ptr<Engine>;

// Hands a new BSTR to the caller: Detach gives up ownership, so the caller has to free it. A null
// out yields E_POINTER, which lets the getters below pass their pointer on unchecked.
HRESULT PutString(BSTR* out, std::u16string_view text) {
    if (!out)
        return E_POINTER;
    *out = Bstr(text).Detach();
    return S_OK;
}

HRESULT PutInt(int32_t* out, int32_t v) {
    if (!out)
        return E_POINTER;
    *out = v;
    return S_OK;
}

HRESULT PutBool(VARIANT_BOOL* out, bool v) {
    if (!out)
        return E_POINTER;
    *out = v ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// A 1-based position from an index VARIANT; false when it is not a number.
bool Position(const VARIANT& index, int32_t& pos) {
    const VARIANT& v = Deref(index);
    // A string is turned away before the conversion, because VariantChangeType would make the
    // number 2 of the text "2". Callers treat such an index as a name instead.
    if (v.vt == VT_BSTR)
        return false;
    orvcom::Variant n;
    // Whatever cannot become a VT_I4 is no position. As it is not a string either, both get_Item
    // methods end in DISP_E_TYPEMISMATCH for it.
    if (FAILED(VariantChangeType(&n, &v, 0, VT_I4)))
        return false;
    pos = n.lVal;
    return true;
}

// Creates a T and returns it as the interface Itf. The out pointer is cleared before the creation,
// so a failure leaves null there and not a stale pointer; the remaining arguments go to T's
// constructor.
template <class T, class Itf, class... A>
HRESULT Make(Itf** out, A&&... args) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return orvcom::CreateInstance<T>(out, std::forward<A>(args)...);
}

// A live view of the engine's last error, not a copy. Each getter asks LastError at the time of
// the call, so an object fetched before a script ran shows the error of that later run, and Clear
// affects every such object of the same engine.
class ScriptErrorObject : public orvcom::ObjectRoot, public IScriptError {
public:
    explicit ScriptErrorObject(EnginePtr e) : e_(std::move(e)) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IScriptError>(this, riid, ppv);
    }
    HRESULT get_Number(int32_t* out) override { return PutInt(out, e_->LastError().number); }
    HRESULT get_Source(BSTR* out) override { return PutString(out, e_->LastError().source); }
    HRESULT get_Description(BSTR* out) override { return PutString(out, e_->LastError().description); }
    HRESULT get_HelpFile(BSTR* out) override { return PutString(out, e_->LastError().helpFile); }
    HRESULT get_HelpContext(int32_t* out) override {
        return PutInt(out, static_cast<int32_t>(e_->LastError().helpContext));
    }
    HRESULT get_Text(BSTR* out) override { return PutString(out, e_->LastError().text); }
    HRESULT get_Line(int32_t* out) override { return PutInt(out, e_->LastError().line); }
    HRESULT get_Column(int32_t* out) override { return PutInt(out, e_->LastError().column); }
    HRESULT Clear() override {
        e_->ClearError();
        return S_OK;
    }

private:
    EnginePtr e_;
};

// A snapshot of one procedure's name, parameter count and kind. It holds neither engine nor
// module, so it goes on answering after a Reset.
class ProcedureObject : public orvcom::ObjectRoot, public IScriptProcedure {
public:
    ProcedureObject(std::u16string name, int32_t numArgs, bool function)
        : name_(std::move(name)), numArgs_(numArgs), function_(function) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IScriptProcedure>(this, riid, ppv);
    }
    HRESULT get_Name(BSTR* out) override { return PutString(out, name_); }
    HRESULT get_NumArgs(int32_t* out) override { return PutInt(out, numArgs_); }
    HRESULT get_HasReturnValue(VARIANT_BOOL* out) override { return PutBool(out, function_); }

private:
    std::u16string name_;
    int32_t numArgs_;
    bool function_;
};

// Module access that notices a Reset since the object was handed out.
class ModuleRef {
public:
    // The members are initialised in the order they are declared, so e_ is filled before
    // generation_ reads from it. The parameter e is already moved from by then, which is why
    // Generation is called on e_; moving generation_ above e_ would break this.
    ModuleRef(EnginePtr e, Module& m) : e_(std::move(e)), m_(&m), generation_(e_->Generation()) {}
    // Null once the engine's generation has moved on, when m_ may no longer point to a module.
    // Call it afresh in each method and do not keep the pointer between calls.
    Module* Get() const { return e_->Generation() == generation_ ? m_ : nullptr; }
    Engine& Eng() const { return *e_; }
    const EnginePtr& Shared() const { return e_; }

private:
    EnginePtr e_;
    Module* m_;
    uint64_t generation_;
};

// Counts and looks up the module's current procedures on each call, so code added later shows up
// without fetching the collection again. After a Reset its methods return E_UNEXPECTED.
class ProcedureCollection : public orvcom::ObjectRoot, public IScriptProcedureCollection {
public:
    explicit ProcedureCollection(ModuleRef m) : m_(std::move(m)) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IScriptProcedureCollection>(this, riid, ppv);
    }
    HRESULT get_Count(int32_t* out) override {
        Module* m = m_.Get();
        if (!m)
            return E_UNEXPECTED;
        return PutInt(out, static_cast<int32_t>(m->procedures.size()));
    }
    HRESULT get_Item(VARIANT index, IScriptProcedure** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Module* m = m_.Get();
        if (!m)
            return E_UNEXPECTED;
        Symbol* s = nullptr;
        int32_t pos = 0;
        if (Position(index, pos)) {
            // Positions start at 1: with three procedures, 1 to 3 are valid and map to elements 0
            // to 2, while 0 and 4 give DISP_E_BADINDEX.
            if (pos < 1 || pos > static_cast<int32_t>(m->procedures.size()))
                return DISP_E_BADINDEX;
            s = m->procedures[static_cast<size_t>(pos - 1)];
        } else if (Deref(index).vt == VT_BSTR) {
            // Find searches the module's symbols by folded name, and these can be of other kinds
            // than procedures, hence the check of kind before s->proc is used.
            s = m->Find(FoldName(orvcom::BstrView(Deref(index).bstrVal)));
            if (!s || s->kind != Symbol::Procedure)
                return DISP_E_BADINDEX;
        } else {
            return DISP_E_TYPEMISMATCH;
        }
        const Procedure& p = *s->proc;
        return Make<ProcedureObject>(out, p.name, static_cast<int32_t>(p.params.size()), p.isFunction);
    }

private:
    ModuleRef m_;
};

// Forwards to the engine, naming the module to work in. Each method first asks the ModuleRef
// whether the module still exists, and E_UNEXPECTED tells the host to fetch a new one.
class ModuleObject : public orvcom::ObjectRoot, public IScriptModule {
public:
    explicit ModuleObject(ModuleRef m) : m_(std::move(m)) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IScriptModule>(this, riid, ppv);
    }
    HRESULT get_Name(BSTR* out) override {
        Module* m = m_.Get();
        return m ? PutString(out, m->name) : E_UNEXPECTED;
    }
    HRESULT AddCode(BSTR code) override {
        Module* m = m_.Get();
        return m ? m_.Eng().AddCode(*m, orvcom::BstrView(code)) : E_UNEXPECTED;
    }
    HRESULT Eval(BSTR expression, VARIANT* result) override {
        Module* m = m_.Get();
        return m ? m_.Eng().Eval(*m, orvcom::BstrView(expression), result) : E_UNEXPECTED;
    }
    HRESULT ExecuteStatement(BSTR statement) override {
        Module* m = m_.Get();
        return m ? m_.Eng().ExecuteStatement(*m, orvcom::BstrView(statement)) : E_UNEXPECTED;
    }
    HRESULT Run(BSTR name, SAFEARRAY** parameters, VARIANT* result) override {
        Module* m = m_.Get();
        if (!m)
            return E_UNEXPECTED;
        // The array comes by address. A null address means a call without arguments, so it must be
        // tested before it is dereferenced.
        return m_.Eng().Run(*m, orvcom::BstrView(name), parameters ? *parameters : nullptr, result);
    }
    HRESULT get_Procedures(IScriptProcedureCollection** out) override {
        if (!m_.Get())
            return E_UNEXPECTED;
        // Copying m_ copies the generation it was made with, so the collection goes stale at the
        // same Reset as this module object.
        return Make<ProcedureCollection>(out, m_);
    }

private:
    ModuleRef m_;
};

// Holds the engine itself instead of a ModuleRef, so it stays usable after a Reset: count and
// lookups are asked of the engine each time.
class ModuleCollection : public orvcom::ObjectRoot, public IScriptModuleCollection {
public:
    explicit ModuleCollection(EnginePtr e) : e_(std::move(e)) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IScriptModuleCollection>(this, riid, ppv);
    }
    HRESULT get_Count(int32_t* out) override { return PutInt(out, static_cast<int32_t>(e_->ModuleCount())); }
    HRESULT get_Item(VARIANT index, IScriptModule** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Module* m = nullptr;
        int32_t pos = 0;
        if (Position(index, pos)) {
            if (pos < 1 || pos > static_cast<int32_t>(e_->ModuleCount()))
                return DISP_E_BADINDEX;
            // Position 1 is ModuleAt(0); the range check above keeps the subtraction from going
            // below zero.
            m = &e_->ModuleAt(static_cast<size_t>(pos - 1));
        } else if (Deref(index).vt == VT_BSTR) {
            m = e_->FindModule(orvcom::BstrView(Deref(index).bstrVal));
            if (!m)
                return DISP_E_BADINDEX;
        } else {
            return DISP_E_TYPEMISMATCH;
        }
        // The ModuleRef is built here and takes the present generation, so the object handed out
        // is valid until the next Reset.
        return Make<ModuleObject>(out, ModuleRef(e_, *m));
    }
    HRESULT Add(BSTR name, VARIANT*, IScriptModule** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const auto n = orvcom::BstrView(name);
        // A module needs a name of its own: an empty name, or one FindModule already knows, is
        // refused before anything is added.
        if (n.empty() || e_->FindModule(n))
            return E_INVALIDARG;
        return Make<ModuleObject>(out, ModuleRef(e_, e_->AddModule(n)));
    }

private:
    EnginePtr e_;
};

// The root object. It creates the engine, and the error, module and collection objects it leads to
// share ownership of it, so the engine lives until the last of them is released, even if the
// control goes first.
class ControlObject : public orvcom::ObjectRoot, public IScriptControl {
public:
    ControlObject() : e_(std::make_shared<Engine>()) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IScriptControl>(this, riid, ppv);
    }
    HRESULT get_Language(BSTR* out) override { return PutString(out, u"VBScript"); }
    HRESULT put_Language(BSTR language) override {
        // Setting the language changes nothing; it only reports whether the name asked for is the
        // one language there is.
        return SameName(orvcom::BstrView(language), u"VBScript") ? S_OK : E_INVALIDARG;
    }
    HRESULT get_AllowUI(VARIANT_BOOL* out) override { return PutBool(out, e_->AllowUI()); }
    HRESULT put_AllowUI(VARIANT_BOOL allow) override {
        e_->SetAllowUI(allow != VARIANT_FALSE);
        return S_OK;
    }
    HRESULT get_UseSafeSubset(VARIANT_BOOL* out) override { return PutBool(out, e_->UseSafeSubset()); }
    HRESULT put_UseSafeSubset(VARIANT_BOOL safe) override {
        e_->SetUseSafeSubset(safe != VARIANT_FALSE);
        return S_OK;
    }
    HRESULT get_Timeout(int32_t* out) override { return PutInt(out, e_->Timeout()); }
    HRESULT put_Timeout(int32_t ms) override {
        // -1 is the lowest value accepted; -2 is refused and the former timeout stays.
        if (ms < -1)
            return E_INVALIDARG;
        e_->SetTimeout(ms);
        return S_OK;
    }
    HRESULT get_Modules(IScriptModuleCollection** out) override { return Make<ModuleCollection>(out, e_); }
    HRESULT get_Error(IScriptError** out) override { return Make<ScriptErrorObject>(out, e_); }
    HRESULT AddObject(BSTR name, IDispatch* object, VARIANT_BOOL addMembers) override {
        if (!object)
            return E_POINTER;
        const auto n = orvcom::BstrView(name);
        // Adding the object's members as global names is not offered, so a true addMembers is
        // refused instead of being silently dropped.
        if (n.empty() || addMembers != VARIANT_FALSE)
            return E_INVALIDARG;
        return e_->AddObject(n, object) ? S_OK : E_INVALIDARG;
    }
    HRESULT Eval(BSTR expression, VARIANT* result) override {
        // Code given to the control itself runs in the engine's global module; a ModuleObject runs
        // it in its own.
        return e_->Eval(e_->Global(), orvcom::BstrView(expression), result);
    }
    HRESULT ExecuteStatement(BSTR statement) override {
        return e_->ExecuteStatement(e_->Global(), orvcom::BstrView(statement));
    }
    HRESULT Reset() override { return e_->Reset() ? S_OK : E_UNEXPECTED; }

private:
    EnginePtr e_;
};

}  // namespace

HRESULT CreateScriptControl(IScriptControl** out) {
    // Creating the control also allocates its engine, which may throw. The exception becomes an
    // HRESULT here, since a COM caller cannot be expected to catch it.
    try {
        return Make<ControlObject>(out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Parses the code without an engine and runs none of it. True fills in the procedures found; false
// fills in the error's number and description, and for a compile error its place and source line.
bool CheckScriptCode(std::u16string_view code, ScriptCheck& result) {
    // Starts from an empty result, so nothing from an earlier check remains in a reused structure.
    result = ScriptCheck();
    try {
        std::unique_ptr<Unit> unit = ParseUnit(code, UnitKind::Code);
        for (const auto& p : unit->procedures)
            result.procedures.push_back({p->name, static_cast<int32_t>(p->params.size()), p->isFunction});
        return true;
    } catch (const CompileError& e) {
        result.number = e.number;
        // Not every error number need have a standard text; without one the general wording is
        // used, as description must not be built from null.
        const char16_t* text = StandardErrorText(e.number);
        result.description = text ? text : u"Syntax error";
        result.line = e.line;
        result.column = e.column;
        result.text = SourceText{std::u16string(code)}.Line(e.line);
        return false;
    } catch (const std::bad_alloc&) {
        // Running out of memory has no place in the source, so line, column and text keep their
        // initial values.
        result.number = 7;
        result.description = StandardErrorText(7);
        return false;
    }
}

}  // namespace orvvbs
