// The COM iterator's FetchArray(-1) against the native loop, run side by side: objects of 20
// attributes of the in-memory adapter (8 integers, 8 texts, 4 floats), read
// - by a class object's GetObjects and FetchArray(-1) into a 2-D VARIANT array, freed each time;
// - by the class's ORVIterator, each value changed with ORVData2VARIANT into a std::vector<VARIANT>.
// Printed at the end: FetchArray / native at 100,000 objects, and FetchArray at 400,000 / 100,000
// objects (about 4 when the time grows linearly).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "MemAdapter.h"
#include "RatioReporter.h"
#include "com/ORVComConnection.h"

namespace {

using namespace orvmem;
using orvcom::ComPtr;
using orvcom::Variant;

constexpr int kIntegers = 8;
constexpr int kTexts = 8;
constexpr int kFloats = 4;

std::vector<AttributeSpec> Attributes() {
    std::vector<AttributeSpec> attributes;
    for (int i = 0; i < kIntegers; ++i)
        attributes.push_back({KXString().Format(u"Number%d", i), ORV::Integer});
    for (int i = 0; i < kTexts; ++i)
        attributes.push_back({KXString().Format(u"Text%d", i), ORV::String, 20});
    for (int i = 0; i < kFloats; ++i)
        attributes.push_back({KXString().Format(u"Amount%d", i), ORV::Float});
    return attributes;
}

// A class of `rows` objects, and its class object through a connection object as the host makes it.
struct Shop {
    explicit Shop(int rows) {
        adapter = KXSmartPtr<MemAdapter>(new MemAdapter(u"MemBench"));
        connection =
            KXSmartPtr<MemConnection>(new MemConnection(*adapter, u"Bench", {{u"Wide", Attributes()}}));
        connection->SetLogging(false);
        wide = static_cast<MemClass*>(connection->GetClassP(u"Wide"));
        for (int r = 0; r < rows; ++r) {
            std::vector<ORVData> values;
            for (int i = 0; i < kIntegers; ++i)
                values.emplace_back(r * kIntegers + i);
            for (int i = 0; i < kTexts; ++i)
                values.emplace_back(KXString().Format(u"text %d-%d", r, i));
            for (int i = 0; i < kFloats; ++i)
                values.emplace_back(r + i * 0.25);
            wide->Insert(std::move(values));
        }
        ComPtr<IORVConnection> wrapped;
        CORVCOMConnection::Factory::CreateInstance({nullptr, connection.GetPtr(), nullptr, 0}, wrapped.Put());
        ComPtr<IORVClasses> classes;
        wrapped->get_Classes(classes.Put());
        classes->get_Item(Variant::Str(u"Wide"), classObject.Put());
        connectionObject = wrapped;
    }
    ~Shop() {
        classObject.Reset();
        connectionObject.Reset();
        connection->DropClasses();
    }

    KXSmartPtr<MemAdapter> adapter;
    KXSmartPtr<MemConnection> connection;
    MemClass* wide = nullptr;
    ComPtr<IORVConnection> connectionObject;
    ComPtr<IORVClass> classObject;
};

void ComFetchArray(benchmark::State& state) {
    Shop shop(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ComPtr<IORVIterator> iterator;
        shop.classObject->GetObjects(nullptr, nullptr, 0, iterator.Put());
        Variant rows;
        if (iterator->FetchArray(-1, Variant::Missing(), &rows) != S_OK)
            state.SkipWithError("FetchArray failed");
        int32_t last = -1;
        SafeArrayGetUBound(rows.parray, 2, &last);
        if (last + 1 != state.range(0))
            state.SkipWithError("rows missing");
        benchmark::DoNotOptimize(rows.parray);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ComFetchArray)
    ->Arg(100000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void NativeLoop(benchmark::State& state) {
    Shop shop(static_cast<int>(state.range(0)));
    const uint32_t columns = shop.wide->GetNbAttribute();
    for (auto _ : state) {
        std::vector<VARIANT> values;
        ORVIterator read = shop.wide->GetIterator(KXString(), KXString(), 0);
        while (read.GetNext().IsOk()) {
            const ORVObject object = read.GetObject();
            for (uint32_t i = 0; i < columns; ++i) {
                VARIANT value;
                VariantInit(&value);
                CORVCOMUtil::ORVData2VARIANT(value, object.GetData(i, 0, 0xFFFFFFFF));
                values.push_back(value);
            }
        }
        if (values.size() != static_cast<size_t>(state.range(0)) * columns)
            state.SkipWithError("rows missing");
        benchmark::DoNotOptimize(values.data());
        for (VARIANT& value : values)
            VariantClear(&value);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(NativeLoop)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    return orvbench::RunWithRatios(
        argc, argv,
        {{"ComFetchArray/100000/iterations:5/real_time", "NativeLoop/100000/iterations:5/real_time"},
         {"ComFetchArray/400000/iterations:5/real_time", "ComFetchArray/100000/iterations:5/real_time"},
         {"ComFetchArray/400000/iterations:5/real_time", "NativeLoop/400000/iterations:5/real_time"}});
}
