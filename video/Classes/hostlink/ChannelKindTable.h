#pragma once
// The nine channel kinds as data: block name, size, root id, flags, the container ids inside
// which searches are allowed, the version record, and each kind's built-in 32-byte channel key.
// Both processes of a kind must agree on every entry: they are the wire format. The keys are
// settings ("ChannelKey0".."ChannelKey8", 64 hex digits) that the callers read and hand to the
// library (CommsSetChannelKey); the built-in values are only their defaults.
// Threads: any; the table is constant.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "hostlink/CInterprocessComms.h"

struct ChannelKindInfo {
    int kind;
    const char* className;
    const char* blockName;
    uint32_t blockBytes;
    uint32_t rootId;
    bool authorisation;
    bool shuffle;
    uint32_t containers[7];  // besides the root, which every kind searches; 0 ends the list
    uint32_t versionId;
    int32_t versionValue;
    bool layoutStaysOpen;  // kinds 3 and 4 publish from FinishLayout, the others inside Create
};

class ChannelKindTable {
public:
    static constexpr int kKinds = 9;
    static constexpr int kHandleBase = 4096;  // channel handle = kind + 4096

    // Null for a kind outside 0-8.
    static const ChannelKindInfo* Find(int kind);
    static ChannelKey DefaultKey(int kind);
    // "ChannelKey<kind>", the setting that replaces the default.
    static std::string KeySettingName(int kind);
    // 64 hex digits, either case, nothing else; false leaves key untouched.
    static bool ParseKey(std::string_view hex, ChannelKey& key);
    static bool IsContainerId(const ChannelKindInfo& info, uint32_t id);
    // A new, unopened channel object of the kind (kinds 7 and 8 are one class); null for any
    // other kind.
    static std::unique_ptr<CInterprocessComms> Make(int kind);
};
