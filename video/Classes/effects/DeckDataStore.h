#pragma once

// One deck's live values by data key: each record points at where the value lives (mostly the
// host's shared block), so readers see the current value without copying.
// Threads: filled on the main thread (deck binding) and the render thread (fader unit);
// looked up on the render thread and the deck's decode thread. `mutex_` guards `records_` and
// `owned_` (the map only: values behind the pointers are read without it).

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "effects/DataStoreRecord.h"
#include "platform/Mutex.h"

class DataStoreIterator;

class DeckDataStore {
public:
    DeckDataStore();
    ~DeckDataStore();
    DeckDataStore(const DeckDataStore&) = delete;
    DeckDataStore& operator=(const DeckDataStore&) = delete;

    // Puts a record under map key (keyId | prefix), replacing the one held there. A replaced
    // record stays valid until the store dies: a reader may still hold it.
    void SetRecord(int32_t keyId, int32_t valueType, int32_t prefix, void* value, int32_t count);
    void SetValue(int32_t prefix, int32_t keyId, int32_t valueType, void* value, int32_t count);

    // The record under a map key, or null. Lookups never add a record.
    const DataStoreRecord* Find(int32_t mapKey);
    // The value under a map key when its type is `valueType`, else null. `count` (optional)
    // receives the element count only on success.
    void* GetValueOfType(int32_t mapKey, int32_t valueType, int32_t* count);
    // The same, but also null when the record holds fewer than `minCount` elements; a record
    // with a null value is missing too (the host had no such value).
    void* GetValueOfType(int32_t mapKey, int32_t valueType, int32_t minCount, int32_t* count);

private:
    friend class DataStoreIterator;

    Mutex mutex_;
    std::map<int32_t, DataStoreRecord*> records_;          // by map key; guarded by mutex_
    std::vector<std::unique_ptr<DataStoreRecord>> owned_;  // every record ever set; mutex_
};
