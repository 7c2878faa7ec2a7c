#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "effects/DataStoreIterator.h"
#include "effects/DeckDataStore.h"

namespace {

using namespace std::chrono_literals;

// Starts a lookup on another thread and reports whether it finished within a short wait.
class Lookup {
public:
    explicit Lookup(DeckDataStore& store)
        : thread_([this, &store] {
              store.Find(0);
              done_ = true;
          }) {}
    ~Lookup() { thread_.join(); }
    bool DoneAfterShortWait() {
        std::this_thread::sleep_for(50ms);
        return done_;
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(DataStoreIteratorLock, HeldFromBeginToEnd) {
    DeckDataStore store;
    int deck = 1;
    store.SetRecord(0, kDataValueInt, 0, &deck, 1);
    DataStoreIterator it(store);
    it.Begin();
    it.Begin();  // starting over must not take the lock a second time
    {
        Lookup lookup(store);
        EXPECT_FALSE(lookup.DoneAfterShortWait());
        EXPECT_NE(it.Next(), nullptr);
        it.End();
    }  // joins: the lookup finishes once End has released the store
}

TEST(DataStoreIteratorLock, ForgottenEndIsReleasedByTheDestructor) {
    DeckDataStore store;
    {
        DataStoreIterator it(store);
        it.Begin();
    }
    Lookup lookup(store);  // joins at scope end; would hang if the lock were kept
}

TEST(DataStoreIteratorLock, IteratingThreadMayWriteAnotherStore) {
    DeckDataStore left;
    DeckDataStore right;
    int deck = 1;
    left.SetRecord(0, kDataValueInt, 0, &deck, 1);
    DataStoreIterator it(left);
    it.Begin();
    while (const DataStoreRecord* record = it.Next()) {
        right.SetValue(kDataKeySecondaryPrefix, record->keyId, record->valueType, record->value,
                       record->count);
    }
    it.End();
    EXPECT_EQ(right.GetValueOfType(4096, kDataValueInt, nullptr), &deck);
}

}  // namespace
