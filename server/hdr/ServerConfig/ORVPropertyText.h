// The text of one property of a collection, as the server reads connect properties, and the
// repository's name read from them.
#pragma once

#include <functional>

#include "KXString.h"
#include "ORVServerExport.h"
#include "data/ORVCollection.h"

// The value of the property `name` as text; empty when the collection lacks it or its value is null
// or undefined, which a collection holds for a property nobody gave (never the word "Undefined").
ORV_SERVER_API KXString PropertyText(ORVPropertyCollection& properties, const char16_t* name);

// The repository's name for the instance manager and the connection banner: the Database property
// for the provider "SQLServer", the DataSource property for the others, and for "Other" (an ODBC
// connection string) the string's Database attribute, else its DSN, never the string itself, which
// may hold a password.
ORV_SERVER_API KXString RepositoryName(ORVPropertyCollection& connectProperties);
// The same rule over any source of the connection's properties (a slave reads them through the
// main's connection); a property the connection lacks reads as empty.
ORV_SERVER_API KXString RepositoryName(const std::function<KXString(const char16_t* name)>& property);
