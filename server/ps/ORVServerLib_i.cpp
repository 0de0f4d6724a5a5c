/*
 * Defines the identifiers of the library and its two server classes from their text form.
 */
#include "ORVServerLib.h"

extern "C" {
const GUID LIBID_ORVSERVERLib = orvcom::Guid("{C42196C0-A733-11D2-AD73-0008C7E0E2C0}");
const CLSID CLSID_ORVServerMain = orvcom::Guid("{C42196C3-A733-11D2-AD73-0008C7E0E2C0}");
const CLSID CLSID_ORVServerSlave = orvcom::Guid("{C42196D2-A733-11D2-AD73-0008C7E0E2C0}");
}
