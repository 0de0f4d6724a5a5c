// Late-bound property reads: names resolved on every read, against DISPIDs resolved once.
#include <benchmark/benchmark.h>

#include "Com.h"

namespace {

// The benchmarks hold this interface only as an IDispatch; its methods are reached through the
// member pointers in the DispatchTraits table below. A property added here needs an entry there
// before it can be read by name.
struct IRecord : IDispatch {
    static constexpr IID iid = orvcom::Guid("{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7D01}");
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT get_Amount(int32_t* out) = 0;
    virtual HRESULT get_Price(double* out) = 0;
    virtual HRESULT Item(VARIANT index, VARIANT* out) = 0;
};

}  // namespace

// The anonymous namespace is closed around this specialization because it must be declared in a
// namespace that encloses orvcom. It also has to stand before Record, whose DispatchImpl<IRecord>
// base could otherwise instantiate the primary template first.
template <>
struct orvcom::DispatchTraits<IRecord> {
    static const DispatchInterface& Description() {
        // Built on the first call and shared by all later ones. The numbers are the DISPIDs: 1 to
        // 3 for the properties, and DISPID_VALUE, which is 0, makes Item the default member. The
        // string benchmark passes 1 literally, so renumbering Name would break it.
        static const DispatchInterface d(u"IRecord", IRecord::iid, nullptr,
                                         {
                                             PropGet<&IRecord::get_Name>(1, u"Name"),
                                             PropGet<&IRecord::get_Amount>(2, u"Amount"),
                                             PropGet<&IRecord::get_Price>(3, u"Price"),
                                             Method<&IRecord::Item>(DISPID_VALUE, u"Item", {Arg(u"index")}),
                                         });
        return d;
    }
};

namespace {

class Record : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IRecord> {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        // MakeRecord asks for IDispatch::iid, which is answered through the IRecord base.
        return orvcom::QueryInterfaces<IRecord, orvcom::Via<IDispatch, IRecord>>(this, riid, ppv);
    }
    HRESULT get_Name(BSTR* out) override {
        *out = name_.Copy();
        return S_OK;
    }
    HRESULT get_Amount(int32_t* out) override {
        *out = 42;
        return S_OK;
    }
    HRESULT get_Price(double* out) override {
        *out = 12.5;
        return S_OK;
    }
    // The index is ignored, so the benchmark times the dispatch and not a lookup. The tag vt must
    // agree with the union member written, here VT_I4 with lVal.
    HRESULT Item(VARIANT, VARIANT* out) override {
        out->vt = VT_I4;
        out->lVal = 1;
        return S_OK;
    }

private:
    orvcom::Bstr name_{u"Customer"};
};

orvcom::ComPtr<IDispatch> MakeRecord() {
    orvcom::ComPtr<IDispatch> d;
    orvcom::CreateInstance<Record>(IDispatch::iid, d.PutVoid());
    return d;
}

// A script reading `record.Amount` without caching: resolve the name, then read.
void BM_ReadByName(benchmark::State& state) {
    auto record = MakeRecord();
    const OLECHAR* names[] = {u"Amount"};
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    for (auto _ : state) {
        // The lookup sits inside the loop on purpose: it is the only difference from
        // BM_ReadByCachedDispid.
        DISPID id = 0;
        record->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
        VARIANT result;
        // Both flags are passed because a script's syntax does not tell a property read from a
        // call without arguments.
        record->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                       &result, nullptr, nullptr);
        // An integer result owns no memory, so this loop needs no VariantClear.
        benchmark::DoNotOptimize(result.lVal);
    }
    state.SetItemsProcessed(state.iterations());
}
// The fixed count gives all four benchmarks the same number of calls.
BENCHMARK(BM_ReadByName)->Iterations(1000000);

// The same read with the DISPID resolved once.
void BM_ReadByCachedDispid(benchmark::State& state) {
    auto record = MakeRecord();
    const OLECHAR* names[] = {u"Amount"};
    DISPID id = 0;
    record->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    for (auto _ : state) {
        VARIANT result;
        record->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                       &result, nullptr, nullptr);
        benchmark::DoNotOptimize(result.lVal);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadByCachedDispid)->Iterations(1000000);

// A string property: the read allocates the result, the caller frees it.
void BM_ReadStringByCachedDispid(benchmark::State& state) {
    auto record = MakeRecord();
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    for (auto _ : state) {
        VARIANT result;
        // DISPID 1 is Name in the table above.
        record->Invoke(1, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                       &result, nullptr, nullptr);
        // Frees the string that get_Name copied. Without it each of the million reads would leak
        // one, so the time covers both allocation and release.
        VariantClear(&result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadStringByCachedDispid)->Iterations(1000000);

// A default-member call with an argument a script passes as a small integer.
void BM_CallWithArgument(benchmark::State& state) {
    auto record = MakeRecord();
    VARIANT arg;
    arg.vt = VT_I2;
    arg.iVal = 1;
    // One positional argument and no named ones. The same arg is passed on every iteration.
    DISPPARAMS params{&arg, nullptr, 1, 0};
    for (auto _ : state) {
        VARIANT result;
        record->Invoke(DISPID_VALUE, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                       &params, &result, nullptr, nullptr);
        benchmark::DoNotOptimize(result.lVal);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallWithArgument)->Iterations(1000000);

}  // namespace

BENCHMARK_MAIN();
