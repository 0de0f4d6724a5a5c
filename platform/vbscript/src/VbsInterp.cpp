// Running the compiled tree: expressions, statements, calls of procedures, built-ins and objects.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "VbsEngine.h"
#include "VbsLexer.h"

namespace orvvbs {

namespace {

constexpr uint16_t kFixedSize = 0x0010;  // FADF_FIXEDSIZE: an array declared with its bounds
constexpr uint32_t kMaxArgs = 32;
constexpr LCID kLcid = 0x0409;

// Arguments of a call. Only a slot taken with Fresh can come to own storage, so a call of variables
// and plain values neither prepares nor clears the array; every slot between the first and the last
// fresh one must be set too.
class ArgBuffer {
public:
    explicit ArgBuffer(size_t n) {
        if (n > kMaxArgs)
            Raise(450);
    }
    ~ArgBuffer() {
        for (size_t i = lo_; i < hi_; ++i) {
            if (Owns(v_[i].vt))
                VariantClear(&v_[i]);
        }
    }
    ArgBuffer(const ArgBuffer&) = delete;
    ArgBuffer& operator=(const ArgBuffer&) = delete;
    // A slot for a value that owns nothing.
    VARIANT& operator[](size_t i) { return v_[i]; }
    // An empty slot for a value that may own storage, cleared with the buffer.
    VARIANT& Fresh(size_t i) {
        lo_ = std::min(lo_, i);
        hi_ = std::max(hi_, i + 1);
        v_[i].vt = VT_EMPTY;
        return v_[i];
    }
    VARIANT* Data() { return v_.data(); }

private:
    std::array<VARIANT, kMaxArgs + 1> v_;
    size_t lo_ = kMaxArgs + 1;
    size_t hi_ = 0;
};

// The commonest operands, a local variable and a literal, read in place without a virtual call;
// null for any other expression.
inline const VARIANT* Peek(Expr& e, Frame& f) {
    if (e.shape == Expr::Shape::Name) {
        const Binding& b = static_cast<NameExpr&>(e).bind;
        if (b.kind == Binding::Local)
            return &Deref(f.locals[b.slot]);
        if (b.kind == Binding::Result)
            return &f.locals[0];
    } else if (e.shape == Expr::Shape::Literal) {
        return &static_cast<Literal&>(e).value;
    }
    return nullptr;
}

inline const VARIANT& RefOf(Expr& e, Frame& f, VARIANT& tmp) {
    const VARIANT* v = Peek(e, f);
    return v ? *v : e.Ref(f, tmp);
}

inline NameExpr* AsNameExpr(Expr& e) {
    return e.shape == Expr::Shape::Name ? static_cast<NameExpr*>(&e) : nullptr;
}

inline MemberExpr* AsMemberExpr(Expr& e) {
    return e.shape == Expr::Shape::Member ? static_cast<MemberExpr*>(&e) : nullptr;
}

inline const VARIANT& Read(const InPlace& o, Frame& f) {
    return o.literal ? *o.literal : Deref(f.locals[o.slot]);
}

// Whether e can be read in place (a literal, a Const, a local variable or the function's result),
// and from where.
bool InPlaceOperand(Expr& e, InPlace& o) {
    if (e.shape == Expr::Shape::Literal) {
        o.literal = &static_cast<Literal&>(e).value;
        return true;
    }
    if (e.shape != Expr::Shape::Name)
        return false;
    const Binding& b = static_cast<NameExpr&>(e).bind;
    switch (b.kind) {
        case Binding::Local:
            o.slot = b.slot;
            return true;
        case Binding::Result:
            o.slot = 0;
            return true;
        case Binding::Constant:
            o.literal = b.literal;
            return b.literal != nullptr;
        default:
            return false;
    }
}

// e's value into out (empty); an operator on locals and literals computed without a call.
inline void Evaluate(Expr& e, Frame& f, VARIANT& out) {
    if (e.shape != Expr::Shape::Binary)
        return e.Eval(f, out);
    BinaryExpr& b = static_cast<BinaryExpr&>(e);
    if (!b.fast || !b.fast(Read(b.fastLeft, f), Read(b.fastRight, f), out))
        b.EvalAny(f, out);
}

// A condition's truth; a comparison's Boolean without the call.
inline bool Holds(Expr& e, Frame& f) {
    Value tmp;
    const VARIANT* v = &tmp;
    if (e.shape == Expr::Shape::Binary)
        Evaluate(e, f, tmp);
    else
        v = &RefOf(e, f, tmp);
    return v->vt == VT_BOOL ? v->boolVal != VARIANT_FALSE : ToBool(*v);
}

// The DISPID of the member a call site names. Looked up when the call runs, as data objects answer
// names of their own; only an object whose names can never change lets the site keep the DISPID
// for the next object of the same description.
[[gnu::always_inline]] inline DISPID MemberId(IDispatch* d, MemberExpr& m) {
    const orvcom::DispatchInterface* fixed = d->FixedNames();
    if (fixed && fixed->Serial() == m.idFor)
        return m.id;
    const OLECHAR* names[1] = {m.name.c_str()};
    DISPID id = DISPID_UNKNOWN;
    const HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, kLcid, &id);
    if (FAILED(hr)) {
        if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND)
            Raise(438, m.name);
        RaiseFromCall(hr, nullptr);
    }
    m.idFor = fixed ? fixed->Serial() : 0;
    m.id = id;
    return id;
}

// The variable an argument names, for passing by reference; null for any other expression.
VARIANT* ArgumentStorage(Frame& f, Expr* e) {
    NameExpr* n = AsNameExpr(*e);
    if (!n)
        return nullptr;
    if (n->bind.kind == Binding::Unresolved && !n->TryBind(f)) {
        if (n->explicitOnly)
            Raise(500, n->name);
        return n->Storage(f);
    }
    switch (n->bind.kind) {
        case Binding::Local:
        case Binding::Result:
        case Binding::Field:
            return n->Storage(f);
        case Binding::Global:
            return n->bind.symbol->kind == Symbol::Variable ? n->Storage(f) : nullptr;
        default:
            return nullptr;
    }
}

// A member without parameters read with arguments (m.SubMatches(1)): the arguments go to the
// default member of what it gives, evaluated once.
[[gnu::noinline]] HRESULT InvokeOnResult(IDispatch* d, DISPID id, uint16_t flags, DISPPARAMS& params, VARIANT& result,
                                         EXCEPINFO& info, uint32_t& argErr) {
    VariantClear(&result);  // what the refused call may have left
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    Value object;
    HRESULT hr = d->Invoke(id, IID_NULL, kLcid, flags, &none, &object, &info, &argErr);
    if (FAILED(hr))
        return hr;
    IDispatch* inner = DispatchOf(object);
    if (!inner)
        return DISP_E_BADPARAMCOUNT;
    return inner->Invoke(DISPID_VALUE, IID_NULL, kLcid, flags, &params, &result, &info, &argErr);
}

// A call that did not simply succeed: a failure raises and keeps nothing of the callee's result;
// S_FALSE gives Empty, except an object, which stays: an object-valued member answers "none" with
// S_FALSE and Nothing.
[[gnu::noinline]] void Unusual(Frame& f, HRESULT hr, EXCEPINFO& info, VARIANT* result) {
    if (result && (FAILED(hr) || (hr == S_FALSE && result->vt != VT_DISPATCH)))
        VariantClear(result);
    if (FAILED(hr))
        f.engine.RaiseFromObject(hr, &info);
}

// A result the callee gave by reference becomes a value of its own.
[[gnu::noinline]] void OwnReferent(VARIANT& result) {
    Value reference;
    static_cast<VARIANT&>(reference) = result;
    result.vt = VT_EMPTY;
    MoveValue(result, reference);
}

// Calls a member of an object as the language does: arguments in reverse order, variables by
// reference, omitted ones as missing, a put's value named DISPID_PROPERTYPUT. The result (a
// temporary of the caller's, nothing refers to it) is written by the callee in place.
void Invoke(Frame& f, IDispatch* d, DISPID id, uint16_t flags, std::vector<ExprPtr>* args, const VARIANT* putValue,
            VARIANT* result) {
    const size_t n = args ? args->size() : 0;
    const size_t total = n + (putValue ? 1 : 0);
    ArgBuffer buf(total);
    VARIANT* slot = buf.Data() + total;
    for (const ExprPtr *arg = args ? args->data() : nullptr, *end = arg + n; arg != end; ++arg) {
        --slot;
        Expr* e = arg->get();
        if (!e) {
            slot->vt = VT_ERROR;
            slot->scode = DISP_E_PARAMNOTFOUND;
            continue;
        }
        // The commonest arguments, a local variable and a number, without a call.
        VARIANT* s = nullptr;
        if (e->shape == Expr::Shape::Name) {
            const Binding& b = static_cast<NameExpr&>(*e).bind;
            s = b.kind == Binding::Local ? &DerefMutable(f.locals[b.slot]) : ArgumentStorage(f, e);
        } else if (e->shape == Expr::Shape::Literal) {
            if (const VARIANT& v = static_cast<Literal&>(*e).value; IsPlain(v.vt)) {
                CopyPlain(*slot, v);
                continue;
            }
        }
        if (s) {
            slot->vt = VT_BYREF | VT_VARIANT;
            slot->pvarVal = s;
        } else {
            e->Eval(f, buf.Fresh(static_cast<size_t>(slot - buf.Data())));
        }
    }
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{buf.Data(), nullptr, static_cast<uint32_t>(total), 0};
    if (putValue) {
        buf[0] = *putValue;  // borrowed: below every fresh slot, so never cleared
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    if (result && Owns(result->vt))
        VariantClear(result);
    EXCEPINFO info{};
    uint32_t argErr = 0;
    f.engine.Tick();
    HRESULT hr = d->Invoke(id, IID_NULL, kLcid, flags, &params, result, &info, &argErr);
    if (hr == DISP_E_BADPARAMCOUNT && n > 0 && !putValue && result && id != DISPID_VALUE)
        hr = InvokeOnResult(d, id, flags, params, *result, info, argErr);
    if (hr != S_OK) [[unlikely]]
        Unusual(f, hr, info, result);
    if (info.bstrSource || info.bstrDescription || info.bstrHelpFile) [[unlikely]]
        orvcom::ClearExcepInfo(&info);
    if (result && (result->vt & VT_BYREF)) [[unlikely]]
        OwnReferent(*result);
    f.engine.AfterHostCall();
}

void InvokeDefault(Frame& f, const VARIANT& object, uint16_t flags, std::vector<ExprPtr>* args,
                   const VARIANT* putValue, VARIANT* result) {
    IDispatch* d = DispatchOf(object);
    if (!d)
        Raise(91);
    orvcom::ComPtr<IDispatch> keep(d);
    Invoke(f, d, DISPID_VALUE, flags, args, putValue, result);
}

// A member of the instance a method runs for, named without Me.
void InvokeMember(Frame& f, const NameExpr& n, uint16_t flags, std::vector<ExprPtr>* args, const VARIANT* putValue,
                  VARIANT* result) {
    IDispatch* me = DispatchOfInstance(*f.me);
    orvcom::ComPtr<IDispatch> keep(me);
    Invoke(f, me, n.bind.slot, flags, args, putValue, result);
}

void CallBuiltin(Frame& f, const BuiltinEntry& b, std::vector<ExprPtr>* args, VARIANT& out) {
    const size_t n = args ? args->size() : 0;
    if (static_cast<int32_t>(n) < b.MinArgs || static_cast<int32_t>(n) > b.MaxArgs)
        Raise(450, b.Name);
    ArgBuffer tmp(n);
    std::array<VARIANT, kMaxArgs + 1> values;
    bool pure = true;
    for (size_t i = 0; i < n && pure; ++i)
        pure = !(*args)[i] || (*args)[i]->Pure();
    for (size_t i = 0; i < n; ++i) {
        Expr* e = (*args)[i].get();
        if (!e) {
            tmp[i].vt = VT_ERROR;
            tmp[i].scode = DISP_E_PARAMNOTFOUND;
            values[i] = tmp[i];
        } else if (pure) {
            values[i] = e->Ref(f, tmp.Fresh(i));  // read in place: the built-in keeps nothing
        } else {
            e->Eval(f, tmp.Fresh(i));
            values[i] = tmp[i];
        }
    }
    BuiltinCall call{f.engine, values.data(), static_cast<int32_t>(n), &out};
    try {
        b.Function(call);
    } catch (ScriptError& e) {
        if (f.engine.TimedOut())  // stopped for the time-out: the run ends
            f.engine.CheckTimeout();
        RaiseError(std::move(e));
    }
    // Work in proportion to the texts it read and made, which may be long; arrays may nest, so that
    // their count tells little: the clock is read.
    size_t work = SizeOf(out);
    bool arrays = IsArray(out);
    for (size_t i = 0; i < n; ++i) {
        work += SizeOf(values[i]);
        arrays = arrays || IsArray(values[i]);
    }
    if (arrays)
        f.engine.CheckTimeout();
    else
        NoteWork(work);
}

void CallScript(Frame& f, Procedure& p, std::vector<ExprPtr>* args, VARIANT* out) {
    const int32_t n = args ? static_cast<int32_t>(args->size()) : 0;
    f.engine.Call(
        p, *p.module, n,
        [&](int32_t i, VARIANT& slot, bool byVal) {
            Expr* e = (*args)[static_cast<size_t>(i)].get();
            if (!e) {
                slot.vt = VT_ERROR;
                slot.scode = DISP_E_PARAMNOTFOUND;
                return;
            }
            if (!byVal && e->shape == Expr::Shape::Name) {
                if (VARIANT* s = ArgumentStorage(f, e)) {
                    slot.vt = VT_BYREF | VT_VARIANT;
                    slot.pvarVal = s;
                    return;
                }
            }
            Evaluate(*e, f, slot);
        },
        out);
}

// Evaluates indices before the array is fetched: an index may run code that changes the array.
void Indices(Frame& f, std::vector<ExprPtr>& args, int32_t* idx) {
    if (args.size() > kMaxArgs)
        Raise(9);
    for (size_t i = 0; i < args.size(); ++i) {
        if (!args[i])
            Raise(9);
        Value tmp;
        idx[i] = ToLong(args[i]->Ref(f, tmp));
    }
}

SAFEARRAY* ArrayOf(const VARIANT& v) {
    if (!IsArray(v))
        Raise(13);
    SAFEARRAY* sa = (v.vt & VT_BYREF) ? *v.pparray : v.parray;
    if (!sa)
        Raise(9);
    return sa;
}

void ReadElement(const VARIANT& arrayValue, const int32_t* idx, size_t count, VARIANT& out) {
    SAFEARRAY* sa = ArrayOf(arrayValue);
    if (count != sa->cDims)
        Raise(9);
    if (sa->vt == VT_VARIANT) {
        void* p = nullptr;
        if (FAILED(SafeArrayPtrOfIndex(sa, idx, &p)))
            Raise(9);
        CopyValue(out, *static_cast<VARIANT*>(p));
        return;
    }
    // An array of another element type, as hosts hand them over.
    Value v;
    const HRESULT hr = SafeArrayGetElement(sa, idx, &v.llVal);
    if (FAILED(hr))
        Raise(hr == DISP_E_BADINDEX ? 9 : ErrorNumberOf(hr));
    v.vt = sa->vt;
    MoveValue(out, v);
}

VARIANT* ElementStorage(VARIANT& arrayValue, const int32_t* idx, size_t count) {
    SAFEARRAY* sa = ArrayOf(arrayValue);
    if (count != sa->cDims)
        Raise(9);
    if (sa->vt != VT_VARIANT)
        Raise(13);
    void* p = nullptr;
    if (FAILED(SafeArrayPtrOfIndex(sa, idx, &p)))
        Raise(9);
    return static_cast<VARIANT*>(p);
}

// value(args) where the value is an array (its element) or an object (its default member). `fetch`
// gives the value; it is asked again after the indices ran, as they may change a variable.
template <class Fetch>
void IndexValue(Frame& f, Fetch fetch, std::vector<ExprPtr>& args, VARIANT& out, uint16_t flags) {
    Value tmp;
    const VARIANT& value = fetch(tmp);
    if (IsObject(value)) {
        orvcom::Variant keep(value);
        InvokeDefault(f, keep, flags, &args, nullptr, &out);
        return;
    }
    if (!IsArray(value)) {
        if (args.empty()) {
            CopyValue(out, value);
            return;
        }
        Raise(13);
    }
    std::array<int32_t, kMaxArgs> idx;
    Indices(f, args, idx.data());
    Value again;
    ReadElement(fetch(again), idx.data(), args.size(), out);
}

// The element count of a dimension whose upper bound is `ub`: error 9 below -1.
uint32_t CountFor(int32_t ub) {
    if (ub < -1)
        Raise(9);
    return static_cast<uint32_t>(int64_t{ub} + 1);
}

// Error 7 for an array of `elements` variants past the size limit (counted without overflow).
void CheckArraySize(uint64_t elements) {
    if (elements > kMaxArrayBytes / sizeof(VARIANT))
        Raise(7);
    NoteWork(elements);
}

SAFEARRAY* MakeArray(Frame& f, std::vector<ExprPtr>& bounds) {
    std::array<SAFEARRAYBOUND, kMaxArgs> b{};
    if (bounds.size() > kMaxArgs || bounds.size() > 60)
        Raise(9);
    uint64_t elements = 1;
    for (size_t i = 0; i < bounds.size(); ++i) {
        Value tmp;
        b[i].lLbound = 0;
        b[i].cElements = CountFor(ToLong(bounds[i]->Ref(f, tmp)));
        if (__builtin_mul_overflow(elements, b[i].cElements, &elements))
            elements = UINT64_MAX;  // too many, unless a later dimension is empty
    }
    CheckArraySize(elements);
    SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, static_cast<uint32_t>(bounds.size()), b.data());
    if (!sa)
        Raise(7);
    return sa;
}

// The new array is in place before the old value goes (a release may use the variable).
void StoreArray(VARIANT& var, SAFEARRAY* sa) {
    Value fresh;
    fresh.vt = VT_ARRAY | VT_VARIANT;
    fresh.parray = sa;
    MoveValue(var, fresh);
}

}  // namespace

// ---- Expressions ---------------------------------------------------------------------------------

void Literal::Eval(Frame&, VARIANT& out) {
    CopyValue(out, value);
}

bool NameExpr::TryBind(Frame& f) {
    const std::u16string folded = FoldName(name);
    if (Symbol* s = f.engine.Lookup(f.module, folded)) {
        bind.kind = Binding::Global;
        bind.symbol = s;
        return true;
    }
    if (const BuiltinEntry* b = FindBuiltin(folded)) {
        bind.kind = Binding::Function;
        bind.builtin = b;
        return true;
    }
    if (const ConstantEntry* c = FindConstant(folded)) {
        bind.kind = Binding::Constant;
        bind.constant = c;
        return true;
    }
    return false;
}

void NameExpr::Bind(Frame& f) {
    if (TryBind(f))
        return;
    if (explicitOnly)
        Raise(500, name);
    if (bind.slot >= 0) {
        bind.kind = Binding::Local;
        return;
    }
    bind.kind = Binding::Global;
    bind.symbol = &f.engine.DeclareImplicit(f.module, name);
}

VARIANT* NameExpr::Storage(Frame& f) {
    switch (bind.kind) {
        case Binding::Local:
            return &DerefMutable(f.locals[bind.slot]);
        case Binding::Result:
            return &f.locals[0];
        case Binding::Global:
            return bind.symbol->kind == Symbol::Variable ? &bind.symbol->value : nullptr;
        case Binding::Field:
            return &FieldOf(*f.me, bind.slot);
        case Binding::Unresolved:
            Bind(f);
            return Storage(f);
        default:
            return nullptr;
    }
}

const VARIANT& NameExpr::Ref(Frame& f, VARIANT& tmp) {
    switch (bind.kind) {
        case Binding::Local:
            return Deref(f.locals[bind.slot]);
        case Binding::Result:
            return f.locals[0];
        case Binding::Global: {
            Symbol* s = bind.symbol;
            if (s->kind != Symbol::Procedure)
                return s->value;
            CallScript(f, *s->proc, nullptr, &tmp);
            return tmp;
        }
        case Binding::Function:
            CallBuiltin(f, *bind.builtin, nullptr, tmp);
            return tmp;
        case Binding::Constant:
            if (bind.literal)
                return *bind.literal;
            bind.constant->Make(&tmp);
            return tmp;
        case Binding::Field:
            return FieldOf(*f.me, bind.slot);
        case Binding::Member:
            InvokeMember(f, *this, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, nullptr, &tmp);
            return tmp;
        case Binding::Unresolved:
            Bind(f);
            return Ref(f, tmp);
    }
    return tmp;
}

void NameExpr::Eval(Frame& f, VARIANT& out) {
    const VARIANT& r = Ref(f, out);
    if (&r != &out)
        CopyValue(out, r);
}

void UnaryExpr::Eval(Frame& f, VARIANT& out) {
    f.engine.CheckStack();
    Value tmp;
    const VARIANT& v = operand->Ref(f, tmp);
    if (isNot)
        Not(v, out);
    else
        Negate(v, out);
}

void BinaryExpr::Resolve(Resolver& r) {
    left->Resolve(r);
    right->Resolve(r);
    rightPure = right->Pure();
    pure = rightPure && left->Pure();
    if (InPlaceOperand(*left, fastLeft) && InPlaceOperand(*right, fastRight))
        fast = FastBinaryFor(op);
}

void BinaryExpr::Eval(Frame& f, VARIANT& out) {
    Evaluate(*this, f, out);
}

void BinaryExpr::EvalAny(Frame& f, VARIANT& out) {
    f.engine.CheckStack();
    Value t1, t2;
    const VARIANT* a = &t1;
    if (rightPure)
        a = &RefOf(*left, f, t1);
    else
        left->Eval(f, t1);  // the right side may run code that changes what the left one reads
    const VARIANT& b = RefOf(*right, f, t2);
    if (!FastBinary(op, *a, b, out))
        Binary(op, *a, b, out);
}

void ChainExpr::Resolve(Resolver& r) {
    first->Resolve(r);
    pure = first->Pure();
    for (Link& l : links) {
        l.operand->Resolve(r);
        pure = pure && l.operand->Pure();
    }
}

namespace {

// The operands of the & links from `i` on joined to `left` as one text (Null only when every one
// of them is Null), into `acc`; the index of the first link after them.
size_t JoinTexts(ChainExpr& c, Frame& f, const VARIANT& left, size_t i, Value& acc) {
    std::u16string text;
    bool allNull = !AppendText(text, left);
    for (; i < c.links.size() && c.links[i].op == BinaryOp::Concat; ++i) {
        Value tmp;
        if (AppendText(text, RefOf(*c.links[i].operand, f, tmp)))
            allNull = false;
    }
    Value joined;
    if (allNull)
        joined.vt = VT_NULL;
    else
        SetString(joined, text);
    MoveValue(acc, joined);
    return i;
}

}  // namespace

void ChainExpr::Eval(Frame& f, VARIANT& out) {
    f.engine.CheckStack();
    Value acc;  // the value so far
    Value firstTmp;
    // The first operand is read in place unless the next operand may change it before it is used
    // (a text is taken at once).
    const VARIANT* left = &firstTmp;
    if (links[0].op == BinaryOp::Concat || links[0].operand->Pure())
        left = &RefOf(*first, f, firstTmp);
    else
        Evaluate(*first, f, firstTmp);
    for (size_t i = 0; i < links.size(); left = &acc) {
        if (links[i].op == BinaryOp::Concat) {
            i = JoinTexts(*this, f, *left, i, acc);
            continue;
        }
        Value tmp, r;
        const VARIANT& b = RefOf(*links[i].operand, f, tmp);
        if (!FastBinary(links[i].op, *left, b, r))
            Binary(links[i].op, *left, b, r);
        MoveValue(acc, r);
        ++i;
    }
    MoveValue(out, acc);
}

const VARIANT& MemberExpr::Target(Frame& f, VARIANT& tmp) {
    if (object)
        return object->Ref(f, tmp);
    if (!f.with)
        Raise(505);
    return *f.with;
}

namespace {

// The call may change the variable that holds the object (an argument passed by reference, code the
// host runs), so it holds the object itself; not needed for a value of its own or a With's object.
[[gnu::noinline]] void CallOnTarget(MemberExpr& m, Frame& f, uint16_t flags, std::vector<ExprPtr>* args,
                                    const VARIANT* putValue, VARIANT* result) {
    Value tmp;
    const VARIANT* o = &m.Target(f, tmp);
    IDispatch* d = DispatchOf(*o);
    if (!d)
        Raise(91);
    orvcom::ComPtr<IDispatch> keep(o == &tmp || o == f.with ? nullptr : d);
    Invoke(f, d, MemberId(d, m), flags, args, putValue, result);
}

}  // namespace

void MemberExpr::Call(Frame& f, uint16_t flags, std::vector<ExprPtr>* args, const VARIANT* putValue,
                      VARIANT* result) {
    // An object the host added is fixed while code runs: no script code can release it meanwhile.
    if (const NameExpr* n = object ? AsNameExpr(*object) : nullptr;
        n && n->bind.kind == Binding::Global && n->bind.symbol->kind == Symbol::Object) {
        IDispatch* d = DispatchOf(n->bind.symbol->value);
        if (!d)
            Raise(91);
        return Invoke(f, d, MemberId(d, *this), flags, args, putValue, result);
    }
    CallOnTarget(*this, f, flags, args, putValue, result);
}

void MemberExpr::Eval(Frame& f, VARIANT& out) {
    Call(f, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, nullptr, &out);
}

void CallExpr::Resolve(Resolver& r) {
    if (NameExpr* n = target->AsName())
        r.Name(*n, !args.empty());
    else
        target->Resolve(r);
    for (auto& a : args) {
        if (a)
            a->Resolve(r);
    }
}

void CallExpr::Eval(Frame& f, VARIANT& out) {
    // The commonest call first: a procedure of the script.
    if (const NameExpr* n = AsNameExpr(*target);
        n && n->bind.kind == Binding::Global && n->bind.symbol->kind == Symbol::Procedure) {
        CallScript(f, *n->bind.symbol->proc, &args, &out);
        return;
    }
    EvalAny(f, out);
}

void CallExpr::EvalAny(Frame& f, VARIANT& out) {
    f.engine.CheckStack();
    if (MemberExpr* m = AsMemberExpr(*target)) {
        m->Call(f, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &args, nullptr, &out);
        return;
    }
    NameExpr* n = AsNameExpr(*target);
    if (!n) {
        Value v;
        target->Eval(f, v);
        IndexValue(f, [&](VARIANT&) -> const VARIANT& { return v; }, args, out,
                   DISPATCH_METHOD | DISPATCH_PROPERTYGET);
        return;
    }
    if (n->bind.kind == Binding::Unresolved && !n->TryBind(f)) {
        // An implicit local takes arguments once an assignment has made it; before that the name
        // may still be a procedure that later code adds.
        if (n->explicitOnly || n->bind.slot < 0 ||
            (!args.empty() && Deref(f.locals[n->bind.slot]).vt == VT_EMPTY)) {
            Raise(13, n->name);
        }
        n->Bind(f);
    }
    switch (n->bind.kind) {
        case Binding::Global:
            if (n->bind.symbol->kind == Symbol::Procedure) {
                CallScript(f, *n->bind.symbol->proc, &args, &out);
                return;
            }
            break;
        case Binding::Function:
            CallBuiltin(f, *n->bind.builtin, &args, out);
            return;
        case Binding::Member:
            InvokeMember(f, *n, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &args, nullptr, &out);
            return;
        default:
            break;
    }
    IndexValue(f, [&](VARIANT& tmp) -> const VARIANT& { return n->Ref(f, tmp); }, args, out,
               DISPATCH_METHOD | DISPATCH_PROPERTYGET);
}

// ---- Statements ----------------------------------------------------------------------------------

Flow CallStmt::Exec(Frame& f) {
    Value discard;
    if (MemberExpr* m = call->AsMember()) {
        m->Call(f, DISPATCH_METHOD, nullptr, nullptr, &discard);
        return Flow::Normal;
    }
    if (CallExpr* c = call->AsCall()) {
        if (MemberExpr* m = c->target->AsMember()) {
            m->Call(f, DISPATCH_METHOD, &c->args, nullptr, &discard);
            return Flow::Normal;
        }
        c->Eval(f, discard);
        return Flow::Normal;
    }
    NameExpr* n = call->AsName();
    if (!n) {
        // Me: its default member, as for an object variable (outside a class, error 424).
        Value object;
        call->Eval(f, object);
        InvokeDefault(f, object, DISPATCH_METHOD, nullptr, nullptr, nullptr);
        return Flow::Normal;
    }
    if (n->bind.kind == Binding::Unresolved && !n->TryBind(f))
        Raise(13, n->name);
    if (n->bind.kind == Binding::Member) {
        InvokeMember(f, *n, DISPATCH_METHOD, nullptr, nullptr, &discard);
        return Flow::Normal;
    }
    if ((n->bind.kind == Binding::Global && n->bind.symbol->kind == Symbol::Procedure) ||
        n->bind.kind == Binding::Function) {
        n->Eval(f, discard);
        return Flow::Normal;
    }
    const VARIANT& v = n->Ref(f, discard);
    if (IsObject(v)) {
        orvcom::Variant keep(v);
        InvokeDefault(f, keep, DISPATCH_METHOD, nullptr, nullptr, nullptr);
        return Flow::Normal;
    }
    Raise(13, n->name);
}

namespace {

// A local variable (or the function's result) holding nothing to free, which a plain value may
// simply overwrite; null for any other target.
[[gnu::always_inline]] inline VARIANT* PlainLocal(Expr& target, Frame& f) {
    NameExpr* n = AsNameExpr(target);
    if (!n)
        return nullptr;
    VARIANT* local = n->bind.kind == Binding::Local    ? &DerefMutable(f.locals[n->bind.slot])
                     : n->bind.kind == Binding::Result ? &f.locals[0]
                                                       : nullptr;
    return local && !Owns(local->vt) ? local : nullptr;
}

}  // namespace

void AssignStmt::Resolve(Resolver& r) {
    target->Resolve(r);
    value->Resolve(r);
    if (isSet)
        return;
    InPlace to;
    if (!InPlaceOperand(*target, to) || to.literal)
        return;
    if (value->shape == Expr::Shape::Binary) {
        if (static_cast<BinaryExpr&>(*value).fast)
            localTarget = to.slot;
    } else if (InPlaceOperand(*value, copyFrom)) {
        copies = true;
        localTarget = to.slot;
    }
}

namespace {

// A statement's specialised form for one operator, which keeps the statement (`general`) for the
// cases it leaves to it; the two operands of the statement's fast BinaryExpr are read in place.
template <class General>
struct SpecialisedStmt : Stmt {
    std::unique_ptr<General> general;
    InPlace left, right;
};

// Makes Fast, which takes self (a General whose fast BinaryExpr is b) over.
template <class Fast, class General>
std::unique_ptr<Fast> TakeOver(StmtPtr& self, const BinaryExpr& b) {
    auto fast = std::make_unique<Fast>();
    fast->line = self->line;
    fast->column = self->column;
    fast->left = b.fastLeft;
    fast->right = b.fastRight;
    fast->general.reset(static_cast<General*>(self.release()));
    return fast;
}

// local = a op b of locals and literals: computed straight into a local that holds nothing to
// free. FastBinary writes it only on success, after both operands are read.
// Whether each operand is a literal is part of the type: no test for it on each run.
template <BinaryOp Op, bool LeftLiteral, bool RightLiteral>
struct LocalBinaryStmt final : SpecialisedStmt<AssignStmt> {
    int32_t target = -1;

    Flow Exec(Frame& f) override {
        VARIANT& local = DerefMutable(f.locals[target]);
        const VARIANT& a = LeftLiteral ? *left.literal : Deref(f.locals[left.slot]);
        const VARIANT& b = RightLiteral ? *right.literal : Deref(f.locals[right.slot]);
        if (!Owns(local.vt) && FastBinary(Op, a, b, local))
            return Flow::Normal;
        return general->ExecAny(f);
    }
};

// If a op b Then ... [Else ...] of locals and literals. The general statement evaluates the
// condition again where FastBinary leaves it: reading locals and literals changes nothing.
template <BinaryOp Op>
struct FastIfStmt final : SpecialisedStmt<IfStmt> {
    Flow Exec(Frame& f) override {
        VARIANT r;
        if (!FastBinary(Op, Read(left, f), Read(right, f), r))
            return general->Exec(f);
        if (r.vt == VT_BOOL ? r.boolVal != VARIANT_FALSE : ToBool(r))
            return f.engine.ExecBlock(f, general->blocks[0]);
        if (general->blocks.size() > 1)
            return f.engine.ExecBlock(f, general->blocks[1]);
        return Flow::Normal;
    }
};

template <BinaryOp Op, bool LeftLiteral, bool RightLiteral>
StmtPtr MakeLocalBinary(StmtPtr& self, const BinaryExpr& b) {
    auto fast = TakeOver<LocalBinaryStmt<Op, LeftLiteral, RightLiteral>, AssignStmt>(self, b);
    fast->target = fast->general->localTarget;
    return fast;
}

}  // namespace

StmtPtr AssignStmt::Specialise(StmtPtr& self) {
    if (localTarget < 0 || copies)
        return nullptr;
    const auto& b = static_cast<const BinaryExpr&>(*value);
    return ForFastOperator(
        b.op,
        [&](auto fixed) -> StmtPtr {
            constexpr BinaryOp op = decltype(fixed)::value;
            const bool l = b.fastLeft.literal != nullptr, r = b.fastRight.literal != nullptr;
            return l && r ? MakeLocalBinary<op, true, true>(self, b)
                   : l    ? MakeLocalBinary<op, true, false>(self, b)
                   : r    ? MakeLocalBinary<op, false, true>(self, b)
                          : MakeLocalBinary<op, false, false>(self, b);
        },
        StmtPtr());
}

Flow AssignStmt::Exec(Frame& f) {
    // A local or literal holding a plain value copied into a local that holds nothing to free.
    if (copies) {
        VARIANT& local = DerefMutable(f.locals[localTarget]);
        if (const VARIANT& x = Read(copyFrom, f); !Owns(local.vt) && IsPlain(x.vt)) {
            CopyPlain(local, x);
            return Flow::Normal;
        }
    }
    return ExecAny(f);
}

void ResolveBlock(Block& block, Resolver& r) {
    for (StmtPtr& s : block) {
        s->Resolve(r);
        if (StmtPtr fast = s->Specialise(s))
            s = std::move(fast);
    }
}

Flow AssignStmt::ExecAny(Frame& f) {
    Value v;
    Evaluate(*value, f, v);
    if (!isSet && IsPlain(v.vt)) {
        if (VARIANT* local = PlainLocal(*target, f)) {
            CopyPlain(*local, v);
            return Flow::Normal;
        }
    }
    return Store(f, v);
}

Flow AssignStmt::Store(Frame& f, VARIANT& v) {
    if (isSet) {
        if (!IsObject(v))
            Raise(424);
    } else if (IsObject(v)) {
        Value plain;
        DefaultValue(v, plain);
        MoveValue(v, plain);
    }
    const uint16_t put = isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT;
    if (NameExpr* n = target->AsName()) {
        if (n->bind.kind == Binding::Member) {
            InvokeMember(f, *n, put, nullptr, &v, nullptr);
            return Flow::Normal;
        }
        VARIANT* s = n->Storage(f);
        if (!s)
            Raise(501);
        MoveValue(*s, v);
        if (IsArray(*s) && s->parray)
            s->parray->fFeatures &= static_cast<uint16_t>(~kFixedSize);
        return Flow::Normal;
    }
    if (MemberExpr* m = target->AsMember()) {
        m->Call(f, put, nullptr, &v, nullptr);
        return Flow::Normal;
    }
    CallExpr* c = target->AsCall();
    if (!c)
        Raise(501);
    if (MemberExpr* m = c->target->AsMember()) {
        m->Call(f, put, &c->args, &v, nullptr);
        return Flow::Normal;
    }
    NameExpr* n = c->target->AsName();
    if (!n)
        Raise(501);
    if (n->bind.kind == Binding::Member) {
        InvokeMember(f, *n, put, &c->args, &v, nullptr);
        return Flow::Normal;
    }
    if (n->bind.kind == Binding::Unresolved)
        n->Bind(f);
    VARIANT* s = n->Storage(f);
    Value object;
    if (!s) {
        // A named object or a function's result: only an object takes an indexed assignment.
        n->Eval(f, object);
        if (!IsObject(object))
            Raise(501);
    } else if (IsObject(*s)) {
        CopyValue(object, *s);
    }
    if (IsObject(object)) {
        InvokeDefault(f, object, put, &c->args, &v, nullptr);
        return Flow::Normal;
    }
    std::array<int32_t, kMaxArgs> idx;
    Indices(f, c->args, idx.data());
    s = n->Storage(f);
    MoveValue(*ElementStorage(*s, idx.data(), c->args.size()), v);
    return Flow::Normal;
}

namespace {
void ResolveItems(std::vector<DimItem>& items, Resolver& r) {
    for (auto& item : items) {
        r.ForStorage(*item.var);
        for (auto& b : item.bounds)
            b->Resolve(r);
    }
}
}  // namespace

void DimStmt::Resolve(Resolver& r) {
    ResolveItems(items, r);
}

Flow DimStmt::Exec(Frame& f) {
    for (auto& item : items) {
        if (!item.isArray)
            continue;
        VARIANT* s = item.var->Storage(f);
        if (!s || s->vt != VT_EMPTY)
            continue;
        if (item.bounds.empty()) {
            StoreArray(*s, nullptr);
            continue;
        }
        SAFEARRAY* sa = MakeArray(f, item.bounds);
        sa->fFeatures |= kFixedSize;
        StoreArray(*item.var->Storage(f), sa);
    }
    return Flow::Normal;
}

void ReDimStmt::Resolve(Resolver& r) {
    ResolveItems(items, r);
}

Flow ReDimStmt::Exec(Frame& f) {
    for (auto& item : items) {
        VARIANT* s = item.var->Storage(f);
        if (!s)
            Raise(501);
        if (IsArray(*s) && s->parray && (s->parray->fFeatures & kFixedSize))
            Raise(10);
        if (!preserve || !IsArray(*s) || !s->parray) {
            if (preserve && !IsArray(*s) && s->vt != VT_EMPTY)
                Raise(13);
            SAFEARRAY* sa = MakeArray(f, item.bounds);
            StoreArray(*item.var->Storage(f), sa);
            continue;
        }
        std::array<int32_t, kMaxArgs> ub{};
        if (item.bounds.size() > kMaxArgs)
            Raise(9);
        for (size_t i = 0; i < item.bounds.size(); ++i) {
            Value tmp;
            ub[i] = ToLong(item.bounds[i]->Ref(f, tmp));
        }
        s = item.var->Storage(f);
        SAFEARRAY* sa = ArrayOf(*s);
        if (sa->cDims != item.bounds.size())
            Raise(9);
        // Only the last dimension may change.
        for (uint32_t d = 1; d < sa->cDims; ++d) {
            const SAFEARRAYBOUND& kept = sa->rgsabound[sa->cDims - d];
            if (int64_t{kept.lLbound} + kept.cElements - 1 != ub[d - 1])
                Raise(9);
        }
        SAFEARRAYBOUND nb{CountFor(ub[item.bounds.size() - 1]), 0};
        uint64_t elements = nb.cElements;
        for (uint32_t d = 1; d < sa->cDims; ++d)
            elements *= sa->rgsabound[d].cElements;  // the kept dimensions exist: no overflow
        CheckArraySize(elements);
        const HRESULT hr = SafeArrayRedim(sa, &nb);
        if (FAILED(hr))
            Raise(hr == E_OUTOFMEMORY ? 7 : 10);
    }
    return Flow::Normal;
}

void EraseStmt::Resolve(Resolver& r) {
    for (auto& v : vars)
        r.ForStorage(*v);
}

Flow EraseStmt::Exec(Frame& f) {
    for (auto& v : vars) {
        VARIANT* s = v->Storage(f);
        if (!s || !IsArray(*s))
            Raise(13);
        SAFEARRAY* sa = s->parray;
        if (sa && (sa->fFeatures & kFixedSize)) {
            // A fixed array keeps its bounds with empty elements. It takes fresh storage before the
            // old elements go, so that what their release runs finds it emptied already.
            std::array<SAFEARRAYBOUND, 64> b{};
            for (uint32_t d = 0; d < sa->cDims && d < b.size(); ++d)
                b[d] = sa->rgsabound[sa->cDims - 1 - d];
            SAFEARRAY* old = SafeArrayCreate(sa->vt, sa->cDims, b.data());
            if (!old)
                Raise(7);
            std::swap(old->pvData, sa->pvData);
            std::swap(old->cbCapacity, sa->cbCapacity);
            Value held;
            held.vt = VT_ARRAY | old->vt;
            held.parray = old;
            continue;
        }
        StoreArray(*s, nullptr);
    }
    return Flow::Normal;
}

void IfStmt::Resolve(Resolver& r) {
    for (auto& c : conditions)
        c->Resolve(r);
    for (auto& b : blocks)
        ResolveBlock(b, r);
}

StmtPtr IfStmt::Specialise(StmtPtr& self) {
    if (conditions.size() != 1 || conditions[0]->shape != Expr::Shape::Binary)
        return nullptr;
    const auto& b = static_cast<const BinaryExpr&>(*conditions[0]);
    if (!b.fast)
        return nullptr;
    return ForFastOperator(
        b.op,
        [&](auto fixed) -> StmtPtr { return TakeOver<FastIfStmt<decltype(fixed)::value>, IfStmt>(self, b); },
        StmtPtr());
}

Flow IfStmt::Exec(Frame& f) {
    for (size_t i = 0; i < conditions.size(); ++i) {
        if (Holds(*conditions[i], f))
            return f.engine.ExecBlock(f, blocks[i]);
    }
    if (blocks.size() > conditions.size())
        return f.engine.ExecBlock(f, blocks.back());
    return Flow::Normal;
}

void SelectStmt::Resolve(Resolver& r) {
    subject->Resolve(r);
    for (auto& c : cases) {
        for (auto& v : c.values)
            v->Resolve(r);
        ResolveBlock(c.body, r);
    }
}

Flow SelectStmt::Exec(Frame& f) {
    Value s;
    subject->Eval(f, s);
    for (auto& c : cases) {
        if (c.values.empty())
            return f.engine.ExecBlock(f, c.body);
        for (auto& v : c.values) {
            Value tmp;
            if (Compare(s, v->Ref(f, tmp), false) == 0)
                return f.engine.ExecBlock(f, c.body);
        }
    }
    return Flow::Normal;
}

void ForStmt::Resolve(Resolver& r) {
    r.ForStorage(*var);
    from->Resolve(r);
    to->Resolve(r);
    if (step)
        step->Resolve(r);
    ResolveBlock(body, r);
}

namespace {

// The loop of For ... Next: the counter is read again each time, as the body may change it.
template <class T, class Current, class Advance>
Flow CountedLoop(Frame& f, const Block& body, T last, T by, Current current, Advance advance) {
    while (true) {
        const T cur = current();
        if (by >= 0 ? cur > last : cur < last)
            break;
        const Flow fl = f.engine.ExecBlock(f, body);
        if (fl == Flow::ExitFor)
            break;
        if (fl != Flow::Normal)
            return fl;
        f.engine.Tick();
        advance();
    }
    return Flow::Normal;
}

// counter := counter + inc, as the language adds (the counter may have been given any value by
// the body); error 6 once it leaves the range of a Long.
void AdvanceCounter(VARIANT& counter, const VARIANT& inc) {
    Value next;
    Binary(BinaryOp::Add, counter, inc, next);
    MoveValue(counter, next);
    if (counter.vt == VT_R8 && std::fabs(counter.dblVal) > 2147483647.0)
        Raise(6);
}

// For with whole-number bounds and step, counting up (Up) or down. The counter keeps the subtype
// the language gives it: Integer while start, end and step are all Integers and it fits, else
// Long. A counter the body changed is read again, advanced by the general addition and compared
// as it is (a Double the body set is not cut to a whole number).
template <bool Up>
Flow IntegralLoop(Frame& f, const Block& body, VARIANT& counter, int32_t first, int32_t last, int32_t by,
                  bool narrow, const VARIANT& inc) {
    const auto within = [](auto cur, auto bound) { return Up ? cur <= bound : cur >= bound; };
    // The body read once: most loops run a single statement.
    Stmt* const only = body.size() == 1 ? body.front().get() : nullptr;
    bool more = within(first, last);
    while (more) {
        const Flow fl = only ? f.engine.ExecOne(f, *only) : f.engine.ExecBlock(f, body);
        if (fl == Flow::ExitFor)
            break;
        if (fl != Flow::Normal)
            return fl;
        f.engine.Tick();
        int32_t next = 0;
        if (counter.vt == VT_I4 && !__builtin_add_overflow(counter.lVal, by, &next)) {
            counter.lVal = next;
            more = within(next, last);
            continue;
        }
        int16_t narrowNext = 0;
        if (counter.vt == VT_I2 && narrow &&
            !__builtin_add_overflow(counter.iVal, static_cast<int16_t>(by), &narrowNext)) {
            counter.iVal = narrowNext;
            more = within(narrowNext, last);
            continue;
        }
        AdvanceCounter(counter, inc);
        more = within(ToDouble(counter), static_cast<double>(last));
    }
    return Flow::Normal;
}

}  // namespace

Flow ForStmt::Exec(Frame& f) {
    Value start, end, inc;
    from->Eval(f, start);
    to->Eval(f, end);
    if (step)
        step->Eval(f, inc);
    else
        SetI2(inc, 1);
    for (VARIANT* v : {&start, &end, &inc}) {
        if (Deref(*v).vt == VT_NULL)
            Raise(94);
        if (v->vt != VT_I2 && v->vt != VT_I4 && v->vt != VT_R8) {
            Value n;
            ConvertTo(*v, VT_R8, n);
            MoveValue(*v, n);
        }
    }
    const bool integral = start.vt != VT_R8 && end.vt != VT_R8 && inc.vt != VT_R8;
    const bool narrow = start.vt == VT_I2 && end.vt == VT_I2 && inc.vt == VT_I2;
    // The variable's storage stays where it is while the frame runs.
    VARIANT* counter = var->Storage(f);
    if (!counter)
        Raise(1040);
    if (integral) {
        const int32_t first = ToLong(start), last = ToLong(end), by = ToLong(inc);
        Value value;
        if (narrow)
            SetI2(value, static_cast<int16_t>(first));
        else
            SetI4(value, first);
        MoveValue(*counter, value);
        return by >= 0 ? IntegralLoop<true>(f, body, *counter, first, last, by, narrow, inc)
                       : IntegralLoop<false>(f, body, *counter, first, last, by, narrow, inc);
    }
    const double last = ToDouble(end), by = ToDouble(inc);
    Value first;
    SetR8(first, ToDouble(start));
    MoveValue(*counter, first);
    return CountedLoop(
        f, body, last, by, [&] { return ToDouble(*counter); },
        [&] {
            Value next;
            SetR8(next, ToDouble(*counter) + by);
            MoveValue(*counter, next);
        });
}

void ForEachStmt::Resolve(Resolver& r) {
    r.ForStorage(*var);
    collection->Resolve(r);
    ResolveBlock(body, r);
}

namespace {

template <class Step>
Flow Enumerate(IEnumVARIANT* en, Step& step) {
    while (true) {
        Value item;
        uint32_t fetched = 0;
        const HRESULT hr = en->Next(1, &item, &fetched);
        if (FAILED(hr))
            RaiseFromCall(hr, nullptr);
        if (hr != S_OK || fetched == 0)
            break;
        const Flow fl = step(item);
        if (fl == Flow::ExitFor)
            break;
        if (fl != Flow::Normal)
            return fl;
    }
    return Flow::Normal;
}

}  // namespace

Flow ForEachStmt::Exec(Frame& f) {
    Value c;
    collection->Eval(f, c);
    auto step = [&](VARIANT& item) -> Flow {
        VARIANT* s = var->Storage(f);
        if (!s)
            Raise(1040);
        MoveValue(*s, item);
        const Flow fl = f.engine.ExecBlock(f, body);
        f.engine.Tick();
        return fl;
    };
    if (IsArray(c)) {
        SAFEARRAY* sa = c.parray;  // a copy: the loop does not see changes made to the array
        if (!sa)
            return Flow::Normal;
        uint64_t count = 1;
        for (uint32_t d = 0; d < sa->cDims; ++d)
            count *= sa->rgsabound[d].cElements;
        for (uint64_t i = 0; i < count; ++i) {
            Value item;
            if (sa->vt == VT_VARIANT) {
                CopyValue(item, static_cast<VARIANT*>(sa->pvData)[i]);
            } else {
                // An array of another element type, as hosts hand them over: the element is
                // borrowed into a variant of that type and copied from there.
                VARIANT borrowed;
                borrowed.vt = sa->vt;
                borrowed.llVal = 0;
                std::memcpy(&borrowed.llVal, static_cast<const char*>(sa->pvData) + i * sa->cbElements,
                            std::min<size_t>(sa->cbElements, sizeof(VARIANT) - offsetof(VARIANT, llVal)));
                CopyValue(item, borrowed);
            }
            const Flow fl = step(item);
            if (fl == Flow::ExitFor)
                break;
            if (fl != Flow::Normal)
                return fl;
        }
        return Flow::Normal;
    }
    if (!IsObject(c))
        Raise(451);
    orvcom::ComPtr<IEnumVARIANT> en;
    if (c.vt == VT_UNKNOWN && c.punkVal && SUCCEEDED(c.punkVal->QueryInterface(IID_IEnumVARIANT, en.PutVoid())))
        return Enumerate(en.Get(), step);
    IDispatch* d = DispatchOf(c);
    if (!d)
        Raise(91);
    Value e;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXCEPINFO info{};
    HRESULT hr = d->Invoke(DISPID_NEWENUM, IID_NULL, kLcid, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &e,
                           &info, nullptr);
    orvcom::ClearExcepInfo(&info);
    if (FAILED(hr) || !IsObject(e) || !e.punkVal)
        Raise(451);
    if (FAILED(e.punkVal->QueryInterface(IID_IEnumVARIANT, en.PutVoid())))
        Raise(451);
    return Enumerate(en.Get(), step);
}

void DoStmt::Resolve(Resolver& r) {
    if (condition)
        condition->Resolve(r);
    ResolveBlock(body, r);
}

Flow DoStmt::Exec(Frame& f) {
    auto holds = [&] {
        const bool v = Holds(*condition, f);
        return test == PreWhile || test == PostWhile ? v : !v;
    };
    while (true) {
        if ((test == PreWhile || test == PreUntil) && !holds())
            break;
        const Flow fl = f.engine.ExecBlock(f, body);
        if (fl == Flow::ExitDo)
            break;
        if (fl != Flow::Normal)
            return fl;
        f.engine.Tick();
        if ((test == PostWhile || test == PostUntil) && !holds())
            break;
    }
    return Flow::Normal;
}

void WithStmt::Resolve(Resolver& r) {
    object->Resolve(r);
    ResolveBlock(body, r);
}

Flow WithStmt::Exec(Frame& f) {
    Value o;
    object->Eval(f, o);
    struct Restore {
        Frame& f;
        const VARIANT* saved;
        ~Restore() { f.with = saved; }
    } restore{f, f.with};
    f.with = &o;
    return f.engine.ExecBlock(f, body);
}

Flow OnErrorStmt::Exec(Frame& f) {
    f.resumeNext = resumeNext;
    f.engine.Err() = Engine::ErrState();
    return Flow::Normal;
}

// ---- Resolution ----------------------------------------------------------------------------------

void NameExpr::Resolve(Resolver& r) {
    r.Name(*this, false);
}

void Resolver::Name(NameExpr& n, bool asCallTarget) {
    const std::u16string folded = FoldName(n.name);
    n.explicitOnly = proc_.optionExplicit;
    // Top-level code has locals of its own only when Execute runs it inside a procedure.
    if (!proc_.topLevel || caller_) {
        if (!asCallTarget && !proc_.topLevel && proc_.isFunction && folded == FoldName(proc_.name)) {
            n.bind.kind = Binding::Result;
            n.bind.slot = 0;
            return;
        }
        if (auto it = proc_.locals.find(folded); it != proc_.locals.end()) {
            n.bind.kind = Binding::Local;
            n.bind.slot = it->second;
            return;
        }
        if (auto it = proc_.consts.find(folded); it != proc_.consts.end()) {
            n.bind.kind = Binding::Constant;
            n.bind.literal = &it->second;
            return;
        }
        if (BindClassMember(n, folded))
            return;
    }
    if (caller_ && BindCallerLocal(n, folded, asCallTarget))
        return;
    if (Symbol* s = engine_.Lookup(module_, folded)) {
        n.bind.kind = Binding::Global;
        n.bind.symbol = s;
        return;
    }
    if (const BuiltinEntry* b = FindBuiltin(folded)) {
        n.bind.kind = Binding::Function;
        n.bind.builtin = b;
        return;
    }
    if (const ConstantEntry* c = FindConstant(folded)) {
        n.bind.kind = Binding::Constant;
        n.bind.constant = c;
        return;
    }
    n.bind.kind = Binding::Unresolved;
    if ((!proc_.topLevel || caller_) && !proc_.optionExplicit) {
        auto [it, added] = implicit_.try_emplace(folded, proc_.localCount);
        if (added) {
            ++proc_.localCount;
            proc_.implicitLocals.emplace(folded, it->second);
        }
        n.bind.slot = it->second;
    }
}

bool Resolver::BindClassMember(NameExpr& n, const std::u16string& folded) {
    // Text Execute runs inside a method sees the class's members as the method does.
    const ClassDef* owner = proc_.owner ? proc_.owner : caller_ ? caller_->owner : nullptr;
    if (!owner)
        return false;
    const ClassDef& cls = *owner;
    const auto it = cls.byName.find(folded);
    if (it == cls.byName.end())
        return false;
    const ClassMember& m = cls.members[static_cast<size_t>(it->second)];
    if (m.IsField()) {
        n.bind.kind = Binding::Field;
        n.bind.slot = m.field;
    } else {
        n.bind.kind = Binding::Member;
        n.bind.slot = ClassDef::IdOf(it->second);
    }
    return true;
}

bool Resolver::BindCallerLocal(NameExpr& n, const std::u16string& folded, bool asCallTarget) {
    const Procedure& c = *caller_;
    int32_t slot = -1;
    if (!asCallTarget && c.isFunction && folded == FoldName(c.name))
        slot = 0;
    else if (auto it = c.locals.find(folded); it != c.locals.end())
        slot = it->second;
    else if (auto im = c.implicitLocals.find(folded); im != c.implicitLocals.end())
        slot = im->second;
    else if (auto k = c.consts.find(folded); k != c.consts.end()) {
        n.bind.kind = Binding::Constant;
        n.bind.literal = &k->second;
        return true;
    }
    if (slot < 0)
        return false;
    auto [it, added] = linked_.try_emplace(slot, proc_.localCount);
    if (added) {
        ++proc_.localCount;
        links_->emplace_back(it->second, slot);
    }
    n.bind.kind = Binding::Local;
    n.bind.slot = it->second;
    return true;
}

}  // namespace orvvbs
