// The text of one property of a collection, as the server reads connect properties.
#pragma once

#include "KXString.h"
#include "ORVServerExport.h"
#include "data/ORVCollection.h"

// The value of the property `name` as text; empty when the collection lacks it or its value is null
// or undefined, which a collection holds for a property nobody gave (never the word "Undefined").
ORV_SERVER_API KXString PropertyText(ORVPropertyCollection& properties, const char16_t* name);
