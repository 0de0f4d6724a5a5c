// ORVConnection: one open link of an adapter with its system. Here what classes need of it: its
// name, its adapter, its capabilities and the table of its classes, made on demand.
//
//   ORVClass* customers = connection->GetClassP(u"Customer");        // made and kept on first use
//   ORVClass* known = connection->GetClassP(u"Customer", false);     // only if made already
//
// - A plug-in derives its connection, supplies vIsValid, vNewClass and vDisconnect, and either makes
//   classes in vNewClass (null for a name its system lacks) or puts them all in with AddClass.
// - The class table holds a reference on each class and each class one on its connection; ClearClasses
//   disconnects the classes and empties the table, which breaks that cycle.
// - Names compare without regard to case. A connection is used by one thread at a time; its count
//   changes atomically.
#pragma once

#include <cstdint>
#include <map>

#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVLibExport.h"
#include "engine/ORVAdapter.h"
#include "status/ORVStatus.h"
#include "util/ORVNoCase.h"

class ORVClass;

class ORV_LIB_API ORVConnection {
public:
    ORVConnection(const ORVConnection&) = delete;
    ORVConnection& operator=(const ORVConnection&) = delete;

    const KXString& GetName() const noexcept { return name_; }
    ORVAdapter& GetAdapter() const noexcept { return *adapter_.GetPtr(); }
    // vIsValid.
    bool IsValid() const { return vIsValid(); }
    // From the table; with make, one the plug-in makes is kept when it is valid (an invalid one is
    // destroyed and asked for again next time).
    ORVClass* GetClassP(const KXString& name, bool make = true) const;

    uint32_t AddRef() const noexcept { return ++references_; }
    uint32_t Release() const;
    uint32_t NbRef() const noexcept { return references_; }

    virtual bool vIsReadable() const;
    virtual bool vIsWritable() const;
    virtual bool vHasDeltaSupport() const;
    // Releases the physical connection.
    virtual ORVStatus vDisconnect() = 0;
    virtual ORVClass* vNewClass(const KXString& name) = 0;
    virtual bool vIsValid() const = 0;

protected:
    ORVConnection(ORVAdapter& adapter, const KXString& name);
    virtual ~ORVConnection();

    // Under its own name, replacing a class of that name.
    void AddClass(ORVClass& added);
    // Disconnects every class, gathering their statuses, and empties the table.
    ORVStatus ClearClasses();

private:
    KXString name_;
    KXSmartPtr<ORVAdapter> adapter_;
    mutable std::map<KXString, KXSmartPtr<ORVClass>, ORVNoCase> classes_;
    KXSafeCounter references_;
};
