// The data transfer against the loop it runs, side by side: 200,000 objects of the in-memory adapter
// moved by ORVAlgorithm::DataTransfer (mode 0, a new target for each, write batches of 1,000, an
// empty hook advised, one result record per object), against the bare loop of iterate, NewObject,
// CopyFrom and Save with a commit every 1,000 objects in one named transaction.
// The ratio (ours / anchor, real time) is printed at the end.
#include <benchmark/benchmark.h>

#include <vector>

#include "MemAdapter.h"
#include "RatioReporter.h"
#include "engine/ORVAlgorithm.h"
#include "engine/ORVMatch.h"
#include "model/ORVTransaction.h"

namespace {

using namespace orvmem;

// Systems sets up a filled source and an empty target on two connections of one adapter, together
// with the match between them. Both benchmarks build their own Systems, clear the target at the
// start of each iteration and move all objects across, one through DataTransfer and the other
// through the written-out loop. The batch size is shared, so both sides read and commit in the
// same steps.
constexpr int kObjects = 200000;
constexpr uint32_t kBatch = 1000;

class QuietTransferHook : public ORVAlgorithmUE {};

std::vector<AttributeSpec> Attributes() {
    return {{u"Id", ORV::Integer}, {u"Name", ORV::String, 40}, {u"Amount", ORV::Float}, {u"Due", ORV::Integer}};
}

struct Systems {
    Systems() {
        adapter = KXSmartPtr<MemAdapter>(new MemAdapter(u"Mem"));
        from = KXSmartPtr<MemConnection>(new MemConnection(*adapter, u"From", {{u"Source", Attributes(), {{u"PK", {u"Id"}}}}}));
        to = KXSmartPtr<MemConnection>(new MemConnection(*adapter, u"To", {{u"Target", Attributes(), {{u"PK", {u"Id"}}}}}));
        from->SetLogging(false);
        to->SetLogging(false);
        source = static_cast<MemClass*>(from->GetClassP(u"Source"));
        target = static_cast<MemClass*>(to->GetClassP(u"Target"));
        for (int i = 0; i < kObjects; ++i) {
            source->Insert({ORVData(i), ORVData(u"Customer of the month"), ORVData(i * 0.25), ORVData(i % 365)});
        }
        match = ORVMatchContainer::gMatchClass(source, target, true);
    }
    // The match came from gMatchClass as a plain pointer and is given back through gUnmatchClass,
    // which takes both classes and so has to run before they are dropped.
    ~Systems() {
        ORVMatchContainer::gUnmatchClass(source, target);
        from->DropClasses();
        to->DropClasses();
    }
    KXSmartPtr<MemAdapter> adapter;
    KXSmartPtr<MemConnection> from;
    KXSmartPtr<MemConnection> to;
    MemClass* source;
    MemClass* target;
    ORVMatch* match;
};

void AlgorithmTransfer(benchmark::State& state) {
    Systems systems;
    QuietTransferHook hook;
    for (auto _ : state) {
        systems.target->ClearRows();
        // The resume value and the algorithm are made anew for each iteration, so every transfer
        // starts from 0 and nothing carries over from the one before.
        uint32_t resume = 0;
        ORVAlgorithm algorithm(kBatch, kBatch, resume);
        algorithm.SetTargetMatchMode(ORVAlgorithm::NoMatch);
        algorithm.UE().Advise(&hook);
        bool flushed = false;
        const ORVStatus result = algorithm.DataTransfer(*systems.source, *systems.target, nullptr, flushed);
        // An OK status alone is not enough: the target must also hold 200,000 rows, or a transfer
        // that moved fewer would pass for a fast one.
        if (!result.IsOk() || systems.target->Rows().size() != static_cast<size_t>(kObjects)) {
            state.SkipWithError("the transfer failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(AlgorithmTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BareLoop(benchmark::State& state) {
    Systems systems;
    for (auto _ : state) {
        systems.target->ClearRows();
        // The transaction is on the target's connection only; the source is read through the other
        // one.
        ORVTransaction write(u"Bench", systems.to.GetPtr(), ORV::Commit);
        ORVIterator read = systems.source->GetIterator(kBatch);
        uint32_t count = 0;
        while (read.GetNext().IsOk()) {
            ORVObject made = systems.target->NewObject();
            made.CopyFrom(read.GetObject(), true, systems.match);
            made.Save();
            // The count is raised before the test, so the first restart follows the 1,000th save
            // and the last follows the 200,000th. The Commit after the loop would cover the
            // remainder if kObjects were no multiple of kBatch: with 200,500 objects, the last
            // 500.
            if (++count % kBatch == 0) {
                write.Restart();
            }
        }
        write.Commit();
        benchmark::DoNotOptimize(systems.target->Rows().size());
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BareLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // These names carry the iteration count set at registration and must change with it.
    return orvbench::RunWithRatios(argc, argv,
                                   {{"AlgorithmTransfer/iterations:3/real_time", "BareLoop/iterations:3/real_time"}});
}
