// OleDBConnection: a connection to the ERP's database, opened as the database adapter's connections
// open (the given properties checked on a copy of the adapter's, the plan per provider, the data-access
// layer, secrets wiped), with the ERP's rules:
//
// - Plans: Oracle "Provider=MSDAORA[; Data Source=<DataSource>]", SQLServer
//   "Provider=SQLOLEDB;Server=<Server>;Database=<Database>" with User and Password handed to the
//   layer's Open and never put in the string, Informix "Driver={INTERSOLV 3.11 32-BIT INFORMIX 9}[;
//   DSN=<DataSource>; DB=<Database>]", Other the ConnectionString as it stands; a value holding ';',
//   '{' or '}' in braces. Only Other reaches a database here; the others fail with 3016.
// - Classes by the ERP's naming scheme, in which a letter and an underscore before a table's name
//   mark its companions: X, R_X (read view), N_X (net change), U_X and E_X (events) give one class X,
//   a companion without its base table still gives X; any other name (Q_ABC, CURRENCY) is a class of
//   its name. Names compare without regard to case. The columns come from X and R_X, each once (the
//   first description kept), never from N_X, U_X or E_X. No keys or foreign keys from the catalogue:
//   keys come from the configuration, and classes stay open for what it adds.
// - Names enter statements as the catalogue spells them, unquoted: a name that needs quotes is not
//   supported.
// - No services and no row locks.
// - vGetDelta makes an OleDBDelta (OleDBDelta.h) whatever the context; the connection knows while
//   one lives.
#pragma once

#include <atomic>
#include <string_view>

#include "OleDBModel.h"
#include "OleDBRules.h"

namespace orverp {

// The rules the ERP's connections are opened and discovered with.
const orvoledb::OleDBRules& ConnectionRules();

// What the naming scheme makes of a table of the catalogue.
orvoledb::OleDBNaming::Part PartOf(std::u16string_view table);

class OleDBConnection : public orvoledb::OleDBConnection {
public:
    OleDBConnection(ORVAdapter& adapter, const KXString& name, const ORVPropertyCollection& properties,
                    const ORVPropertyCollection& adapterProperties);

    KXSmartPtr<ORVService> vCreateServiceInstance(const KXString& name) override;
    ORVStatus vListService(std::vector<KXString>& names) const override;
    ORVStatus vGetServiceInfo(const KXString& name, bool& asynchronous,
                              ORVParameterCollection& defaults) const override;
    bool vInstallLock(const KXString& table, const KXString& condition) override;
    ORVDelta* vGetDelta(ORVPropertyCollection& properties, DeltaContext context) override;

    // Whether a delta of the connection lives.
    bool HasDelta() const noexcept { return deltas_.load(std::memory_order_relaxed) > 0; }
    void DeltaMade() noexcept { deltas_.fetch_add(1, std::memory_order_relaxed); }
    void DeltaGone() noexcept { deltas_.fetch_sub(1, std::memory_order_relaxed); }

protected:
    ~OleDBConnection() override;

private:
    std::atomic<int32_t> deltas_{0};
};

}  // namespace orverp
