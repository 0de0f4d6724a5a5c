#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "KMInternal.h"

// MADV_POPULATE_WRITE came with Linux 5.14; older headers lack it, older kernels answer EINVAL.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

enum PreparerState : int { kNotStarted, kRunning, kRefused };
constexpr char kPreparerName[] = "kx-pages";

// Written only by the preparer while empty, emptied only by takers: no lock on either side.
constexpr unsigned kPreparedReservations = 2;
std::atomic<void*> gStock[kPreparedReservations]{};
// The preparer sleeps on it; every take or start moves it on, so a wake between the preparer's last
// look at the stock and its sleep is never lost.
std::atomic<uint32_t> gWanted{0};
std::atomic<int> gState{kNotStarted};

void Wake() noexcept {
    gWanted.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, &gWanted, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The kernel faults every page in, huge pages where it grants them, so that their zeroing is done
// here and not at the owner's first touch.
void* PreparedReservation() noexcept {
    void* reservation = KMReserveChunks(true);
    if (reservation && madvise(reservation, kChunkReservation, MADV_POPULATE_WRITE) != 0 && errno == EINVAL) {
        // A kernel without the advice: the reservation still serves, unprepared, and no more are made.
        gState.store(kRefused, std::memory_order_relaxed);
    }
    return reservation;
}

void* Prepare(void*) {
    // Named here as well as by its creator, so that the name holds whichever runs first.
    pthread_setname_np(pthread_self(), kPreparerName);
    for (;;) {
        const uint32_t seen = gWanted.load(std::memory_order_acquire);
        for (std::atomic<void*>& slot : gStock) {
            if (slot.load(std::memory_order_relaxed)) {
                continue;
            }
            void* reservation = PreparedReservation();
            if (!reservation) {
                break;  // no memory now: the next take asks again
            }
            slot.store(reservation, std::memory_order_release);
            if (gState.load(std::memory_order_relaxed) != kRunning) {
                return nullptr;
            }
        }
        syscall(SYS_futex, &gWanted, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }
}

// The child of a fork has no preparer and starts none: a thread started there before an exec is not
// safe. What the stock holds is the child's copy, as usable as the parent's.
void RefuseInChild() {
    gState.store(kRefused, std::memory_order_relaxed);
}

void StartPreparer() noexcept {
    int expected = kNotStarted;
    if (!gState.compare_exchange_strong(expected, kRunning, std::memory_order_relaxed)) {
        return;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, size_t{64} << 10);
    // No signal of the process is ever delivered to the preparer: its handlers would run on a thread
    // the program does not know.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, Prepare, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    if (started) {
        pthread_setname_np(thread, kPreparerName);
    } else {
        gState.store(kRefused, std::memory_order_relaxed);
    }
}

}  // namespace

void KMSetUpPreparer() noexcept {
    pthread_atfork(nullptr, nullptr, RefuseInChild);
}

void* KMTakePreparedReservation() noexcept {
    const int state = gState.load(std::memory_order_relaxed);
    if (state == kNotStarted) {
        StartPreparer();
        return nullptr;
    }
    // Refused: what the stock still holds serves; nothing refills it.
    void* reservation = nullptr;
    for (std::atomic<void*>& slot : gStock) {
        if (slot.load(std::memory_order_relaxed) &&
            (reservation = slot.exchange(nullptr, std::memory_order_acquire))) {
            break;
        }
    }
    if (state == kRunning) {
        Wake();
    }
    return reservation;
}
