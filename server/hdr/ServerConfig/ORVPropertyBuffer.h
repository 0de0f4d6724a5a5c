// Property buffers: the two property collections that travel with every action between the main
// process and a slave (the delta properties of a data transfer and the run's user properties), each
// encoded into a byte buffer of 4096 bytes.
//
//   KXBinaryStream encoding(true);                          // typed, over its own memory buffer
//   WritePropertyCollection(userProperties, encoding);
//   ORVStatus fits = CopyToPropertyBuffer(encoding, buffer, kPropertyBufferSize, length);
//   ...
//   KXMemoryBuffer bytes;
//   ORVStatus taken = TakePropertyBuffer(buffer, kPropertyBufferSize, length, bytes);
//   KXBinaryStream reader(bytes);
//   ReadPropertyDelta(reader, userProperties, userParamService.GetPtr());
//
// Plain encoding (typed stream, little-endian): tag 6, the count; per entry tag 11, the name's
// length in UTF-16 units and the units, tag 11, the value's text the same way (a null value is empty
// text). Value types are not kept. An empty collection is the 8 bytes 06000000 00000000.
//
// Delta encoding: the same, each name preceded by "M" (the value's text changed: the new text), "D"
// (removed: empty value) or "A" (added: the new value); all "M" and "D" entries in the order of the
// collection before, then the "A" entries in the order of the one after. No change writes nothing
// at all.
//
// - An encoding is never cut: one longer than its buffer is refused with error 5229 and nothing is
//   copied (length 0); a length outside 0 to the capacity is refused the same way when a buffer is
//   taken. A length of 0 is nothing to read.
// - Reading checks every tag: a count whose tag is not 6 or a text whose tag is not 11, 12 or 13
//   throws the stream's "Wrong type"; data that ends inside a value throws "KXBinaryStream Get EOF".
#pragma once

#include <cstdint>

#include "KXBinaryStream.h"
#include "ORVServerExport.h"
#include "data/ORVCollection.h"
#include "model/ORVService.h"
#include "status/ORVStatus.h"

inline constexpr int32_t kPropertyBufferSize = 4096;

ORV_SERVER_API void WritePropertyCollection(const ORVPropertyCollection& collection, KXBinaryStream& stream);
// Empties the collection, then appends each entry (a string value, attributes 3, no caption) without
// looking for its name.
ORV_SERVER_API void ReadPropertyCollection(KXBinaryStream& stream, ORVPropertyCollection& collection);

ORV_SERVER_API void WritePropertyDelta(KXBinaryStream& stream, ORVPropertyCollection& before,
                                       ORVPropertyCollection& after);
// Applies a delta to the collection under RepositoryLock, and replays each applied entry into the
// repository through the service (UPDATE_ORV_USER_PARAM: prmCode, prmName, prmValue, strings of type
// 0, direction 1). The code sent says what happened here: "A" or "M" set an existing property ("M")
// or add one ("A"), "D" removes one that exists ("D" with an empty value), and anything else, or a
// "D" for an absent name, sends nothing. A call that fails leaves the change in the collection and
// gives warning 5231 with the property and the cause; the warnings are answered and, once the lock is
// released, printed.
ORV_SERVER_API ORVStatus ReadPropertyDelta(KXBinaryStream& stream, ORVPropertyCollection& collection,
                                           ORVService* service);

ORV_SERVER_API ORVStatus CopyToPropertyBuffer(const KXBinaryStream& encoding, unsigned char* buffer,
                                              int32_t capacity, int32_t& length);
// The buffer's `length` bytes, for a stream that reads them.
ORV_SERVER_API ORVStatus TakePropertyBuffer(const unsigned char* buffer, int32_t capacity, int32_t length,
                                            KXMemoryBuffer& bytes);
