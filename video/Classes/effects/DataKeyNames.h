#pragma once

// Names of the deck data keys ("kQFX_KolvexData..." and "kQFX_Secondary_KolvexData...") and
// back. Threads: any; the tables are built once, on first use (thread-safe static init), and
// never change afterwards, so no lock guards them.

#include <cstdint>
#include <string_view>

#include "hostlink/WireIds.h"

// Data keys 0-31; the secondary form of key k (k = 0-30) is kDataKeySecondaryPrefix + k.
constexpr int32_t kDataKeyCount = hostlink::wire::kKeyCount;
// Key 31 (the cross-fader) has no secondary form.
constexpr int32_t kDataKeyXFader = hostlink::wire::kKeyXFader;
// What IdOf answers for a name that is no key: one past the last key. Description files rely
// on it (not -1).
constexpr int32_t kDataKeyUnknown = kDataKeyCount;

class DataKeyNames {
public:
    // The name of a key id (a key, or the secondary form of one); null for any other id.
    static const char* NameOf(int32_t id);
    // The id of a whole name, compared byte by byte; kDataKeyUnknown when it names no key.
    static int32_t IdOf(std::string_view name);
    static int32_t IdOf(const char* name);  // null answers kDataKeyUnknown
};
