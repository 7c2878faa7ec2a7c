/*
 * Maps a kind number to its fixed description, its default key and a new channel object. Find
 * indexes kTable directly by kind, so the rows must stay in kind order. Make builds the matching
 * class per kind; the two test kinds share one class told apart by its constructor argument.
 * ParseKey and KeySettingName let a setting replace the default key.
 */
#include "hostlink/ChannelKindTable.h"

#include "hostlink/CAbletonClipControlInterprocessComms.h"
#include "hostlink/CAbletonInterprocessComms.h"
#include "hostlink/CKolvexAudioInInterprocessComms.h"
#include "hostlink/CKolvexAudioOutInterprocessComms.h"
#include "hostlink/CKolvexToAbletonInterprocessComms.h"
#include "hostlink/CKolvexToOrvantaInterprocessComms.h"
#include "hostlink/COrvantaInterprocessComms.h"
#include "hostlink/CTestInterprocessComms.h"
#include "hostlink/HostLinkFormat.h"
#include "hostlink/WireIds.h"

using namespace hostlink;

namespace {

using namespace hostlink::wire;
// Rows pick one of these two version records; the test kinds use the video one although their root
// id is the audio one.
constexpr uint32_t kVersionVideo = kVersionRecord;
constexpr uint32_t kVersionAudio = kAudioVersionRecord;

// One row a kind: kind, class, block name, size, root id, authorisation, shuffle,
// containers, version record and value, layout stays open.
// clang-format off
constexpr ChannelKindInfo kTable[ChannelKindTable::kKinds] = {
    {kKolvexToAbletonKind, "CKolvexToAbletonInterprocessComms", "kxta_sharing", 32000,
     kRootIdVideo, true, true, {1280}, kVersionVideo, 515, false},
    {kAbletonKind, "CAbletonInterprocessComms", "ableton_sharing", 12000,
     kRootIdVideo, true, true, {256, 1280, 1536, 1537, 1792, 4096}, kVersionVideo, 260, false},
    {kAbletonClipControlKind, "CAbletonClipControlInterprocessComms", "ableton_clip_sharing", 65000,
     kRootIdVideo, true, true, {256, 1280, 1536, 1537, 1792, 4096}, kVersionVideo, 260, false},
    {kHostKind, "CKolvexToOrvantaInterprocessComms", "kxtv_sharing", 128000,
     kRootIdVideo, false, false,
     {kDeckContainer, kDeckNestedContainer, kEffectContainer, kFaderContainer, kOutputContainer,
      kTextOverlayContainer, kPictureOverlayContainer},
     kVersionVideo, kHostLayoutVersion, true},
    {kEngineKind, "COrvantaInterprocessComms", "orvanta_sharing", 1024000,
     kRootIdVideo, false, false,
     {kPreviewContainer, kDeckReplyContainer, kOutputReplyContainer, kEffectItemContainer},
     kVersionVideo, kEngineLayoutVersion, true},
    {kAudioInKind, "CKolvexAudioInInterprocessComms", "kxtain_sharing", 321000,
     kRootIdAudio, false, false, {}, kVersionAudio, 272, false},
    {kAudioOutKind, "CKolvexAudioOutInterprocessComms", "kxtaout_sharing", 1601000,
     kRootIdAudio, false, false, {}, kVersionAudio, 272, false},
    {kTestAKind, "CTestInterprocessComms", "testa_sharing", 490000,
     kRootIdAudio, false, true, {256, 512}, kVersionVideo, 258, false},
    {kTestBKind, "CTestInterprocessComms", "testb_sharing", 490000,
     kRootIdAudio, false, true, {256, 512}, kVersionVideo, 258, false},
};
// clang-format on

}  // namespace

const ChannelKindInfo* ChannelKindTable::Find(int kind) {
    // Negative or too-large kinds answer null instead of indexing outside kTable.
    if (kind < 0 || kind >= kKinds) return nullptr;
    return &kTable[kind];
}

// One value per kind, the same in every process of that kind unless a setting replaces it on
// both sides; it never travels through the block, only into the handshake's digests.
ChannelKey ChannelKindTable::DefaultKey(int kind) {
    // Each byte depends only on its index and the kind, so different kinds get different default
    // keys.
    ChannelKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(0xA5 ^ (i * 29 + 7) ^ (static_cast<unsigned>(kind) * 0x3B));
    return key;
}

std::string ChannelKindTable::KeySettingName(int kind) {
    // For example, kind 3 gives "ChannelKey3".
    return "ChannelKey" + std::to_string(kind);
}

bool ChannelKindTable::ParseKey(std::string_view hex, ChannelKey& key) {
    // Two hex digits per key byte; any other length fails at once.
    if (hex.size() != key.size() * 2) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Parsing into a temporary means a bad digit partway through leaves the caller's key
    // untouched.
    ChannelKey parsed{};
    for (size_t i = 0; i < parsed.size(); ++i) {
        const int high = nibble(hex[2 * i]), low = nibble(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // For example, "a5" gives high 10 and low 5, so the byte is 0xA5; upper and lower case
        // digits both work.
        parsed[i] = static_cast<uint8_t>(high << 4 | low);
    }
    key = parsed;
    return true;
}

bool ChannelKindTable::IsContainerId(const ChannelKindInfo& info, uint32_t id) {
    // The root id counts as a container for every kind.
    if (id == info.rootId) return true;
    for (uint32_t c : info.containers) {
        // Rows list fewer containers than the array holds, and aggregate initialisation fills the
        // rest with zeros, so the first 0 ends the list.
        if (c == 0) break;
        if (c == id) return true;
    }
    return false;
}

std::unique_ptr<CInterprocessComms> ChannelKindTable::Make(int kind) {
    // Kinds outside these cases answer null, as Find does for kinds out of range.
    switch (kind) {
        case kKolvexToAbletonKind:
            return std::make_unique<CKolvexToAbletonInterprocessComms>();
        case kAbletonKind:
            return std::make_unique<CAbletonInterprocessComms>();
        case kAbletonClipControlKind:
            return std::make_unique<CAbletonClipControlInterprocessComms>();
        case kHostKind:
            return std::make_unique<CKolvexToOrvantaInterprocessComms>();
        case kEngineKind:
            return std::make_unique<COrvantaInterprocessComms>();
        case kAudioInKind:
            return std::make_unique<CKolvexAudioInInterprocessComms>();
        case kAudioOutKind:
            return std::make_unique<CKolvexAudioOutInterprocessComms>();
        case kTestAKind:
            // Arguments 0 and 1 select kinds 7 and 8 in the test class's constructor.
            return std::make_unique<CTestInterprocessComms>(0);
        case kTestBKind:
            return std::make_unique<CTestInterprocessComms>(1);
        default:
            return nullptr;
    }
}
