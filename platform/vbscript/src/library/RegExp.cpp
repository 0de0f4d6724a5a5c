// "VBScript.RegExp" and its Matches, Match and SubMatches, on PCRE2's 16-bit library. A pattern in
// VBScript's dialect is first translated: what the dialect has is mapped onto PCRE2's syntax, what
// it lacks (lookbehind, named groups, inline options, possessive and atomic groups, \p, \K,
// recursion, verbs) is error 5017 rather than silently meaning something else. Match limits end a
// runaway pattern with an error instead of a hang.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <memory>
#include <vector>

#include "ComDispatch.h"
#include "ComEnum.h"
#include "LibraryObjects.h"
#include "LibrarySupport.h"

namespace orvvbs::lib {

namespace {

using orvcom::Bstr;
using orvcom::ComPtr;
using orvcom::Variant;

// Backtracking steps one match attempt may take: far above what a sound pattern needs, far below
// what would keep a script busy for long.
constexpr uint32_t kMatchLimit = 2'000'000;
// Bounds how deeply backtracking may nest. Going over this or kMatchLimit makes pcre2_match return
// a negative code, which Pattern::Match turns into an error for the script.
constexpr uint32_t kDepthLimit = 100'000;

// ---- Translation ---------------------------------------------------------------------------------

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Capturing groups of a pattern, so that \n knows whether it is a back reference.
int CountGroups(std::u16string_view p) {
    // Counts each ( that is neither escaped, nor inside a class, nor followed by ?. The pattern
    // (a)(?:b)[(]\( therefore has one group.
    int groups = 0;
    bool inClass = false;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == u'\\') {
            // Steps over the escaped unit, so that \( opens no group and \[ opens no class.
            ++i;
        } else if (inClass) {
            inClass = p[i] != u']';
        } else if (p[i] == u'[') {
            inClass = true;
            // A ] straight after [ is a member of the class and does not close it: [](] is one
            // class and holds no group.
            if (i + 1 < p.size() && p[i + 1] == u']')
                ++i;
        } else if (p[i] == u'(' && (i + 1 >= p.size() || p[i + 1] != u'?')) {
            ++groups;
        }
    }
    return groups;
}

// Writes the value as four hex digits, so it must fit in 16 bits: 0x41 becomes \x{0041}. PCRE2
// reads this form as a plain character inside and outside a class, so \x28 in the script's pattern
// is a literal parenthesis and never opens a group.
void AppendCodePoint(std::u16string& out, uint32_t value) {
    out += u"\\x{";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHexDigits[(value >> shift) & 15];
    out += u'}';
}

// Translates the escape at p[i] == '\\' and moves i to its last unit.
void TranslateEscape(std::u16string_view p, size_t& i, int groups, bool inClass, std::u16string& out) {
    if (i + 1 >= p.size())
        Raise(kRegExpSyntax);  // a pattern ending in a lone backslash
    // From here on i stands on the character after the backslash. A case that consumes more moves
    // i to the last unit it used, because the loop in Translate adds one itself.
    const char16_t c = p[++i];
    switch (c) {
        case u'd':
        case u'D':
        case u'w':
        case u'W':
        case u's':
        case u'S':
        case u'b':
        case u'B':
        case u'n':
        case u'r':
        case u't':
        case u'f':
            // Escapes that are passed on as they are. In a class \b is the backspace character for
            // PCRE2 as well.
            out += u'\\';
            out += c;
            return;
        case u'v':
            AppendCodePoint(out, 0x0B);  // PCRE2's \v is a class of vertical space
            return;
        case u'x':
        case u'u': {
            // \xhh and \uhhhh; without their digits the letter itself.
            const size_t digits = c == u'x' ? 2 : 4;
            // A negative result means that the digits are not all there. For \x41 the digits start
            // at i + 1, and adding 2 leaves i on the 1.
            const int32_t value = HexValueAt(p, i + 1, digits);
            if (value >= 0) {
                AppendCodePoint(out, static_cast<uint32_t>(value));
                i += digits;
            } else {
                // Only the letter is written. What follows it has not been consumed and goes
                // through Translate as ordinary pattern text.
                out += c;
            }
            return;
        }
        case u'c':
            // Setting bit 0x20 folds upper case onto lower case, so \cA and \ca both give code 1
            // and \cZ gives 26.
            if (i + 1 < p.size() && ((p[i + 1] | 0x20) >= u'a' && (p[i + 1] | 0x20) <= u'z')) {
                AppendCodePoint(out, (p[i + 1] | 0x20) - u'a' + 1u);
                ++i;
            } else {
                out += u'c';
            }
            return;
        case u'p':
        case u'P':
        case u'K':
        case u'k':
        case u'g':
            // Without these cases the letters would reach the rule for escaped letters at the end
            // and silently match themselves.
            Raise(kRegExpSyntax);
        default:
            break;
    }
    if (IsDigit(c)) {
        // A back reference to a group the pattern has, else an octal character code.
        size_t end = i;
        // The whole run of digits is measured first; how many of them belong to the escape is
        // decided below, and the rest stay in the pattern as literal digits.
        while (end < p.size() && IsDigit(p[end]))
            ++end;
        // Inside a class there are no back references, and a leading 0 marks an octal code, so
        // both go straight to the octal branch.
        if (!inClass && c != u'0') {
            int number = 0;
            size_t take = i;
            // Takes digits as long as the number still names an existing group. With 3 groups \12
            // stops after the 1 and becomes \g{1} followed by a literal 2; with 12 groups it
            // becomes \g{12}.
            while (take < end && number * 10 + (p[take] - u'0') <= groups)
                number = number * 10 + (p[take++] - u'0');
            if (number > 0) {
                // The braces end the number, so a literal digit that comes next cannot be read as
                // part of it.
                out += u"\\g{";
                for (char d : std::to_string(number))
                    out += static_cast<char16_t>(d);
                out += u'}';
                i = take - 1;
                return;
            }
        }
        uint32_t value = 0;
        size_t take = i;
        // At most three octal digits, and no value above 0xFF. \101 gives 65. \400 stops after 40,
        // since a third digit would make 256, and so gives 32 followed by a literal 0.
        while (take < end && take < i + 3 && p[take] <= u'7' && value * 8 + (p[take] - u'0') <= 0xFF)
            value = value * 8 + static_cast<uint32_t>(p[take++] - u'0');
        if (take == i) {
            out += c;  // 8 or 9 without a group of that number
            return;
        }
        AppendCodePoint(out, value);
        i = take - 1;
        return;
    }
    // An escaped letter without meaning is that letter; other characters stay escaped.
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
        // Dropping the backslash also keeps PCRE2's own escapes, such as \A, \Z, \Q, \R and \h,
        // out of the translated pattern.
        out += c;
    } else {
        out += u'\\';
        out += c;
    }
}

std::u16string Translate(std::u16string_view p) {
    // Counted over the whole pattern before the pass begins, because a back reference may stand to
    // the left of the group it names.
    const int groups = CountGroups(p);
    std::u16string out;
    bool inClass = false;
    bool afterQuantifier = false;
    for (size_t i = 0; i < p.size(); ++i) {
        const char16_t c = p[i];
        const bool quantified = afterQuantifier;
        // The flag lives for one unit only: it is set by a quantifier and tells the very next unit
        // whether a ? makes it lazy or a + would make it possessive.
        afterQuantifier = false;
        if (c == u'\\') {
            // Handled before anything else looks at the unit, so an escaped bracket, parenthesis
            // or quantifier never changes inClass or afterQuantifier.
            TranslateEscape(p, i, groups, inClass, out);
            continue;
        }
        if (inClass) {
            if (c == u'[') {
                out += u"\\[";  // no POSIX classes inside a class
                continue;
            }
            // Within a class only the escape, [ and ] matter. Quantifiers and parentheses are
            // plain members there and are copied without reaching the switch.
            inClass = c != u']';
            out += c;
            continue;
        }
        switch (c) {
            case u'[':
                inClass = true;
                out += c;
                if (i + 1 < p.size() && p[i + 1] == u'^')
                    out += p[++i];
                // A ] in first place is a member of the class. It is written escaped and skipped,
                // so that the class branch above does not take it for the end: []a] becomes [\]a].
                if (i + 1 < p.size() && p[i + 1] == u']') {
                    out += u"\\]";
                    ++i;
                }
                continue;
            case u'(':
                if (i + 1 < p.size() && p[i + 1] == u'*')
                    Raise(kRegExpSyntax);  // PCRE2's verbs
                if (i + 1 < p.size() && p[i + 1] == u'?') {
                    // Only (?:, (?= and (?! are let through. A pattern that ends in (? gives kind
                    // the value 0 and is refused with the others.
                    const char16_t kind = i + 2 < p.size() ? p[i + 2] : u'\0';
                    if (kind != u':' && kind != u'=' && kind != u'!')
                        Raise(kRegExpSyntax);
                }
                // Only the parenthesis is copied here. The ? of (?: comes round the loop next and
                // is copied as if it were a quantifier; the :, = or ! after it then clears
                // afterQuantifier again, so a quantifier later in the group is judged correctly.
                out += c;
                continue;
            case u'*':
            case u'?':
                if (c == u'?' && quantified) {
                    // The flag stays false after a lazy mark, so a further ? is copied as a new
                    // quantifier and left for pcre2_compile to judge.
                    out += c;  // lazy
                    continue;
                }
                [[fallthrough]];
            case u'+':
                // A + after *, ?, + or a counted repeat would be PCRE2's possessive form. Other
                // doubled quantifiers such as a** are copied, and PCRE2 rejects them.
                if (c == u'+' && quantified)
                    Raise(kRegExpSyntax);  // possessive
                out += c;
                afterQuantifier = true;
                continue;
            case u'{': {
                size_t end = i + 1;
                while (end < p.size() && (IsDigit(p[end]) || p[end] == u','))
                    ++end;
                // A counted repeat needs a digit straight after the brace and a closing brace
                // after the digits and commas. a{2,3} is copied whole, while a{,3} and a{x} get an
                // escaped brace and match as text.
                if (end < p.size() && p[end] == u'}' && end > i + 1 && IsDigit(p[i + 1])) {
                    out.append(p.substr(i, end - i + 1));
                    i = end;
                    afterQuantifier = true;
                } else {
                    // Escaped instead of copied, so that PCRE2 has no say in whether the brace
                    // starts a repeat.
                    out += u"\\{";
                }
                continue;
            }
            default:
                out += c;
                continue;
        }
    }
    // An unclosed class is caught here. Unbalanced parentheses are not checked in this pass and
    // come to light in pcre2_compile.
    if (inClass)
        Raise(kRegExpSyntax);
    return out;
}

// ---- Compiled patterns ---------------------------------------------------------------------------

struct CodeDeleter {
    // PCRE2 objects come from its own allocator and have to go back through the matching free
    // function, never through delete.
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct CompileContextDeleter {
    void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};

// One match as offsets in UTF-16 units, end exclusive. It holds no text, so it means something
// only together with the subject it was found in. Group n of the pattern is groups[n - 1].
struct Found {
    size_t start;
    size_t end;
    std::vector<std::pair<size_t, size_t>> groups;  // npos start for a group that took no part
};

class Pattern {
public:
    Pattern(std::u16string_view pattern, bool ignoreCase, bool multiline) {
        // Raises for whatever the dialect lacks before PCRE2 sees the pattern. If a later step
        // raises, the members filled so far are released by their unique_ptrs.
        const std::u16string translated = Translate(pattern);
        std::unique_ptr<pcre2_compile_context, CompileContextDeleter> compile(
            pcre2_compile_context_create(nullptr));
        if (!compile)
            Raise(kOutOfMemory);
        // Fixes the line end whatever PCRE2 was built with. The dot then stops at \n alone, the
        // multiline anchors look at \n alone, and \r is an ordinary character.
        pcre2_set_newline(compile.get(), PCRE2_NEWLINE_LF);
        // Without multiline, $ matches at the very end only and not before a final \n. A back
        // reference to a group that took no part matches the empty string instead of failing. UTF
        // and UCP stay off, so matching goes by single 16-bit units and every offset is a unit
        // index, a surrogate pair counting as two.
        uint32_t options =
            PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_UTF | PCRE2_NEVER_UCP;
        if (ignoreCase)
            options |= PCRE2_CASELESS;
        if (multiline)
            options |= PCRE2_MULTILINE;
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options,
                                  &error, &offset, compile.get()));
        // Every fault PCRE2 finds in the pattern is reported as the same syntax error that
        // Translate raises; only a lack of memory is told apart.
        if (!code_)
            Raise(error == PCRE2_ERROR_NOMEMORY ? kOutOfMemory : kRegExpSyntax);
        // Sized from the compiled pattern, so there is room for all its groups and a successful
        // match never returns 0 for too small a vector.
        data_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
        context_.reset(pcre2_match_context_create(nullptr));
        if (!data_ || !context_)
            Raise(kOutOfMemory);
        // The limits hold for one pcre2_match call. The total over many matches is kept in check
        // by the clock in AllMatches.
        pcre2_set_match_limit(context_.get(), kMatchLimit);
        pcre2_set_depth_limit(context_.get(), kDepthLimit);
    }

    // The first match at or after `from`, or false.
    bool Match(std::u16string_view subject, size_t from, Found& found) {
        // The whole subject is passed with an offset, not a slice, so that ^ and \b at the offset
        // still see the text before it. The offset must not exceed the subject's length; PCRE2
        // would answer with an error code that ends in the branch for negative results below.
        const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                                   from, 0, data_.get(), context_.get());
        // No match is a negative code too, so it has to be singled out before the general test for
        // errors.
        if (rc == PCRE2_ERROR_NOMATCH)
            return false;
        if (rc == PCRE2_ERROR_NOMEMORY)
            Raise(kOutOfMemory);
        if (rc < 0)
            throw ScriptError{
                kInvalidCall, u"Regular expression too complex for its subject (match limit reached)", {}};
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_.get());
        uint32_t captures = 0;
        // The result code reaches only to the highest group that matched, so the full number of
        // groups is asked for separately and every Found lists them all.
        pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
        // The offsets are copied out because data_ is overwritten by the next search. As \K is
        // refused in translation, start never lies after end, and end - start cannot wrap.
        found.start = ovector[0];
        found.end = ovector[1];
        found.groups.clear();
        for (uint32_t g = 1; g <= captures; ++g) {
            // Two ways for a group to be unset. With (a)|(b) on "a" the code is 2, so group 2 lies
            // beyond it; on "b" the code is 3 and group 1 is in range but holds PCRE2_UNSET.
            const bool set = static_cast<int>(g) < rc && ovector[2 * g] != PCRE2_UNSET;
            found.groups.emplace_back(set ? ovector[2 * g] : std::u16string_view::npos,
                                      set ? ovector[2 * g + 1] : 0);
        }
        return true;
    }

private:
    std::unique_ptr<pcre2_code, CodeDeleter> code_;
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data_;
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> context_;
};

// What one search costs the time-out beside the units it moved over: a search that matches one unit
// may have backtracked up to the match limit or looked ahead to the end of the text first, so each is
// charged as this many units, and the clock is read at least every 16 searches.
constexpr size_t kUnitsPerSearch = 4096;

// Every match in order (only the first unless global); an empty match moves on by one unit.
// The run's time-out ends a search over a long text between two matches.
std::vector<Found> AllMatches(Pattern& pattern, std::u16string_view subject, bool global) {
    std::vector<Found> all;
    Found found;
    size_t from = 0;
    WorkClock clock;
    // from may equal the length, so an empty match at the end is found as well: global x* on "ab"
    // matches at 0, 1 and 2, then from becomes 3 and the loop ends.
    while (from <= subject.size() && pattern.Match(subject, from, found)) {
        CheckArrayLength(all.size() + 1);
        // The fixed charge plus the units from the start of the search to the end of the match: a
        // search from 0 whose match ends at 10 costs 4106.
        clock.Spend(kUnitsPerSearch + found.end - from);
        all.push_back(found);
        if (!global)
            break;
        // After an empty match the same position would give the same match for ever, so the search
        // steps over one unit.
        from = found.end > found.start ? found.end : found.end + 1;
    }
    return all;
}

// ---- SubMatches, Match, Matches --------------------------------------------------------------------

struct IScriptSubMatches : IDispatch {
    static constexpr IID iid = orvcom::Guid("{2B7C1E40-5A3D-4F61-9E0B-7D4C8A1F3E02}");
    // A VARIANT and not a BSTR, because a group that took no part has no string to give.
    virtual HRESULT get_Item(int32_t index, VARIANT* out) = 0;
    virtual HRESULT get_Count(int32_t* out) = 0;
    virtual HRESULT get__NewEnum(IUnknown** out) = 0;
};

struct IScriptMatch : IDispatch {
    static constexpr IID iid = orvcom::Guid("{2B7C1E40-5A3D-4F61-9E0B-7D4C8A1F3E03}");
    virtual HRESULT get_Value(BSTR* out) = 0;
    virtual HRESULT get_FirstIndex(int32_t* out) = 0;
    virtual HRESULT get_Length(int32_t* out) = 0;
    virtual HRESULT get_SubMatches(IDispatch** out) = 0;
};

struct IScriptMatches : IDispatch {
    static constexpr IID iid = orvcom::Guid("{2B7C1E40-5A3D-4F61-9E0B-7D4C8A1F3E04}");
    virtual HRESULT get_Item(int32_t index, IDispatch** out) = 0;
    virtual HRESULT get_Count(int32_t* out) = 0;
    virtual HRESULT get__NewEnum(IUnknown** out) = 0;
};

struct IScriptRegExp : IDispatch {
    static constexpr IID iid = orvcom::Guid("{2B7C1E40-5A3D-4F61-9E0B-7D4C8A1F3E05}");
    virtual HRESULT get_Pattern(BSTR* out) = 0;
    virtual HRESULT put_Pattern(BSTR pattern) = 0;
    virtual HRESULT get_IgnoreCase(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_IgnoreCase(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Global(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Global(VARIANT_BOOL value) = 0;
    virtual HRESULT Execute(BSTR source, IDispatch** out) = 0;
    virtual HRESULT Test(BSTR source, VARIANT_BOOL* out) = 0;
    virtual HRESULT Replace(BSTR source, BSTR replacement, BSTR* out) = 0;
    virtual HRESULT get_Multiline(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Multiline(VARIANT_BOOL value) = 0;
};

}  // namespace
}  // namespace orvvbs::lib

// The specialisations stand outside orvvbs::lib because C++ wants them in a namespace that
// encloses orvcom's template, and ahead of the classes below because those use DispatchImpl with
// the same interfaces.
template <>
struct orvcom::DispatchTraits<orvvbs::lib::IScriptSubMatches> {
    static const DispatchInterface& Description() {
        using S = orvvbs::lib::IScriptSubMatches;
        // Built at the first call and shared by all later ones. DISPID_VALUE makes Item the
        // default member, so a script can index the object directly.
        static const DispatchInterface d(
            u"ISubMatches", S::iid, nullptr,
            {PropGet<&S::get_Item>(DISPID_VALUE, u"Item", {Arg(u"index")}),
             PropGet<&S::get_Count>(1, u"Count"), PropGet<&S::get__NewEnum>(DISPID_NEWENUM, u"_NewEnum")});
        return d;
    }
};

template <>
struct orvcom::DispatchTraits<orvvbs::lib::IScriptMatch> {
    static const DispatchInterface& Description() {
        using M = orvvbs::lib::IScriptMatch;
        // Value is the default member, so a match used where a string is wanted gives its text.
        static const DispatchInterface d(
            u"IMatch2", M::iid, nullptr,
            {PropGet<&M::get_Value>(DISPID_VALUE, u"Value"),
             PropGet<&M::get_FirstIndex>(10001, u"FirstIndex"), PropGet<&M::get_Length>(10002, u"Length"),
             PropGet<&M::get_SubMatches>(10003, u"SubMatches")});
        return d;
    }
};

template <>
struct orvcom::DispatchTraits<orvvbs::lib::IScriptMatches> {
    static const DispatchInterface& Description() {
        using M = orvvbs::lib::IScriptMatches;
        static const DispatchInterface d(
            u"IMatchCollection2", M::iid, nullptr,
            {PropGet<&M::get_Item>(DISPID_VALUE, u"Item", {Arg(u"index")}),
             PropGet<&M::get_Count>(1, u"Count"), PropGet<&M::get__NewEnum>(DISPID_NEWENUM, u"_NewEnum")});
        return d;
    }
};

template <>
struct orvcom::DispatchTraits<orvvbs::lib::IScriptRegExp> {
    static const DispatchInterface& Description() {
        using R = orvvbs::lib::IScriptRegExp;
        // The get and put of a property share one DISPID; the kind of call tells them apart.
        static const DispatchInterface d(
            u"IRegExp2", R::iid, nullptr,
            {PropGet<&R::get_Pattern>(10001, u"Pattern"), PropPut<&R::put_Pattern>(10001, u"Pattern"),
             PropGet<&R::get_IgnoreCase>(10002, u"IgnoreCase"),
             PropPut<&R::put_IgnoreCase>(10002, u"IgnoreCase"), PropGet<&R::get_Global>(10003, u"Global"),
             PropPut<&R::put_Global>(10003, u"Global"),
             Method<&R::Execute>(10004, u"Execute", {Arg(u"sourceString")}),
             Method<&R::Test>(10005, u"Test", {Arg(u"sourceString")}),
             Method<&R::Replace>(10006, u"Replace", {Arg(u"sourceString"), Arg(u"replaceString")}),
             PropGet<&R::get_Multiline>(10007, u"Multiline"),
             PropPut<&R::put_Multiline>(10007, u"Multiline")});
        return d;
    }
};

namespace orvvbs::lib {

namespace {

// A read-only list of values behind Item (0-based), Count and For Each.
template <class Itf>
class ValueList : public orvcom::ObjectRoot, public orvcom::DispatchImpl<Itf>, public IScriptTypeName {
public:
    explicit ValueList(std::vector<Variant> values) : values_(std::move(values)) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<Itf, orvcom::Via<IDispatch, Itf>, IScriptTypeName>(this, riid, ppv);
    }
    HRESULT get_Count(int32_t* out) override {
        *out = static_cast<int32_t>(values_.size());
        return S_OK;
    }
    HRESULT get__NewEnum(IUnknown** out) override {
        // Plain struct copies that own nothing: values_ keeps the strings and references, and the
        // end of raw releases none of them.
        std::vector<VARIANT> raw(values_.begin(), values_.end());
        return orvcom::CreateEnumVariant(raw, IUnknown::iid, reinterpret_cast<void**>(out));
    }

protected:
    // Null for an index outside 0..Count-1; the negative case is tested before the cast to size_t
    // could turn it into a huge number. The list is never changed after construction, so the
    // pointer stays good as long as the object does.
    const Variant* At(int32_t index) const {
        return index >= 0 && static_cast<size_t>(index) < values_.size()
                   ? &values_[static_cast<size_t>(index)]
                   : nullptr;
    }

private:
    std::vector<Variant> values_;
};

class SubMatches : public ValueList<IScriptSubMatches> {
public:
    using ValueList::ValueList;
    const char16_t* ScriptTypeName() override { return u"ISubMatches"; }
    HRESULT get_Item(int32_t index, VARIANT* out) override {
        const Variant* v = At(index);
        // The script gets its own copy of the value, independent of the list.
        return v ? VariantCopy(out, v) : ScriptErrorHr(kInvalidCall);
    }
};

class Matches : public ValueList<IScriptMatches> {
public:
    using ValueList::ValueList;
    const char16_t* ScriptTypeName() override { return u"IMatchCollection2"; }
    HRESULT get_Item(int32_t index, IDispatch** out) override {
        // pdispVal is read without a look at the type because Execute fills this list with match
        // objects only. The AddRef gives the caller a reference of its own.
        const Variant* v = At(index);
        if (!v)
            return ScriptErrorHr(kInvalidCall);
        *out = v->pdispVal;
        (*out)->AddRef();
        return S_OK;
    }
};

class MatchObject : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IScriptMatch>, public IScriptTypeName {
public:
    // Copies the text and the groups out of the subject, so the object can outlive the string that
    // was searched. The index is 0-based, as PCRE2 reports it.
    MatchObject(std::u16string_view subject, const Found& found)
        : value_(subject.substr(found.start, found.end - found.start)),
          firstIndex_(static_cast<int32_t>(found.start)) {
        // A group that took no part becomes a default Variant and one that matched nothing an
        // empty string: (a)?b on "b" gives the first, (a*)b on "b" the second.
        for (const auto& [start, end] : found.groups)
            groups_.push_back(start == std::u16string_view::npos
                                  ? Variant()
                                  : Variant::Str(subject.substr(start, end - start)));
    }
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IScriptMatch, orvcom::Via<IDispatch, IScriptMatch>, IScriptTypeName>(
            this, riid, ppv);
    }
    const char16_t* ScriptTypeName() override { return u"IMatch2"; }
    HRESULT get_Value(BSTR* out) override {
        *out = value_.Copy();
        return S_OK;
    }
    HRESULT get_FirstIndex(int32_t* out) override {
        *out = firstIndex_;
        return S_OK;
    }
    HRESULT get_Length(int32_t* out) override {
        *out = static_cast<int32_t>(value_.Length());
        return S_OK;
    }
    HRESULT get_SubMatches(IDispatch** out) override {
        // Each read builds a new list from a copy of groups_, so two reads return two different
        // objects.
        return orvcom::CreateInstance<SubMatches>(IID_IDispatch, reinterpret_cast<void**>(out), groups_);
    }

private:
    Bstr value_;
    int32_t firstIndex_;
    std::vector<Variant> groups_;
};

// The replacement text of one match: $1..$99, $& the match, $` before it, $' after it, $$ a dollar;
// a $ that starts none of these stands for itself.
void AppendReplacement(std::u16string& out, std::u16string_view templ, std::u16string_view subject,
                       const Found& found) {
    // n counts from 1 and must not exceed the number of groups; both callers below test that
    // first. An unset group adds nothing.
    const auto group = [&](size_t n) {
        const auto& [start, end] = found.groups[n - 1];
        if (start != std::u16string_view::npos)
            out.append(subject.substr(start, end - start));
    };
    for (size_t i = 0; i < templ.size(); ++i) {
        const char16_t c = templ[i];
        // A $ at the very end sees a next of 0 and is copied as it stands.
        const char16_t next = i + 1 < templ.size() ? templ[i + 1] : u'\0';
        if (c != u'$' || next == u'\0') {
            out += c;
        } else if (next == u'$') {
            out += u'$';
            ++i;
        } else if (next == u'&') {
            out.append(subject.substr(found.start, found.end - found.start));
            ++i;
        } else if (next == u'`') {
            out.append(subject.substr(0, found.start));
            ++i;
        } else if (next == u'\'') {
            out.append(subject.substr(found.end));
            ++i;
        } else if (IsDigit(next) && next != u'0') {
            size_t n = static_cast<size_t>(next - u'0');
            const char16_t second = i + 2 < templ.size() ? templ[i + 2] : u'\0';
            // Two digits win if such a group exists. $12 is group 12 with 12 groups or more, but
            // with 3 groups it is group 1 followed by a literal 2. Only the template is scanned,
            // so a $ in inserted text has no effect.
            if (IsDigit(second) && n * 10 + static_cast<size_t>(second - u'0') <= found.groups.size()) {
                group(n * 10 + static_cast<size_t>(second - u'0'));
                i += 2;
            } else if (n <= found.groups.size()) {
                group(n);
                ++i;
            } else {
                // i is not moved, so the digit is copied in the next round and $1 without groups
                // comes out as $1.
                out += c;
            }
        } else {
            out += c;
        }
    }
}

class RegExp : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IScriptRegExp>, public IScriptTypeName {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IScriptRegExp, orvcom::Via<IDispatch, IScriptRegExp>, IScriptTypeName>(
            this, riid, ppv);
    }
    const char16_t* ScriptTypeName() override { return u"IRegExp2"; }

    HRESULT get_Pattern(BSTR* out) override {
        *out = pattern_.Copy();
        return S_OK;
    }
    // Assigning stores a copy and checks nothing. A faulty pattern raises only at the next Test,
    // Execute or Replace, when Compiled translates it.
    HRESULT put_Pattern(BSTR pattern) override { return Set(pattern_, Bstr(orvcom::BstrView(pattern))); }
    HRESULT get_IgnoreCase(VARIANT_BOOL* out) override { return Get(ignoreCase_, out); }
    HRESULT put_IgnoreCase(VARIANT_BOOL value) override { return Set(ignoreCase_, value != VARIANT_FALSE); }
    HRESULT get_Global(VARIANT_BOOL* out) override { return Get(global_, out); }
    HRESULT put_Global(VARIANT_BOOL value) override {
        // Does not go through Set: global_ is read at search time by AllMatches and is no part of
        // the compiled form, which can stay.
        global_ = value != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_Multiline(VARIANT_BOOL* out) override { return Get(multiline_, out); }
    HRESULT put_Multiline(VARIANT_BOOL value) override { return Set(multiline_, value != VARIANT_FALSE); }

    HRESULT Test(BSTR source, VARIANT_BOOL* out) override {
        return Guarded([&] {
            // One search from the start, whatever global_ says.
            Found found;
            *out = Compiled().Match(orvcom::BstrView(source), 0, found) ? VARIANT_TRUE : VARIANT_FALSE;
        });
    }

    HRESULT Execute(BSTR source, IDispatch** out) override {
        return Guarded([&] {
            const std::u16string_view subject = orvcom::BstrView(source);
            std::vector<Variant> matches;
            WorkClock clock;
            // All matches are found before the first object is made. The offsets stay valid
            // because subject refers to the caller's string for the whole call.
            for (const Found& found : AllMatches(Compiled(), subject, global_)) {
                // The extra unit makes empty matches cost something as well, since each of them
                // still creates an object.
                clock.Spend(found.end - found.start + 1);
                ComPtr<IDispatch> match;
                const HRESULT hr =
                    orvcom::CreateInstance<MatchObject>(IID_IDispatch, match.PutVoid(), subject, found);
                if (FAILED(hr))
                    RaiseFrom(hr);
                matches.push_back(Variant::Dispatch(match.Get()));
            }
            // Without any match the script gets a list with Count 0, not an error. out is written
            // here and not before, when every match object exists.
            const HRESULT hr = orvcom::CreateInstance<Matches>(IID_IDispatch, reinterpret_cast<void**>(out),
                                                               std::move(matches));
            if (FAILED(hr))
                RaiseFrom(hr);
        });
    }

    HRESULT Replace(BSTR source, BSTR replacement, BSTR* out) override {
        return Guarded([&] {
            const std::u16string_view subject = orvcom::BstrView(source);
            std::u16string result;
            // End of the subject text already dealt with. Replacing \d by # in "a1b2" with Global
            // set appends a, #, b, # and moves copied to 2 and then 4; without a match it stays 0
            // and the tail is the whole subject.
            size_t copied = 0;
            WorkClock clock;
            for (const Found& found : AllMatches(Compiled(), subject, global_)) {
                // Matches come in order and do not overlap, so found.start is never below copied.
                AppendLimited(result, subject.substr(copied, found.start - copied), clock);
                const size_t before = result.size();
                AppendReplacement(result, orvcom::BstrView(replacement), subject, found);
                // AppendReplacement tests no limit and spends no time itself, so both are done
                // here for each match; the text between matches passes the clock to AppendLimited.
                CheckTextLength(result.size());
                clock.Spend(result.size() - before);
                copied = found.end;
            }
            AppendLimited(result, subject.substr(copied), clock);
            *out = SysAllocStringLen(result.data(), static_cast<uint32_t>(result.size()));
            // SysAllocStringLen returns null only when it fails; an empty result is still a real
            // string.
            if (!*out)
                Raise(kOutOfMemory);
        });
    }

private:
    static HRESULT Get(bool value, VARIANT_BOOL* out) {
        *out = value ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // A change of what the compiled form depends on drops it.
    template <class T>
    HRESULT Set(T& member, T value) {
        member = std::move(value);
        compiled_.reset();
        return S_OK;
    }

    Pattern& Compiled() {
        // Translation and compilation happen at the first use after a change. If they raise,
        // compiled_ stays empty and the next call tries again. The reference is good until the
        // next Set.
        if (!compiled_)
            compiled_ = std::make_unique<Pattern>(pattern_.View(), ignoreCase_, multiline_);
        return *compiled_;
    }

    Bstr pattern_;
    // A new object is case-sensitive, stops at the first match and treats the subject as one line.
    bool ignoreCase_ = false;
    bool global_ = false;
    bool multiline_ = false;
    std::unique_ptr<Pattern> compiled_;
};

}  // namespace

HRESULT CreateRegExp(IDispatch** out) {
    return orvcom::CreateInstance<RegExp>(IID_IDispatch, reinterpret_cast<void**>(out));
}

}  // namespace orvvbs::lib
