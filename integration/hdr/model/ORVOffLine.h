// Objects without a data source: OffLineObject holds values made up from its attribute types,
// ORVObjectFactory makes such objects (new, or "found" by key), OffLineIterator yields a number of
// new ones. They exercise a class, a transfer or a script without an adapter's store.
//
//   ORVObjectFactory factory;
//   ORVIterator made(new OffLineIterator(factory, *customers, 3));     // three objects, then 3051
//
// - Made-up values: false, pseudo-random integers from 0 to 32767 (Integers, Durations, Floats), the
//   current date and time, the attribute name followed by such a number for Strings, an empty vector,
//   an invalid object, Undefined for value lists and BSTRs. The numbers come from the library's own
//   generator, shared by the process.
// - A negative total becomes such a number. An offline iterator cannot restart (3011).
// - Values keep their attribute's type: another type is refused with 3021 and changes nothing; an
//   attribute the class does not have gives 3071. Vector positions outside the vector give 3021;
//   position -1 appends, or, for a delete, removes every object.
// - ORVObjectFactory::GetObject writes the key values into the key's own attributes.
#pragma once

#include <cstdint>
#include <vector>

#include "ORVLibExport.h"
#include "model/ORVIterator.h"
#include "model/ORVObject.h"

class ORVClass;

// The library's pseudo-random numbers: 0 to 32767.
ORV_LIB_API int32_t ORVRandom();

class ORV_LIB_API ORVObjectFactory {
public:
    virtual ~ORVObjectFactory();
    // A null object when the class has no such key or the number of values differs.
    virtual void GetObject(ORVClass& owner, uint32_t keyIndex, const std::vector<ORVData>& keyValues,
                           ORVObject& result);
    virtual void NewObject(ORVClass& owner, ORVObject& result);
};

class ORV_LIB_API OffLineIterator : public ORVObjectCursor {
public:
    OffLineIterator(ORVObjectFactory& factory, ORVClass& owner, int32_t total);
    ~OffLineIterator() override;

    ORVStatus vGetNext() override;
    ORVStatus vReset() override;

private:
    ORVObjectFactory& factory_;
    int32_t produced_ = 0;
    int32_t total_;
};

class ORV_LIB_API OffLineObject : public ORVInternalObject {
public:
    OffLineObject(ORVClass& owner, bool isNew);
    ~OffLineObject() override;

    using ORVInternalObject::vAddVectorData;
    using ORVInternalObject::vDelVectorData;
    using ORVInternalObject::vGetCount;
    using ORVInternalObject::vGetData;
    using ORVInternalObject::vSetData;
    bool vIsNew() const override { return isNew_; }
    bool vIsModified() const override { return modified_; }
    bool vIsReadable() const override { return true; }
    bool vIsWritable() const override { return true; }
    uint32_t vGetCount(uint32_t index) const override;
    // For a vector: the objects from `start`, at most `count` of them.
    ORVData vGetData(uint32_t index, uint32_t start, uint32_t count) const override;
    ORVStatus vSetData(uint32_t index, const ORVData& value) override;
    ORVStatus vAddVectorData(uint32_t index, const ORVObject& object, uint32_t position) override;
    ORVStatus vDelVectorData(uint32_t index, uint32_t position) override;

private:
    // The vector attribute's objects, or null with 3071 for another attribute.
    const ORVVector* VectorOf(uint32_t index) const;

    std::vector<ORVData> values_;
    bool isNew_;
    bool modified_ = false;
};
