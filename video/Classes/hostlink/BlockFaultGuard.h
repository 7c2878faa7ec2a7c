#pragma once
// Keeps a process alive when a shared block shrinks under its mapping. The peer (or anyone with
// the name) may ftruncate a block at any time; a read or write of a page past its new end then
// raises SIGBUS. As display servers do for their clients' shared memory, every mapping of a
// block is registered here, and the SIGBUS handler, when the faulting address lies in a
// registered mapping, maps private zero pages over that mapping from the faulting page to its
// end, notes the fault and returns: the access runs again and reads 0 (a write lands in the
// private pages). A fault anywhere else goes on to the handler that was installed before (the
// crash report), or ends the process as it would have. The mapping's owner learns of the fault
// through Faulted and treats the block as lost.
//
// The handler is installed by the first Watch; a handler installed after it comes first and
// must pass SIGBUS on (the crash report is installed at start-up, before any block is mapped).
//
// Threads: Watch and Forget on the thread that maps and unmaps the block; Faulted anywhere; the
// handler on whichever thread touches a block. The slots are claimed with a compare-and-swap
// and read by the handler without a lock.
#include <cstddef>

class BlockFaultGuard {
public:
    // Registers a mapping; answers its slot, or -1 when every slot is taken (the mapping is then
    // unguarded).
    static int Watch(void* base, size_t bytes);
    // Before the mapping is unmapped.
    static void Forget(int slot);
    // Whether a fault was caught in the slot's mapping since it was registered.
    static bool Faulted(int slot);

    static constexpr int kSlots = 32;
};
