#pragma once

// One value of a deck as the data store hands it out: a key and a pointer to where the value
// lives (usually inside the host's shared block), never a copy.
// Threads: written once by DeckDataStore::SetRecord, then read-only; the value behind `value`
// changes at any time (the host writes it), so readers load it whole each time.

#include <cstdint>

#include "hostlink/WireIds.h"

// Type of the value a record points at.
enum DataValueType : int32_t {
    kDataValueText = 1,        // NUL-terminated UTF-16 text (char16_t)
    kDataValueInt = 2,         // one int32_t
    kDataValueFloatArray = 3,  // `count` 32-bit floats
    kDataValueDouble = 4,      // one 64-bit double
};

// Prefix of a record that holds the other deck's value under the same key.
constexpr int32_t kDataKeySecondaryPrefix = hostlink::wire::kSecondaryKeyPrefix;

struct DataStoreRecord {
    int32_t keyId;      // data key, 0-31
    int32_t valueType;  // a DataValueType
    int32_t prefix;     // 0 for the deck's own value, kDataKeySecondaryPrefix for the other deck
    void* value;        // where the value lives; not owned
    int32_t count;      // number of elements at `value`
};
