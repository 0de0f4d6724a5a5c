#include "KXRefCount.h"

// Out of line so that the interface's table lives once, in the core library.
KXRefCountI::~KXRefCountI() = default;
