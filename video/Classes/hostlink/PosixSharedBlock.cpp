#include "hostlink/PosixSharedBlock.h"

#include "hostlink/BlockFaultGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
// Smallest object an opener maps: the root's id, length and instance.
constexpr off_t kMinimumBlockBytes = 12;

// The blocks this process created, for an exit that cannot wait for Close: a fixed table of
// slots claimed with a compare-and-swap, so that reading it needs no lock. A slot's name and
// identity are written before its state turns to kSlotLive, and it turns to kSlotFree on Close.
constexpr int kCreatedSlots = 16;
constexpr size_t kSlotNameBytes = 256;
constexpr int kSlotFree = 0;
constexpr int kSlotClaimed = 1;
constexpr int kSlotLive = 2;
struct CreatedSlot {
    std::atomic<int> state{kSlotFree};
    char name[kSlotNameBytes] = {};
    dev_t device = 0;
    ino_t inode = 0;
};
CreatedSlot createdSlots[kCreatedSlots];

bool SameObject(int fd, dev_t device, ino_t inode) {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// Whether `object` names the object open as `fd`.
bool NameIsObject(const std::string& object, int fd) {
    struct stat mine {};
    if (fstat(fd, &mine) != 0) return false;
    const int current = shm_open(object.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (current < 0) return false;
    const bool same = SameObject(current, mine.st_dev, mine.st_ino);
    close(current);
    return same;
}

// Removes `object` while it still names the object open as `fd`: a later creator may have taken
// the name over.
void UnlinkIfObject(const std::string& object, int fd) {
    if (NameIsObject(object, fd)) shm_unlink(object.c_str());
}

std::atomic<void (*)()> createHook{nullptr};

constexpr int kStaleLockAttempts = 100;
constexpr long kStaleLockPauseNs = 1'000'000;

// Takes the lock of an object whose creator is gone, held while its name is removed, so that
// another process judging the same object meanwhile finds it held and leaves the name alone.
// False when a live creator or another remover holds it; an opener that tests the creator's
// liveness holds it shared for a moment only, which is waited out.
bool TakeStaleLock(int fd) {
    for (int attempt = 0; attempt < kStaleLockAttempts; ++attempt) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (flock(fd, LOCK_SH | LOCK_NB) != 0) return false;  // held exclusively
        flock(fd, LOCK_UN);
        timespec pause{0, kStaleLockPauseNs};
        nanosleep(&pause, nullptr);
    }
    return false;
}

void RememberCreated(const std::string& object, int fd) {
    struct stat st {};
    if (object.size() >= kSlotNameBytes || fstat(fd, &st) != 0) return;
    for (CreatedSlot& slot : createdSlots) {
        int expected = kSlotFree;
        if (!slot.state.compare_exchange_strong(expected, kSlotClaimed)) continue;
        std::memcpy(slot.name, object.c_str(), object.size() + 1);
        slot.device = st.st_dev;
        slot.inode = st.st_ino;
        slot.state.store(kSlotLive, std::memory_order_release);
        return;
    }
}

void ForgetCreated(int fd) {
    for (CreatedSlot& slot : createdSlots) {
        if (slot.state.load(std::memory_order_acquire) != kSlotLive) continue;
        if (SameObject(fd, slot.device, slot.inode)) slot.state.store(kSlotFree);
    }
}
}  // namespace

void PosixSharedBlock::UnlinkCreatedNamesForExit() {
    for (CreatedSlot& slot : createdSlots) {
        if (slot.state.load(std::memory_order_acquire) != kSlotLive) continue;
        const int current = shm_open(slot.name, O_RDONLY | O_CLOEXEC, 0);
        if (current < 0) continue;
        if (SameObject(current, slot.device, slot.inode)) shm_unlink(slot.name);
        close(current);
    }
}

PosixSharedBlock::~PosixSharedBlock() { Close(); }

std::string PosixSharedBlock::ObjectName(const std::string& name) {
    const char* prefix = std::getenv("TURNVANE_SHM_PREFIX");
    return "/" + std::string(prefix ? prefix : "") + name;
}

void PosixSharedBlock::SetCreateHookForTest(void (*hook)()) { createHook.store(hook); }

bool PosixSharedBlock::LockFree(int fd) {
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) return false;
    flock(fd, LOCK_UN);
    return true;
}

bool PosixSharedBlock::Create(const std::string& name, size_t bytes) {
    if (base_) return false;
    refusal_ = Refusal::kNone;
    errno_ = 0;
    const std::string object = ObjectName(name);
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) break;
        // The name is taken: remove it only when it is ours and its creator is gone.
        const int old = shm_open(object.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (old < 0) {
            if (errno == EACCES) {
                refusal_ = Refusal::kHeldByOtherUser;
                return false;
            }
            continue;  // vanished meanwhile: try again
        }
        struct stat st {};
        const bool ours = fstat(old, &st) == 0 && st.st_uid == getuid();
        const bool stale = ours && TakeStaleLock(old);
        if (!stale) {
            close(old);
            refusal_ = ours ? Refusal::kHeldByLiveCreator : Refusal::kHeldByOtherUser;
            return false;
        }
        UnlinkIfObject(object, old);
        close(old);
    }
    if (fd < 0) {
        errno_ = errno;
        refusal_ = Refusal::kFailed;
        return false;
    }
    if (void (*hook)() = createHook.load()) hook();
    // Until this process holds the lock, another one can judge the new object stale and take the
    // name: the block is ours only when the name still names it once the lock is held.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !NameIsObject(object, fd)) {
        close(fd);
        refusal_ = Refusal::kHeldByLiveCreator;
        return false;
    }
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        errno_ = errno;
        refusal_ = Refusal::kFailed;
        UnlinkIfObject(object, fd);
        close(fd);
        return false;
    }
    void* base =
        bytes ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (base == MAP_FAILED) {
        errno_ = errno;
        refusal_ = Refusal::kFailed;
        UnlinkIfObject(object, fd);
        close(fd);
        return false;
    }
    RememberCreated(object, fd);
    fd_ = fd;
    base_ = base;
    bytes_ = bytes;
    creator_ = true;
    writable_ = true;
    objectName_ = object;
    guardSlot_ = BlockFaultGuard::Watch(base_, bytes_);
    return true;
}

bool PosixSharedBlock::Open(const std::string& name, bool writable) {
    if (base_) return false;
    const std::string object = ObjectName(name);
    const int fd = shm_open(object.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st {};
    // Only a block of this user, and never one too short to hold a root header.
    if (fstat(fd, &st) != 0 || st.st_uid != getuid() || !S_ISREG(st.st_mode) ||
        st.st_size < kMinimumBlockBytes) {
        close(fd);
        return false;
    }
    const size_t bytes = static_cast<size_t>(st.st_size);
    void* base =
        mmap(nullptr, bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        close(fd);
        return false;
    }
    fd_ = fd;
    base_ = base;
    bytes_ = bytes;
    creator_ = false;
    writable_ = writable;
    objectName_ = object;
    guardSlot_ = BlockFaultGuard::Watch(base_, bytes_);
    return true;
}

bool PosixSharedBlock::Shrank(size_t* nowBytes) const {
    if (nowBytes) *nowBytes = 0;
    if (fd_ < 0) return false;
    struct stat st {};
    const bool known = fstat(fd_, &st) == 0 && st.st_size >= 0;
    if (known && nowBytes) *nowBytes = static_cast<size_t>(st.st_size);
    if (BlockFaultGuard::Faulted(guardSlot_)) return true;
    return known && static_cast<uint64_t>(st.st_size) < bytes_;
}

bool PosixSharedBlock::CreatorAlive() const {
    if (fd_ < 0) return false;
    if (creator_) return true;
    return !LockFree(fd_);
}

void PosixSharedBlock::Close() {
    BlockFaultGuard::Forget(guardSlot_);
    guardSlot_ = -1;
    if (base_) munmap(base_, bytes_);
    if (fd_ >= 0) {
        if (creator_) {
            ForgetCreated(fd_);
            UnlinkIfObject(objectName_, fd_);
        }
        close(fd_);  // also drops the creator's lock
    }
    fd_ = -1;
    base_ = nullptr;
    bytes_ = 0;
    creator_ = false;
    writable_ = false;
    objectName_.clear();
}
