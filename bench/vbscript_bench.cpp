// Runs one workload of bench/vbscript.sh in the script engine and prints its time in milliseconds:
// processor time, as Lua's os.clock() measures its side, so that a busy machine slows both alike.
// Usage: vbscript_bench loop|strings|fib|dispatch|procedures|procedures-unit|procedure-cost
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "Com.h"
#include "ScriptControl.h"

namespace {

// The dispatch workload reaches Add by name from script, so its time is mostly that of calls from
// the engine into a native object.
struct ICounter : IDispatch {
    static constexpr IID iid = orvcom::Guid("{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7E01}");
    virtual HRESULT Add(int32_t a, int32_t b, int32_t* out) = 0;
};

}  // namespace

// The specialisation stands outside the unnamed namespace because it has to be declared in a
// namespace that encloses orvcom, and before Counter, whose base DispatchImpl<ICounter> is
// instantiated there.
template <>
struct orvcom::DispatchTraits<ICounter> {
    static const DispatchInterface& Description() {
        // A function-local static, so the table is built once, on the first call, and shared by
        // later ones.
        static const DispatchInterface d(u"ICounter", ICounter::iid, nullptr,
                                         {Method<&ICounter::Add>(1, u"Add", {Arg(u"a"), Arg(u"b")})});
        return d;
    }
};

namespace {

class Counter : public orvcom::ObjectRoot, public orvcom::DispatchImpl<ICounter> {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<ICounter, orvcom::Via<IDispatch, ICounter>>(this, riid, ppv);
    }
    HRESULT Add(int32_t a, int32_t b, int32_t* out) override {
        *out = a + b;
        return S_OK;
    }
};

struct Workload {
    // Matched exactly against the command-line argument.
    const char* name;
    // Has to define a Main without arguments, since main() runs that name and passes none.
    const char16_t* code;
    // Main's result as text, compared after conversion to a string, so that integer and floating
    // results are checked alike.
    const char* expected;
};

// The expected values follow from the scripts. loop: 10,000,000 * 10,000,001 / 2 = 50000005000000,
// beyond 32 bits. strings: for i = 1 the text is "item-1-7", whose Mid gives 4 characters and
// whose first "-" is at position 5; each pass adds 9, so 100,000 passes give 900000.
constexpr Workload kWorkloads[] = {
    {"loop",
     u"Function Main()\n Dim s, i\n s = 0\n For i = 1 To 10000000\n  s = s + i\n Next\n Main = s\nEnd Function",
     "50000005000000"},
    {"strings",
     u"Function Main()\n Dim i, t, n\n n = 0\n For i = 1 To 100000\n  t = \"item-\" & i & \"-\" & (i * 7)\n"
     u"  n = n + Len(Mid(t, 3, 4)) + InStr(t, \"-\")\n Next\n Main = n\nEnd Function",
     "900000"},
    {"fib",
     u"Function Fib(n)\n If n < 2 Then\n  Fib = n\n Else\n  Fib = Fib(n - 1) + Fib(n - 2)\n End If\nEnd Function\n"
     u"Function Main()\n Main = Fib(27)\nEnd Function",
     "196418"},
    {"dispatch",
     u"Function Main()\n Dim s, i\n s = 0\n For i = 1 To 1000000\n  s = Counter.Add(s, 1)\n Next\n Main = s\nEnd Function",
     "1000000"},
};

double Milliseconds(std::clock_t since) {
    return 1000.0 * static_cast<double>(std::clock() - since) / CLOCKS_PER_SEC;
}

// The numbering continues from `first`, so calls with adjoining ranges never define a name twice:
// EmptySubs(5, 2) gives S5 and S6.
std::u16string EmptySubs(int first, int count) {
    std::u16string code;
    for (int i = first; i < first + count; ++i)
        code += orvcom::FromUtf8("Sub S" + std::to_string(i) + "\nEnd Sub\n");
    return code;
}

// Procedures added to one module: `units` texts of `count / units` empty Subs each. With
// "cost", the time of adding 1,000 Subs one text each to an empty module and again after 40,000:
// two numbers, which should be alike.
int Procedures(const char* which) {
    orvcom::ComPtr<orvvbs::IScriptControl> control;
    orvcom::ComPtr<orvvbs::IScriptModuleCollection> modules;
    orvcom::ComPtr<orvvbs::IScriptModule> global;
    if (FAILED(orvvbs::CreateScriptControl(control.Put())) || FAILED(control->get_Modules(modules.Put())) ||
        FAILED(modules->get_Item(orvcom::Variant::I4(1), global.Put())))
        return 1;
    const auto add = [&](int first, int count) {
        return SUCCEEDED(global->AddCode(orvcom::Bstr(EmptySubs(first, count)).Get()));
    };
    // One AddCode per Sub, stopping at the first failure; add(first, count) hands over the same
    // Subs as a single text.
    const auto oneByOne = [&](int first, int count) {
        for (int i = first; i < first + count; ++i) {
            if (!add(i, 1))
                return false;
        }
        return true;
    };
    constexpr int kProcedures = 40000;
    // The control and its module exist by now, so their creation is not timed; building the source
    // texts is.
    std::clock_t start = std::clock();
    if (std::strcmp(which, "procedures") == 0) {
        if (!oneByOne(0, kProcedures))
            return 1;
        std::printf("%.1f\n", Milliseconds(start));
    } else if (std::strcmp(which, "procedures-unit") == 0) {
        if (!add(0, kProcedures))
            return 1;
        std::printf("%.1f\n", Milliseconds(start));
    } else {
        // S0 to S999 are timed first, S1000 to S39999 then fill the module untimed, and the clock
        // restarts for S40000 to S40999. `first` has to be read before the fill, or it would
        // include it.
        if (!oneByOne(0, 1000))
            return 1;
        const double first = Milliseconds(start);
        if (!oneByOne(1000, kProcedures - 1000))
            return 1;
        start = std::clock();
        if (!oneByOne(kProcedures, 1000))
            return 1;
        std::printf("%.1f %.1f\n", first, Milliseconds(start));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vbscript_bench loop|strings|fib|dispatch|procedures|procedures-unit|procedure-cost\n");
        return 2;
    }
    // Comparing nine characters catches all three procedure workloads, which have no entry in
    // kWorkloads and would otherwise be reported as unknown.
    if (std::strncmp(argv[1], "procedure", 9) == 0)
        return Procedures(argv[1]);
    const Workload* w = nullptr;
    for (const Workload& candidate : kWorkloads) {
        if (std::strcmp(candidate.name, argv[1]) == 0)
            w = &candidate;
    }
    if (!w) {
        std::fprintf(stderr, "unknown workload %s\n", argv[1]);
        return 2;
    }
    orvcom::ComPtr<orvvbs::IScriptControl> control;
    orvcom::ComPtr<ICounter> counter;
    // The checks run left to right and stop at the first failure, so the counter exists before it
    // is added under the name the dispatch script uses. The trivial statement makes the engine
    // execute something before the clock starts.
    if (FAILED(orvvbs::CreateScriptControl(control.Put())) || FAILED(orvcom::CreateInstance<Counter>(counter.Put())) ||
        FAILED(control->AddObject(orvcom::Bstr(u"Counter").Get(), counter.Get(), VARIANT_FALSE)) ||
        FAILED(control->ExecuteStatement(orvcom::Bstr(u"x = 0").Get()))) {
        std::fprintf(stderr, "cannot set up the engine\n");
        return 1;
    }
    orvcom::ComPtr<orvvbs::IScriptModuleCollection> modules;
    orvcom::ComPtr<orvvbs::IScriptModule> global;
    control->get_Modules(modules.Put());
    modules->get_Item(orvcom::Variant::I4(1), global.Put());
    // The measured span covers both adding the code and running Main.
    const std::clock_t start = std::clock();
    orvcom::Variant result;
    HRESULT hr = global->AddCode(orvcom::Bstr(w->code).Get());
    if (SUCCEEDED(hr))
        hr = global->Run(orvcom::Bstr(u"Main").Get(), nullptr, &result);
    // Read before the conversion and comparison below, which therefore cost the workload nothing.
    const double ms = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    orvcom::Variant text;
    // bstrVal is read only once the conversion has succeeded. A wrong value fails like an error
    // does, so no time is printed for a run that computed something else; hr may then still show
    // success.
    if (FAILED(hr) || FAILED(VariantChangeType(&text, &result, 0, VT_BSTR)) ||
        orvcom::BstrView(text.bstrVal) != orvcom::FromUtf8(w->expected)) {
        std::fprintf(stderr, "%s: wrong result (hr %08x)\n", w->name, static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("%.1f\n", ms);
    return 0;
}
