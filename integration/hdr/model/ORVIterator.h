// ORVIterator: the handle through which objects of a class are read, owning one cursor,
// ORVInternalIterator, that an adapter (or the library) implements.
//
//   for (ORVIterator it = customers->GetIterator(u"Company = 10", 100);;) {
//       ORVStatus step = it.GetNext();
//       if (step.Is(3051)) break;                 // the end: tested first, it is built as an Error
//       if (step.IsError()) return step;
//       ORVObject customer = it.GetObject();
//   }
//
// - Move-only: passing a handle passes the cursor, the source is left invalid; assigning a handle to
//   itself keeps it. An invalid handle answers 3020 (GetNext, Reset, Dump), a null object, Undefined.
// - ORVIteratorRange (first, count) steers a dump: 3049 for the calls before first, 3010 for the
//   count calls from first on, 3050 after them (count 0: no end).
// - CustomIterator reads one object per list of key values with the class's GetObject; a list that
//   no object has gives OK with a null object; after the last list 3051, and it starts again.
// - Dump writes a table: fixed width (separator 0: each column as wide as the larger of its name and
//   its attribute's length, 9 to 50, Strings and value lists left-aligned) or separated columns; a
//   value list's entry name, "[...]" for a vector, CR and LF as "\". 3051 at the end becomes OK.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVLibExport.h"
#include "data/ORVData.h"
#include "model/ORVObject.h"
#include "status/ORVStatus.h"

class ORVAdapter;
class ORVClass;
class ORVConnection;

class ORV_LIB_API ORVInternalIterator {
public:
    explicit ORVInternalIterator(ORVClass& owner);
    ORVInternalIterator(const ORVInternalIterator&) = delete;
    ORVInternalIterator& operator=(const ORVInternalIterator&) = delete;
    virtual ~ORVInternalIterator();

    // OK when there is a next object, 3051 at the end, an error otherwise.
    virtual ORVStatus vGetNext() = 0;
    virtual ORVData vGetData(const KXString& name);
    virtual ORVData vGetData(uint32_t index) = 0;
    virtual ORVObject vGetObject();
    // Back before the first object.
    virtual ORVStatus vReset() = 0;

    ORVClass& GetClass() const noexcept { return *class_.GetPtr(); }

private:
    KXSmartPtr<ORVClass> class_;
};

// A cursor that serves the values of the object it stands on, `current_`.
class ORV_LIB_API ORVObjectCursor : public ORVInternalIterator {
public:
    using ORVInternalIterator::ORVInternalIterator;
    ~ORVObjectCursor() override;

    using ORVInternalIterator::vGetData;
    // Every value of the current object; Undefined without one.
    ORVData vGetData(uint32_t index) override;
    ORVObject vGetObject() override { return current_; }

protected:
    ORVObject current_;
};

class ORV_LIB_API ORVIterator {
public:
    // Steers a dump: 3049 skips the object, 3050 ends the dump.
    class ORV_LIB_API CallBack {
    public:
        virtual ~CallBack();
        virtual ORVStatus operator()() = 0;
    };

    ORVIterator() noexcept = default;
    // Owns the cursor.
    explicit ORVIterator(ORVInternalIterator* cursor) noexcept : cursor_(cursor) {}
    // The class's GetIterator with an empty, or the given, condition.
    ORVIterator(ORVClass& owner, uint32_t batchSize);
    ORVIterator(ORVClass& owner, const KXString& condition, uint32_t batchSize);
    ORVIterator(const ORVIterator&) = delete;
    ORVIterator& operator=(const ORVIterator&) = delete;
    ORVIterator(ORVIterator&& other) noexcept : cursor_(other.cursor_) { other.cursor_ = nullptr; }
    ORVIterator& operator=(ORVIterator&& other) noexcept;
    ~ORVIterator();

    bool IsValid() const noexcept { return cursor_ != nullptr; }
    ORVStatus GetNext();
    ORVObject GetObject();
    ORVData GetData(uint32_t index);
    ORVData GetData(const KXString& name);
    ORVStatus Reset();
    ORVClass* GetClassP() const noexcept;
    ORVConnection* GetConnectionP() const noexcept;
    ORVAdapter* GetAdapterP() const noexcept;
    // 0 on an invalid iterator.
    int32_t GetAttributeOrder(const KXString& name) const;
    // The table of the remaining objects; separator 0 for fixed width.
    ORVStatus Dump(std::wostream& stream, char16_t separator, bool header, CallBack* steering = nullptr);

private:
    friend class ORVAsynchronousIterator;
    ORVInternalIterator* cursor_ = nullptr;
};

class ORV_LIB_API ORVIteratorRange : public ORVIterator::CallBack {
public:
    // count 0: no end.
    ORVIteratorRange(uint32_t first, uint32_t count) noexcept : first_(first), count_(count) {}
    ORVIteratorRange(const ORVIteratorRange&) = default;
    ORVIteratorRange& operator=(const ORVIteratorRange&) = default;
    ~ORVIteratorRange() override;
    // OK statuses numbered 3049 (before the window), 3010 (inside), 3050 (past it).
    ORVStatus operator()() override;

private:
    uint32_t first_;
    uint32_t count_;
    uint32_t calls_ = 0;
};

class ORV_LIB_API CustomIterator : public ORVObjectCursor {
public:
    CustomIterator(ORVClass& owner, uint32_t keyIndex, std::vector<std::vector<ORVData>> keyValueLists);
    ~CustomIterator() override;

    ORVStatus vGetNext() override;
    ORVStatus vReset() override;

private:
    uint32_t keyIndex_;
    std::vector<std::vector<ORVData>> keyValueLists_;
    size_t position_ = 0;
};
