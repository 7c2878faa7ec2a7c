/*
 * Guards shared-block mappings against SIGBUS. Watch claims a free slot and publishes its
 * page-rounded range. Install sets OnBus once and keeps the earlier action in `previous`. OnBus
 * either covers the rest of the faulting mapping with zero pages or hands the signal to PassOn. A
 * slot goes free, then claimed, then live, and the handler reads base and end only from a live
 * slot; the release store in Watch makes both visible first.
 */
#include "hostlink/BlockFaultGuard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace {

constexpr int kSlotFree = 0;
constexpr int kSlotClaimed = 1;
constexpr int kSlotLive = 2;

struct Slot {
    std::atomic<int> state{kSlotFree};
    uintptr_t base = 0;
    uintptr_t end = 0;  // page-rounded
    std::atomic<bool> faulted{false};
};

Slot slots[BlockFaultGuard::kSlots];
uintptr_t pageBytes = 4096;
struct sigaction previous {};

// The handler that was there before, or the default action.
void PassOn(int sig, siginfo_t* info, void* context) {
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // A default or ignored earlier action ends here: with the default restored, a fault recurs
    // when the instruction runs again and ends the process.
    sigaction(sig, &dfl, nullptr);
    // A fault comes back when the instruction runs again; a sent signal must be sent again.
    if (!info || info->si_code <= 0) raise(sig);
}

// Async-signal-safe: atomics and one mmap.
void OnBus(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // Only an address-range fault can come from a truncated block; any other SIGBUS goes straight
    // on.
    if (info && info->si_code == BUS_ADRERR) {
        const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
        for (Slot& slot : slots) {
            if (slot.state.load(std::memory_order_acquire) != kSlotLive) continue;
            if (address < slot.base || address >= slot.end) continue;
            // MAP_FIXED replaces the pages from the faulting page to the mapping's end; pages
            // below it keep the shared block.
            const uintptr_t page = address & ~(pageBytes - 1);
            void* zero =
                mmap(reinterpret_cast<void*>(page), slot.end - page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            // When the zero pages cannot be mapped, the fault is passed on as if unguarded.
            if (zero == MAP_FAILED) break;
            slot.faulted.store(true, std::memory_order_release);
            errno = savedErrno;
            return;
        }
    }
    errno = savedErrno;
    PassOn(sig, info, context);
}

void Install() {
    static std::once_flag once;
    std::call_once(once, [] {
        const long page = sysconf(_SC_PAGESIZE);
        if (page > 0) pageBytes = static_cast<uintptr_t>(page);
        struct sigaction sa {};
        sa.sa_sigaction = OnBus;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGBUS, &sa, &previous);
    });
}

}  // namespace

int BlockFaultGuard::Watch(void* base, size_t bytes) {
    if (!base || bytes == 0) return -1;
    Install();
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = slots[i];
        int expected = kSlotFree;
        if (!slot.state.compare_exchange_strong(expected, kSlotClaimed)) continue;
        slot.base = reinterpret_cast<uintptr_t>(base);
        // Example with 4096-byte pages: base 0x10000 and 5000 bytes give end 0x12000, so the zero
        // pages can cover the whole last page.
        slot.end = (slot.base + bytes + pageBytes - 1) & ~(pageBytes - 1);
        slot.faulted.store(false);
        slot.state.store(kSlotLive, std::memory_order_release);
        return i;
    }
    return -1;
}

void BlockFaultGuard::Forget(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    // base and end stay as they were, but the handler skips any slot that is not live.
    slots[slot].state.store(kSlotFree, std::memory_order_release);
}

bool BlockFaultGuard::Faulted(int slot) {
    if (slot < 0 || slot >= kSlots) return false;
    return slots[slot].faulted.load(std::memory_order_acquire);
}
