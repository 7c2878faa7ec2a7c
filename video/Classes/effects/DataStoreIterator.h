#pragma once

// Walks a DeckDataStore in ascending map key (keys 0-31, then 4096 and up), holding the
// store's lock from Begin to End.
// Threads: one iterator is used by one thread (the render thread); other threads must not set
// records in the store between Begin and End.

#include <cstdint>
#include <map>

#include "effects/DataStoreRecord.h"

class DeckDataStore;

class DataStoreIterator {
public:
    explicit DataStoreIterator(DeckDataStore& store);
    // Ends a walk left open, so the store's lock is never kept by a forgotten iterator.
    ~DataStoreIterator();
    DataStoreIterator(const DataStoreIterator&) = delete;
    DataStoreIterator& operator=(const DataStoreIterator&) = delete;

    // Locks the store and starts at the smallest map key. Again while started: starts over
    // without locking twice.
    void Begin();
    // The current record and moves on; null when not started or at the end.
    const DataStoreRecord* Next();
    // Unlocks the store; no-op when not started.
    void End();

private:
    DeckDataStore& store_;
    std::map<int32_t, DataStoreRecord*>::const_iterator position_;
    bool started_ = false;
};
