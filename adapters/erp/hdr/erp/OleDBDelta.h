// OleDBDelta: the net change of an ERP connection. Its changes are read by the classes' delta reads
// (OleDBIterator.h) from the ERP's net-change views N_X; once the engine has written a change to the
// target it hands it to vDelete, and the change's event is marked transferred in the ERP's event
// table E_X:
//
//   update E_CUSTOMER set tfr_status = 'T' where refnum in (3, 7, 12)
//
// - vDelete takes the row of the change (its current for an insert, else its previous) and keeps its
//   GI_REFNUM, pending, under the row's class: a change of another class is marked in that class's
//   own event table. When exactly 20 are pending for the class, they are marked first, and a failure
//   of that statement is the answer (they stay pending with the new one; the next marking is then the
//   reset's). A row without GI_REFNUM answers 3001 ("GI_REFNUM", the class) and keeps nothing.
// - vReset marks every class's pending refnums, ascending, at most 20 a statement; the first failing
//   statement ends it and is its answer, its refnums and those after it still pending. Nothing
//   pending: no statement, OK. The properties are not used.
// - vDeleteAll is not supported (3011); deletes are.
// - While it lives its connection knows (OleDBConnection::HasDelta): full reads then keep the events
//   they see, for OleDBClass::vFlushObjects to mark.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "KXSmartPtr.h"
#include "model/ORVDelta.h"

namespace orverp {

class OleDBConnection;

// Marks the refnums of the class's events transferred, ascending, `perStatement` at most in each
// statement; those marked leave the set. The first statement that fails ends it and is the answer.
ORVStatus MarkEventsTransferred(OleDBConnection& connection, const std::u16string& className,
                                std::set<int64_t>& refnums, size_t perStatement);

class OleDBDelta : public ORVDelta {
public:
    OleDBDelta(OleDBConnection& connection, const ORVPropertyCollection& properties);

    // The refnums waiting to be marked, by class name.
    const std::map<std::u16string, std::set<int64_t>>& Pending() const noexcept { return pending_; }

    ORVStatus vDelete(const ORVObject& object) override;
    bool vHasDeleteSupport() const override { return true; }
    ORVStatus vReset(ORVPropertyCollection& properties) override;

protected:
    ~OleDBDelta() override;

private:
    KXSmartPtr<OleDBConnection> connection_;
    std::map<std::u16string, std::set<int64_t>> pending_;
};

}  // namespace orverp
