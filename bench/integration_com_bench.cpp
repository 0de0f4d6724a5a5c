// The COM layer against the native model, run side by side over objects of 20 attributes of the
// in-memory adapter (8 integers, 8 texts, 4 floats):
// - FetchArray(-1) of a class object's GetObjects into a 2-D VARIANT array, against the class's
//   ORVIterator with each value changed by ORVData2VARIANT into a std::vector<VARIANT>; and
//   FetchArray at 400,000 / 100,000 objects (about 4 when the time grows linearly);
// - one late-bound read of an attribute as a script makes it (GetIDsOfNames, then Invoke with
//   METHOD | PROPERTYGET), against ORVObject::GetData by name;
// - the same read with a DISPID kept from the first lookup, against GetData by index;
// - For Each over 100,000 objects (the iterator object's IEnumVARIANT::Next(1), one late-bound read
//   per object), against the native ORVIterator loop reading the same attribute by name.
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

// The order integers, texts, floats fixes each attribute's index: Number0 is 0, Text0 is 8 and
// Amount0 is 16, 20 in all. The rows that Shop inserts and kReadIndex both rely on it.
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
    // Builds the native class and its rows first, then reaches the same class through the COM
    // chain of connection, classes and item, so both sides of a pair read identical data. The
    // benchmarks make their Shop before the timed loop, which keeps this work out of the result.
    explicit Shop(int rows) {
        adapter = KXSmartPtr<MemAdapter>(new MemAdapter(u"MemBench"));
        connection =
            KXSmartPtr<MemConnection>(new MemConnection(*adapter, u"Bench", {{u"Wide", Attributes()}}));
        connection->SetLogging(false);
        wide = static_cast<MemClass*>(connection->GetClassP(u"Wide"));
        // Values go in by position, so these three loops must follow the order of Attributes().
        // Row 2 holds 19 in Number3 (2 * 8 + 3), "text 2-3" in Text3 and 2.75 in Amount3.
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
    // Members are destroyed only after this body has run, so without the two resets the COM
    // objects would still be held when DropClasses takes away the classes beneath them. The
    // pointer `wide` must not be used after this.
    ~Shop() {
        classObject.Reset();
        connectionObject.Reset();
        connection->DropClasses();
    }

    // Declared before the connection that is built on it, and so released after it.
    KXSmartPtr<MemAdapter> adapter;
    KXSmartPtr<MemConnection> connection;
    MemClass* wide = nullptr;
    ComPtr<IORVConnection> connectionObject;
    ComPtr<IORVClass> classObject;
};

void ComFetchArray(benchmark::State& state) {
    Shop shop(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new iterator for each pass, because the fetch below reads the previous one to its end.
        ComPtr<IORVIterator> iterator;
        shop.classObject->GetObjects(nullptr, nullptr, 0, iterator.Put());
        Variant rows;
        if (iterator->FetchArray(-1, Variant::Missing(), &rows) != S_OK)
            state.SkipWithError("FetchArray failed");
        // Dimensions count from 1 here, and the second one runs over the objects. Its upper bound
        // is inclusive from 0, so 100,000 objects give 99,999. Starting at -1 makes a failed call
        // count as no rows and trip the check.
        int32_t last = -1;
        SafeArrayGetUBound(rows.parray, 2, &last);
        if (last + 1 != state.range(0))
            state.SkipWithError("rows missing");
        benchmark::DoNotOptimize(rows.parray);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The argument, the iteration count and the real time setting all become part of the benchmark's
// registered name, which main repeats in its pairs. Change them in both places.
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
        // Starts empty in each pass without reserving, so the vector's growth is part of the
        // measured time.
        std::vector<VARIANT> values;
        ORVIterator read = shop.wide->GetIterator(KXString(), KXString(), 0);
        while (read.GetNext().IsOk()) {
            const ORVObject object = read.GetObject();
            for (uint32_t i = 0; i < columns; ++i) {
                VARIANT value;
                // A VARIANT has no constructor, so its type must be set to empty before the
                // conversion writes to it.
                VariantInit(&value);
                CORVCOMUtil::ORVData2VARIANT(value, object.GetData(i, 0, 0xFFFFFFFF));
                // A plain copy of the struct: from here the vector's element owns whatever the
                // value holds, and the local one must not be cleared as well.
                values.push_back(value);
            }
        }
        // One value per attribute: 100,000 objects make 2,000,000.
        if (values.size() != static_cast<size_t>(state.range(0)) * columns)
            state.SkipWithError("rows missing");
        benchmark::DoNotOptimize(values.data());
        // The vector doesn't release what its VARIANTs own, so each is cleared by hand, inside the
        // timed loop.
        for (VARIANT& value : values)
            VariantClear(&value);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(NativeLoop)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The attribute the reads take: an integer among the twenty.
constexpr const char16_t* kReadName = u"Number3";
// Must be the position of kReadName in Attributes(), or the reads by index and by name would take
// different attributes.
constexpr uint32_t kReadIndex = 3;

// The first object of a shop of one, native and as its data object.
struct OneObject {
    OneObject() : shop(1) {
        ORVIterator read = shop.wide->GetIterator(KXString(), KXString(), 0);
        // The iterator starts before the first object, so it has to step once before GetObject.
        // The COM iterator below does the same.
        read.GetNext();
        native = read.GetObject();
        ComPtr<IORVIterator> iterator;
        shop.classObject->GetObjects(nullptr, nullptr, 0, iterator.Put());
        VARIANT_BOOL more = VARIANT_FALSE;
        iterator->Next(&more);
        iterator->get_CurrentObject(object.Put());
    }
    // Declared first so that it is destroyed last, after both objects taken from it are released.
    Shop shop;
    ORVObject native;
    ComPtr<IDispatch> object;
};

// Passes both flags as a script does, since the syntax doesn't tell it whether a name is a method
// or a property. The caller owns the returned value and clears it.
HRESULT ReadById(IDispatch* object, DISPID id, VARIANT& value) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &value,
                          nullptr, nullptr);
}

// A script's read: the name is asked on every call, since a data object's names are its own.
HRESULT ReadByName(IDispatch* object, VARIANT& value) {
    static const OLECHAR* const names[] = {kReadName};
    DISPID id = DISPID_UNKNOWN;
    const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return FAILED(hr) ? hr : ReadById(object, id, value);
}

void LateBoundRead(benchmark::State& state) {
    OneObject one;
    for (auto _ : state) {
        Variant value;
        if (ReadByName(one.object.Get(), value) != S_OK)
            state.SkipWithError("read failed");
        // Reading lVal fits only because kReadName is an integer attribute.
        benchmark::DoNotOptimize(value.lVal);
    }
}
BENCHMARK(LateBoundRead);

void NativeReadByName(benchmark::State& state) {
    OneObject one;
    // Built once outside the loop, so the passes time the lookup and the read, not the making of
    // the string.
    const KXString name(kReadName);
    for (auto _ : state) {
        const ORVData value = one.native.GetData(name);
        benchmark::DoNotOptimize(value.AsInteger(0));
    }
}
BENCHMARK(NativeReadByName);

void KeptIdRead(benchmark::State& state) {
    OneObject one;
    static const OLECHAR* const names[] = {kReadName};
    DISPID id = DISPID_UNKNOWN;
    // One lookup serves all passes because they read the same object; another object's names could
    // have other ids.
    one.object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    for (auto _ : state) {
        Variant value;
        if (ReadById(one.object.Get(), id, value) != S_OK)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(value.lVal);
    }
}
BENCHMARK(KeptIdRead);

void NativeReadByIndex(benchmark::State& state) {
    OneObject one;
    for (auto _ : state) {
        const ORVData value = one.native.GetData(kReadIndex);
        benchmark::DoNotOptimize(value.AsInteger(0));
    }
}
BENCHMARK(NativeReadByIndex);

void ForEachLateBound(benchmark::State& state) {
    Shop shop(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ComPtr<IORVIterator> iterator;
        shop.classObject->GetObjects(nullptr, nullptr, 0, iterator.Put());
        ComPtr<IUnknown> enumeration;
        iterator->get__NewEnum(enumeration.Put());
        ComPtr<IEnumVARIANT> walk;
        // The enumerator is handed out as IUnknown, so it must be asked for IEnumVARIANT before it
        // can be walked.
        enumeration.As(walk);
        // 64 bits are needed: Number3 over 100,000 objects adds up to 39,999,900,000.
        int64_t sum = 0, count = 0;
        Variant element;
        // Next returns S_FALSE once no element is left, which ends the loop. The count of fetched
        // elements may be null only because one element is asked for.
        while (walk->Next(1, &element, nullptr) == S_OK) {
            Variant value;
            if (ReadByName(element.pdispVal, value) != S_OK)
                state.SkipWithError("read failed");
            sum += value.lVal;
            ++count;
            // Next overwrites the element without releasing it, so the reference to the last
            // object must be dropped first or each object would leak one.
            element.Clear();
        }
        if (count != state.range(0))
            state.SkipWithError("objects missing");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ForEachLateBound)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void NativeLoopRead(benchmark::State& state) {
    Shop shop(static_cast<int>(state.range(0)));
    const KXString name(kReadName);
    for (auto _ : state) {
        int64_t sum = 0, count = 0;
        ORVIterator read = shop.wide->GetIterator(KXString(), KXString(), 0);
        while (read.GetNext().IsOk()) {
            // The same attribute by name as in ForEachLateBound, so both loops reach the same sum.
            sum += read.GetObject().GetData(name).AsInteger(0);
            ++count;
        }
        if (count != state.range(0))
            state.SkipWithError("objects missing");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(NativeLoopRead)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // Each name must match a registered one exactly. The single reads carry no suffix because they
    // set neither iterations nor real time. Each ratio is the first over the second.
    return orvbench::RunWithRatios(
        argc, argv,
        {{"ComFetchArray/100000/iterations:5/real_time", "NativeLoop/100000/iterations:5/real_time"},
         {"ComFetchArray/400000/iterations:5/real_time", "ComFetchArray/100000/iterations:5/real_time"},
         {"ComFetchArray/400000/iterations:5/real_time", "NativeLoop/400000/iterations:5/real_time"},
         {"LateBoundRead", "NativeReadByName"},
         {"KeptIdRead", "NativeReadByIndex"},
         {"ForEachLateBound/100000/iterations:5/real_time", "NativeLoopRead/100000/iterations:5/real_time"}});
}
