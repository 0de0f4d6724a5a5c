#include "ServerConfig/ORVPropertyText.h"

KXString PropertyText(ORVPropertyCollection& properties, const char16_t* name) {
    const ORVProperty* property = properties.Find(name);
    return property && !property->Value().IsNull() ? property->Value().AsString() : KXString();
}
