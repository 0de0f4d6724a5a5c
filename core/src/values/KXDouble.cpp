/*
 * Rounds doubles to a number of decimals and passes them to and from streams. The rounding
 * functions differ just in the whole-number rule they hand to Scaled, which multiplies by a power
 * of ten, applies the rule and divides back.
 */
#include "KXDouble.h"

#include <cmath>
#include <istream>
#include <ostream>

namespace {

template <class Integral>
KXDouble Scaled(const KXDouble& value, int decimals, Integral integral) {
    // Negative decimals round left of the point: floor of 1234 with -2 goes through 12.34 and 12
    // to 1200.
    const double p = std::pow(10.0, decimals);
    const double x = value.GetValue() * p;
    return integral(x) / p;
}

}  // namespace

KXDouble KXDoubleCeil(const KXDouble& value, int decimals) {
    return Scaled(value, decimals, [](double x) { return std::ceil(x); });
}

KXDouble KXDoubleFloor(const KXDouble& value, int decimals) {
    return Scaled(value, decimals, [](double x) { return std::floor(x); });
}

// Halves go away from zero: with 0 decimals 2.5 gives 3 and -2.5 gives -3.
KXDouble KXDoubleRound(const KXDouble& value, int decimals) {
    return Scaled(value, decimals,
                  [](double x) { return x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5); });
}

KXDouble KXDoubleTrunc(const KXDouble& value, int decimals) {
    return Scaled(value, decimals, [](double x) { return x >= 0 ? std::floor(x) : std::ceil(x); });
}

KXDouble KXDoubleAbs(const KXDouble& value) {
    return std::fabs(value.GetValue());
}

std::ostream& operator<<(std::ostream& stream, const KXDouble& value) {
    return stream << value.GetValue();
}

std::wostream& operator<<(std::wostream& stream, const KXDouble& value) {
    return stream << value.GetValue();
}

std::istream& operator>>(std::istream& stream, KXDouble& value) {
    return stream >> value.GetValue();
}

std::wistream& operator>>(std::wistream& stream, KXDouble& value) {
    return stream >> value.GetValue();
}
