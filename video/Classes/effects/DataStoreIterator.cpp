/*
 * Gives read access to a deck store's records in map order while the store's lock is held, using
 * the store's private map and mutex directly.
 */
#include "effects/DataStoreIterator.h"

#include "effects/DeckDataStore.h"

DataStoreIterator::DataStoreIterator(DeckDataStore& store) : store_(store) {}

DataStoreIterator::~DataStoreIterator() { End(); }

void DataStoreIterator::Begin() {
    // A second Begin locks nothing more, so End's single unlock balances it.
    if (!started_) store_.mutex_.Lock();
    position_ = store_.records_.begin();
    started_ = true;
}

const DataStoreRecord* DataStoreIterator::Next() {
    if (!started_ || position_ == store_.records_.end()) return nullptr;
    return (position_++)->second;
}

void DataStoreIterator::End() {
    if (!started_) return;
    started_ = false;
    store_.mutex_.Unlock();
}
