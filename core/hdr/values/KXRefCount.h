// Intrusive reference counting: the counting interface, its standard implementation, a stand-alone
// interlocked counter, and the count base shared by collators and their tables.
//
// A counted object starts at 0, each holder or AddRef adds one, and the Release that brings the count
// back to 0 deletes the object. Copying a counted object never copies its count.
#pragma once

#include <atomic>
#include <cstdint>

class KXRefCountI {
public:
    KXRefCountI() = default;
    KXRefCountI(const KXRefCountI&) noexcept {}
    KXRefCountI& operator=(const KXRefCountI&) noexcept { return *this; }
    virtual ~KXRefCountI();

    virtual uint32_t AddRef() const = 0;
    virtual uint32_t Release() const = 0;
};

// An interlocked counter for classes that count their references themselves. A copy starts at 0 and an
// assignment keeps the target's value: a count belongs to its object, not to its contents.
class KXSafeCounter {
public:
    KXSafeCounter() noexcept = default;
    KXSafeCounter(const KXSafeCounter&) noexcept {}
    KXSafeCounter& operator=(const KXSafeCounter&) noexcept { return *this; }

    // The new value; decrementing 0 wraps to 0xFFFFFFFF.
    uint32_t operator++() const noexcept { return static_cast<uint32_t>(value_.fetch_add(1) + 1); }
    uint32_t operator--() const noexcept { return static_cast<uint32_t>(value_.fetch_sub(1) - 1); }

    // A snapshot: another thread may change the value at once.
    operator uint32_t() const noexcept {
        return static_cast<uint32_t>(value_.load(std::memory_order_relaxed));
    }

private:
    mutable std::atomic<int32_t> value_{0};
};

// AddRef and Release over an interlocked count of the object's own, for a counting interface Base
// (KXRefCountI or an interface derived from it).
template <class Base>
class KXCountedImpl : public Base {
public:
    using Base::Base;

    uint32_t AddRef() const override { return ++count_; }
    uint32_t Release() const override {
        const uint32_t n = --count_;
        if (n == 0) {
            delete this;
        }
        return n;
    }

protected:
    uint32_t CurrentCount() const noexcept { return count_; }

private:
    KXSafeCounter count_;
};

class KXRefCount : public KXCountedImpl<KXRefCountI> {
public:
    // A snapshot of the count; explicit so that counted objects never pass for numbers by accident.
    explicit operator uint32_t() const noexcept { return CurrentCount(); }
};

// The count of collators and of collating tables. Both inherit it virtually, so a table collator, which
// is both, has exactly one count.
class KXCollatorRefCount : public KXCountedImpl<KXRefCountI> {
public:
    uint32_t NbRef() const noexcept { return CurrentCount(); }
};
