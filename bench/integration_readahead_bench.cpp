// The read-ahead iterator against pass-through: 10,000 objects from an iterator whose steps each
// cost about 50 µs, read by a consumer that spends about 50 µs per object. When the two overlap the
// read-ahead run takes about half the time of the pass-through run. The ratio (read-ahead /
// pass-through, real time) is printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>

#include "MemAdapter.h"
#include "RatioReporter.h"
#include "model/ORVAsynchronousIterator.h"

namespace {

using namespace orvmem;

constexpr int kObjects = 10000;
constexpr auto kCost = std::chrono::microseconds(50);

// Busy, so that the cost is the same whatever the scheduler's sleeping granularity.
void Spend() {
    const auto end = std::chrono::steady_clock::now() + kCost;
    while (std::chrono::steady_clock::now() < end) {
    }
}

// A reader whose every step costs kCost.
class SlowIterator : public ORVInternalIterator {
public:
    explicit SlowIterator(ORVIterator&& inner) : ORVInternalIterator(*inner.GetClassP()), inner_(std::move(inner)) {}
    using ORVInternalIterator::vGetData;
    ORVStatus vGetNext() override {
        Spend();
        return inner_.GetNext();
    }
    ORVData vGetData(uint32_t index) override { return inner_.GetData(index); }
    ORVObject vGetObject() override { return inner_.GetObject(); }
    ORVStatus vReset() override { return inner_.Reset(); }

private:
    ORVIterator inner_;
};

void Read(benchmark::State& state, bool readAhead) {
    KXSmartPtr<MemAdapter> adapter(new MemAdapter(u"Mem"));
    KXSmartPtr<MemConnection> connection(
        new MemConnection(*adapter, u"Bench", {{u"Line", {{u"Number", ORV::Integer}}}}));
    connection->SetLogging(false);
    auto* lines = static_cast<MemClass*>(connection->GetClassP(u"Line"));
    for (int i = 0; i < kObjects; ++i) {
        lines->Insert({ORVData(i)});
    }
    for (auto _ : state) {
        auto* ahead = new ORVAsynchronousIterator(new SlowIterator(lines->GetIterator(100)), 64);
        ahead->SetAsynchronous(readAhead);
        ORVIterator read(ahead);
        int64_t sum = 0;
        while (read.GetNext().IsOk()) {
            sum += read.GetData(0u).AsInteger();
            Spend();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
    connection->DropClasses();
}

void ReadAheadOverlap(benchmark::State& state) {
    Read(state, true);
}
BENCHMARK(ReadAheadOverlap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void PassThroughRead(benchmark::State& state) {
    Read(state, false);
}
BENCHMARK(PassThroughRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return orvbench::RunWithRatios(argc, argv, {{"ReadAheadOverlap/iterations:3/real_time",
                                                 "PassThroughRead/iterations:3/real_time"}});
}
