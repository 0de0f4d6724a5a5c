// OleDBAdapter: the adapter "VornIV" of the ERP plug-in, which reaches the ERP's relational database
// through the database adapter's code (adapters/database, OleDBPlugInAdapter.h) with the ERP's own
// rules: its connect
// properties, their evaluation per provider, the text form of a connection's properties, and its
// catalogue "ORVAVornIVMsgFile" (messages 6001 and 6002), held while any adapter lives.
//
//   ORVAdapter* erp = ORVAdapter::gGetInstance(u"VornIV");
//   ORVConnection* c = erp->Open(u"Erp", u"/Provider:Other /User:erp /ConnectionString:Driver=SQLite3;...");
//
// - NewConnectProperties: the seven properties in their order, every value and caption empty:
//   Provider (0xCB: Read, Write, Required, Dynamic, Restrictive; choices Oracle, Informix, SQLServer,
//   Other), User (0x0B, Required), Password (0x13, Secure), DataSource (0x04), Server (0x04),
//   Database (0x08), ConnectionString (0x08).
// - EvalConnectProperties sets Read and Write on DataSource (Oracle), Database and DataSource
//   (Informix), Server and Database (SQLServer), ConnectionString (Other) and clears them on the rest
//   of the four, keeping every other bit; User and Password never change. A collection missing one of
//   the four answers 3058, another provider the free-text error of 6002; either way nothing changes.
// - PropertiesFromText reads "/Provider:Other /User:u /ConnectionString:..." ("/" or "-" before the
//   name, ":" before the value, names in any case): the seven properties as texts, flags Read and
//   Write (Password also Secure), a missing one empty. A password must never be put on a command line.
// - A connection that could not open is still made: it answers IsValid false, its causes in the
//   accumulated error (the registry then drops it).
// - Capabilities: readable, writable, batches, views, deltas; no object checksums, so a transfer of
//   type 3 from the ERP is refused.
#pragma once

#include "KXSmartPtr.h"
#include "OleDBPlugInAdapter.h"
#include "data/ORVCollection.h"

namespace orverp {

inline constexpr char16_t kCatalogue[] = u"ORVAVornIVMsgFile";

KXSmartPtr<ORVPropertyCollection> NewConnectProperties();
ORVStatus EvalConnectProperties(ORVPropertyCollection& properties);
KXSmartPtr<ORVPropertyCollection> PropertiesFromText(const KXString& text);

class OleDBAdapter : public orvoledb::OleDBPlugInAdapter {
public:
    OleDBAdapter();
    ~OleDBAdapter() override;

    bool vHasDeltaSupport() const override { return true; }
    bool vHasObjectCrcSupport() const override { return false; }

    using orvoledb::OleDBPlugInAdapter::vNewConnection;
    ORVConnection* vNewConnection(const KXString& name, const ORVPropertyCollection& properties) override;
};

}  // namespace orverp
