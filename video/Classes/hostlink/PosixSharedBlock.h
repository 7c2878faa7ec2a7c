#pragma once
// The named block in POSIX shared memory that stands in for a page-file mapping. The creator
// makes the object with O_EXCL and mode 0600 and holds an exclusive flock on it for the
// block's lifetime; an opener checks owner and size before mapping, and can test whether the
// creator still lives (its lock is gone when the process died, SIGKILL included). Closing on
// the creating side unlinks the name when it still names this object.
// Threads: one owner thread at a time (the channel's); no lock of its own.
#include <cstddef>
#include <string>

class PosixSharedBlock {
public:
    // Why Create failed.
    enum class Refusal {
        kNone,
        kHeldByLiveCreator,  // the name is taken by a block whose creator still runs
        kHeldByOtherUser,    // the name is taken by another user's object
        kFailed,             // shared memory itself refused (errno of the call in Errno())
    };

    PosixSharedBlock() = default;
    ~PosixSharedBlock();
    PosixSharedBlock(const PosixSharedBlock&) = delete;
    PosixSharedBlock& operator=(const PosixSharedBlock&) = delete;

    // "/" + $TURNVANE_SHM_PREFIX + name.
    static std::string ObjectName(const std::string& name);

    // Creating side: a new object of `bytes` bytes, mapped read-write. An object of that name
    // whose creator is gone is removed first; one whose creator lives makes this fail.
    bool Create(const std::string& name, size_t bytes);
    // Opening side: maps an existing object of this user, whole, read-write or read-only.
    bool Open(const std::string& name, bool writable);
    void Close();

    bool IsMapped() const { return base_ != nullptr; }
    bool IsCreator() const { return creator_; }
    bool IsWritable() const { return writable_; }
    void* Base() const { return base_; }
    size_t Bytes() const { return bytes_; }
    // Opening side: whether the creating process still holds its lock. True on the creator.
    bool CreatorAlive() const;
    // Whether the block no longer covers the mapping: a fault was caught in it, or the object
    // is now smaller than what was mapped (someone truncated it). The mapping stays usable:
    // pages past the object's end read 0 once touched (BlockFaultGuard). `nowBytes` (may be
    // null) receives the object's size (0 when it cannot be read).
    bool Shrank(size_t* nowBytes = nullptr) const;
    Refusal LastRefusal() const { return refusal_; }
    int Errno() const { return errno_; }

    // Removes the name of every block this process created and still holds, when the name
    // still points at that block; takes no lock and unmaps nothing, so it may run while other
    // threads are stuck: for a process that must exit without its orderly teardown. Any thread.
    static void UnlinkCreatedNamesForExit();

    // Tests: called in Create between making the new object and taking its lock (null: none).
    static void SetCreateHookForTest(void (*hook)());

private:
    static bool LockFree(int fd);  // whether nobody holds the creator's lock

    int fd_ = -1;
    void* base_ = nullptr;
    size_t bytes_ = 0;
    bool creator_ = false;
    bool writable_ = false;
    std::string objectName_;
    int guardSlot_ = -1;
    Refusal refusal_ = Refusal::kNone;
    int errno_ = 0;
};
