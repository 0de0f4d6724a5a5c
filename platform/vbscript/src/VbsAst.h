// The compiled form of script code: a tree whose names are resolved to slots (a local of the frame,
// a module-level symbol, a built-in) before it runs. A name that cannot be resolved when its code is
// compiled is resolved once, when it is first reached, and keeps that binding.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "VbsValue.h"

namespace orvvbs {

class Engine;
struct Module;
struct Procedure;
struct Symbol;
struct Frame;
class Resolver;
struct ClassDef;
struct NameExpr;
struct MemberExpr;
struct CallExpr;

enum class Flow : uint8_t { Normal, ExitDo, ExitFor, ExitProc };

struct Expr {
    // What the hot paths may read without a virtual call.
    enum class Shape : uint8_t { Other, Literal, Name, Member, Binary };
    int32_t line = 0;
    int32_t column = 0;
    Shape shape = Shape::Other;
    virtual ~Expr() = default;
    // out is empty on entry and receives a value that is never by reference.
    virtual void Eval(Frame& f, VARIANT& out) = 0;
    // The value, read in place where it is stored, else evaluated into tmp. The reference stays valid
    // only until the next script code runs.
    virtual const VARIANT& Ref(Frame& f, VARIANT& tmp) {
        Eval(f, tmp);
        return tmp;
    }
    virtual void Resolve(Resolver&) {}
    // No script or host code runs while it is evaluated (so a Ref taken before it stays valid).
    virtual bool Pure() const { return false; }
    virtual NameExpr* AsName() { return nullptr; }
    virtual MemberExpr* AsMember() { return nullptr; }
    virtual CallExpr* AsCall() { return nullptr; }
};
using ExprPtr = std::unique_ptr<Expr>;

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;

struct Stmt {
    int32_t line = 0;
    int32_t column = 0;
    virtual ~Stmt() = default;
    virtual Flow Exec(Frame& f) = 0;
    virtual void Resolve(Resolver&) {}
    // Asked once its names are bound: a statement that does the same faster, taking over self
    // (this one) for what it leaves to the general path; null when there is none.
    virtual StmtPtr Specialise(StmtPtr& self) {
        (void)self;
        return nullptr;
    }
};
using Block = std::vector<StmtPtr>;

// Resolves a block's statements, each replaced by its specialised form where it has one.
void ResolveBlock(Block& block, Resolver& r);

struct Literal : Expr {
    orvcom::Variant value;
    Literal() { shape = Shape::Literal; }
    void Eval(Frame&, VARIANT& out) override;
    const VARIANT& Ref(Frame&, VARIANT&) override { return value; }
    bool Pure() const override { return true; }
};

// What a name stands for once resolved.
struct Binding {
    // Field and Member: a field, or another member, of the class whose method the name is used in.
    enum Kind : uint8_t { Unresolved, Local, Global, Function, Constant, Result, Field, Member } kind = Unresolved;
    int32_t slot = -1;  // Local, Result, Field, the member's DISPID, the slot of an implicit local
    Symbol* symbol = nullptr;        // Global
    const BuiltinEntry* builtin = nullptr;
    const ConstantEntry* constant = nullptr;
    const VARIANT* literal = nullptr;  // a Const of the procedure
};

struct NameExpr : Expr {
    std::u16string name;
    Binding bind;
    bool explicitOnly = false;  // Option Explicit was in force where it was written

    NameExpr() { shape = Shape::Name; }

    void Eval(Frame& f, VARIANT& out) override;
    const VARIANT& Ref(Frame& f, VARIANT& tmp) override;
    void Resolve(Resolver& r) override;
    bool Pure() const override { return bind.kind == Binding::Local || bind.kind == Binding::Result; }
    // The variable's storage, or null when the name is not a variable. Declares an implicit variable.
    VARIANT* Storage(Frame& f);
    // Resolves an unresolved name now: false when it names nothing yet (no variable is declared).
    bool TryBind(Frame& f);
    void Bind(Frame& f);  // as TryBind, declaring an implicit variable or raising error 500
    NameExpr* AsName() override { return this; }
};

struct ParenExpr : Expr {
    ExprPtr inner;
    void Eval(Frame& f, VARIANT& out) override { inner->Eval(f, out); }
    const VARIANT& Ref(Frame& f, VARIANT& tmp) override { return inner->Ref(f, tmp); }
    void Resolve(Resolver& r) override { inner->Resolve(r); }
    bool Pure() const override { return inner->Pure(); }
};

struct UnaryExpr : Expr {
    bool isNot = false;
    ExprPtr operand;
    void Eval(Frame& f, VARIANT& out) override;
    void Resolve(Resolver& r) override { operand->Resolve(r); }
    bool Pure() const override { return operand->Pure(); }
};

// An operand read in place: a literal (or a Const), else the frame's local in `slot`.
struct InPlace {
    const VARIANT* literal = nullptr;
    int32_t slot = -1;
};

struct BinaryExpr : Expr {
    BinaryOp op{};
    ExprPtr left, right;
    bool rightPure = false;  // known once resolved; a name resolved later only counts as impure
    bool pure = false;
    // Chosen when resolved, for an operator FastBinary knows on two operands read in place: the
    // operator's own in-line arithmetic, false where the general path must take over.
    FastBinaryFn fast = nullptr;
    InPlace fastLeft, fastRight;
    BinaryExpr() { shape = Shape::Binary; }
    void Eval(Frame& f, VARIANT& out) override;
    [[gnu::noinline]] void EvalAny(Frame& f, VARIANT& out);
    const VARIANT& Ref(Frame& f, VARIANT& tmp) override {
        BinaryExpr::Eval(f, tmp);
        return tmp;
    }
    void Resolve(Resolver& r) override;
    bool Pure() const override { return pure; }
};

// A chain of operators of one precedence, left to right (a + b - c + ...), of three operands or
// more: evaluated in a loop, so that a chain of any length costs no recursion (a BinaryExpr nests
// one level per operator). Texts joined with & along the chain are built once.
struct ChainExpr : Expr {
    struct Link {
        BinaryOp op;
        ExprPtr operand;
    };
    ExprPtr first;
    std::vector<Link> links;
    bool pure = false;
    void Eval(Frame& f, VARIANT& out) override;
    void Resolve(Resolver& r) override;
    bool Pure() const override { return pure; }
};

// obj.Name, or .Name inside With (object null).
struct MemberExpr : Expr {
    ExprPtr object;
    std::u16string name;
    // The DISPID of `name` on the last object of fixed names (IDispatch::FixedNames) that this call
    // site met, kept for that description's serial (0: none yet). An object that answers names of
    // its own is asked every time.
    uint64_t idFor = 0;
    DISPID id = DISPID_UNKNOWN;

    MemberExpr() { shape = Shape::Member; }
    void Eval(Frame& f, VARIANT& out) override;
    void Resolve(Resolver& r) override {
        if (object)
            object->Resolve(r);
    }
    // The object whose member is named, read in place where it is stored (else into tmp).
    const VARIANT& Target(Frame& f, VARIANT& tmp);
    // Calls the member on the target object as the language does (Invoke in VbsInterp.cpp).
    void Call(Frame& f, uint16_t flags, std::vector<ExprPtr>* args, const VARIANT* putValue, VARIANT* result);
    MemberExpr* AsMember() override { return this; }
};

// target(args): a call, an array element or an object's default member. Omitted arguments are null.
struct CallExpr : Expr {
    ExprPtr target;  // NameExpr, MemberExpr or CallExpr
    std::vector<ExprPtr> args;
    void Eval(Frame& f, VARIANT& out) override;
    [[gnu::noinline]] void EvalAny(Frame& f, VARIANT& out);
    const VARIANT& Ref(Frame& f, VARIANT& tmp) override {
        CallExpr::Eval(f, tmp);
        return tmp;
    }
    void Resolve(Resolver& r) override;
    CallExpr* AsCall() override { return this; }
};

// ---- Statements ----------------------------------------------------------------------------------

// A procedure call or an object's method as a statement; the result is dropped.
struct CallStmt : Stmt {
    ExprPtr call;  // NameExpr, MemberExpr or CallExpr
    Flow Exec(Frame& f) override;
    void Resolve(Resolver& r) override { call->Resolve(r); }
};

struct AssignStmt : Stmt {
    ExprPtr target;  // NameExpr, MemberExpr or CallExpr
    ExprPtr value;
    bool isSet = false;
    // Chosen when resolved: a local variable (or the function's result) assigned a value that may
    // be computed straight into it (a fast BinaryExpr, or `copyFrom` read in place); -1 for none.
    int32_t localTarget = -1;
    bool copies = false;
    InPlace copyFrom;
    Flow Exec(Frame& f) override;
    void Resolve(Resolver& r) override;
    StmtPtr Specialise(StmtPtr& self) override;
    [[gnu::noinline]] Flow ExecAny(Frame& f);

private:
    Flow Store(Frame& f, VARIANT& v);  // every case but a plain value into a local

};

// Dim x(2, 3), ReDim [Preserve] x(n).
struct DimItem {
    std::unique_ptr<NameExpr> var;
    std::vector<ExprPtr> bounds;  // upper bounds; empty for a scalar
    bool isArray = false;         // Dim a() declares an empty dynamic array
};

struct DimStmt : Stmt {
    std::vector<DimItem> items;
    Flow Exec(Frame& f) override;
    void Resolve(Resolver& r) override;
};

struct ReDimStmt : Stmt {
    std::vector<DimItem> items;
    bool preserve = false;
    Flow Exec(Frame& f) override;
    void Resolve(Resolver& r) override;
};

struct EraseStmt : Stmt {
    std::vector<std::unique_ptr<NameExpr>> vars;
    Flow Exec(Frame& f) override;
    void Resolve(Resolver& r) override;
};

struct IfStmt : Stmt {
    std::vector<ExprPtr> conditions;
    std::vector<Block> blocks;  // one per condition, then the Else block if any
    Flow Exec(Frame& f) override;
    void Resolve(Resolver& r) override;
    StmtPtr Specialise(StmtPtr& self) override;
};

struct SelectStmt : Stmt {
    ExprPtr subject;
    struct Case {
        std::vector<ExprPtr> values;  // empty: Case Else
        Block body;
    };
    std::vector<Case> cases;
    Flow Exec(Frame& f) override;
    void Resolve(Resolver& r) override;
};

struct ForStmt : Stmt {
    std::unique_ptr<NameExpr> var;
    ExprPtr from, to, step;
    Block body;
    Flow Exec(Frame& f) override;
    void Resolve(Resolver& r) override;
};

struct ForEachStmt : Stmt {
    std::unique_ptr<NameExpr> var;
    ExprPtr collection;
    Block body;
    Flow Exec(Frame& f) override;
    void Resolve(Resolver& r) override;
};

struct DoStmt : Stmt {
    enum Test : uint8_t { None, PreWhile, PreUntil, PostWhile, PostUntil } test = None;
    ExprPtr condition;
    Block body;
    Flow Exec(Frame& f) override;
    void Resolve(Resolver& r) override;
};

struct ExitStmt : Stmt {
    Flow flow = Flow::ExitProc;
    Flow Exec(Frame&) override { return flow; }
};

struct WithStmt : Stmt {
    ExprPtr object;
    Block body;
    Flow Exec(Frame& f) override;
    void Resolve(Resolver& r) override;
};

struct OnErrorStmt : Stmt {
    bool resumeNext = false;
    Flow Exec(Frame& f) override;
};

// ---- Procedures ----------------------------------------------------------------------------------

struct Param {
    std::u16string name;
    bool byVal = false;
};

struct Procedure {
    std::u16string name;  // as declared
    std::vector<Param> params;
    bool isFunction = false;
    bool optionExplicit = false;
    bool topLevel = false;     // the top-level statements of a unit
    Module* module = nullptr;  // where it was added
    ClassDef* owner = nullptr;  // the class of a method
    int32_t localCount = 0;  // the result (functions) first, then the parameters, then the rest
    Block body;
    std::unordered_map<std::u16string, int32_t> locals;          // folded name -> slot
    std::unordered_map<std::u16string, int32_t> implicitLocals;  // folded name -> slot, by use
    std::unordered_map<std::u16string, orvcom::Variant> consts;  // folded name -> value
    std::shared_ptr<const SourceText> source;
    int32_t line = 0;
    int32_t column = 0;
};

// What one text given to AddCode, ExecuteStatement or Eval compiles to.
struct Unit {
    std::shared_ptr<const SourceText> source;
    bool optionExplicit = false;
    std::vector<std::shared_ptr<Procedure>> procedures;
    std::vector<std::shared_ptr<ClassDef>> classes;
    Procedure top;  // the top-level statements; its locals are temporaries only
    struct Declared {
        std::u16string name;
        bool isConst = false;
        orvcom::Variant value;  // a Const's value
        int32_t line = 0, column = 0;
    };
    std::vector<Declared> variables;  // module-level Dim, Public, Private, Const
    ExprPtr expression;               // Eval's expression
    // Code run by Execute or Eval inside a procedure: slots of top that stand for the caller's
    // locals (top slot, caller slot).
    std::vector<std::pair<int32_t, int32_t>> callerLocals;
};

}  // namespace orvvbs
