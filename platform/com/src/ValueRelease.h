// Letting go of what values own, for VariantClear, SafeArrayDestroy and whatever replaces a value.
// The value is detached from where it was stored before anything is released, so code that a release
// runs (an object's destructor, a script's terminator) finds the store in a consistent state.
#pragma once

#include "ComBase.h"

namespace orvcom::detail {

// Frees what `v` owns (a string, an array and its elements, an object reference); `v` itself is a
// copy that nothing else refers to any more. An array or object met inside another one being let go
// of is queued on the thread and let go of afterwards by the outermost release, so that however
// deeply values nest, the stack does not grow with them.
void ReleaseOwned(const VARIANT& v);

// Frees what `count` elements of type `vt` at `data` own (the block itself stays).
void ReleaseElements(VARTYPE vt, void* data, size_t count);

}  // namespace orvcom::detail
