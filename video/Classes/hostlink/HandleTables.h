#pragma once
// The process-wide tables behind the integer-handle functions: channel handle (kind + 4096)
// -> channel holder, and record address -> holder of the ring, record list or image frame
// opened over it. Every object holder counts as one reference of its channel.
//
// Locks, in the order they are taken:
// - `lock` (readers-writer, prefers writers, never taken recursively): exclusive for
//   creating, opening, releasing and destroying channels; shared for everything else. The
//   channel table changes only under the exclusive side, so a shared holder may look it up.
// - a channel holder's `mutex`: every call on the channel object (open, poll, finds, values,
//   layout additions), since those change the object's state.
// - `tablesMutex`: the three object tables and every reference count (object tables grow
//   under the shared side, from several threads at once).
// - an object holder's `mutex`: every call on the object; it also serialises several
//   writers (or readers) of one ring, which the ring itself does not.
// Object holders are shared: a holder taken off its table while another thread uses it lives
// until that call ends.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "hostlink/AudioStream.h"
#include "hostlink/CInterprocessComms.h"
#include "hostlink/ImageFrame.h"
#include "hostlink/MessageRing.h"
#include "hostlink/ReadWriteLock.h"
#include "hostlink/RecordList.h"

class HandleTables {
public:
    struct ChannelHolder {
        std::unique_ptr<CInterprocessComms> channel;
        int refs = 0;  // guarded by tablesMutex
        std::mutex mutex;
    };
    template <class T>
    struct ObjectHolder {
        int channel = 0;
        std::unique_ptr<T> object;
        int refs = 0;  // guarded by tablesMutex
        std::mutex mutex;
    };
    template <class T>
    using Table = std::map<const uint32_t*, std::shared_ptr<ObjectHolder<T>>>;

    // The one instance; never destroyed, so calls from other statics' destructors stay safe.
    // At process exit every channel is closed (its name removed), as a mapping dies with its
    // process on the original platform.
    static HandleTables& Instance();

    // Callers hold `lock` (either side).
    ChannelHolder* Channel(int handle);
    // 0, -1 (no channel), -2 (not open and Open fails), -3 (open, peer not connected). Caller
    // holds the holder's mutex.
    static int Check(ChannelHolder* holder);

    // Drops every object holder and the channel references they hold, then deletes every
    // channel whose count is 0 (all of them when `everything`). Caller holds `lock` exclusively.
    void DestroyAll(bool everything);

    // Removes an object holder from its table (if it is still there) and drops its channel
    // reference. Caller holds `lock` (either side), not tablesMutex.
    template <class T>
    void Destroy(Table<T>& table, const uint32_t* handle,
                 const std::shared_ptr<ObjectHolder<T>>& holder) {
        std::lock_guard<std::mutex> guard(tablesMutex);
        auto it = table.find(handle);
        if (it == table.end() || it->second != holder) return;
        table.erase(it);
        if (ChannelHolder* c = Channel(holder->channel)) --c->refs;
    }
    template <class T>
    std::shared_ptr<ObjectHolder<T>> Find(Table<T>& table, const uint32_t* handle) {
        std::lock_guard<std::mutex> guard(tablesMutex);
        auto it = table.find(handle);
        return it == table.end() ? nullptr : it->second;
    }

    ReadWriteLock lock;
    std::map<int, std::unique_ptr<ChannelHolder>> channels;  // changes under `lock` exclusively
    std::mutex tablesMutex;
    Table<MessageRing> rings;
    Table<RecordList> lists;
    Table<ImageFrame> frames;
    Table<AudioStream> streams;
    std::atomic<bool> handshakeActive{true};  // copied into every channel the factories make
    std::map<int, ChannelKey> keys;  // kind -> key set by the caller; under `lock` exclusively

private:
    HandleTables() = default;
    static void CloseAllAtExit();
};
