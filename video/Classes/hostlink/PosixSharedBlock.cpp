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
        const bool stale = ours && LockFree(old);
        close(old);
        if (!stale) {
            refusal_ = ours ? Refusal::kHeldByLiveCreator : Refusal::kHeldByOtherUser;
            return false;
        }
        shm_unlink(object.c_str());
    }
    if (fd < 0) {
        errno_ = errno;
        refusal_ = Refusal::kFailed;
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        errno_ = errno;
        refusal_ = Refusal::kFailed;
        shm_unlink(object.c_str());
        close(fd);
        return false;
    }
    void* base =
        bytes ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (base == MAP_FAILED) {
        errno_ = errno;
        refusal_ = Refusal::kFailed;
        shm_unlink(object.c_str());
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
            // Unlink only while the name still points at this object: a later creator may have
            // taken the name over.
            const int current = shm_open(objectName_.c_str(), O_RDONLY | O_CLOEXEC, 0);
            if (current >= 0) {
                struct stat mine {
                }, now{};
                if (fstat(fd_, &mine) == 0 && fstat(current, &now) == 0 &&
                    mine.st_dev == now.st_dev && mine.st_ino == now.st_ino)
                    shm_unlink(objectName_.c_str());
                close(current);
            }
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
