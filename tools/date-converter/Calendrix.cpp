#include "Calendrix.h"

namespace {

// The steps of JavaToC in 32-bit signed arithmetic, each checked as the original checks it: a sum
// overflows when both operands are non-negative and it is negative, or both are negative and it is
// not; a product t * k when t is not 0 and (t * k) / t differs from k.
bool Add(int32_t& t, int32_t value) {
    const auto sum = static_cast<int32_t>(static_cast<uint32_t>(t) + static_cast<uint32_t>(value));
    if ((t >= 0 && value >= 0 && sum < 0) || (t < 0 && value < 0 && sum >= 0)) {
        return false;
    }
    t = sum;
    return true;
}

bool Multiply(int32_t& t, int32_t k) {
    const auto product = static_cast<int32_t>(static_cast<uint32_t>(t) * static_cast<uint32_t>(k));
    if (t != 0 && product / t != k) {
        return false;
    }
    t = product;
    return true;
}

}  // namespace

int32_t Calendrix::JavaToC(const CalendrixFields& date) {
    const int32_t y = date.year - 1900;
    if (y < _BASE_YEAR - 1 || y > _MAX_YEAR + 1) {
        return -1;
    }
    int32_t d = _days[static_cast<size_t>(date.month)];
    if (y % 4 == 0 && date.month > 1) {
        d += 1;
    }
    int32_t t = (y - _BASE_YEAR) * 365 + ((y - 1) >> 2) - _LEAP_YEAR_ADJUST + d;
    if (!Add(t, date.day) || !Multiply(t, 24) || !Add(t, date.hour) || !Multiply(t, 60) ||
        !Add(t, date.minute) || !Multiply(t, 60) || !Add(t, date.second)) {
        return -1;
    }
    return t;
}

std::optional<CalendrixFields> Calendrix::CToJava(int32_t seconds) {
    if (seconds < 0) {
        return std::nullopt;
    }
    const int32_t blocks = seconds / _FOUR_YEAR_SEC;
    int32_t rest = seconds - blocks * _FOUR_YEAR_SEC;
    int32_t y = blocks * 4 + _BASE_YEAR;
    bool leap = false;
    // The years of a block are 365, 365, 366 and 365 days long (1970, 1971, 1972, 1973, ...).
    if (rest >= _YEAR_SEC) {
        ++y;
        rest -= _YEAR_SEC;
        if (rest >= _YEAR_SEC) {
            ++y;
            rest -= _YEAR_SEC;
            if (rest >= _YEAR_SEC + _DAY_SEC) {
                ++y;
                rest -= _YEAR_SEC + _DAY_SEC;
            } else {
                leap = true;
            }
        }
    }
    const int32_t yday = rest / _DAY_SEC;
    rest -= yday * _DAY_SEC;
    const std::array<int32_t, 13>& table = leap ? _lpdays : _days;
    size_t m = 1;
    while (table[m] < yday) {
        ++m;
    }
    CalendrixFields date;
    date.year = 1900 + y;
    date.month = static_cast<int32_t>(m - 1);
    date.day = yday - table[m - 1];
    date.hour = rest / 3600;
    rest -= date.hour * 3600;
    date.minute = rest / 60;
    date.second = rest - date.minute * 60;
    return date;
}
