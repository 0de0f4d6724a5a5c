// The daylight-saving periods of one zone over a span of years, computed once from the zone's yearly
// rules, so that many time stamps can be told apart as daylight or standard time without converting
// each. A stamp t lies in a period when start <= t < end; AdjustDate moves such a stamp forward one
// hour and AdjustBucketDate back one hour, whatever the zone's daylight bias.
#pragma once

#include <time.h>

#include <utility>
#include <vector>

#include "KXDateTime.h"
#include "KXTimeZone.h"

class KXDSTAdjuster {
public:
    using Period = std::pair<KXDateTime, KXDateTime>;

    // UTC, no periods.
    KXDSTAdjuster() = default;
    // The periods of the local years from that of `first` to that of `last` (for a zone whose daylight
    // time spans the new year, also those that begin the year before or end the year after).
    KXDSTAdjuster(const KXDateTime& first, const KXDateTime& last, const KXTimeZone& zone);

    const KXTimeZone& tz() const noexcept { return zone_; }
    // In increasing order.
    const std::vector<Period>& GetPeriods() const noexcept { return periods_; }

    // Unchanged when the result would leave the valid range.
    void AdjustDate(KXDateTime& t) const;
    void AdjustBucketDate(KXDateTime& t) const;

protected:
    // The wall time of the rule's change in the year of `time` (month, weekday, week 1..5 of the
    // month, 5 the last; week 0 the 1st), week day and day of the year filled in; false for a rule
    // that names no such day. The rule's year is not used.
    bool ComputeDSTDate(const KXSystemTime& rule, tm& time) const;

private:
    bool InPeriod(const KXDateTime& t) const;
    int64_t LocalYear(const KXDateTime& t) const;
    // The instant of the rule's change in that year; `biasBefore` is the extra bias in force before it.
    bool ChangeOf(const SYSTEMTIME& rule, int64_t year, int32_t biasBefore, KXDateTime& instant) const;

    KXTimeZone zone_;
    bool daylight_ = false;
    std::vector<Period> periods_;
};
