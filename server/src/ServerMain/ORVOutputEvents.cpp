/*
 * Passes output and end-of-run events to the connected sinks of both event interfaces. Each output
 * event is counted per sink, and after a fixed number the sink's channel is flushed, which makes
 * the writer wait for a slow client. FlushSinks flushes all of them at once and starts the counts
 * over.
 */
#include "ServerMain/ORVOutputEvents.h"

#include <memory>
#include <vector>

#include "RpcChannel.h"

namespace {

// A slow client holds back the writer after this many events instead of filling its channel.
constexpr uint32_t kEventsPerFlush = 1000;

}  // namespace

void ORVOutputEvents::FireOutput(int32_t id, int32_t error, BSTR text) {
    for (const orvcom::ComPtr<IORVServerMainEvents>& sink : events_.Sinks<IORVServerMainEvents>()) {
        sink->OnOutput(id, error, text);
        CountEventTo(sink.Get());
    }
    for (const orvcom::ComPtr<IORVServerMainEvents2>& sink : events2_.Sinks<IORVServerMainEvents2>()) {
        sink->OnOutput(id, error, text);
        CountEventTo(sink.Get());
    }
}

void ORVOutputEvents::FireAsyncExecTerminated(VARIANT_BOOL aborted, int32_t errorLevel, BSTR errorText) {
    for (const orvcom::ComPtr<IORVServerMainEvents2>& sink : events2_.Sinks<IORVServerMainEvents2>()) {
        sink->OnAsyncExecTerminated(aborted, errorLevel, errorText);
    }
}

void ORVOutputEvents::FlushSinks() {
    // Both kinds are gathered as IUnknown, so that one loop can flush them.
    std::vector<orvcom::ComPtr<IUnknown>> sinks;
    for (const orvcom::ComPtr<IORVServerMainEvents>& sink : events_.Sinks<IORVServerMainEvents>()) {
        sinks.emplace_back(sink.Get());
    }
    for (const orvcom::ComPtr<IORVServerMainEvents2>& sink : events2_.Sinks<IORVServerMainEvents2>()) {
        sinks.emplace_back(sink.Get());
    }
    for (const orvcom::ComPtr<IUnknown>& sink : sinks) {
        // A sink without a channel has nothing to flush and is passed over.
        if (const std::shared_ptr<orvrpc::Channel> channel = orvrpc::ChannelOf(sink.Get())) {
            channel->Flush();
        }
    }
    const std::lock_guard<std::mutex> hold(countsLock_);
    counts_.clear();
}

void ORVOutputEvents::CountEventTo(IUnknown* sink) {
    {
        const std::lock_guard<std::mutex> hold(countsLock_);
        uint32_t& count = counts_[sink];
        // The first 999 events return here; the 1000th sets the count back to 0 and goes on to the
        // flush.
        if (++count < kEventsPerFlush) {
            return;
        }
        count = 0;
    }
    // Flushed after the lock is released, so that one slow client does not hold up the counting
    // for the others.
    if (const std::shared_ptr<orvrpc::Channel> channel = orvrpc::ChannelOf(sink)) {
        channel->Flush();
    }
}
