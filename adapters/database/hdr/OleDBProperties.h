// The connect properties of the database adapter, their evaluation per provider kind, and the text
// form of a connection's properties.
//
// - OleDBNewConnectProperties: the eight properties in their order: Provider (203, choices SQLServer,
//   Oracle, Informix, Other), User (7), Password (23, Secure), DataSource (4, default "2:"), Server
//   (4), Database (8), ConnectionString (4), TrustedConnection (4, default "0"); every caption empty.
// - OleDBEvalConnectProperties switches the Read and Write bits of DataSource, Server, Database,
//   ConnectionString and TrustedConnection for the provider the collection names, keeping every other
//   bit; User and Password never change. A collection missing one of the five answers 3058, a
//   provider outside the four the free-text error of 6002; either way nothing changes.
// - OleDBPropertiesFromText reads "/Provider:Other /ConnectionString:..." ("/" or "-" before the
//   name, ":" before the value, names in any case): the eight properties as texts, flags Read and
//   Write (Password also Secure), a missing one empty (TrustedConnection "0"). A text holding a password must never be put
//   on a command line.
// - OleDBSwitchByProvider and OleDBPropertiesFromText with a table of options do the same for another
//   plug-in's table: what the provider switches, the options its text form reads.
// - OleDBValuesOf reads a collection's properties as texts, an absent one empty (TrustedConnection
//   "0").
#pragma once

#include <cstdint>
#include <span>

#include "KXSmartPtr.h"
#include "KXString.h"
#include "OleDBConnectString.h"
#include "data/ORVCollection.h"
#include "status/ORVStatus.h"

namespace orvoledb {

KXSmartPtr<ORVPropertyCollection> OleDBNewConnectProperties();

ORVStatus OleDBEvalConnectProperties(ORVPropertyCollection& properties);

KXSmartPtr<ORVPropertyCollection> OleDBPropertiesFromText(const KXString& text);

// The properties that a provider switches (looked up by name, without regard to case), and per
// provider (compared without regard to case, the first match counts) those it makes readable and
// writable: bit i for properties[i]. Every other bit stays; a missing property answers 3058, a
// provider of no row the free-text error of 6002 from `catalogue`; either way nothing changes.
struct OleDBSwitches {
    struct Row {
        const char16_t* provider;
        uint32_t readWrite;
    };
    std::span<const char16_t* const> properties;
    std::span<const Row> rows;
};
ORVStatus OleDBSwitchByProvider(ORVPropertyCollection& properties, const OleDBSwitches& switches,
                                const char16_t* catalogue);

// One option of a text form, in the order of the collection it gives: its value when it is absent.
struct OleDBTextOption {
    const char16_t* name;
    const char16_t* absent;
};
KXSmartPtr<ORVPropertyCollection> OleDBPropertiesFromText(const KXString& text,
                                                          std::span<const OleDBTextOption> options);

OleDBConnectValues OleDBValuesOf(ORVPropertyCollection& properties);

}  // namespace orvoledb
