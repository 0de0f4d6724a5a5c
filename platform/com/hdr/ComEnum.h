// IEnumVARIANT over a snapshot of values, the enumerator behind For Each loops.
#pragma once

#include <span>

#include "ComObject.h"

namespace orvcom {

// Copies `values` (strings and arrays deeply, objects with a new reference) and answers an
// enumerator over the copy in *ppEnum (as IUnknown or IEnumVARIANT, by `riid`). Later changes to the
// source are not seen. Next copies its elements out and answers S_FALSE when fewer were left than
// asked for; Skip answers S_FALSE when it reached the end; Clone shares the snapshot and position.
HRESULT CreateEnumVariant(std::span<const VARIANT> values, REFIID riid, void** ppEnum);

}  // namespace orvcom
