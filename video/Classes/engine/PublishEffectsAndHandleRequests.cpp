/*
 * Lazily opens the engine's channel, effect list and ring. For each published effect, it builds a
 * list item, appends it and announces its index on the ring. A failure at any step drops that
 * effect without a log line.
 */
#include "engine/PublishEffectsAndHandleRequests.h"

#include "effects/QFXEffect.h"
#include "engine/EffectListItem.h"
#include "hostlink/Comms.h"
#include "hostlink/RecordNode.h"

PublishEffectsAndHandleRequests::PublishEffectsAndHandleRequests() = default;

// Closes in the reverse order of opening.
PublishEffectsAndHandleRequests::~PublishEffectsAndHandleRequests() {
    if (list_) CommsCloseRecordList(list_);
    if (ring_) CommsCloseRing(ring_);
    if (channel_) CommsReleaseCreatedChannel(channel_);
}

// Only what is still missing is opened, so a failed open is tried again on the next Publish.
bool PublishEffectsAndHandleRequests::EnsureOpen() {
    if (!channel_) channel_ = CommsCreateChannel(kEngineChannelKind);
    if (!channel_) return false;
    if (!list_) list_ = CommsOpenRecordList(channel_, CommsFindRecord(channel_, kEffectListRecord));
    if (!ring_) ring_ = CommsOpenRing(channel_, CommsFindRecord(channel_, kEffectRingRecord));
    return list_ && ring_;
}

void PublishEffectsAndHandleRequests::Publish(QFXEffect* effect, const char16_t* displayName) {
    if (!effect || !EnsureOpen()) return;
    const EffectListItem item = EffectListItem::Of(*effect, displayName);
    RecordNode* node =
        item.BuildNode([this](RecordNode* parent, std::uint32_t id, std::uint32_t type,
                              const void* data, std::uint32_t count) {
            // Each node of the item is allocated inside the list through this callback.
            return CommsNewListItem(list_, parent, id, type, data, count);
        });
    if (!node) return;
    std::uint32_t index = 0;
    if (CommsAppendListItem(list_, node, &index) != 0) {
        // Nothing was stored (a full list): announcing index 0 would tell the host that its
        // first item changed.
        delete node;
        return;
    }
    CommsWriteMessage(ring_, kNewItemMessage, index, 0, 0, nullptr);
}

// Both flags are accepted and ignored.
void PublishEffectsAndHandleRequests::SetEffectsUnsupported(bool) {}
void PublishEffectsAndHandleRequests::SetFadersUnsupported(bool) {}
