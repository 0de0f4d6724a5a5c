// The row of lamps of the connecting splash: one lamp runs to the end of the row and back, a step at
// a time.
//
//   TConnectLamps lamps;
//   lamps.Step();                 // lamp 0 red
//   lamps.IsRed(0);
//
// A step lights the current lamp and puts out the one before it in the direction of travel, then
// moves one lamp on; at either end it turns round and stays on the end lamp for the next step.
#pragma once

#include <array>
#include <cstddef>

class TConnectLamps {
public:
    static constexpr int kCount = 47;

    void Step();
    bool IsRed(int lamp) const { return red_[static_cast<size_t>(lamp)]; }
    int Current() const { return current_; }

private:
    std::array<bool, kCount> red_{};
    int current_ = 0;
    bool forward_ = true;
};
