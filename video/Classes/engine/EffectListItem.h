#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "effects/EffectTypeFlags.h"
#include "hostlink/HostLinkFormat.h"
#include "hostlink/WireIds.h"

class QFXEffect;
struct RecordNode;

// One entry of the engine's effect list as the host reads it: kEffectItemContainer with the id,
// the category, the display and class names (UTF-16) and the default value.
// Threads: any (a value; it reads the effect once when made).
struct EffectListItem {
    static constexpr std::uint32_t kContainerId = hostlink::wire::kEffectItemContainer;
    static constexpr std::uint32_t kIdRecord = hostlink::wire::kEffectItemIdRecord;
    static constexpr std::uint32_t kCategoryRecord = hostlink::wire::kEffectItemCategoryRecord;
    static constexpr std::uint32_t kNameRecord = hostlink::wire::kEffectItemNameRecord;
    static constexpr std::uint32_t kClassRecord = hostlink::wire::kEffectItemClassRecord;
    static constexpr std::uint32_t kDefaultRecord = hostlink::wire::kEffectItemDefaultRecord;

    static constexpr std::uint32_t kDoubleType = hostlink::kTypeDouble;
    static constexpr std::uint32_t kIntType = hostlink::kTypeInt;
    static constexpr std::uint32_t kUnsignedType = hostlink::kTypeU32;
    static constexpr std::uint32_t kTextType = hostlink::kTypeString;

    // One child record: its id, type tag and the bytes written over its payload.
    struct Field {
        std::uint32_t id;
        std::uint32_t type;
        std::vector<std::uint8_t> bytes;
    };

    EffectId id = 0;
    int category = 0;
    std::u16string name;
    std::u16string className;
    double defaultValue = 0.0;

    // The host's category: 0 for no flags, else the first of 0x10 -> 2, 0x20 -> 3, 0x40 -> 5,
    // 0x100 -> 4, 0x200 -> 6, and 1 when none of those is set.
    static int CategoryOf(int flags);
    // The entry of an effect; a null display name means the effect's own name.
    static EffectListItem Of(QFXEffect& effect, const char16_t* displayName);
    // Text as the list stores it: the UTF-16 units little-endian, a NUL unit, two zero bytes.
    static std::vector<std::uint8_t> TextBytes(const std::u16string& text);

    // The five children of the container, in record order.
    std::vector<Field> Fields() const;

    // The item as list nodes, made through newItem(parent, id, type, data, byte count): a
    // record list's NewItem or the handle layer's CommsNewListItem. Null when the list
    // refuses the container; the caller owns the container until an append takes it.
    template <typename NewItem>
    RecordNode* BuildNode(NewItem&& newItem) const {
        RecordNode* box = newItem(nullptr, kContainerId, hostlink::kContainerType, nullptr, 0u);
        if (!box) return nullptr;
        for (const Field& f : Fields())
            newItem(box, f.id, f.type, f.bytes.data(), static_cast<std::uint32_t>(f.bytes.size()));
        return box;
    }
};
