// Shared between the pool's translation units; not part of the library's interface.
#pragma once

#include <cstddef>

#pragma GCC visibility push(hidden)

// Reports an exhausted memory (optional line on standard error, system log) and throws
// KMOutOfMemory naming the allocator.
[[noreturn]] void KMReportOutOfMemory(const char* allocator, size_t size);

// Gives a 64 KB chunk that no longer counts as handed out to the shared cache or the system.
void KMReleaseChunk(void* chunk) noexcept;
// A chunk from the shared cache of chunks given back, or null.
void* KMTakeReleasedChunk() noexcept;
// Maps length bytes (a multiple of 64 KB) on a 64 KB boundary, or yields null.
void* KMMapAligned(size_t length) noexcept;
// Chunks are cut from reservations of 4 MB, so that carving one rarely maps memory.
constexpr size_t kChunkReservation = size_t{64} << 16;

#pragma GCC visibility pop
