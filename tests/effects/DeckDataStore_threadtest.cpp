#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "effects/DataStoreIterator.h"
#include "effects/DeckDataStore.h"

namespace {

using namespace std::chrono_literals;

// Starts a lookup on another thread; the test can wait until it waits for a lock.
class Lookup {
public:
    explicit Lookup(DeckDataStore& store)
        : thread_([this, &store] {
              tid_ = static_cast<long>(syscall(SYS_gettid));
              store.Find(0);
              done_ = true;
          }) {}
    ~Lookup() { thread_.join(); }
    bool Done() const { return done_; }
    // Waits (at most 30 s) until the lookup has finished or waits in futex(2), as a thread
    // blocked on a lock does, instead of sleeping for a while and hoping it got that far.
    void WaitUntilBlockedOrDone() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done_ && std::chrono::steady_clock::now() < deadline) {
            if (tid_ != 0) {
                std::ifstream syscallFile("/proc/self/task/" + std::to_string(tid_) + "/syscall");
                long number = -1;
                if (syscallFile >> number && number == SYS_futex) return;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

private:
    std::atomic<long> tid_{0};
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
        lookup.WaitUntilBlockedOrDone();
        EXPECT_FALSE(lookup.Done());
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
