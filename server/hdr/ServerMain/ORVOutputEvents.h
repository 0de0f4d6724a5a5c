// The main's part that tells its clients: the sinks of IORVServerMainEvents and IORVServerMainEvents2 on
// the main's two connection points, and how many events each sink had since its channel was last
// flushed. It guards the counts with sinkCountsLock (a leaf, in the main's lock order); the sinks are
// called with no lock held, and a failing or departing sink stops none.
//
//   events.FireOutput(1, 0, line);      // every sink of the first interface, then of the second
//   events.FlushSinks();                // each sink's channel flushed: its client handled them all
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "ComConnectionPoint.h"
#include "ORVServerExport.h"
#include "ORVServerLib.h"

class ORV_SERVER_API ORVOutputEvents {
public:
    ORVOutputEvents(orvcom::ConnectionPoint& events, orvcom::ConnectionPoint& events2) noexcept
        : events_(events), events2_(events2) {}

    // After every so many events to a sink, waits until its client handled them.
    void FireOutput(int32_t id, int32_t error, BSTR text);
    // Only the sinks of IORVServerMainEvents2 hear of it.
    void FireAsyncExecTerminated(VARIANT_BOOL aborted, int32_t errorLevel, BSTR errorText);
    // Waits until every sink handled every event sent so far; the counts start anew.
    void FlushSinks();

private:
    void CountEventTo(IUnknown* sink);

    orvcom::ConnectionPoint& events_;
    orvcom::ConnectionPoint& events2_;
    // Events sent to each sink since its channel was last flushed.
    std::mutex countsLock_;
    std::map<IUnknown*, uint32_t> counts_;
};
