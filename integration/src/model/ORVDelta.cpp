/*
 * Presents the difference between two states of an object as an object of its own, of a class
 * named _delta with the attributes status, previous and current. ORVDelta takes that class from
 * the connection or makes it, and its NewObject wraps a type and two handles in an ORVDeltaObject,
 * which reads them back by index. The class itself refuses to make or iterate objects, and the
 * deletions here answer with error 3011.
 */
#include "model/ORVDelta.h"

#include "engine/ORVAdapter.h"
#include "model/ORVConnection.h"

ORVDeltaAttribute::ORVDeltaAttribute(ORVClass& owner, const KXString& name, ORV::DataType type)
    : ORVAttribute(owner, name, type) {}

ORVDeltaAttribute::~ORVDeltaAttribute() = default;

const ORVAttribute::ValueList& ORVDeltaAttribute::vGetValueList() const {
    if (GetType() != ORV::ValueList) {
        return EmptyValueList();
    }
    static const ValueList kinds{{u"Unchanged", ORVDeltaObject::Unchanged},
                                 {u"Inserted", ORVDeltaObject::Inserted},
                                 {u"Updated", ORVDeltaObject::Updated},
                                 {u"Deleted", ORVDeltaObject::Deleted}};
    return kinds;
}

ORVDeltaClass::ORVDeltaClass(ORVConnection& connection) : ORVClass(connection, u"_delta") {
    // The order of these three entries fixes their indexes, 0, 1 and 2, and
    // ORVDeltaObject::vGetData switches on those numbers.
    attributes_.push_back(std::make_unique<ORVDeltaAttribute>(*this, u"status", ORV::ValueList));
    attributes_.push_back(std::make_unique<ORVDeltaAttribute>(*this, u"previous", ORV::ORVObject));
    attributes_.push_back(std::make_unique<ORVDeltaAttribute>(*this, u"current", ORV::ORVObject));
    for (const auto& attribute : attributes_) {
        AddAttribute(*attribute);
    }
    Lock();
}

ORVDeltaClass::~ORVDeltaClass() = default;

ORVObject ORVDeltaClass::vNewObject() {
    ORVAdapter::gAddError(__FILE__, __LINE__, 3011);
    return ORVObject();
}

ORVIterator ORVDeltaClass::vGetIterator(const KXString&, const KXString&, uint32_t) {
    ORVAdapter::gAddError(__FILE__, __LINE__, 3011);
    return ORVIterator();
}

ORVDeltaObject::ORVDeltaObject(ORVDeltaClass& owner, ORVDeltaType type, const ORVObject& previous,
                               const ORVObject& current)
    : ORVInternalObject(owner), type_(type), previous_(previous), current_(current) {}

ORVDeltaObject::~ORVDeltaObject() = default;

ORVData ORVDeltaObject::vGetData(uint32_t index, uint32_t, uint32_t) const {
    switch (index) {
    case 0:
        return ORVData(type_ < 0 ? 0 : static_cast<int32_t>(type_));
    case 1:
    case 2: {
        const ORVObject& held = index == 1 ? previous_ : current_;
        // A side without a valid object reads as Null instead of as an invalid handle.
        return held.IsValid() ? ORVData(&held, ORV::Duplicate) : ORVData(0, ORV::Null);
    }
    default:
        ORVAdapter::gAddError(__FILE__, __LINE__, 3071);
        return ORVData();
    }
}

ORVDeltaClass* ORVDelta::GetDeltaClassP(ORVConnection& connection) {
    // A class already known as _delta is used again if it is an ORVDeltaClass; one of another type
    // is passed over and a new class is made.
    if (ORVClass* named = connection.GetClassP(u"_delta", true)) {
        if (auto* deltaClass = dynamic_cast<ORVDeltaClass*>(named)) {
            return deltaClass;
        }
    }
    return new ORVDeltaClass(connection);
}

ORVDelta::ORVDelta(ORVConnection& connection, const ORVPropertyCollection& properties)
    : connection_(&connection), properties_(properties), deltaClass_(GetDeltaClassP(connection)) {}

ORVDelta::~ORVDelta() = default;

uint32_t ORVDelta::Release() const {
    const uint32_t left = --references_;
    // The count is returned from a local because the member is gone once the object has deleted
    // itself. A caller that gets 0 must not touch the object again.
    if (left == 0) {
        delete this;
    }
    return left;
}

ORVObject ORVDelta::NewObject(ORVDeltaObject::ORVDeltaType type, const ORVObject& previous, const ORVObject& current) {
    // The body belongs to the handles on it, starting with the one returned here.
    return (new ORVDeltaObject(*deltaClass_, type, previous, current))->NewObject();
}

ORVStatus ORVDelta::vDelete(const ORVObject&) {
    return ORVErrorAt(__FILE__, __LINE__, 3011);
}
bool ORVDelta::vHasDeleteSupport() const {
    return false;
}
ORVStatus ORVDelta::vDeleteAll() {
    return ORVErrorAt(__FILE__, __LINE__, 3011);
}
ORVStatus ORVDelta::vFlush(ORVPropertyCollection& properties) {
    return vReset(properties);
}
