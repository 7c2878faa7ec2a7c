/*
 * Keeps one deck's records by map key behind one mutex; setters allocate a new record every time,
 * and lookups hand back pointers into those records.
 */
#include "effects/DeckDataStore.h"

namespace {

// Tag of the store's lock (the tag has no effect on the lock).
constexpr int kDeckDataStoreMutexTag = 1200;

}  // namespace

DeckDataStore::DeckDataStore() : mutex_(kDeckDataStoreMutexTag) {}

DeckDataStore::~DeckDataStore() = default;

void DeckDataStore::SetRecord(int32_t keyId, int32_t valueType, int32_t prefix, void* value,
                              int32_t count) {
    MutexLock lock(mutex_);
    owned_.push_back(
        std::make_unique<DataStoreRecord>(DataStoreRecord{keyId, valueType, prefix, value, count}));
    // Each set appends to owned_ even when it replaces a map entry, so pointers from earlier Find
    // calls stay valid, and owned_ grows with every call. With prefix 0 the map key is just keyId.
    records_[keyId | prefix] = owned_.back().get();
}

void DeckDataStore::SetValue(int32_t prefix, int32_t keyId, int32_t valueType, void* value,
                             int32_t count) {
    // Same as SetRecord, with the prefix given first.
    SetRecord(keyId, valueType, prefix, value, count);
}

const DataStoreRecord* DeckDataStore::Find(int32_t mapKey) {
    MutexLock lock(mutex_);
    const auto it = records_.find(mapKey);
    return it == records_.end() ? nullptr : it->second;
}

void* DeckDataStore::GetValueOfType(int32_t mapKey, int32_t valueType, int32_t* count) {
    MutexLock lock(mutex_);
    const auto it = records_.find(mapKey);
    if (it == records_.end() || it->second->valueType != valueType) return nullptr;
    if (count != nullptr) *count = it->second->count;
    return it->second->value;
}

void* DeckDataStore::GetValueOfType(int32_t mapKey, int32_t valueType, int32_t minCount,
                                    int32_t* count) {
    MutexLock lock(mutex_);
    const auto it = records_.find(mapKey);
    if (it == records_.end()) return nullptr;
    const DataStoreRecord& r = *it->second;
    // Unlike the three-argument form, a null value or too few elements answers null, and count is
    // left untouched.
    if (r.valueType != valueType || r.value == nullptr || r.count < minCount) return nullptr;
    if (count != nullptr) *count = r.count;
    return r.value;
}
