/*
 * Implements instances of script classes as IDispatch objects, and the New and Me expressions that
 * yield them. New finds the class, creates the object, enters it in the engine's registry and then
 * initialises it; calls from a host or script arrive at Invoke, which reads or writes a field or
 * runs a procedure through the engine. An object reaches its engine through a shared cell, so it
 * can outlive the engine. When the engine goes, the registry detaches its instances before
 * clearing their fields, so that cycles are freed without running Class_Terminate.
 */
#include "VbsClass.h"

#include <algorithm>
#include <array>
#include <new>

#include "VbsEngine.h"
#include "VbsLexer.h"

namespace orvvbs {

namespace {
constexpr LCID kLcid = 0x0409;
constexpr uint16_t kFixedSize = 0x0010;  // FADF_FIXEDSIZE: an array declared with its bounds
// Size of the stack arrays that hold bounds and indices. Counts are checked against it before
// those arrays are filled; more dimensions raise error 9.
constexpr uint32_t kMaxIndices = 60;
}  // namespace

// An instance of a script class. Its members run through the engine that made it; once that engine
// is reset or gone, every call fails with E_UNEXPECTED.
class ScriptObject : public orvcom::ObjectRoot, public WithoutTypeInfo, public IScriptTypeName {
public:
    // cls_ is declared before fields_, so it is set when fieldCount is read from it. Sharing the
    // ClassDef keeps the members and their code alive for as long as an instance exists.
    ScriptObject(std::shared_ptr<Engine*> engine, std::shared_ptr<ClassDef> cls)
        : engine_(std::move(engine)), cls_(std::move(cls)), fields_(static_cast<size_t>(cls_->fieldCount)) {}
    ~ScriptObject() override { ClearFields(); }

    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IDispatch, IScriptTypeName>(this, riid, ppv);
    }
    const char16_t* ScriptTypeName() override { return cls_->name.c_str(); }

    // Class_Terminate runs when the last reference goes, under a reference of its own so that Me
    // can be used; a release that finds the count at zero meanwhile is a stale one and is ignored.
    uint32_t InternalRelease() override {
        // Example: the last release takes the count from 1 to 0, it is set back to 1,
        // Class_Terminate runs, and the final subtraction gives 0, so the object goes. If
        // Class_Terminate stored Me somewhere, the count is 2 by then, 1 is returned and the
        // object lives on.
        const int32_t n = refCount_.fetch_sub(1) - 1;
        if (n != 0)
            return static_cast<uint32_t>(n);
        if (terminating_) {
            refCount_.store(1);
            return 1;
        }
        if (!needsTerminate_)
            return 0;
        // Cleared before the code runs, so an object that survives its Class_Terminate does not
        // run it again when it is finally released.
        needsTerminate_ = false;
        terminating_ = true;
        refCount_.store(1);
        RunTerminate();
        terminating_ = false;
        return static_cast<uint32_t>(refCount_.fetch_sub(1) - 1);
    }
    void FinalRelease() override {
        // The registry holds plain pointers, so the entry must go before the object does. A
        // detached object has no live engine and skips this; DetachAll has already emptied the
        // list.
        if (Engine* e = LiveEngine())
            e->Instances().Remove(this);
    }

    // Fields as declared (arrays with their bounds), then Class_Initialize.
    void Initialise(Engine& e) {
        for (const ClassMember& m : cls_->members) {
            if (!m.IsField() || !m.isArray)
                continue;
            VARIANT& v = fields_[static_cast<size_t>(m.field)];
            // The field becomes an array with no storage first. A() stays like that, and if a
            // bound below raises an error the field can still be cleared.
            v.vt = VT_ARRAY | VT_VARIANT;
            v.parray = nullptr;
            if (m.bounds.empty())
                continue;
            std::array<SAFEARRAYBOUND, kMaxIndices> b{};
            if (m.bounds.size() > kMaxIndices)
                Raise(9);
            uint64_t elements = 1;
            for (size_t i = 0; i < m.bounds.size(); ++i) {
                // An upper bound of -1 is allowed and gives a dimension of no elements. Bounds (2,
                // 3) give 3 times 4, so 12 elements; the sum is done in 64 bits because the
                // largest int32 plus 1 would overflow.
                if (m.bounds[i] < -1)
                    Raise(9);
                b[i].cElements = static_cast<uint32_t>(int64_t{m.bounds[i]} + 1);
                // On overflow the product is set to the maximum; a wrapped one could look small
                // and pass the size check below.
                if (__builtin_mul_overflow(elements, b[i].cElements, &elements))
                    elements = UINT64_MAX;
            }
            if (elements > kMaxArrayBytes / sizeof(VARIANT))
                Raise(7);
            v.parray = SafeArrayCreate(VT_VARIANT, static_cast<uint32_t>(m.bounds.size()), b.data());
            if (!v.parray)
                Raise(7);
            v.parray->fFeatures |= kFixedSize;
        }
        if (const ClassMember* init = cls_->Find(u"class_initialize"); init && init->method)
            e.CallWithHostArguments(*init->method, nullptr, 0, nullptr, this);
        // Set last, so an object whose arrays or Class_Initialize failed is released without
        // running Class_Terminate.
        needsTerminate_ = cls_->Find(u"class_terminate") != nullptr;
    }

    VARIANT& Field(int32_t slot) { return fields_[static_cast<size_t>(slot)]; }

    // No more calls and no Class_Terminate: the engine is going. The fields are let go, which frees
    // instances that only a cycle kept.
    void Detach() {
        detached_ = true;
        needsTerminate_ = false;
    }
    void ClearFields() {
        // Moved out first: letting go of one field may run code that reads the others.
        std::vector<orvcom::Variant> old;
        // Only the contents move; fields_ keeps its size, so slots stay valid for code that runs
        // when old is destroyed at the end.
        old.reserve(fields_.size());
        for (auto& f : fields_)
            old.emplace_back(std::move(f));
    }

    HRESULT GetIDsOfNames(REFIID, const OLECHAR* const* names, uint32_t count, LCID, DISPID* ids) override {
        if (!names || !ids)
            return E_POINTER;
        HRESULT hr = S_OK;
        Engine* e = LiveEngine();
        const bool inside = e && e->CurrentInstance() == this;  // Me.x reaches private members too
        for (uint32_t i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            if (!names[i])
                continue;
            const auto it = cls_->byName.find(FoldName(names[i]));
            if (it != cls_->byName.end() && (inside || cls_->members[static_cast<size_t>(it->second)].isPublic))
                ids[i] = ClassDef::IdOf(it->second);
            else
                hr = DISP_E_UNKNOWNNAME;
        }
        // One unknown name makes the whole call fail, yet the other names still get their ids.
        return hr;
    }

    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                   uint32_t*) override {
        Engine* e = LiveEngine();
        if (!e)
            return E_UNEXPECTED;
        if (!params)
            return E_INVALIDARG;
        // DISPID_VALUE stands for the class's default member; a negative index means there is
        // none. Other ids are turned back into member positions, and the range check catches ids
        // that belong to no member.
        const int32_t index = id == DISPID_VALUE ? cls_->defaultMember : ClassDef::IndexOf(id);
        if (index < 0 || index >= static_cast<int32_t>(cls_->members.size()))
            return DISP_E_MEMBERNOTFOUND;
        const ClassMember& m = cls_->members[static_cast<size_t>(index)];
        const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
        // The one named argument accepted is DISPID_PROPERTYPUT, which marks the new value of a
        // put.
        if (params->cNamedArgs > (put ? 1u : 0u) ||
            (params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
            return DISP_E_NONAMEDARGS;
        if (put && params->cArgs == 0)
            return DISP_E_BADPARAMCOUNT;
        // In a put, rgvarg[0] is the new value and the rest are indices: o.x(1, 2) = 5 has three
        // arguments and two indices.
        const uint32_t indices = params->cArgs - (put ? 1 : 0);
        if (result)
            VariantInit(result);
        orvcom::ComPtr<IDispatch> keep(this);  // the call may drop the caller's last reference
        return e->ForHost(info, [&]() -> HRESULT {
            if (m.IsField())
                return FieldCall(m, flags, params, indices, result);
            Procedure* p = m.method.get();
            if (put) {
                p = (flags & DISPATCH_PROPERTYPUTREF) ? m.set.get() : m.let.get();
                // An object put plainly to a property with only a Set goes to the Set.
                if (!p && (flags & DISPATCH_PROPERTYPUT) && !m.let && m.set && IsObject(Deref(params->rgvarg[0])))
                    p = m.set.get();
                // A method, or a property with neither Let nor Set, reports a wrong argument
                // count. A property that has one of the two, but not the one this put needs,
                // reports a missing member.
                if (!p)
                    return m.method || (!m.let && !m.set) ? DISP_E_BADPARAMCOUNT : DISP_E_MEMBERNOTFOUND;
            } else if (!p) {
                p = m.get.get();
                if (!p)
                    return DISP_E_MEMBERNOTFOUND;
            }
            orvcom::Variant value;
            // The arguments go on in rgvarg's order, last one first. For a put the new value is
            // thus the last parameter of the Let or Set, after the indices.
            e->CallWithHostArguments(*p, params->rgvarg, static_cast<int32_t>(params->cArgs), &value, this);
            if (result)
                *result = value.Detach();
            return S_OK;
        });
    }

private:
    Engine* LiveEngine() const { return detached_ ? nullptr : *engine_; }

    HRESULT FieldCall(const ClassMember& m, uint16_t flags, DISPPARAMS* params, uint32_t indices, VARIANT* result) {
        VARIANT& field = fields_[static_cast<size_t>(m.field)];
        VARIANT* target = &field;
        if (indices > 0) {
            // An element of an array field; positional arguments are the indices, last one first.
            SAFEARRAY* sa = IsArray(field) ? field.parray : nullptr;
            // A field without array storage can still take arguments if it holds an object: the
            // whole call, put or get, goes on to that object's default member.
            if (!sa) {
                if (!IsObject(field))
                    return DISP_E_TYPEMISMATCH;
                IDispatch* inner = DispatchOf(field);
                if (!inner)
                    Raise(91);
                // The inner call may assign this very field and so release the object; the extra
                // reference keeps it alive until the call returns.
                orvcom::ComPtr<IDispatch> hold(inner);
                return inner->Invoke(DISPID_VALUE, IID_NULL, kLcid, flags, params, result, nullptr, nullptr);
            }
            if (indices != sa->cDims || indices > kMaxIndices)
                Raise(9);
            std::array<int32_t, kMaxIndices> idx{};
            // Turns the order round. For o.a(1, 2) = 5, rgvarg is 5, 2, 1: idx[0] takes rgvarg[2],
            // which is 1, and idx[1] takes rgvarg[1], which is 2. The new value in rgvarg[0] is
            // not touched.
            for (uint32_t i = 0; i < indices; ++i)
                idx[i] = ToLong(Deref(params->rgvarg[params->cArgs - 1 - i]));
            void* p = nullptr;
            if (FAILED(SafeArrayPtrOfIndex(sa, idx.data(), &p)))
                Raise(9);
            target = static_cast<VARIANT*>(p);
        }
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            const VARIANT& v = Deref(params->rgvarg[0]);
            // The new value is completed in copy before the target changes, so an error from
            // DefaultValue or a Set of a non-object (424) leaves the old value in place.
            Value copy;
            if (flags & DISPATCH_PROPERTYPUTREF) {
                if (!IsObject(v))
                    Raise(424);
                CopyValue(copy, v);
            } else {
                DefaultValue(v, copy);
            }
            MoveValue(*target, copy);
            // The field now holds an array assigned as a whole. The mark for an array declared
            // with its bounds may have come along from the source, and is taken off.
            if (target == &field && IsArray(field) && field.parray)
                field.parray->fFeatures &= static_cast<uint16_t>(~kFixedSize);
            return S_OK;
        }
        if (result)
            CopyValue(*result, *target);
        return S_OK;
    }

    void RunTerminate() {
        Engine* e = LiveEngine();
        const ClassMember* term = cls_->Find(u"class_terminate");
        if (!e || !term || !term->method)
            return;
        try {
            RunScope scope(*e);
            e->CallWithHostArguments(*term->method, nullptr, 0, nullptr, this);
        } catch (...) {
            // Nobody waits for a Class_Terminate: its errors end it and go no further.
        }
    }

    // Points to a cell shared with the engine and not to the engine itself; the cell reads null
    // when the engine is gone, which LiveEngine passes on.
    std::shared_ptr<Engine*> engine_;
    std::shared_ptr<ClassDef> cls_;
    std::vector<orvcom::Variant> fields_;
    bool needsTerminate_ = false;
    bool terminating_ = false;
    bool detached_ = false;
};

// Adds no reference. ScriptObject is defined in this file alone, so code that knows only its
// declaration needs this function to convert it.
IDispatch* DispatchOfInstance(ScriptObject& o) {
    return &o;
}

VARIANT& FieldOf(ScriptObject& o, int32_t slot) {
    return o.Field(slot);
}

// Fills the gap with the last entry, so the order of live_ is not kept. An object that is not
// listed is left alone.
void InstanceRegistry::Remove(ScriptObject* o) {
    const auto it = std::find(live_.begin(), live_.end(), o);
    if (it != live_.end()) {
        *it = live_.back();
        live_.pop_back();
    }
}

void InstanceRegistry::DetachAll() {
    // These references keep every object alive through both loops; otherwise clearing one object's
    // fields could destroy another that is still to be visited.
    std::vector<orvcom::ComPtr<IDispatch>> held;
    held.reserve(live_.size());
    for (ScriptObject* o : live_)
        held.emplace_back(DispatchOfInstance(*o));
    live_.clear();
    // All first, so that no Class_Terminate runs while the fields go.
    for (auto& h : held)
        static_cast<ScriptObject*>(h.Get())->Detach();
    // Two objects that refer to each other let go here, which leaves only the references in held.
    // Those end with this function and the objects go.
    for (auto& h : held)
        static_cast<ScriptObject*>(h.Get())->ClearFields();
}

// New of a class of the library (RegExp), when no script class has the name.
bool NewOfLibraryClass(std::u16string_view name, VARIANT& out) {
    for (const ClassEntry& c : LibraryClasses()) {
        if (!SameName(name, c.Name))
            continue;
        IDispatch* object = nullptr;
        const HRESULT hr = c.Create(&object);
        // Error 7 is kept for lack of memory; other failures, and success without an object, raise
        // 429. Nothing has been written to out by then.
        if (FAILED(hr) || !object)
            Raise(hr == E_OUTOFMEMORY ? 7 : 429);
        out.vt = VT_DISPATCH;
        out.pdispVal = object;
        return true;
    }
    return false;
}

void NewExpr::Eval(Frame& f, VARIANT& out) {
    // A script class is remembered after the first lookup. A library class is not, so a script
    // class of the same name that is defined later takes over at the next New.
    if (!symbol || symbol->kind != Symbol::Class) {
        symbol = f.engine.Lookup(f.module, FoldName(name));
        if (!symbol || symbol->kind != Symbol::Class) {
            symbol = nullptr;
            if (NewOfLibraryClass(name, out))
                return;
            Raise(506, name);
        }
    }
    orvcom::Object<ScriptObject>* o = nullptr;
    if (FAILED(orvcom::CreateObject<ScriptObject>(&o, f.engine.Alive(), symbol->cls)))
        Raise(7);
    orvcom::ComPtr<IDispatch> hold(static_cast<IDispatch*>(o));
    // Entered before Initialise, so DetachAll also reaches an object whose Class_Initialize is
    // still running. If Initialise raises an error, hold releases the object and FinalRelease
    // removes the entry.
    f.engine.Instances().Add(o);
    o->Initialise(f.engine);
    out.vt = VT_DISPATCH;
    out.pdispVal = hold.Detach();
}

void MeExpr::Eval(Frame& f, VARIANT& out) {
    // Outside a method of a class there is no instance, and Me raises error 424. Otherwise out
    // owns what it holds, so it needs the reference added below.
    if (!f.me)
        Raise(424, u"Me");
    out.vt = VT_DISPATCH;
    out.pdispVal = DispatchOfInstance(*f.me);
    out.pdispVal->AddRef();
}

}  // namespace orvvbs
