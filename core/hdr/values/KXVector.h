// The core library's growable arrays. KXRawVector stores elements of a fixed byte size and does the
// growth and insertion work once; typed templates put types on it. Element moves and fills go through
// virtual operations, so a derived vector changes how elements are copied without touching the growth
// and insertion logic. Storage comes from the memory pools, so one library may grow or free a vector
// that another filled.
//
// Growth: an insertion without room allocates size + max(inserted, size / 2) elements, or size / 10
// beyond 100000 elements. Positions passed to insert and erase must lie within [begin, end].
// Vectors are not synchronised, except the single-element erase of KXSmartPtrVectorMutexedBase.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "KXSmartPtr.h"

class KXCriticalSection;

class KXRawVector {
public:
    explicit KXRawVector(uint32_t elementSize) noexcept
        : KXRawVector(elementSize, MaxElements(elementSize), true) {}
    // Exactly n copies of the element at value; the capacity is n.
    KXRawVector(uint32_t elementSize, uint32_t n, const void* value);
    // The elements of the byte range [first, last).
    KXRawVector(uint32_t elementSize, const void* first, const void* last);
    // The capacity of the copy is its size.
    KXRawVector(const KXRawVector& other);
    virtual ~KXRawVector();
    KXRawVector& operator=(const KXRawVector& other);

    virtual void insert(unsigned char* position, const unsigned char* first, const unsigned char* last);
    virtual void insert(unsigned char* position, uint32_t n, const unsigned char* value);
    virtual unsigned char* erase(unsigned char* first, unsigned char* last);
    virtual unsigned char* erase(unsigned char* position);
    // Moves the bytes of [first, last) to destination, overlapping allowed; returns the destination's end.
    virtual unsigned char* OptCopy(const unsigned char* first, const unsigned char* last,
                                   unsigned char* destination);
    // Copies the element at value n times.
    virtual void OptFill(unsigned char* destination, uint32_t n, const unsigned char* value);
    // Storage for n elements, zero-filled.
    virtual unsigned char* Alloc(uint32_t n);
    // Frees the storage; the vector is left without any.
    virtual void DeAlloc();

    unsigned char* begin() noexcept { return start_; }
    unsigned char* end() noexcept { return finish_; }
    const unsigned char* begin() const noexcept { return start_; }
    const unsigned char* end() const noexcept { return finish_; }
    uint32_t size() const noexcept { return static_cast<uint32_t>(internal_size() / elementSize_); }
    uint32_t capacity() const noexcept {
        return static_cast<uint32_t>((endOfStorage_ - start_) / elementSize_);
    }
    bool empty() const noexcept { return start_ == finish_; }
    uint32_t max_size() const noexcept { return maxSize_; }

    void reserve(uint32_t n);
    void resize(uint32_t n, const void* value);
    void push_back(const void* value) { insert(finish_, 1, static_cast<const unsigned char*>(value)); }
    // Nothing on an empty vector.
    void pop_back();
    // Returns the new element's position in the storage that holds it after the insertion.
    unsigned char* insert(unsigned char* position, const void* value);
    void assign(uint32_t n, const void* value);
    void assign(const void* first, const void* last);
    void clear() { erase(start_, finish_); }
    void swap(KXRawVector& other);

protected:
    // `growRangesByBytes`: a range insertion grows by half the byte length rather than by half the
    // element count.
    KXRawVector(uint32_t elementSize, uint32_t maxSize, bool growRangesByBytes) noexcept
        : elementSize_(elementSize ? elementSize : 1),
          maxSize_(maxSize),
          growRangesByBytes_(growRangesByBytes) {}

    size_t internal_size() const noexcept { return static_cast<size_t>(finish_ - start_); }
    bool Holds(const void* p) const noexcept {
        const std::less<const void*> less;
        return !less(p, start_) && less(p, endOfStorage_);
    }
    // Throws the out-of-range error of checked access, named after the vector's kind.
    [[noreturn]] virtual void _Xran() const;

    unsigned char* start_ = nullptr;
    unsigned char* finish_ = nullptr;
    unsigned char* endOfStorage_ = nullptr;
    uint32_t elementSize_;

private:
    static constexpr uint32_t MaxElements(uint32_t elementSize) noexcept {
        return 0xFFFFFFFFu / (elementSize ? elementSize : 1);
    }
    void Adopt(unsigned char* block, size_t bytes, uint32_t capacity) noexcept;
    // Replaces the elements by those that insertAtEnd adds; a source in the vector's own storage is added
    // before the old elements go, so that erasing them cannot let go of it.
    template <class InsertAtEnd>
    void Refill(bool sourceInStorage, InsertAtEnd insertAtEnd);

    uint32_t maxSize_;
    bool growRangesByBytes_;
};

// Elements of type T kept as raw bytes: T must survive being moved with memmove. The typed operations
// are the ones to override; the byte-level ones lead to them.
template <class T>
class KXTypedRawVector : public KXRawVector {
    static_assert(!std::is_same_v<T, unsigned char>, "a vector of bytes is a KXRawVector");

public:
    KXTypedRawVector() noexcept : KXRawVector(sizeof(T)) {}
    KXTypedRawVector(uint32_t n, const T& value) : KXRawVector(sizeof(T), n, &value) {}
    KXTypedRawVector(const T* first, const T* last) : KXRawVector(sizeof(T), first, last) {}
    KXTypedRawVector(const KXTypedRawVector&) = default;
    KXTypedRawVector& operator=(const KXTypedRawVector&) = default;

    using KXRawVector::erase;
    using KXRawVector::insert;
    using KXRawVector::OptCopy;
    using KXRawVector::OptFill;

    void insert(unsigned char* position, const unsigned char* first, const unsigned char* last) override {
        insert(Typed(position), Typed(first), Typed(last));
    }
    void insert(unsigned char* position, uint32_t n, const unsigned char* value) override {
        insert(Typed(position), n, *Typed(value));
    }
    unsigned char* erase(unsigned char* first, unsigned char* last) override {
        return Bytes(erase(Typed(first), Typed(last)));
    }
    unsigned char* erase(unsigned char* position) override { return Bytes(erase(Typed(position))); }
    unsigned char* OptCopy(const unsigned char* first, const unsigned char* last,
                           unsigned char* destination) override {
        return Bytes(OptCopy(Typed(first), Typed(last), Typed(destination)));
    }
    void OptFill(unsigned char* destination, uint32_t n, const unsigned char* value) override {
        OptFill(Typed(destination), n, *Typed(value));
    }
    void DeAlloc() override { KXRawVector::DeAlloc(); }

    virtual void insert(T* position, const T* first, const T* last) {
        KXRawVector::insert(Bytes(position), Bytes(first), Bytes(last));
    }
    virtual void insert(T* position, uint32_t n, const T& value) {
        KXRawVector::insert(Bytes(position), n, Bytes(&value));
    }
    virtual T* erase(T* first, T* last) { return Typed(KXRawVector::erase(Bytes(first), Bytes(last))); }
    virtual T* erase(T* position) { return Typed(KXRawVector::erase(Bytes(position))); }
    virtual T* OptCopy(const T* first, const T* last, T* destination) {
        return Typed(KXRawVector::OptCopy(Bytes(first), Bytes(last), Bytes(destination)));
    }
    virtual void OptFill(T* destination, uint32_t n, const T& value) {
        KXRawVector::OptFill(Bytes(destination), n, Bytes(&value));
    }

    T* begin() noexcept { return Typed(start_); }
    T* end() noexcept { return Typed(finish_); }
    const T* begin() const noexcept { return Typed(start_); }
    const T* end() const noexcept { return Typed(finish_); }
    T& operator[](uint32_t index) noexcept { return begin()[index]; }
    const T& operator[](uint32_t index) const noexcept { return begin()[index]; }
    T& at(uint32_t index) {
        if (index >= size()) {
            _Xran();
        }
        return begin()[index];
    }
    T& front() noexcept { return *begin(); }
    T& back() noexcept { return end()[-1]; }
    void push_back(const T& value) { insert(end(), 1, value); }
    T* insert(T* position, const T& value) { return Typed(KXRawVector::insert(Bytes(position), &value)); }
    void resize(uint32_t n, const T& value = T()) { KXRawVector::resize(n, &value); }
    void assign(uint32_t n, const T& value) { KXRawVector::assign(n, &value); }
    void assign(const T* first, const T* last) { KXRawVector::assign(first, last); }

protected:
    // Constructors for bases that fix their own limits (KXVoidPtrVector).
    KXTypedRawVector(uint32_t maxSize, bool growRangesByBytes) noexcept
        : KXRawVector(sizeof(T), maxSize, growRangesByBytes) {}

    static T* Typed(unsigned char* p) noexcept { return reinterpret_cast<T*>(p); }
    static const T* Typed(const unsigned char* p) noexcept { return reinterpret_cast<const T*>(p); }
    static unsigned char* Bytes(T* p) noexcept { return reinterpret_cast<unsigned char*>(p); }
    static const unsigned char* Bytes(const T* p) noexcept {
        return reinterpret_cast<const unsigned char*>(p);
    }
};

// Untyped pointer slots, counted in elements throughout. Does not own what the pointers point to.
class KXVoidPtrVector : public KXTypedRawVector<void*> {
public:
    KXVoidPtrVector() noexcept : KXTypedRawVector(0xFFFFFFFFu, false) {}
    KXVoidPtrVector(uint32_t n, void* value);
    KXVoidPtrVector(void* const* first, void* const* last);
    KXVoidPtrVector(const KXVoidPtrVector&) = default;
    KXVoidPtrVector& operator=(const KXVoidPtrVector&) = default;

    // Forgets the pointers without going through erase.
    void clear() noexcept { finish_ = start_; }

protected:
    [[noreturn]] void _Xran() const override;
};

// Pointers of type P (any pointer type) over KXVoidPtrVector; does not own the pointed-to objects.
template <class P>
class KXPointerVector : public KXVoidPtrVector {
    static_assert(std::is_pointer_v<P>, "KXPointerVector holds pointers");

public:
    KXPointerVector() noexcept = default;

    using KXVoidPtrVector::erase;
    using KXVoidPtrVector::insert;

    virtual void insert(P* position, const P* first, const P* last) {
        KXVoidPtrVector::insert(Slots(position), Slots(first), Slots(last));
    }
    virtual void insert(P* position, uint32_t n, const P& value) {
        KXVoidPtrVector::insert(Slots(position), n, Slot(value));
    }
    virtual P* erase(P* first, P* last) { return Typed(KXVoidPtrVector::erase(Slots(first), Slots(last))); }
    virtual P* erase(P* position) { return Typed(KXVoidPtrVector::erase(Slots(position))); }

    P* begin() noexcept { return Typed(KXVoidPtrVector::begin()); }
    P* end() noexcept { return Typed(KXVoidPtrVector::end()); }
    const P* begin() const noexcept { return Typed(KXVoidPtrVector::begin()); }
    const P* end() const noexcept { return Typed(KXVoidPtrVector::end()); }
    void push_back(P value) { insert(end(), 1, value); }
    P& operator[](uint32_t index) noexcept { return begin()[index]; }
    const P& operator[](uint32_t index) const noexcept { return begin()[index]; }
    P& at(uint32_t index) { return *Typed(&KXVoidPtrVector::at(index)); }
    P& back() noexcept { return end()[-1]; }

private:
    // Through void*: the slots of a vector of pointers to const are plain void* slots all the same.
    static P* Typed(void** p) noexcept { return static_cast<P*>(static_cast<void*>(p)); }
    static const P* Typed(void* const* p) noexcept {
        return static_cast<const P*>(static_cast<const void*>(p));
    }
    static void** Slots(P* p) noexcept { return static_cast<void**>(static_cast<void*>(p)); }
    static void* const* Slots(const P* p) noexcept {
        return static_cast<void* const*>(static_cast<const void*>(p));
    }
    static void* Slot(P p) noexcept { return const_cast<void*>(static_cast<const volatile void*>(p)); }
};

// Counted holders (KXSmartPtr or KXSmartPtrToConst of a counted class): every slot up to the capacity
// holds null or a pointer that owns one reference; slots behind the end are null. Elements keep their
// objects alive until they are erased, overwritten or the vector dies.
template <class SP>
class KXSmartPtrVector : public KXTypedRawVector<SP> {
    using Base = KXTypedRawVector<SP>;
    using Pointee = std::remove_pointer_t<decltype(std::declval<const SP&>().GetPtr())>;
    static_assert(sizeof(SP) == sizeof(Pointee*), "a holder is one pointer");

public:
    KXSmartPtrVector() noexcept = default;
    KXSmartPtrVector(const KXSmartPtrVector& other) : Base(other) {
        for (SP* slot = this->begin(); slot != this->end(); ++slot) {
            AddRefSlot(slot);
        }
    }
    KXSmartPtrVector& operator=(const KXSmartPtrVector& other) {
        if (this != &other) {
            Base::operator=(other);
            ReleaseSlots(this->end(), this->Typed(this->endOfStorage_));
        }
        return *this;
    }
    ~KXSmartPtrVector() override { DeAlloc(); }

    using Base::erase;
    using Base::OptCopy;
    using Base::OptFill;

    void DeAlloc() override {
        ReleaseSlots(this->begin(), this->Typed(this->endOfStorage_));
        KXRawVector::DeAlloc();
    }
    SP* erase(SP* first, SP* last) override {
        if (first != last) {
            SP* oldEnd = this->end();
            ReleaseSlots(first, last);
            std::memmove(static_cast<void*>(first), last, (oldEnd - last) * sizeof(SP));
            SP* newEnd = first + (oldEnd - last);
            // The slots behind the new end held the moved pointers, whose references moved with them.
            std::memset(static_cast<void*>(newEnd), 0, (oldEnd - newEnd) * sizeof(SP));
            this->finish_ = this->Bytes(newEnd);
        }
        return first;
    }
    SP* erase(SP* position) override {
        return position == this->end() ? position : erase(position, position + 1);
    }
    // Afterwards each slot owns one reference: a destination slot that the move overwrites lets go of its
    // object first, and a source slot that keeps its pointer takes a reference of its own.
    SP* OptCopy(const SP* first, const SP* last, SP* destination) override {
        const size_t n = last - first;
        if (n == 0) {
            return destination;
        }
        for (size_t i = 0; i < n; ++i) {
            if (!Within(destination + i, first, last)) {
                ReleaseSlot(destination + i);
            }
        }
        std::memmove(static_cast<void*>(destination), first, n * sizeof(SP));
        for (const SP* slot = first; slot != last; ++slot) {
            if (!Within(slot, destination, destination + n)) {
                AddRefSlot(slot);
            }
        }
        return destination + n;
    }
    void OptFill(SP* destination, uint32_t n, const SP& value) override {
        Pointee* p = Load(&value);
        for (uint32_t i = 0; i < n; ++i) {
            Pointee* old = Load(destination + i);
            if (old != p) {
                if (p) {
                    p->AddRef();
                }
                Store(destination + i, p);
                if (old) {
                    old->Release();
                }
            }
        }
    }

private:
    static Pointee* Load(const SP* slot) noexcept {
        Pointee* p;
        std::memcpy(&p, static_cast<const void*>(slot), sizeof p);
        return p;
    }
    static void Store(SP* slot, Pointee* p) noexcept { std::memcpy(static_cast<void*>(slot), &p, sizeof p); }
    static void AddRefSlot(const SP* slot) noexcept {
        if (Pointee* p = Load(slot)) {
            p->AddRef();
        }
    }
    // The slot is null before the object hears of it.
    static void ReleaseSlot(SP* slot) noexcept {
        if (Pointee* p = Load(slot)) {
            Store(slot, nullptr);
            p->Release();
        }
    }
    static void ReleaseSlots(SP* first, SP* last) noexcept {
        for (; first != last; ++first) {
            ReleaseSlot(first);
        }
    }
    static bool Within(const SP* p, const SP* first, const SP* last) noexcept {
        const std::less<const SP*> less;
        return !less(p, first) && less(p, last);
    }
};

// A smart-pointer vector whose single-element erase runs under its owner's lock, a KXCriticalSection
// (or any lock with lock and unlock) that the vector neither creates nor destroys.
template <class SP, class Lock = KXCriticalSection>
class KXSmartPtrVectorMutexedBase : public KXSmartPtrVector<SP> {
public:
    explicit KXSmartPtrVectorMutexedBase(Lock* lock) noexcept : lock_(lock) {}

    using KXSmartPtrVector<SP>::erase;
    SP* erase(SP* position) override {
        std::lock_guard<Lock> guard(*lock_);
        return KXSmartPtrVector<SP>::erase(position);
    }

private:
    Lock* lock_;
};
