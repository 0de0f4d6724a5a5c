// The integration model against plain rows, run side by side:
// - 1,000,000 objects of the in-memory adapter read by an iterator, each made new in a target class,
//   copied through a match of four attributes and saved, with empty hooks advised on both classes and
//   the match; against copying the same four values between std::vector<ORVData> rows;
// - GetAttributeOrder by mixed-case names on a class of 200 attributes, against a
//   std::unordered_map of folded names.
// The ratios (ours / anchor, real time) are printed at the end.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "MemAdapter.h"
#include "RatioReporter.h"
#include "engine/ORVMatch.h"

namespace {

using namespace orvmem;

// Two pairs of benchmarks are registered here, and main passes their names on so that each pair
// yields one ratio. For the copying pair, Transfer builds the classes, the match and the hooks
// once, and the timed loop empties and refills the target; the anchor copies rows made by the same
// Row function. For the lookup pair, both sides sum the positions found for the same
// MixedCaseNames list. Test data is built before each timed loop, so its cost stays out of the
// times.
constexpr int kObjects = 1000000;
constexpr int kAttributes = 200;

// Neither hook overrides anything, so advising them measures the hook path itself with no work
// done in a handler.
class QuietObjectHook : public ORVClassObjectUE {};
class QuietMatchHook : public ORVMatchUE {};

std::vector<AttributeSpec> Attributes() {
    return {{u"Id", ORV::Integer}, {u"Name", ORV::String, 40}, {u"Amount", ORV::Float}, {u"Due", ORV::Integer}};
}

// The values follow the order of Attributes(). Row(366), for example, gives 366, the fixed text,
// 91.5 and 1.
std::vector<ORVData> Row(int i) {
    return {ORVData(i), ORVData(u"Customer of the month"), ORVData(i * 0.25), ORVData(i % 365)};
}

struct Transfer {
    Transfer() {
        adapter = KXSmartPtr<MemAdapter>(new MemAdapter(u"Mem"));
        connection = KXSmartPtr<MemConnection>(new MemConnection(
            *adapter, u"Bench", {{u"Source", Attributes(), {{u"PK", {u"Id"}}}}, {u"Target", Attributes(), {{u"PK", {u"Id"}}}}}));
        connection->SetLogging(false);
        source = static_cast<MemClass*>(connection->GetClassP(u"Source"));
        target = static_cast<MemClass*>(connection->GetClassP(u"Target"));
        for (int i = 0; i < kObjects; ++i) {
            source->Insert(Row(i));
        }
        match = KXSmartPtr<ORVMatch>(new ORVMatch(*source, *target));
        // Both classes are built from Attributes(), so each name exists on both sides and the loop
        // adds four pairs, one per attribute.
        for (const AttributeSpec& attribute : Attributes()) {
            match->AddInfo({ORVMatch::Matched, ORVMatch::OnInsert | ORVMatch::OnUpdate, ORVMatch::Sync,
                            source->GetAttributeExt(attribute.name), target->GetAttributeExt(attribute.name)});
        }
        source->ObjectUE().Advise(&objectHook);
        target->ObjectUE().Advise(&objectHook);
        match->UE().Advise(&matchHook);
    }
    // This body runs before any member is destroyed, so both hooks and the adapter still exist
    // while the match is released and the classes are dropped. Members then go in reverse order of
    // declaration, the connection before the adapter.
    ~Transfer() {
        match = 0;
        connection->DropClasses();
    }
    KXSmartPtr<MemAdapter> adapter;
    KXSmartPtr<MemConnection> connection;
    MemClass* source;
    MemClass* target;
    KXSmartPtr<ORVMatch> match;
    QuietObjectHook objectHook;
    QuietMatchHook matchHook;
};

void ModelTransfer(benchmark::State& state) {
    Transfer transfer;
    for (auto _ : state) {
        // Each pass saves the Ids 0 to 999,999 again, and PK is on Id, so the rows of the previous
        // pass have to go first. The clearing counts towards the measured time.
        transfer.target->ClearRows();
        ORVIterator read = transfer.source->GetIterator(1000);
        while (read.GetNext().IsOk()) {
            ORVObject made = transfer.target->NewObject();
            made.CopyFrom(read.GetObject(), false, transfer.match.GetPtr());
            made.Save();
        }
        benchmark::DoNotOptimize(transfer.target->Rows().size());
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
// The fixed count becomes part of the benchmark's name, as "/iterations:3", so a change here must
// be repeated in the names given in main.
BENCHMARK(ModelTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void PlainRowCopy(benchmark::State& state) {
    std::vector<std::vector<ORVData>> source;
    for (int i = 0; i < kObjects; ++i) {
        source.push_back(Row(i));
    }
    for (auto _ : state) {
        // Made anew in each pass without a reserve, so the growth of the outer vector and the
        // freeing of all copied rows are timed too.
        std::vector<std::vector<ORVData>> target;
        for (const std::vector<ORVData>& row : source) {
            // The row is filled value by value, as a match copies attribute by attribute, and then
            // moved into the target so that the values are copied only once.
            std::vector<ORVData> copy(row.size());
            for (size_t i = 0; i < row.size(); ++i) {
                copy[i] = row[i];
            }
            target.push_back(std::move(copy));
        }
        benchmark::DoNotOptimize(target.size());
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(PlainRowCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

KXString AttributeName(int i) {
    // Zero padding keeps all names equally long: 7 gives "Attribute007".
    return KXString().Format(u"Attribute%03d", i);
}

// The names asked for: every attribute in a case mix of its own.
std::vector<KXString> MixedCaseNames() {
    std::vector<KXString> names;
    for (int i = 0; i < kAttributes; ++i) {
        KXString name = AttributeName(i);
        // Even numbers give "ATTRIBUTE000", odd ones "attribute001". No name keeps the declared
        // spelling "Attribute000", so a lookup that respected case would find none of them.
        if (i % 2 == 0) {
            name.Upper();
        } else {
            name.Lower();
        }
        names.push_back(name);
    }
    return names;
}

void ModelAttributeOrder(benchmark::State& state) {
    std::vector<AttributeSpec> attributes;
    for (int i = 0; i < kAttributes; ++i) {
        attributes.push_back({AttributeName(i), ORV::Integer});
    }
    KXSmartPtr<MemAdapter> adapter(new MemAdapter(u"Mem"));
    KXSmartPtr<MemConnection> connection(new MemConnection(*adapter, u"Bench", {{u"Wide", attributes}}));
    const ORVClass& wide = *connection->GetClassP(u"Wide");
    const std::vector<KXString> names = MixedCaseNames();
    for (auto _ : state) {
        int64_t sum = 0;
        for (const KXString& name : names) {
            sum += wide.GetAttributeOrder(name);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kAttributes);
    connection->DropClasses();
}
BENCHMARK(ModelAttributeOrder)->UseRealTime();

// Folds only the letters A to Z and leaves other units as they are, which is enough for the names
// of AttributeName: "ATTRIBUTE007" and "Attribute007" both become "attribute007".
std::u16string Folded(const KXString& name) {
    std::u16string folded(name.c_str(), name.Length());
    for (char16_t& unit : folded) {
        if (unit >= u'A' && unit <= u'Z') {
            unit = static_cast<char16_t>(unit - u'A' + u'a');
        }
    }
    return folded;
}

void FoldedMapOrder(benchmark::State& state) {
    std::unordered_map<std::u16string, int32_t> index;
    for (int i = 0; i < kAttributes; ++i) {
        index[Folded(AttributeName(i))] = i;
    }
    const std::vector<KXString> names = MixedCaseNames();
    for (auto _ : state) {
        int64_t sum = 0;
        for (const KXString& name : names) {
            // The key is folded inside the timed loop, so the anchor pays for building a string at
            // each lookup, while the stored keys were folded once beforehand. With every name
            // found, the sum is 0 + 1 + ... + 199 = 19,900.
            const auto found = index.find(Folded(name));
            sum += found == index.end() ? -1 : found->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kAttributes);
}
BENCHMARK(FoldedMapOrder)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Ours comes first in each pair, then the anchor. The strings must equal the full registered
    // names, including the suffixes for fixed iterations and real time.
    return orvbench::RunWithRatios(argc, argv,
                                   {{"ModelTransfer/iterations:3/real_time", "PlainRowCopy/iterations:3/real_time"},
                                    {"ModelAttributeOrder/real_time", "FoldedMapOrder/real_time"}});
}
