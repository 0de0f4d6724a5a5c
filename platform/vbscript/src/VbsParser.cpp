/*
 * Turns the text of a script, or of a single expression, into the statement tree and declarations
 * of a Unit, by recursive descent over a token list made beforehand. ParseUnit tokenizes and runs
 * one Parser; Code sends procedures and classes to their readers and the rest to Statement, whose
 * block forms come back to it through BlockUntil. Expressions go down from Expression through
 * Binary, Unary and Power to Primary and Postfix. These methods share the token position, the
 * current procedure, the open loops and the nesting depth. The first error throws CompileError
 * with a number and a position, and the half-built Unit is dropped.
 */
#include "VbsParser.h"

#include <initializer_list>
#include <unordered_set>

#include "VbsClass.h"
#include "VbsLexer.h"
#include "VbsStack.h"

namespace orvvbs {

namespace {

// Compile error numbers.
enum : int32_t {
    // Fail and FailAt copy these numbers unchanged into CompileError. Errors found by the lexer
    // carry their own numbers and reach the caller as the same type, through ParseUnit.
    kSyntax = 1002,
    kExpectedLParen = 1005,
    kExpectedRParen = 1006,
    kExpectedName = 1010,
    kExpectedEq = 1011,
    kExpectedIf = 1012,
    kExpectedTo = 1013,
    kExpectedEnd = 1014,
    kExpectedFunction = 1015,
    kExpectedSub = 1016,
    kExpectedThen = 1017,
    kExpectedWend = 1018,
    kExpectedLoop = 1019,
    kExpectedNext = 1020,
    kExpectedCase = 1021,
    kExpectedSelect = 1022,
    kExpectedExpression = 1023,
    kExpectedStatement = 1024,
    kExpectedEndOfStatement = 1025,
    kExpectedInteger = 1026,
    kExpectedWhileUntil = 1027,
    kExpectedWith = 1029,
    kLoopWithoutDo = 1038,
    kInvalidExit = 1039,
    kInvalidForVariable = 1040,
    kRedefined = 1041,
    kParensOnSub = 1044,
    kExpectedLiteral = 1045,
    kExpectedIn = 1046,
    kUnexpectedNext = 1055,
    kExpectedClass = 1047,
    kOnlyInsideClass = 1048,
    kExpectedLetSetGet = 1049,
    kExpectedProperty = 1050,
    kPropertyArgCounts = 1051,
    kSeveralDefaults = 1052,
    kInitTermArguments = 1053,
    kPropertyNeedsArgument = 1054,
    kDefaultPlacement = 1056,
    kDefaultNotPublic = 1057,
    kDefaultNotOnGet = 1058,
    kInvalidUseOfMe = 1037,
    // Raised by Nest for recursion in the parser and by Postfix for a chain of suffixes, which
    // deepens the tree without recursion.
    kNesting = 28,
};

// PropertyGet returns a value and so counts as a function in ProcedureBody; PropertyLet and
// PropertySet count as subs whose last parameter is the value assigned.
enum class ProcKind { Sub, Function, PropertyGet, PropertyLet, PropertySet };

// Serves for one parse. An error leaves by exception without restoring depth_, proc_, loops_ or
// singleLine_, so an instance must not be used again after a CompileError.
class Parser {
public:
    // Takes over the tokens but only refers to the unit, which must outlive the parser. The list
    // must not be empty: Peek falls back on its last element and Next computes size() - 1.
    Parser(std::vector<Token> tokens, Unit& unit) : t_(std::move(tokens)), unit_(unit) {}

    // Fills the unit given to the constructor. An expression unit gets one expression and nothing
    // may follow it but line ends; a code unit gets declarations and top-level statements in the
    // order of the text.
    void Code(UnitKind kind) {
        // Must come before any parsing: Declare and the Exit checks go through proc_, and code
        // outside a procedure belongs to unit_.top.
        proc_ = &unit_.top;
        SkipNewLines();
        if (kind == UnitKind::Expression) {
            unit_.expression = Expression();
            SkipNewLines();
            if (Peek().kind != Tok::End)
                Fail(kExpectedEndOfStatement);
            return;
        }
        // Accepted only ahead of other statements, since ProcedureBody copies unit_.optionExplicit
        // into a procedure when it starts. A later Option reaches SimpleStatement's default case
        // and fails with 1024.
        if (Peek().kind == Tok::KwOption) {
            Next();
            if (Peek().kind != Tok::Name || !SameName(Peek().text, u"explicit"))
                Fail(kSyntax);
            Next();
            unit_.optionExplicit = true;
            EndOfStatement();
        }
        while (true) {
            SkipNewLines();
            const Token& tok = Peek();
            if (tok.kind == Tok::End)
                break;
            // Tested before Statement because Public and Private can begin either a procedure or a
            // variable list; only the tokens after them tell which.
            if (IsProcedureStart())
                ProcedureDecl();
            else if (tok.kind == Tok::KwClass)
                ClassDecl();
            else
                Statement(unit_.top.body, true);
        }
    }

private:
    // ---- Tokens ----------------------------------------------------------------------------------

    const Token& Peek(size_t ahead = 0) const {
        // Looking past the end yields the last token, so lookahead needs no bounds check of its
        // own. This relies on the list ending with Tok::End.
        const size_t i = pos_ + ahead;
        return i < t_.size() ? t_[i] : t_.back();
    }
    // Returns the token that was current before the step. The reference stays valid for the whole
    // parse because t_ is not changed after construction; many methods hold such references while
    // they read on.
    const Token& Next() {
        const Token& tok = Peek();
        // The last token is not passed, so repeated calls at the end keep returning it and loops
        // that test for Tok::End are sure to see it.
        if (pos_ < t_.size() - 1)
            ++pos_;
        return tok;
    }
    bool Accept(Tok kind) {
        if (Peek().kind != kind)
            return false;
        Next();
        return true;
    }
    void Expect(Tok kind, int32_t error) {
        if (!Accept(kind))
            Fail(error);
    }
    // Reports the current token, so it suits errors found by looking ahead. Once the offending
    // token has been consumed, FailAt with a saved reference gives the right position.
    [[noreturn]] void Fail(int32_t number) const { FailAt(number, Peek()); }
    [[noreturn]] static void FailAt(int32_t number, const Token& at) {
        throw CompileError{number, at.line, at.column};
    }
    bool AtEndOfStatement() const {
        const Tok k = Peek().kind;
        // Else ends a statement only in a single-line If: in "If a Then b Else c" the call of b
        // must stop before Else rather than read it as an argument.
        return k == Tok::NewLine || k == Tok::Colon || k == Tok::End || (singleLine_ && k == Tok::KwElse);
    }
    // Inside a single-line If only ':' is consumed: the line's end and Else end the If's part.
    void EndOfStatement() {
        if (!AtEndOfStatement())
            Fail(kExpectedEndOfStatement);
        // Consumes one separator at most and leaves Tok::End in place. Leaving the line end inside
        // a single-line If lets LineStatements see where its part stops, also when such Ifs are
        // nested.
        if (Peek().kind == Tok::Colon || (!singleLine_ && Peek().kind == Tok::NewLine))
            Next();
    }
    void SkipNewLines() {
        while (Peek().kind == Tok::NewLine || Peek().kind == Tok::Colon)
            Next();
    }
    // Recognises words that are not keywords, such as Property, Default, Step or Preserve, at the
    // places where they have a meaning. Elsewhere they stay ordinary names, so "step = 2" is an
    // assignment.
    bool PeekName(std::u16string_view word, size_t ahead = 0) const {
        return Peek(ahead).kind == Tok::Name && SameName(Peek(ahead).text, word);
    }
    // Keywords have token kinds of their own and are refused here with 1010; MemberName is the
    // variant that accepts them after a dot.
    std::u16string Name() {
        if (Peek().kind != Tok::Name)
            Fail(kExpectedName);
        return Next().text;
    }
    // Creates a tree node placed at the given token. The token passed decides where later errors
    // about the node point, so callers choose the operator, the keyword or the name on purpose.
    template <class N>
    std::unique_ptr<N> Node(const Token& at) {
        auto n = std::make_unique<N>();
        n->line = at.line;
        n->column = at.column;
        return n;
    }

    // Counts one level of recursion for as long as it lives. Methods through which the grammar can
    // recurse hold one, so deep input ends in error 28 instead of exhausting the stack.
    struct Nest {
        explicit Nest(Parser& p) : p_(p) {
            // Two limits apply: a fixed number of levels, and the room really left on this
            // thread's stack, which can run out earlier. When this throws, the destructor does not
            // run and depth_ stays raised.
            if (++p_.depth_ > kMaxNesting || NativeStackLow())
                p_.Fail(kNesting);
        }
        ~Nest() { --p_.depth_; }
        Parser& p_;
    };

    // ---- Declarations ----------------------------------------------------------------------------

    bool IsProcedureStart() const {
        size_t i = 0;
        if (Peek().kind == Tok::KwPublic || Peek().kind == Tok::KwPrivate) {
            i = 1;
            if (PeekName(u"default", 1))
                i = 2;
        }
        return Peek(i).kind == Tok::KwSub || Peek(i).kind == Tok::KwFunction || IsPropertyStart(i);
    }

    // "Property Get|Let|Set": Property alone may still name a variable.
    bool IsPropertyStart(size_t i = 0) const {
        // Two words are needed: "Property Get" begins a declaration, while "property = 3" is left
        // to be read as an assignment.
        return PeekName(u"property", i) &&
               (Peek(i + 1).kind == Tok::KwLet || Peek(i + 1).kind == Tok::KwSet || PeekName(u"get", i + 1));
    }

    // Claims a name at the unit's level (for a procedure, a variable or a class): false when it is
    // taken already. A set, so that a unit of many procedures compiles in time proportional to them.
    bool ClaimInUnit(const std::u16string& folded) { return unitNames_.insert(folded).second; }

    // Reads a Sub or Function at unit level. Property procedures and Default, which
    // IsProcedureStart also recognises, are turned away here because they need a class.
    void ProcedureDecl() {
        if (Peek().kind == Tok::KwPublic || Peek().kind == Tok::KwPrivate)
            Next();
        if (IsPropertyStart())
            Fail(kOnlyInsideClass);
        if (PeekName(u"default"))
            Fail(kExpectedStatement);
        // Taken before the keyword is consumed, so Peek(1) is the name. A redefinition is noticed
        // only after the whole body has been read, and the error must still point at the name.
        const Token& nameTok = Peek(1);
        auto p = ProcedureBody(Next().kind == Tok::KwFunction ? ProcKind::Function : ProcKind::Sub);
        if (!ClaimInUnit(FoldName(p->name)))
            FailAt(kRedefined, nameTok);
        unit_.procedures.push_back(std::move(p));
    }

    // A Sub, Function or Property after its first keyword(s), up to its End line (a property's Get is
    // a function).
    std::shared_ptr<Procedure> ProcedureBody(ProcKind kind) {
        // A property's Get shares the function path: it has a result slot and isFunction set. That
        // is why inProperty_ is kept beside it, to tell Exit Property from Exit Function.
        const bool isFunction = kind == ProcKind::Function || kind == ProcKind::PropertyGet;
        const bool isProperty = kind != ProcKind::Sub && kind != ProcKind::Function;
        const Token& nameTok = Peek();
        auto p = std::make_shared<Procedure>();
        p->name = Name();
        p->isFunction = isFunction;
        p->line = nameTok.line;
        p->column = nameTok.column;
        // Copied now, which is why Option Explicit has to be read before the first procedure.
        p->optionExplicit = unit_.optionExplicit;
        p->source = unit_.source;
        const std::u16string folded = FoldName(p->name);
        // Slot 0 of a function holds its result and parameters follow. For "Function f(a, b)" a
        // gets 1, b gets 2 and the first Dim gets 3; in a Sub the first parameter gets 0.
        if (isFunction)
            p->localCount = 1;  // the result
        if (Accept(Tok::LParen)) {
            if (!Accept(Tok::RParen)) {
                do {
                    Param param;
                    if (Accept(Tok::KwByVal))
                        param.byVal = true;
                    else
                        Accept(Tok::KwByRef);
                    const Token& at = Peek();
                    param.name = Name();
                    if (Accept(Tok::LParen))
                        Expect(Tok::RParen, kExpectedRParen);  // an array parameter: a() is a plain variant
                    const std::u16string f = FoldName(param.name);
                    // Names are compared folded, so "a, A" is a duplicate. A parameter may not
                    // have the procedure's own name either, in a Sub as well as in a Function.
                    if (p->locals.count(f) || f == folded)
                        FailAt(kRedefined, at);
                    p->locals[f] = p->localCount++;
                    p->params.push_back(std::move(param));
                } while (Accept(Tok::Comma));
                Expect(Tok::RParen, kExpectedRParen);
            }
        }
        EndOfStatement();
        // From here to the end of the body, names are declared in the new procedure and Exit is
        // judged against it. The previous values are put back after the End line.
        Procedure* outer = proc_;
        const bool outerProperty = inProperty_;
        proc_ = p.get();
        inProperty_ = isProperty;
        loops_.clear();
        while (true) {
            SkipNewLines();
            // Stops at the End of whichever kind of procedure; the check after the loop decides
            // whether it is the right one. "End Sub" closing a Function thus gives 1015 at the
            // word Sub.
            if (Peek().kind == Tok::KwEnd &&
                (Peek(1).kind == Tok::KwSub || Peek(1).kind == Tok::KwFunction || PeekName(u"property", 1)))
                break;
            if (Peek().kind == Tok::End)
                Fail(kExpectedEnd);
            // Procedures and classes do not nest, so a declaration inside a body is an error here
            // instead of being read as a statement.
            if (IsProcedureStart() || Peek().kind == Tok::KwClass)
                Fail(kSyntax);
            Statement(p->body, false);
        }
        Next();
        const Token& end = Next();
        // Property is not a keyword and arrives as a name, so it is compared by text, whereas Sub
        // and Function are compared by token kind.
        const bool endsRight = isProperty ? end.kind == Tok::Name && SameName(end.text, u"property")
                                          : end.kind == (isFunction ? Tok::KwFunction : Tok::KwSub);
        if (!endsRight)
            FailAt(isProperty ? kExpectedProperty : isFunction ? kExpectedFunction : kExpectedSub, end);
        EndOfStatement();
        proc_ = outer;
        inProperty_ = outerProperty;
        return p;
    }

    // Class Name ... End Class: fields, methods and properties.
    void ClassDecl() {
        Next();
        const Token& nameTok = Peek();
        auto cls = std::make_shared<ClassDef>();
        cls->name = Name();
        cls->line = nameTok.line;
        cls->column = nameTok.column;
        // Claimed before the members are read. Classes share one set of names with procedures and
        // top-level variables, so a class and a Sub of the same name collide.
        if (!ClaimInUnit(FoldName(cls->name)))
            FailAt(kRedefined, nameTok);
        EndOfStatement();
        while (true) {
            SkipNewLines();
            const Token& at = Peek();
            if (at.kind == Tok::KwEnd && Peek(1).kind == Tok::KwClass)
                break;
            // A different End inside the class, such as a stray "End Sub", is reported as a
            // missing End Class.
            if (at.kind == Tok::End || at.kind == Tok::KwEnd)
                Fail(kExpectedClass);
            // Without an access word a member is public. Whether one was written is kept apart in
            // hasAccess, since Default demands an explicit Public and a field needs Public,
            // Private or Dim.
            bool isPublic = true, hasAccess = false, isDefault = false;
            if (at.kind == Tok::KwPublic || at.kind == Tok::KwPrivate || at.kind == Tok::KwDim) {
                isPublic = at.kind != Tok::KwPrivate;
                hasAccess = at.kind != Tok::KwDim;
                Next();
            }
            if (PeekName(u"default")) {
                if (!hasAccess || !isPublic)
                    Fail(kDefaultNotPublic);
                Next();
                isDefault = true;
            }
            const Token& what = Peek();
            // The second Property test catches "Property Foo x", where Get, Let or Set is missing,
            // so that Method can report 1049. "Public property" followed by a comma or line end
            // remains a field of that name.
            if (what.kind == Tok::KwSub || what.kind == Tok::KwFunction || IsPropertyStart() ||
                (PeekName(u"property") && Peek(1).kind == Tok::Name)) {
                Method(*cls, isPublic, isDefault);
                continue;
            }
            if (isDefault)
                FailAt(kDefaultPlacement, what);
            if (!hasAccess && at.kind != Tok::KwDim)
                Fail(kExpectedStatement);
            Fields(*cls, isPublic);
        }
        Next();
        Next();
        EndOfStatement();
        unit_.classes.push_back(std::move(cls));
    }

    // The member a name takes in a class; a property's procedures share one.
    ClassMember& Member(ClassDef& cls, const Token& at, const std::u16string& name, bool isPublic, bool property) {
        const std::u16string folded = FoldName(name);
        if (auto it = cls.byName.find(folded); it != cls.byName.end()) {
            ClassMember& m = cls.members[static_cast<size_t>(it->second)];
            // An existing entry is shared only between property procedures. A field, a Sub or a
            // Function under the same name makes the second declaration an error, whichever comes
            // first.
            if (!property || m.IsField() || m.method)
                FailAt(kRedefined, at);
            return m;
        }
        // The index is taken before emplace_back, when size() is still the position the new member
        // will get. byName holds indices, which stay right when the vector moves its elements.
        cls.byName.emplace(folded, static_cast<int32_t>(cls.members.size()));
        ClassMember& m = cls.members.emplace_back();
        m.name = name;
        m.isPublic = isPublic;
        return m;
    }

    // Numbers the fields of a class in order of declaration, across several Dim, Public and
    // Private lines, through cls.fieldCount.
    void Fields(ClassDef& cls, bool isPublic) {
        do {
            const Token& at = Peek();
            ClassMember& m = Member(cls, at, Name(), isPublic, false);
            m.field = cls.fieldCount++;
            if (Accept(Tok::LParen)) {
                // "a()" gives an array with no bounds and "a(2, 3)" one with two. Bounds here are
                // single integer tokens kept as numbers, so "a(1 + 1)" fails at the plus sign with
                // 1006.
                m.isArray = true;
                if (!Accept(Tok::RParen)) {
                    do {
                        if (Peek().kind != Tok::Integer)
                            Fail(kExpectedInteger);
                        m.bounds.push_back(static_cast<int32_t>(Next().integer));
                    } while (Accept(Tok::Comma));
                    Expect(Tok::RParen, kExpectedRParen);
                }
            }
        } while (Accept(Tok::Comma));
        EndOfStatement();
    }

    // Reads one method or property procedure of a class, starting at its first keyword, and files
    // it under its member. Access and Default have been consumed by ClassDecl.
    void Method(ClassDef& cls, bool isPublic, bool isDefault) {
        const Token& first = Next();
        ProcKind kind = first.kind == Tok::KwFunction ? ProcKind::Function : ProcKind::Sub;
        if (first.kind == Tok::Name) {  // Property
            const Token& which = Next();
            if (which.kind == Tok::KwLet)
                kind = ProcKind::PropertyLet;
            else if (which.kind == Tok::KwSet)
                kind = ProcKind::PropertySet;
            else if (which.kind == Tok::Name && SameName(which.text, u"get"))
                kind = ProcKind::PropertyGet;
            else
                FailAt(kExpectedLetSetGet, which);
            if (isDefault && kind != ProcKind::PropertyGet)
                FailAt(kDefaultNotOnGet, first);
        }
        const Token& nameTok = Peek();
        std::shared_ptr<Procedure> p = ProcedureBody(kind);
        // A plain pointer back to the class. It stays good because the ClassDef lives on the heap
        // under a shared_ptr, and moving that pointer into the unit does not move the object.
        p->owner = &cls;
        const size_t argc = p->params.size();
        // Besides being a rule of the language, this guards the subtraction below: argc - 1 on an
        // unsigned zero would wrap around to a huge count.
        if ((kind == ProcKind::PropertyLet || kind == ProcKind::PropertySet) && argc == 0)
            FailAt(kPropertyNeedsArgument, nameTok);
        const std::u16string folded = FoldName(p->name);
        // The literals are in lower case, so the match depends on FoldName folding to lower case.
        if ((folded == u"class_initialize" || folded == u"class_terminate") && argc != 0)
            FailAt(kInitTermArguments, nameTok);
        const bool property = kind != ProcKind::Sub && kind != ProcKind::Function;
        ClassMember& m = Member(cls, nameTok, p->name, isPublic, property);
        if (property) {
            std::shared_ptr<Procedure>& slot =
                kind == ProcKind::PropertyGet ? m.get : kind == ProcKind::PropertyLet ? m.let : m.set;
            if (slot)
                FailAt(kRedefined, nameTok);
            // The value a Let or Set takes comes last; the other parameters are those of the Get.
            const size_t indices = kind == ProcKind::PropertyGet ? argc : argc - 1;
            // Get, Let and Set of one property must agree on the number of index parameters. "Get
            // Item(i)" has 1 and "Let Item(i, v)" has 2 - 1 = 1, so they fit; "Let Item(v)" has 0
            // and fails with 1051.
            for (const auto* other : {m.get.get(), m.let.get(), m.set.get()}) {
                if (other && (other->isFunction ? other->params.size() : other->params.size() - 1) != indices)
                    FailAt(kPropertyArgCounts, nameTok);
            }
            slot = std::move(p);
        } else {
            m.method = std::move(p);
        }
        if (isDefault) {
            if (cls.defaultMember >= 0)
                FailAt(kSeveralDefaults, nameTok);
            // Stored as an index, found from the distance to the first element, since a pointer
            // would dangle when members grows. A negative value means that no default has been set
            // yet.
            cls.defaultMember = static_cast<int32_t>(&m - cls.members.data());
        }
    }

    // Declares a variable of the current scope; topLevel ones are the module's.
    void Declare(const Token& at, const std::u16string& name, bool topLevel, bool isConst,
                 const orvcom::Variant* value) {
        const std::u16string f = FoldName(name);
        if (topLevel) {
            if (!ClaimInUnit(f))
                FailAt(kRedefined, at);
            Unit::Declared d;
            d.name = name;
            d.isConst = isConst;
            if (value)
                d.value = *value;
            d.line = at.line;
            d.column = at.column;
            unit_.variables.push_back(std::move(d));
            return;
        }
        // Locals, parameters and constants of a procedure share one set of names. In a function
        // its own name is taken as well, because it stands for the result.
        if (proc_->locals.count(f) || proc_->consts.count(f) ||
            (proc_->isFunction && f == FoldName(proc_->name)))
            FailAt(kRedefined, at);
        if (isConst) {
            // A local constant keeps its value in the compiled procedure and uses no slot, so
            // localCount does not grow.
            proc_->consts[f] = *value;
        } else {
            proc_->locals[f] = proc_->localCount++;
        }
    }

    // Dim, Public, Private: names with optional bounds.
    void DimList(Block& into, bool topLevel) {
        // The declaration is recorded at once through Declare, and a DimStmt is added to the block
        // as well, carrying the bounds as expressions.
        auto stmt = Node<DimStmt>(Peek());
        do {
            const Token& at = Peek();
            DimItem item;
            item.var = Node<NameExpr>(at);
            item.var->name = Name();
            if (Accept(Tok::LParen)) {
                item.isArray = true;
                if (!Accept(Tok::RParen)) {
                    do {
                        const Token& b = Peek();
                        // Only the first token of a bound is checked here, then a whole expression
                        // is read: "a(n + 1)" passes, while "a(-1)" fails at the minus sign with
                        // 1026.
                        if (b.kind != Tok::Integer && b.kind != Tok::Name)
                            Fail(kExpectedInteger);
                        item.bounds.push_back(Expression());
                    } while (Accept(Tok::Comma));
                    Expect(Tok::RParen, kExpectedRParen);
                }
            }
            Declare(at, item.var->name, topLevel, false, nullptr);
            stmt->items.push_back(std::move(item));
        } while (Accept(Tok::Comma));
        EndOfStatement();
        into.push_back(std::move(stmt));
    }

    // Constants are evaluated while parsing and leave no statement behind. The value is one
    // literal with an optional sign: "(1)" is refused as a ParenExpr, and "1 + 2" stops at the
    // plus sign in EndOfStatement.
    void ConstList(bool topLevel) {
        do {
            const Token& at = Peek();
            const std::u16string name = Name();
            Expect(Tok::Eq, kExpectedEq);
            bool negate = false;
            if (Accept(Tok::Minus))
                negate = true;
            else
                Accept(Tok::Plus);
            // The sign is taken off first because Primary reads no sign. In "-32768" the literal
            // 32768 is thus already a VT_I4 before it is negated.
            ExprPtr e = Primary();
            auto* lit = dynamic_cast<Literal*>(e.get());
            if (!lit)
                FailAt(kExpectedLiteral, at);
            orvcom::Variant value = lit->value;
            if (negate) {
                orvcom::Variant n;
                // Negate throws RuntimeError for a value it cannot negate. It is turned into a
                // compile error here, so the caller of ParseUnit does not meet a run-time error
                // for a faulty declaration.
                try {
                    Negate(value, n);
                } catch (const RuntimeError&) {
                    FailAt(kExpectedLiteral, at);
                }
                value = std::move(n);
            }
            Declare(at, name, topLevel, true, &value);
        } while (Accept(Tok::Comma));
        EndOfStatement();
    }

    // ---- Statements ------------------------------------------------------------------------------

    // Statements up to (not including) a token that begins one of the enders.
    void BlockUntil(Block& into, std::initializer_list<Tok> enders, int32_t missing) {
        // Counts one level for each open block, so nested blocks are limited in the same way as
        // nested expressions.
        Nest nest(*this);
        while (true) {
            SkipNewLines();
            const Tok k = Peek().kind;
            if (k == Tok::End)
                Fail(missing);
            // Compares only the first token. An ender of KwEnd stops at whatever End comes next,
            // and the caller then checks the word after it: "End With" inside an If gives 1012.
            for (Tok e : enders) {
                if (k == e)
                    return;
            }
            // A procedure starting inside an open block means the block's end was forgotten.
            // Reporting that here names the missing end rather than a general syntax error.
            if (IsProcedureStart())
                Fail(missing);
            Statement(into, false);
        }
    }

    // Blocks nest through Statement: it only dispatches, and each kind of statement has a frame of
    // its own, so that a level of nesting costs little stack (also with the sanitizers' larger
    // frames) and kMaxNesting holds on the smallest thread stack.
    void Statement(Block& into, bool topLevel) {
        switch (Peek().kind) {
            case Tok::KwIf:
                return If(into);
            case Tok::KwSelect:
                return Select(into);
            case Tok::KwFor:
                return For(into);
            case Tok::KwDo:
                return Do(into);
            case Tok::KwWhile:
                return While(into);
            case Tok::KwWith:
                return With(into);
            default:
                return SimpleStatement(into, topLevel);
        }
    }

    [[gnu::noinline]] void While(Block& into) {
        // While...Wend becomes a DoStmt with the test in front and needs no node of its own.
        auto stmt = Node<DoStmt>(Next());
        stmt->test = DoStmt::PreWhile;
        stmt->condition = Expression();
        EndOfStatement();
        // Pushed as KwWhile and not as KwDo, so Exit Do is refused in a While...Wend unless a Do
        // loop also encloses it.
        loops_.push_back(Tok::KwWhile);
        BlockUntil(stmt->body, {Tok::KwWend}, kExpectedWend);
        loops_.pop_back();
        Next();
        EndOfStatement();
        into.push_back(std::move(stmt));
    }

    [[gnu::noinline]] void With(Block& into) {
        auto stmt = Node<WithStmt>(Next());
        stmt->object = Expression();
        EndOfStatement();
        // Not entered in loops_: With is no loop, and Exit For inside it refers to the loop around
        // the With.
        BlockUntil(stmt->body, {Tok::KwEnd}, kExpectedEnd);
        Next();
        Expect(Tok::KwWith, kExpectedWith);
        EndOfStatement();
        into.push_back(std::move(stmt));
    }

    // Every statement that holds no block.
    [[gnu::noinline]] void SimpleStatement(Block& into, bool topLevel) {
        const Token& at = Peek();
        switch (at.kind) {
            case Tok::KwDim:
                Next();
                DimList(into, topLevel);
                return;
            case Tok::KwPublic:
            case Tok::KwPrivate:
                // Access words belong to unit level. Blocks and procedure bodies pass topLevel as
                // false, so "Public x" inside an If fails with 1002.
                if (!topLevel)
                    Fail(kSyntax);
                Next();
                if (Accept(Tok::KwConst)) {
                    ConstList(true);
                    return;
                }
                DimList(into, true);
                return;
            case Tok::KwConst:
                Next();
                ConstList(topLevel);
                return;
            case Tok::KwReDim:
                Next();
                ReDim(into);
                return;
            case Tok::KwErase: {
                Next();
                auto stmt = Node<EraseStmt>(at);
                do {
                    auto n = Node<NameExpr>(Peek());
                    n->name = Name();
                    stmt->vars.push_back(std::move(n));
                } while (Accept(Tok::Comma));
                EndOfStatement();
                into.push_back(std::move(stmt));
                return;
            }
            case Tok::KwExit: {
                Next();
                // Exit Do and Exit For set a flow; for Sub, Function and Property the node keeps
                // its initial one. ok stays false for unknown words, so "Exit While" ends in 1039.
                auto stmt = Node<ExitStmt>(at);
                const Token& what = Next();
                bool ok = false;
                switch (what.kind) {
                    case Tok::KwDo:
                        stmt->flow = Flow::ExitDo;
                        ok = Inside(Tok::KwDo);
                        break;
                    case Tok::KwFor:
                        stmt->flow = Flow::ExitFor;
                        ok = Inside(Tok::KwFor);
                        break;
                    case Tok::KwSub:
                        // Outside a procedure there is nothing to leave, hence the test against
                        // unit_.top. inProperty_ excludes property procedures, whose isFunction
                        // flag alone would let Exit Sub or Exit Function through.
                        ok = proc_ != &unit_.top && !proc_->isFunction && !inProperty_;
                        break;
                    case Tok::KwFunction:
                        ok = proc_ != &unit_.top && proc_->isFunction && !inProperty_;
                        break;
                    case Tok::Name:
                        ok = inProperty_ && SameName(what.text, u"property");
                        break;
                    default:
                        break;
                }
                if (!ok)
                    FailAt(kInvalidExit, what);
                EndOfStatement();
                into.push_back(std::move(stmt));
                return;
            }
            case Tok::KwOn: {
                Next();
                if (!PeekName(u"error"))
                    Fail(kSyntax);
                Next();
                auto stmt = Node<OnErrorStmt>(at);
                if (PeekName(u"resume") && Peek(1).kind == Tok::KwNext) {
                    Next();
                    Next();
                    stmt->resumeNext = true;
                } else if (Peek().kind == Tok::KwGoTo && Peek(1).kind == Tok::Integer && Peek(1).integer == 0) {
                    Next();
                    Next();
                } else {
                    Fail(kSyntax);
                }
                EndOfStatement();
                into.push_back(std::move(stmt));
                return;
            }
            case Tok::KwCall: {
                Next();
                auto stmt = Node<CallStmt>(at);
                // Chain keeps a parenthesised list as arguments, so "Call p(a, b)" is fine here,
                // whereas the same list without Call is refused in CallOrAssign.
                stmt->call = Chain();
                EndOfStatement();
                into.push_back(std::move(stmt));
                return;
            }
            case Tok::KwSet:
            case Tok::KwLet: {
                Next();
                auto stmt = Node<AssignStmt>(at);
                stmt->isSet = at.kind == Tok::KwSet;
                stmt->target = Chain();
                // Checked on the finished chain: "Set Me = x" is refused, but "Set Me.a = x" has a
                // MemberExpr on the outside and passes.
                NotMe(*stmt->target, at);
                Expect(Tok::Eq, kExpectedEq);
                stmt->value = Expression();
                EndOfStatement();
                into.push_back(std::move(stmt));
                return;
            }
            case Tok::Name:
            case Tok::Dot:
            case Tok::KwMe:
                CallOrAssign(into);
                return;
            case Tok::KwLoop:
                Fail(kLoopWithoutDo);
            case Tok::KwNext:
                Fail(kUnexpectedNext);
            case Tok::KwEnd:
            case Tok::KwClass:
            case Tok::KwWend:
            case Tok::KwElse:
            case Tok::KwElseIf:
            case Tok::KwCase:
                Fail(kSyntax);
            default:
                Fail(kExpectedStatement);
        }
    }

    // Searches the whole stack and not just its top, so Exit For is valid in a Do loop that itself
    // stands in a For loop.
    bool Inside(Tok loop) const {
        for (Tok t : loops_) {
            if (t == loop)
                return true;
        }
        return false;
    }

    void ReDim(Block& into) {
        // The caller has already consumed ReDim, so the keyword is one position back.
        auto stmt = Node<ReDimStmt>(t_[pos_ - 1]);
        if (PeekName(u"preserve")) {
            Next();
            stmt->preserve = true;
        }
        do {
            DimItem item;
            item.var = Node<NameExpr>(Peek());
            item.var->name = Name();
            // ReDim demands parentheses with at least one bound, and declares no name: Declare is
            // not called here.
            item.isArray = true;
            Expect(Tok::LParen, kExpectedLParen);
            do {
                item.bounds.push_back(Expression());
            } while (Accept(Tok::Comma));
            Expect(Tok::RParen, kExpectedRParen);
            stmt->items.push_back(std::move(item));
        } while (Accept(Tok::Comma));
        EndOfStatement();
        into.push_back(std::move(stmt));
    }

    [[gnu::noinline]] void If(Block& into) {
        auto stmt = Node<IfStmt>(Next());
        stmt->conditions.push_back(Expression());
        Expect(Tok::KwThen, kExpectedThen);
        // What follows Then decides the form: a line end starts the block form, anything else, a
        // colon included, the single-line form. In both, blocks has one entry per condition, plus
        // one when there is an Else.
        if (Peek().kind != Tok::NewLine && Peek().kind != Tok::End) {
            // Single-line form: statements up to the line's end, an optional Else part.
            Nest nest(*this);
            stmt->blocks.emplace_back();
            LineStatements(stmt->blocks.back());
            // Else goes to the nearest If. In "If a Then If b Then x Else y" the inner If meets
            // Else first and takes it; the outer one then sees the line end.
            if (Accept(Tok::KwElse)) {
                stmt->blocks.emplace_back();
                LineStatements(stmt->blocks.back());
            }
            // For a nested single-line If singleLine_ is still set by the outer one, so the line
            // end stays and also ends the outer If.
            EndOfStatement();
            into.push_back(std::move(stmt));
            return;
        }
        EndOfStatement();
        stmt->blocks.emplace_back();
        BlockUntil(stmt->blocks.back(), {Tok::KwElseIf, Tok::KwElse, Tok::KwEnd}, kExpectedEnd);
        while (Accept(Tok::KwElseIf)) {
            stmt->conditions.push_back(Expression());
            Expect(Tok::KwThen, kExpectedThen);
            EndOfStatement();
            stmt->blocks.emplace_back();
            BlockUntil(stmt->blocks.back(), {Tok::KwElseIf, Tok::KwElse, Tok::KwEnd}, kExpectedEnd);
        }
        if (Accept(Tok::KwElse)) {
            EndOfStatement();
            stmt->blocks.emplace_back();
            BlockUntil(stmt->blocks.back(), {Tok::KwEnd}, kExpectedEnd);
        }
        // The blocks above stop before End, which is consumed only here, once for the whole chain
        // of ElseIf and Else parts.
        Expect(Tok::KwEnd, kExpectedEnd);
        Expect(Tok::KwIf, kExpectedIf);
        EndOfStatement();
        into.push_back(std::move(stmt));
    }

    // The statements of a single-line If part: separated by ':', ended by the line or Else.
    void LineStatements(Block& into) {
        while (true) {
            while (Accept(Tok::Colon)) {
            }
            const Tok k = Peek().kind;
            if (k == Tok::NewLine || k == Tok::End || k == Tok::KwElse)
                return;
            // Each statement ends at ':' (consumed by EndOfStatement), Else or the line's end.
            const size_t before = into.size();
            SingleLineStatement(into);
            if (into.size() == before)
                return;
        }
    }

    void SingleLineStatement(Block& into) {
        // The old value is restored rather than cleared, because a nested single-line If returns
        // into an outer one that still needs the flag.
        const bool outer = singleLine_;
        singleLine_ = true;
        Statement(into, false);
        singleLine_ = outer;
    }

    [[gnu::noinline]] void Select(Block& into) {
        auto stmt = Node<SelectStmt>(Next());
        Expect(Tok::KwCase, kExpectedCase);
        stmt->subject = Expression();
        EndOfStatement();
        // Blank lines before the first Case must be passed here, since the loop looks for KwCase
        // at once. Between cases BlockUntil does this.
        SkipNewLines();
        Nest nest(*this);
        while (Accept(Tok::KwCase)) {
            SelectStmt::Case c;
            if (Accept(Tok::KwElse)) {
                EndOfStatement();
                // Stored as a case with an empty list of values. It must come last: KwCase is not
                // among the enders here, so a further Case is read as a statement and fails with
                // 1002.
                BlockUntil(c.body, {Tok::KwEnd}, kExpectedEnd);
                stmt->cases.push_back(std::move(c));
                break;
            }
            do {
                c.values.push_back(Expression());
            } while (Accept(Tok::Comma));
            EndOfStatement();
            BlockUntil(c.body, {Tok::KwCase, Tok::KwEnd}, kExpectedEnd);
            stmt->cases.push_back(std::move(c));
        }
        Expect(Tok::KwEnd, kExpectedEnd);
        Expect(Tok::KwSelect, kExpectedSelect);
        EndOfStatement();
        into.push_back(std::move(stmt));
    }

    [[gnu::noinline]] void For(Block& into) {
        const Token& at = Next();
        if (Accept(Tok::KwEach)) {
            auto stmt = Node<ForEachStmt>(at);
            stmt->var = Node<NameExpr>(Peek());
            // The loop variable is a plain name, without member or index; the check gives 1040 in
            // place of the general 1010 of Name.
            if (Peek().kind != Tok::Name)
                Fail(kInvalidForVariable);
            stmt->var->name = Name();
            Expect(Tok::KwIn, kExpectedIn);
            stmt->collection = Expression();
            EndOfStatement();
            LoopBody(stmt->body, stmt->var->name);
            into.push_back(std::move(stmt));
            return;
        }
        auto stmt = Node<ForStmt>(at);
        if (Peek().kind != Tok::Name)
            Fail(kInvalidForVariable);
        stmt->var = Node<NameExpr>(Peek());
        stmt->var->name = Name();
        Expect(Tok::Eq, kExpectedEq);
        stmt->from = Expression();
        Expect(Tok::KwTo, kExpectedTo);
        stmt->to = Expression();
        // Step is an ordinary name to the lexer. The limit's expression stops before it by itself,
        // as a name is no operator. Without it stmt->step is left unset.
        if (PeekName(u"step")) {
            Next();
            stmt->step = Expression();
        }
        EndOfStatement();
        LoopBody(stmt->body, stmt->var->name);
        into.push_back(std::move(stmt));
    }

    void LoopBody(Block& body, const std::u16string& var) {
        loops_.push_back(Tok::KwFor);
        BlockUntil(body, {Tok::KwNext}, kExpectedNext);
        loops_.pop_back();
        Next();
        // The name after Next is optional, but if given it must be the variable of this loop, so
        // "For i ... Next j" fails with 1040.
        if (Peek().kind == Tok::Name) {
            if (!SameName(Peek().text, var))
                Fail(kInvalidForVariable);
            Next();
        }
        EndOfStatement();
    }

    [[gnu::noinline]] void Do(Block& into) {
        auto stmt = Node<DoStmt>(Next());
        // The test may stand at the top or at the bottom, not at both: a second one after Loop is
        // refused below. With neither, test stays None and the loop has no condition.
        if (Peek().kind == Tok::KwWhile || Peek().kind == Tok::KwUntil) {
            stmt->test = Next().kind == Tok::KwWhile ? DoStmt::PreWhile : DoStmt::PreUntil;
            stmt->condition = Expression();
        }
        EndOfStatement();
        loops_.push_back(Tok::KwDo);
        BlockUntil(stmt->body, {Tok::KwLoop}, kExpectedLoop);
        loops_.pop_back();
        Next();
        if (Peek().kind == Tok::KwWhile || Peek().kind == Tok::KwUntil) {
            if (stmt->test != DoStmt::None)
                Fail(kExpectedEndOfStatement);
            stmt->test = Next().kind == Tok::KwWhile ? DoStmt::PostWhile : DoStmt::PostUntil;
            stmt->condition = Expression();
        }
        EndOfStatement();
        into.push_back(std::move(stmt));
    }

    // name[.member|(args)]... then '=' value, or arguments of a call.
    void CallOrAssign(Block& into) {
        const Token& at = Peek();
        // Zero means that the chain did not end in a parenthesis. It cannot be a real position,
        // since a token of the chain comes before the parenthesis.
        size_t lastParen = 0;
        ExprPtr target = Chain(&lastParen);
        if (Accept(Tok::Eq)) {
            NotMe(*target, at);
            auto stmt = Node<AssignStmt>(at);
            stmt->target = std::move(target);
            stmt->value = Expression();
            EndOfStatement();
            into.push_back(std::move(stmt));
            return;
        }
        auto stmt = Node<CallStmt>(at);
        if (!AtEndOfStatement()) {
            if (lastParen) {
                // "p (a), b": the parenthesis opened an argument, not an argument list.
                auto* call = dynamic_cast<CallExpr*>(target.get());
                // A non-zero lastParen means the outermost node is a CallExpr. Its target is kept
                // and its arguments dropped; going back to the parenthesis reads them afresh. "p
                // (a) + 1, b" becomes a call of p with (a) + 1 and b.
                target = std::move(call->target);
                pos_ = lastParen;
            }
            auto call = Node<CallExpr>(at);
            call->target = std::move(target);
            Arguments(call->args);
            target = std::move(call);
        } else if (lastParen) {
            auto* call = dynamic_cast<CallExpr*>(target.get());
            // A call without Call takes no parenthesised list: "p (a, b)" gives 1044 at the
            // parenthesis, while "p ()" passes with no arguments.
            if (call->args.size() > 1)
                FailAt(kParensOnSub, t_[lastParen]);
            // "p (a)": one argument, passed by value.
            if (call->args.size() == 1 && call->args[0]) {
                auto paren = Node<ParenExpr>(t_[lastParen]);
                paren->inner = std::move(call->args[0]);
                call->args[0] = std::move(paren);
            }
        }
        stmt->call = std::move(target);
        EndOfStatement();
        into.push_back(std::move(stmt));
    }

    // Arguments without parentheses, up to the end of the statement; empty ones are omitted.
    void Arguments(std::vector<ExprPtr>& args) {
        while (true) {
            if (Peek().kind == Tok::Comma) {
                args.push_back(nullptr);
                Next();
                continue;
            }
            args.push_back(Expression());
            if (!Accept(Tok::Comma))
                break;
            if (AtEndOfStatement()) {
                args.push_back(nullptr);
                break;
            }
        }
    }

    // ---- Expressions -----------------------------------------------------------------------------

    ExprPtr Expression() {
        // Covers parentheses, arguments and indices, which come back through here for their
        // contents.
        Nest nest(*this);
        return Binary(0);
    }

    // Precedence, lowest first: Imp, Eqv, Xor, Or, And, Not, comparisons, &, + -, Mod, \, * /, unary -, ^.
    static bool OpAt(int level, Tok k, BinaryOp& op) {
        switch (level) {
            case 0:
                op = BinaryOp::Imp;
                return k == Tok::KwImp;
            case 1:
                op = BinaryOp::Eqv;
                return k == Tok::KwEqv;
            case 2:
                op = BinaryOp::Xor;
                return k == Tok::KwXor;
            case 3:
                op = BinaryOp::Or;
                return k == Tok::KwOr;
            case 4:
                op = BinaryOp::And;
                return k == Tok::KwAnd;
            case 6:
                switch (k) {
                    case Tok::Eq: op = BinaryOp::Eq; return true;
                    case Tok::Ne: op = BinaryOp::Ne; return true;
                    case Tok::Lt: op = BinaryOp::Lt; return true;
                    case Tok::Le: op = BinaryOp::Le; return true;
                    case Tok::Gt: op = BinaryOp::Gt; return true;
                    case Tok::Ge: op = BinaryOp::Ge; return true;
                    case Tok::KwIs: op = BinaryOp::Is; return true;
                    default: return false;
                }
            case 7:
                op = BinaryOp::Concat;
                return k == Tok::Amp;
            case 8:
                op = k == Tok::Plus ? BinaryOp::Add : BinaryOp::Sub;
                return k == Tok::Plus || k == Tok::Minus;
            case 9:
                op = BinaryOp::Mod;
                return k == Tok::KwMod;
            case 10:
                op = BinaryOp::IntDiv;
                return k == Tok::Backslash;
            case 11:
                op = k == Tok::Star ? BinaryOp::Mul : BinaryOp::Div;
                return k == Tok::Star || k == Tok::Slash;
            default:
                return false;
        }
    }

    // Operators of `level` and tighter, by precedence climbing: an operand, then the operators that
    // follow it from the tightest level to `level`, each taking operands of the next tighter level.
    // A parenthesis thus costs one frame here, not one per level of precedence.
    ExprPtr Binary(int level) {
        // Not is allowed where its own level or a looser one is being read. "a And Not b" works
        // because the operand of And is read at level 5; "a = Not b" fails, as comparison operands
        // are read at level 7.
        const bool negation = level <= 5 && Peek().kind == Tok::KwNot;
        ExprPtr left = negation ? NotOperator() : Unary();
        // In "1 + 2 * 3" levels 11 to 9 find nothing after 1; at 8 the plus takes Binary(9), which
        // reads 2 and then "* 3" at 11, giving 1 + (2 * 3). After Not the tighter levels are
        // already used up, so it starts at 4.
        for (int l = negation ? 4 : 11; l >= level; --l) {
            if (IsOperatorAt(l, Peek().kind))
                left = OperatorsAt(l, std::move(left));
        }
        return left;
    }

    [[gnu::noinline]] static bool IsOperatorAt(int level, Tok k) {
        BinaryOp op;
        return OpAt(level, k, op);
    }

    [[gnu::noinline]] ExprPtr NotOperator() {
        Nest nest(*this);
        auto n = Node<UnaryExpr>(Next());
        n->isNot = true;
        // The operand reaches down to comparisons, so "Not a = b" negates the result of a = b, and
        // "Not Not a" nests.
        n->operand = Binary(5);
        return n;
    }

    [[gnu::noinline]] ExprPtr OperatorsAt(int level, ExprPtr left) {
        const Token& at = Peek();
        std::vector<ChainExpr::Link> links;
        BinaryOp op;
        while (OpAt(level, Peek().kind, op)) {
            Next();
            // Reading the operand one level tighter leaves the next operator of this level to the
            // loop, so "a - b - c" is collected as a, (- b), (- c) in the order written.
            links.push_back({op, Binary(level + 1)});
        }
        return Chained(at, std::move(left), links);
    }

    // first op operand [op operand]...: a BinaryExpr for two operands, a ChainExpr for more, which
    // runs without nesting however long it is.
    ExprPtr Chained(const Token& at, ExprPtr first, std::vector<ChainExpr::Link>& links) {
        // links must hold at least one entry, which both callers ensure by testing for an operator
        // first. The node is placed at the first operator, whatever the length of the chain.
        if (links.size() == 1) {
            auto n = Node<BinaryExpr>(at);
            n->op = links[0].op;
            n->left = std::move(first);
            n->right = std::move(links[0].operand);
            return n;
        }
        auto n = Node<ChainExpr>(at);
        n->first = std::move(first);
        n->links = std::move(links);
        return n;
    }

    ExprPtr Unary() {
        if (Peek().kind == Tok::Minus || Peek().kind == Tok::Plus)
            return UnaryOperator();
        return Power();
    }

    [[gnu::noinline]] ExprPtr UnaryOperator() {
        Nest nest(*this);
        const Token& at = Next();
        // The sign takes a whole power as its operand, so "-2 ^ 2" is -(2 ^ 2). A plus sign adds
        // no node and the operand is returned as it is.
        ExprPtr operand = Unary();
        if (at.kind == Tok::Plus)
            return operand;
        auto n = Node<UnaryExpr>(at);
        n->operand = std::move(operand);
        return n;
    }

    ExprPtr Power() {
        ExprPtr left = Postfix(Primary());
        if (Peek().kind != Tok::Caret)
            return left;
        return Powers(std::move(left));
    }

    [[gnu::noinline]] ExprPtr Powers(ExprPtr left) {
        const Token& first = Peek();
        std::vector<ChainExpr::Link> links;
        while (Peek().kind == Tok::Caret) {
            Next();
            ExprPtr operand;
            // A sign right after the caret belongs to that one operand: "2 ^ -3 ^ 2" gives the
            // links -3 and 2. Going through Unary instead would make the minus take "3 ^ 2". A
            // second sign is not accepted.
            if (Peek().kind == Tok::Minus || Peek().kind == Tok::Plus) {
                Nest nest(*this);
                const Token& at = Next();
                operand = Postfix(Primary());
                if (at.kind == Tok::Minus) {
                    auto u = Node<UnaryExpr>(at);
                    u->operand = std::move(operand);
                    operand = std::move(u);
                }
            } else {
                operand = Postfix(Primary());
            }
            links.push_back({BinaryOp::Pow, std::move(operand)});
        }
        return Chained(first, std::move(left), links);
    }

    ExprPtr Primary() {
        return Peek().kind == Tok::LParen ? Parenthesised() : Operand();
    }

    [[gnu::noinline]] ExprPtr Parenthesised() {
        // The parentheses are kept as a node, because the tree has to show the difference between
        // "a" and "(a)"; CallOrAssign depends on this for arguments passed by value.
        auto p = Node<ParenExpr>(Next());
        p->inner = Expression();
        Expect(Tok::RParen, kExpectedRParen);
        return p;
    }

    [[gnu::noinline]] ExprPtr Operand() {
        const Token& at = Peek();
        // Builds a Literal, lets the callback fill its variant and only then steps past the token.
        auto literal = [&](auto fill) {
            auto n = Node<Literal>(at);
            fill(static_cast<VARIANT&>(n->value));
            Next();
            return n;
        };
        switch (at.kind) {
            case Tok::Integer:
                return literal([&](VARIANT& v) {
                    // The smallest fitting subtype is chosen: 32767 becomes VT_I2 and 32768 VT_I4.
                    // A wide hexadecimal or octal literal stays VT_I4 even if its value is small.
                    if (!at.wide && at.integer >= INT16_MIN && at.integer <= INT16_MAX) {
                        v.vt = VT_I2;
                        v.iVal = static_cast<int16_t>(at.integer);
                    } else {
                        v.vt = VT_I4;
                        v.lVal = static_cast<int32_t>(at.integer);
                    }
                });
            case Tok::Real:
                return literal([&](VARIANT& v) {
                    v.vt = VT_R8;
                    v.dblVal = at.real;
                });
            case Tok::String:
                return literal([&](VARIANT& v) { SetString(v, at.text); });
            case Tok::Date: {
                orvcom::Variant text = orvcom::Variant::Str(at.text);
                orvcom::Variant d;
                // Dates are converted while parsing, so text that is no date is a compile error at
                // the literal. Detach hands the result over, and d no longer owns it.
                if (FAILED(VariantChangeType(&d, &text, 0, VT_DATE)))
                    FailAt(1032, at);
                return literal([&](VARIANT& v) { v = d.Detach(); });
            }
            case Tok::KwTrue:
            case Tok::KwFalse:
                return literal([&](VARIANT& v) { SetBool(v, at.kind == Tok::KwTrue); });
            case Tok::KwEmpty:
                return literal([](VARIANT&) {});
            case Tok::KwNull:
                return literal([](VARIANT& v) { v.vt = VT_NULL; });
            case Tok::KwNothing:
                return literal([](VARIANT& v) {
                    v.vt = VT_DISPATCH;
                    v.pdispVal = nullptr;
                });
            case Tok::Name: {
                auto n = Node<NameExpr>(at);
                n->name = Next().text;
                return n;
            }
            // A dot at the start of an operand is a With member; the MemberExpr is left without an
            // object to mark that.
            case Tok::Dot: {
                Next();
                auto m = Node<MemberExpr>(at);
                m->name = MemberName();
                return m;
            }
            case Tok::KwMe:
                Next();
                return Node<MeExpr>(at);
            case Tok::KwNew: {
                Next();
                auto n = Node<NewExpr>(at);
                n->name = Name();
                return n;
            }
            default:
                Fail(kExpectedExpression);
        }
    }

    // After a '.', any word is a member name, keywords included.
    std::u16string MemberName() {
        const Token& tok = Peek();
        // The comparison relies on the order of Tok: KwAnd is the first keyword and nothing but
        // keywords comes after it. The text test requires the lexer to have kept the word as
        // written, as in "x.Next".
        if (tok.kind == Tok::Name || (tok.kind >= Tok::KwAnd && !tok.text.empty())) {
            Next();
            return tok.text;
        }
        Fail(kExpectedName);
    }

    // Wraps e in a node for each suffix, from left to right. lastParen, if given, ends as the
    // position of the last parenthesis when the chain ends with one, and as 0 after a member.
    ExprPtr Postfix(ExprPtr e, size_t* lastParen = nullptr) {
        size_t depth = 0;
        while (true) {
            const Token& at = Peek();
            // A dot after a blank belongs to a With member, not to this chain: "p .x" calls p with
            // .x, while "p.x" names the member x of p.
            if (at.kind == Tok::Dot && !at.dotAfterSpace) {
                Next();
                auto m = Node<MemberExpr>(at);
                m->object = std::move(e);
                m->name = MemberName();
                e = std::move(m);
                if (lastParen)
                    *lastParen = 0;
            } else if (at.kind == Tok::LParen) {
                if (lastParen)
                    *lastParen = pos_;
                Next();
                auto c = Node<CallExpr>(at);
                c->target = std::move(e);
                if (!Accept(Tok::RParen)) {
                    // Omitted arguments become null: "f(,b)" gives null, b and "f(a,)" gives a,
                    // null. "f()" has been dealt with before the loop and has no arguments at all.
                    while (true) {
                        if (Peek().kind == Tok::Comma) {
                            c->args.push_back(nullptr);
                        } else if (Peek().kind == Tok::RParen) {
                            c->args.push_back(nullptr);
                            break;
                        } else {
                            c->args.push_back(Expression());
                        }
                        if (!Accept(Tok::Comma))
                            break;
                    }
                    Expect(Tok::RParen, kExpectedRParen);
                }
                e = std::move(c);
            } else {
                break;
            }
            // The loop itself uses no extra stack, but "a.b.c.d" nests one node per suffix. The
            // limit bounds the depth of the tree for code that descends it or frees it.
            if (++depth > static_cast<size_t>(kMaxNesting))
                Fail(kNesting);
        }
        return e;
    }

    // Me itself cannot be assigned.
    static void NotMe(Expr& target, const Token& at) {
        if (dynamic_cast<MeExpr*>(&target))
            FailAt(kInvalidUseOfMe, at);
    }

    // The target of an assignment or call: a name or a With member and its suffixes.
    ExprPtr Chain(size_t* lastParen = nullptr) {
        const Token& at = Peek();
        ExprPtr base;
        if (at.kind == Tok::Name) {
            auto n = Node<NameExpr>(at);
            n->name = Next().text;
            base = std::move(n);
        } else if (at.kind == Tok::Dot) {
            Next();
            auto m = Node<MemberExpr>(at);
            m->name = MemberName();
            base = std::move(m);
        } else if (at.kind == Tok::KwMe) {
            Next();
            base = Node<MeExpr>(at);
        } else {
            Fail(kExpectedName);
        }
        return Postfix(std::move(base), lastParen);
    }

    // Not modified after construction, so references to tokens stay valid during the parse and
    // pos_ can be set back.
    std::vector<Token> t_;
    size_t pos_ = 0;
    Unit& unit_;
    // Receives local names and decides which Exit is valid; points to unit_.top outside
    // procedures.
    Procedure* proc_ = nullptr;
    // Kinds of the loops open at this point, innermost last. Each push is matched by a pop after
    // the loop's block.
    std::vector<Tok> loops_;
    int32_t depth_ = 0;
    std::unordered_set<std::u16string> unitNames_;  // folded
    // Set while a statement of a single-line If is read; it changes what AtEndOfStatement accepts
    // and what EndOfStatement consumes.
    bool singleLine_ = false;
    bool inProperty_ = false;
};

}  // namespace

// Throws CompileError for lexical and grammatical errors alike; on success the caller owns the
// unit.
std::unique_ptr<Unit> ParseUnit(std::u16string_view text, UnitKind kind) {
    auto unit = std::make_unique<Unit>();
    // The text is copied into a shared object that the top level and the procedures refer to, so
    // the caller's view need not outlive this call.
    auto source = std::make_shared<SourceText>();
    source->text.assign(text);
    unit->source = source;
    unit->top.source = source;
    unit->top.topLevel = true;
    std::vector<Token> tokens;
    try {
        tokens = Tokenize(text);
    } catch (const LexError& e) {
        throw CompileError{e.number, e.line, e.column};
    }
    Parser parser(std::move(tokens), *unit);
    parser.Code(kind);
    // Copied after parsing, because the setting is known only once Code has read the start of the
    // text.
    unit->top.optionExplicit = unit->optionExplicit;
    return unit;
}

}  // namespace orvvbs
