// The byte arrays that cross the RPC: property buffers, the configuration image and a slave's output
// lines. The bounds of one that comes from the peer are checked before a byte is read.
//
//   std::span<const uint8_t> bytes;
//   if (!ORVByteArrayOf(buffer, bytes))
//       return E_INVALIDARG;                 // nothing read, nothing queued
//   orvcom::Variant image = ORVNewByteArray(bytes, size, size);
//
// - Taken: VT_ARRAY | VT_UI1 with one dimension of one-byte elements and data. Its upper bound (lower
//   bound + count - 1, reckoned in 64 bits) must be a 32-bit bound, so an empty array at -2^31 or a
//   count past what the lower bound can reach is refused; the span is the array's own buffer.
// - Anything else (another type, no array, more dimensions, other element sizes) is refused.
#pragma once

#include <cstdint>
#include <span>

#include "ComBase.h"
#include "ComObject.h"
#include "ORVServerExport.h"

// The array's bytes in `bytes` (empty for an empty array); false, and `bytes` empty, when refused.
ORV_SERVER_API bool ORVByteArrayOf(const VARIANT& value, std::span<const uint8_t>& bytes);

// A new VT_ARRAY | VT_UI1 of `capacity` bytes holding the first `size` of `bytes`.
ORV_SERVER_API orvcom::Variant ORVNewByteArray(const unsigned char* bytes, int32_t size, int32_t capacity);
