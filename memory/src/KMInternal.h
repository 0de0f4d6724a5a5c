// Shared between the pool's translation units; not part of the library's interface.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma GCC visibility push(hidden)

// Reports an exhausted memory (optional line on standard error, system log) and throws
// KMOutOfMemory naming the allocator.
[[noreturn]] void KMReportOutOfMemory(const char* allocator, size_t size);

// Gives a 64 KB chunk that no longer counts as handed out to the shared cache or the system.
void KMReleaseChunk(void* chunk) noexcept;
// A chunk from the shared cache of chunks given back, or null.
void* KMTakeReleasedChunk() noexcept;
// Maps length bytes (a multiple of the alignment, a power of two of at least 64 KB) on a boundary of
// the alignment, or yields null.
void* KMMapAligned(size_t length, size_t alignment = size_t{1} << 16) noexcept;
// Chunks are cut from reservations of 4 MB, so that carving one rarely maps memory.
constexpr size_t kChunkReservation = size_t{64} << 16;
// A reservation, on a 2 MB boundary. A later reservation of an owner (`again`) asks for huge pages:
// an owner that has used up 4 MB allocates much, and a fresh 2 MB page then costs one page fault
// instead of 512. A first reservation keeps small pages, so that a thread allocating little does
// not hold 2 MB.
void* KMReserveChunks(bool again) noexcept;

// Gives every chunk of the shared cache back to the system.
void KMTrimReleasedChunks() noexcept;

// Reservations with their pages already faulted in, for heaps that keep growing: the kernel zeroes a
// fresh page at its first touch (about 1 GB/s on a virtual machine), which would otherwise fall on the
// allocating thread. A background thread, started by the first call, keeps up to two ready (8 MB);
// a process that never asks starts no thread, and neither does the child of a fork (a thread started
// there before an exec is not safe), which maps its own. Yields a prepared reservation or null, when
// none is ready: the caller then maps its own.
void* KMTakePreparedReservation() noexcept;
// Once per process, before the first heap allocates.
void KMSetUpPreparer() noexcept;

#pragma GCC visibility pop
