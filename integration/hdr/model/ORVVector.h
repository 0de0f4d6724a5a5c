// ORVVector: an ordered list of object handles, the value of a vector attribute (an order's lines)
// and what an iterator reads into memory; ORVVectorIterator serves such a list again as an iterator.
//
//   ORVVector lines(iterator, 0);                  // everything the iterator gives
//   if (!lines.IsValid()) ...                      // the read failed; what was read is kept
//   ORVIterator again(new ORVVectorIterator(otherIterator, lineClass));
//
// - AddObjects appends until the iterator ends (3051) or the vector holds `maximum` objects (0: no
//   limit), counting those held before the call; the vector is then valid and the answer OK. Any
//   other status of the iterator makes the vector invalid and is answered.
// - DeepLoad asks the first object's adapter to load every object at once; 3027 when empty.
// - Dump: each object's dump, a line feed between two.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "ORVLibExport.h"
#include "model/ORVIterator.h"
#include "model/ORVObject.h"
#include "status/ORVStatus.h"

class ORV_LIB_API ORVVector : public std::vector<ORVObject> {
public:
    ORVVector() = default;
    // A failure goes to the accumulated error.
    ORVVector(ORVIterator& iterator, uint32_t maximum);
    ORVVector(const ORVVector&) = default;
    ORVVector& operator=(const ORVVector&) = default;
    virtual ~ORVVector();

    ORVStatus AddObjects(ORVIterator& iterator, uint32_t maximum);
    bool IsValid() const noexcept { return valid_; }
    ORVStatus DeepLoad();
    void Dump(std::wostream& stream, bool deep, uint32_t indent) const;

private:
    bool valid_ = true;
};

ORV_LIB_API std::wostream& operator<<(std::wostream& stream, const ORVVector& vector);

class ORV_LIB_API ORVVectorIterator : public ORVObjectCursor {
public:
    // Reads the iterator to its end.
    ORVVectorIterator(ORVIterator& iterator, ORVClass& owner);
    ~ORVVectorIterator() override;

    ORVStatus vGetNext() override;
    // Back to the first object; the current one stays until the next step.
    ORVStatus vReset() override;

private:
    ORVVector objects_;
    size_t position_ = 0;
};
