/*
 * Describes when a timer fires, as a first entry followed by a repeated interval, and walks
 * through those entries. A KXScheduleBase holds the two entries; its iterator hands out the first
 * one if it has a delay, then the interval until its count is used up. An interval count of 0
 * repeats without end.
 */
#include <algorithm>

#include "KXStringStream.h"
#include "KXTimer.h"

// The distance from now is fixed at construction: a time already past gives 0, and one too far
// ahead is capped at UINT32_MAX.
KXScheduleEntry::KXScheduleEntry(const KXDateTime& at)
    : relative_(false),
      value_(at.GetTime_t()),
      relativeSeconds_(static_cast<uint32_t>(std::clamp<int64_t>(
          at.GetTime_t() - KXDateTime::GetCurrentDateTime().GetTime_t(), 0, UINT32_MAX))),
      count_(1) {}

KXScheduleEntry::KXScheduleEntry(uint32_t seconds, uint32_t count)
    : value_(seconds), relativeSeconds_(seconds), count_(count) {}

KXDateTime KXScheduleEntry::GetAbsolute() const {
    // A relative entry is counted from the moment of the call, so later calls give later times.
    return relative_ ? KXDateTime(KXDateTime::GetCurrentDateTime().GetTime_t() + value_) : KXDateTime(value_);
}

KXScheduleBase::KXScheduleBase(uint32_t interval, uint32_t firstDelay, uint32_t count)
    : first_(firstDelay, 0), interval_(interval, count) {}

KXScheduleBase::KXScheduleBase(const KXDateTime& start, uint32_t interval, uint32_t count)
    : first_(start), interval_(interval, count) {}

KXScheduleItrI* KXScheduleBase::GetItr() {
    return new KXScheduleBaseItr(this);
}

// An interval of 60 with count 5 and a first delay of 10 reads "Every 60 seconds for 5 times,
// Starting in 10 seconds".
KXString KXScheduleBase::AsString() const {
    KXStringStream text;
    if (interval_.GetRelative() != 0) {
        text << u"Every " << interval_.GetRelative() << u" seconds";
        if (interval_.GetCount() != 0) {
            text << u" for " << interval_.GetCount() << u" times";
        }
    }
    if (first_.GetRelative() != 0) {
        if (interval_.GetRelative() != 0) {
            text << u", ";
        }
        text << u"Starting ";
        if (first_.IsRelative()) {
            text << u"in " << first_.GetRelative() << u" seconds";
        } else {
            text << u"at " << first_.GetAbsolute().AsString(KXDateTime::localTimeZone);
        }
    }
    return text.GetStr();
}

KXScheduleBaseItr::KXScheduleBaseItr(KXScheduleBase* schedule)
    : KXScheduleItrI(schedule), base_(schedule), limit_(schedule->GetInterval().GetCount()) {}

// States: 0 the first entry comes next, 1 the interval, 2 a repetition of it, 3 the end.
bool KXScheduleBaseItr::Next() {
    switch (state_) {
        case 3:
            return false;
        case 2:
            // current_ still holds the interval entry, so only the count moves on. With a limit of
            // 3, Next() succeeds at done_ 0, 1 and 2 and ends at 3.
            ++done_;
            return WithinLimit();
        default:
            if (state_ != 1) {
                // Set before the first entry is returned, so that the next call goes on to the
                // interval; a first entry without delay is skipped within this same call.
                state_ = 1;
                if (base_->GetFirst().GetRelative() != 0) {
                    current_ = base_->GetFirst();
                    return true;
                }
            }
            state_ = 2;
            if (base_->GetInterval().GetRelative() == 0) {
                state_ = 3;
                return false;
            }
            current_ = base_->GetInterval();
            done_ = 0;
            return WithinLimit();
    }
}

bool KXScheduleBaseItr::WithinLimit() {
    if (limit_ == 0 || done_ < limit_) {
        return true;
    }
    state_ = 3;
    return false;
}
