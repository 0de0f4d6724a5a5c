// The median and the range of a benchmark's figures over its rounds.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace orvbench {

struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

// Of at least one value; the median of an even count is the upper middle value.
inline Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return Spread{values[values.size() / 2], values.front(), values.back()};
}

// "1.23 (1.01-1.40)" with `digits` decimals.
inline std::string SpreadText(const Spread& spread, int digits = 2) {
    char text[96];
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", digits, spread.median, digits, spread.low, digits,
                  spread.high);
    return text;
}

}  // namespace orvbench
