#include "data/ORVPtrHandler.h"

// The key function: the policies' type information lives in the library.
ORVPtrHandler::~ORVPtrHandler() = default;
