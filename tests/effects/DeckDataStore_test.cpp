/*
 * Checks a store of typed records bound to caller-owned variables. SetRecord binds a primary key
 * and SetValue with kDataKeySecondaryPrefix binds a secondary one, and GetValueOfType and Find
 * read them back. The fixture binds five records in SetUp. VisitedKeys walks them with
 * DataStoreIterator between Begin and End and merges each record's key and prefix into one map
 * key. The tests cover type-matched and sized lookups, reads through the bound pointer, iteration
 * order, lookups that add nothing, and a replaced record that stays readable.
 */
#include "effects/DeckDataStore.h"

#include <gtest/gtest.h>

#include <vector>

#include "effects/DataStoreIterator.h"

namespace {

// Written into the out count before each lookup, so a failed lookup that leaves the count alone
// can be told from one that writes it.
constexpr int32_t kNeverTouched = -7;

// A store bound like a deck's: an int, a double, a float array, a text and the other deck's
// up-fader as a secondary key.
class DeckDataStoreTest : public testing::Test {
protected:
    void SetUp() override {
        // Keys 0, 4, 18 and 7 point at fixture fields, so the fields must outlive the store; store
        // is declared last and is therefore destroyed first. The float array is bound with count
        // 8, the others with 1.
        store.SetRecord(0, kDataValueInt, 0, &deck, 1);
        store.SetRecord(4, kDataValueDouble, 0, &pitchedBpm, 1);
        store.SetRecord(18, kDataValueFloatArray, 0, bins, 8);
        store.SetRecord(7, kDataValueText, 0, const_cast<char16_t*>(name), 1);
        // The secondary form of key 30 is seen as 4126 by lookups and by the iterator: 30 with the
        // prefix 4096 that secondary key 0 shows in the iteration test.
        store.SetValue(kDataKeySecondaryPrefix, 30, kDataValueDouble, &otherUpfader, 1);
    }

    std::vector<int32_t> VisitedKeys() {
        std::vector<int32_t> keys;
        // Begin takes the store's lock and End releases it, so the keys are collected while no
        // other thread's lookup runs.
        DataStoreIterator it(store);
        it.Begin();
        while (const DataStoreRecord* record = it.Next())
            keys.push_back(record->keyId | record->prefix);
        it.End();
        return keys;
    }

    int32_t deck = 1;
    double pitchedBpm = 128.5;
    float bins[8] = {};
    const char16_t* name = u"Track";
    double otherUpfader = 0.25;
    DeckDataStore store;
};

struct Lookup {
    int32_t mapKey;
    int32_t type;
    bool found;
    int32_t count;  // expected out count; kNeverTouched when the lookup fails
};

TEST_F(DeckDataStoreTest, GetValueOfTypeAnswersOnlyTheBoundType) {
    // The bound type must match exactly. A double asked for as an int fails. Plain 30 fails
    // because only its secondary form 4126 exists.
    const Lookup lookups[] = {
        {4, kDataValueDouble, true, 1},
        {4, kDataValueInt, false, kNeverTouched},  // key 4 is a double
        {18, kDataValueFloatArray, true, 8},
        {18, kDataValueDouble, false, kNeverTouched},
        {0, kDataValueInt, true, 1},
        {13, kDataValueInt, false, kNeverTouched},     // never bound
        {30, kDataValueDouble, false, kNeverTouched},  // only the secondary form is bound
        {4126, kDataValueDouble, true, 1},
    };
    for (const Lookup& l : lookups) {
        int32_t count = kNeverTouched;
        void* value = store.GetValueOfType(l.mapKey, l.type, &count);
        EXPECT_EQ(value != nullptr, l.found) << l.mapKey << " as " << l.type;
        EXPECT_EQ(count, l.count) << l.mapKey << " as " << l.type;
    }
    // With a null count pointer the lookup still answers, returning the address of the fixture's
    // own field.
    EXPECT_EQ(store.GetValueOfType(4, kDataValueDouble, nullptr), &pitchedBpm);
    EXPECT_EQ(store.GetValueOfType(4126, kDataValueDouble, nullptr), &otherUpfader);
}

TEST_F(DeckDataStoreTest, ASizedLookupWantsTheTypeEnoughElementsAndAValue) {
    // Bound with a null value and count 3. The sized lookup refuses it even though three elements
    // are asked for.
    store.SetRecord(22, kDataValueFloatArray, 0, nullptr, 3);  // the host had no such value
    struct Sized {
        int32_t mapKey, type, minCount;
        bool found;
    };
    // Key 18 holds 8 floats, so a minimum of 1 or 8 finds it and 9 does not. A found lookup writes
    // the stored count 8, not the minimum asked for.
    const Sized lookups[] = {
        {18, kDataValueFloatArray, 8, true},  {18, kDataValueFloatArray, 1, true},
        {18, kDataValueFloatArray, 9, false}, {18, kDataValueDouble, 1, false},
        {22, kDataValueFloatArray, 3, false}, {13, kDataValueInt, 1, false},
    };
    for (const Sized& l : lookups) {
        int32_t count = kNeverTouched;
        void* value = store.GetValueOfType(l.mapKey, l.type, l.minCount, &count);
        EXPECT_EQ(value != nullptr, l.found) << l.mapKey << " of at least " << l.minCount;
        EXPECT_EQ(count, l.found ? 8 : kNeverTouched) << l.mapKey;
    }
}

TEST_F(DeckDataStoreTest, ValuesAreReadThroughThePointerNotCopied) {
    // Changing the field after binding changes what the lookup reads, because the store keeps the
    // pointer.
    pitchedBpm = 140.0;
    EXPECT_EQ(*static_cast<double*>(store.GetValueOfType(4, kDataValueDouble, nullptr)), 140.0);
}

TEST_F(DeckDataStoreTest, IterationVisitsPrimaryKeysThenSecondaryInOrder) {
    store.SetRecord(31, kDataValueDouble, 0, &otherUpfader, 1);
    store.SetValue(kDataKeySecondaryPrefix, 0, kDataValueInt, &deck, 1);
    // Primary keys come back in ascending order whatever the binding order (31 was bound last),
    // then the secondary ones, also ascending.
    EXPECT_EQ(VisitedKeys(), (std::vector<int32_t>{0, 4, 7, 18, 31, 4096, 4126}));
}

TEST_F(DeckDataStoreTest, LookupsOfMissingKeysAddNothing) {
    const std::vector<int32_t> before = VisitedKeys();
    EXPECT_EQ(store.Find(13), nullptr);
    EXPECT_EQ(store.GetValueOfType(19, kDataValueInt, nullptr), nullptr);
    EXPECT_EQ(VisitedKeys(), before);
}

TEST_F(DeckDataStoreTest, ReplacedRecordStaysReadableUntilTheStoreDies) {
    const DataStoreRecord* old = store.Find(4);
    ASSERT_NE(old, nullptr);
    double newBpm = 90.0;
    // Rebinding key 4 gives a new current record without freeing the old one, and iteration still
    // shows key 4 only once.
    store.SetRecord(4, kDataValueDouble, 0, &newBpm, 1);

    // A reader that found the old record before the replacement may still read it.
    EXPECT_EQ(old->value, &pitchedBpm);
    EXPECT_EQ(old->valueType, kDataValueDouble);
    const DataStoreRecord* current = store.Find(4);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->value, &newBpm);
    EXPECT_EQ(VisitedKeys(), (std::vector<int32_t>{0, 4, 7, 18, 4126}));
}

TEST_F(DeckDataStoreTest, IteratorAnswersNullWhenNotStartedOrDone) {
    DataStoreIterator it(store);
    // Next before Begin answers null instead of touching the store unlocked.
    EXPECT_EQ(it.Next(), nullptr);
    it.Begin();
    int visited = 0;
    while (it.Next() != nullptr) ++visited;
    // The five records bound in SetUp.
    EXPECT_EQ(visited, 5);
    EXPECT_EQ(it.Next(), nullptr);
    it.End();
    EXPECT_EQ(it.Next(), nullptr);
    it.End();  // a second End unlocks nothing
}

TEST(DeckDataStore, EmptyStore) {
    // With no records Begin and End still pair up, and Next gives null at once.
    DeckDataStore store;
    DataStoreIterator it(store);
    it.Begin();
    EXPECT_EQ(it.Next(), nullptr);
    it.End();
    EXPECT_EQ(store.Find(0), nullptr);
}

}  // namespace
