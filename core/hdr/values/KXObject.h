// The root of the objects that are asked at run time what they are: each carries a fixed interface id,
// answers whether it is of a given kind, and hands out a counted pointer to itself for an id it
// implements.
#pragma once

#include <cstdint>

#include "KXRefCount.h"
#include "KXSmartPtr.h"

// One numbering of interface ids for the whole library; 1 and 2 are not used.
namespace KXIUID {
inline constexpr int ErrorI = 3;
inline constexpr int PlugIn = 4;
inline constexpr int RunPlugIn = 5;
inline constexpr int PlugInContainer = 6;
inline constexpr int ThreadedRunPlugIn = 7;
inline constexpr int Error = 8;
inline constexpr int ErrorWithArgs = 9;
}  // namespace KXIUID

class KXObjectI : public KXRefCountI {
public:
    virtual int GetIUID() const = 0;
    // True when QueryInterface answers the id; not meant to be overridden.
    virtual bool IsKindOf(int id) const;
    // A class that implements further ids answers them itself and passes the rest to the base class
    // of its choice; this body answers the object's own GetIUID only.
    virtual KXSmartPtr<KXObjectI> QueryInterface(int id) const = 0;
};

// Abstract interfaces that carry their own count; nothing in the system implements them.
class KXMarshalerI : public KXCountedImpl<KXObjectI> {
public:
    uint32_t NbRef() const noexcept { return CurrentCount(); }

    virtual uint32_t GetMarshalSize(const KXObjectI* object) const = 0;
    virtual bool Marshal(const KXObjectI* object, void* buffer, uint32_t size) const = 0;
    virtual KXSmartPtr<KXObjectI> Unmarshal(const void* buffer, uint32_t size) const = 0;
    virtual void ReleaseMarshalData(const void* buffer, uint32_t size) const = 0;
};

class KXMarshalByValueI : public KXCountedImpl<KXObjectI> {
public:
    uint32_t NbRef() const noexcept { return CurrentCount(); }

    virtual uint32_t GetMarshalSize() const = 0;
    virtual bool MarshalTo(void* buffer, uint32_t size) const = 0;
    virtual bool UnmarshalFrom(const void* buffer, uint32_t size) = 0;
};
