/*
 * Holds the one process-wide set of handle tables, made on first use and never deleted, and closes
 * every channel at process exit. Channel finds a live channel holder, Check reports a channel's
 * state and opens it when needed, and DestroyAll empties the object tables before deleting
 * channels, so object destructors still find their blocks mapped.
 */
#include "hostlink/HandleTables.h"

#include <cstdlib>

HandleTables& HandleTables::Instance() {
    // Function-local static initialisation runs this lambda once, so the exit handler is
    // registered only once.
    static HandleTables* tables = [] {
        auto* t = new HandleTables();
        std::atexit(&HandleTables::CloseAllAtExit);
        return t;
    }();
    return *tables;
}

void HandleTables::CloseAllAtExit() {
    HandleTables& t = Instance();
    // Exclusive, because DestroyAll erases from the channel table.
    ReadWriteLock::Exclusive exclusive(t.lock);
    t.DestroyAll(true);
}

HandleTables::ChannelHolder* HandleTables::Channel(int handle) {
    auto it = channels.find(handle);
    // A holder whose channel is null counts as absent.
    return it == channels.end() || !it->second->channel ? nullptr : it->second.get();
}

int HandleTables::Check(ChannelHolder* holder) {
    if (!holder || !holder->channel) return -1;
    CInterprocessComms& c = *holder->channel;
    // An open channel is polled for its peer; a closed one is opened here.
    if (c.IsOpen()) return c.Poll() ? 0 : -3;
    return c.Open() ? 0 : -2;
}

void HandleTables::DestroyAll(bool everything) {
    // Objects first (a writer's ring zeroes its counter, a creator's list its count, a
    // creator's frame its width), while their blocks are still mapped.
    Table<MessageRing> r;
    Table<RecordList> l;
    Table<ImageFrame> f;
    Table<AudioStream> a;
    {
        std::lock_guard<std::mutex> guard(tablesMutex);
        // Swapping takes all four tables out in one step under the mutex; the objects are
        // destroyed after it is released, still before any channel goes.
        r.swap(rings);
        l.swap(lists);
        f.swap(frames);
        a.swap(streams);
        auto drop = [this](int handle) {
            if (ChannelHolder* c = Channel(handle)) --c->refs;
        };
        for (auto& [k, h] : r) drop(h->channel);
        for (auto& [k, h] : l) drop(h->channel);
        for (auto& [k, h] : f) drop(h->channel);
        for (auto& [k, h] : a) drop(h->channel);
    }
    r.clear();
    l.clear();
    f.clear();
    a.clear();
    for (auto it = channels.begin(); it != channels.end();) {
        // With everything false, a channel still referenced elsewhere survives.
        if (everything || it->second->refs <= 0) {
            it = channels.erase(it);  // the channel's destructor closes it
        } else {
            ++it;
        }
    }
}
