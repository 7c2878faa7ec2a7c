/*
 * Builds the host-facing entry for one effect. Of reads the effect's id, type, names and default
 * value once, and CategoryOf maps the type flags to the host's category. Fields serialises each
 * value as little-endian record bytes in record order, and BuildNode turns those bytes into list
 * nodes.
 */
#include "engine/EffectListItem.h"

#include <cstring>

#include "effects/QFXEffect.h"

// Flags set but none of the listed bits set give 1; only flags of exactly 0 give 0.
int EffectListItem::CategoryOf(int flags) {
    if (flags == 0) return 0;
    // The order matters: 0x30 is published as 2, 0x240 as 5.
    static constexpr struct {
        int flag;
        int category;
    } kOrder[] = {{EffectTypeFlags::kOneParam, 2},
                  {EffectTypeFlags::kTwoParam, 3},
                  {EffectTypeFlags::kImageOverlay, 5},
                  {EffectTypeFlags::kAudioLinked, 4},
                  {EffectTypeFlags::kTransition, 6}};
    for (const auto& o : kOrder)
        if (flags & o.flag) return o.category;
    return 1;
}

EffectListItem EffectListItem::Of(QFXEffect& effect, const char16_t* displayName) {
    EffectListItem item;
    item.id = effect.GetId();
    item.category = CategoryOf(effect.GetType());
    item.name = displayName ? std::u16string(displayName) : effect.GetName();
    item.className = effect.GetClass();
    item.defaultValue = effect.GetDefaultValue();
    return item;
}

// Each UTF-16 unit is written low byte first, and surrogate pairs pass through as two units. u"A"
// becomes 41 00 followed by four zero bytes, 2n + 4 bytes in all.
std::vector<std::uint8_t> EffectListItem::TextBytes(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2 * text.size() + 4);
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    bytes.insert(bytes.end(), 4, 0);  // the NUL unit, then two zero bytes
    return bytes;
}

namespace {

template <typename T>
void PutLittleEndian(std::vector<std::uint8_t>& out, T value) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof raw);  // the engine runs on little-endian machines only
    out.insert(out.end(), raw, raw + sizeof raw);
}

}  // namespace

// The id payload is 8 bytes: the id as a uint32, then a zero uint32. The category payload is 4
// bytes and the default value 8.
std::vector<EffectListItem::Field> EffectListItem::Fields() const {
    std::vector<Field> fields;
    Field idField{kIdRecord, kUnsignedType, {}};
    PutLittleEndian<std::uint32_t>(idField.bytes, id);
    PutLittleEndian<std::uint32_t>(idField.bytes, 0);
    fields.push_back(std::move(idField));

    Field categoryField{kCategoryRecord, kIntType, {}};
    PutLittleEndian<std::int32_t>(categoryField.bytes, category);
    fields.push_back(std::move(categoryField));

    fields.push_back(Field{kNameRecord, kTextType, TextBytes(name)});
    fields.push_back(Field{kClassRecord, kTextType, TextBytes(className)});

    Field defaultField{kDefaultRecord, kDoubleType, {}};
    PutLittleEndian<double>(defaultField.bytes, defaultValue);
    fields.push_back(std::move(defaultField));
    return fields;
}
