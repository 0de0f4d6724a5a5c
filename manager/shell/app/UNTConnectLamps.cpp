/*
 * Moves one red lamp along the row, keeping position and direction between calls.
 */
#include "UNTConnectLamps.h"

void TConnectLamps::Step() {
    red_[static_cast<size_t>(current_)] = true;
    const int behind = forward_ ? current_ - 1 : current_ + 1;
    // Just after turning, behind is -1 or 47.
    if (behind >= 0 && behind < kCount) {
        red_[static_cast<size_t>(behind)] = false;
    }
    const int last = forward_ ? kCount - 1 : 0;
    if (current_ == last) {
        forward_ = !forward_;
    } else {
        current_ += forward_ ? 1 : -1;
    }
}
