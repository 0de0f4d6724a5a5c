// A double compared with a tolerance: values within thePrecision of each other are equal, and neither
// is less than the other. With zeroValueOnAssign, results smaller than thePrecision are stored as 0.
//
// The two settings are process-wide: set them at start-up, before other threads compute.
#pragma once

#include <cmath>
#include <iosfwd>

class KXDouble {
public:
    KXDouble() noexcept = default;
    KXDouble(double value) noexcept : value_(Snapped(value)) {}
    KXDouble(const KXDouble& other) noexcept = default;

    KXDouble& operator=(double value) noexcept {
        value_ = Snapped(value);
        return *this;
    }
    KXDouble& operator=(const KXDouble& other) noexcept {
        value_ = Snapped(other.value_);
        return *this;
    }

    KXDouble operator+(const KXDouble& o) const noexcept { return value_ + o.value_; }
    KXDouble operator-(const KXDouble& o) const noexcept { return value_ - o.value_; }
    KXDouble operator*(const KXDouble& o) const noexcept { return value_ * o.value_; }
    KXDouble operator/(const KXDouble& o) const noexcept { return value_ / o.value_; }
    KXDouble operator-() const noexcept { return -value_; }
    KXDouble& operator+=(const KXDouble& o) noexcept { return *this = value_ + o.value_; }
    KXDouble& operator-=(const KXDouble& o) noexcept { return *this = value_ - o.value_; }
    KXDouble& operator*=(const KXDouble& o) noexcept { return *this = value_ * o.value_; }
    KXDouble& operator/=(const KXDouble& o) noexcept { return *this = value_ / o.value_; }

    bool operator==(const KXDouble& o) const noexcept { return std::fabs(value_ - o.value_) < thePrecision; }
    bool operator!=(const KXDouble& o) const noexcept { return !(*this == o); }
    bool operator<(const KXDouble& o) const noexcept { return o.value_ - value_ >= thePrecision; }
    bool operator>(const KXDouble& o) const noexcept { return value_ - o.value_ >= thePrecision; }
    bool operator<=(const KXDouble& o) const noexcept { return value_ - o.value_ < thePrecision; }
    bool operator>=(const KXDouble& o) const noexcept { return o.value_ - value_ < thePrecision; }
    bool operator==(double o) const noexcept { return *this == KXDouble(Raw{o}); }
    bool operator!=(double o) const noexcept { return *this != KXDouble(Raw{o}); }
    bool operator<(double o) const noexcept { return *this < KXDouble(Raw{o}); }
    bool operator>(double o) const noexcept { return *this > KXDouble(Raw{o}); }
    bool operator<=(double o) const noexcept { return *this <= KXDouble(Raw{o}); }
    bool operator>=(double o) const noexcept { return *this >= KXDouble(Raw{o}); }

    // Writing through the reference bypasses the snapping.
    double& GetValue() noexcept { return value_; }
    double GetValue() const noexcept { return value_; }

    static void SetDoublePrecision(double precision) noexcept { thePrecision = precision; }
    static double GetDoublePrecision() noexcept { return thePrecision; }
    static void SetZeroValueOnAssign(bool zero) noexcept { zeroValueOnAssign = zero; }
    static bool GetZeroValueOnAssign() noexcept { return zeroValueOnAssign; }

private:
    // A value compared as it is, without snapping.
    struct Raw {
        double value;
    };
    explicit KXDouble(Raw raw) noexcept : value_(raw.value) {}

    static double Snapped(double value) noexcept {
        return zeroValueOnAssign && std::fabs(value) < thePrecision ? 0.0 : value;
    }

    double value_ = 0;

public:
    // The tolerance, and whether results below it are stored as 0.
    static inline double thePrecision = 0.000001;
    static inline bool zeroValueOnAssign = false;
};

// Rounding to n decimals (n may be negative); halves move away from zero in KXDoubleRound.
KXDouble KXDoubleCeil(const KXDouble& value, int decimals);
KXDouble KXDoubleFloor(const KXDouble& value, int decimals);
KXDouble KXDoubleRound(const KXDouble& value, int decimals);
KXDouble KXDoubleTrunc(const KXDouble& value, int decimals);
KXDouble KXDoubleAbs(const KXDouble& value);

// The stream's own formatting; reading stores the value without snapping.
std::ostream& operator<<(std::ostream& stream, const KXDouble& value);
std::wostream& operator<<(std::wostream& stream, const KXDouble& value);
std::istream& operator>>(std::istream& stream, KXDouble& value);
std::wistream& operator>>(std::wistream& stream, KXDouble& value);
