#pragma once

#include <cstdint>

// Identifier of a catalogue entry.
using EffectId = std::uint32_t;

// Bits of an effect's type (QFXEffect::GetType).
namespace EffectTypeFlags {
constexpr int kUpfader = 0x1;
constexpr int kSlot = 0x2;
constexpr int kFromDescription = 0x4;
constexpr int kTwoSource = 0x8;
constexpr int kOneParam = 0x10;
constexpr int kTwoParam = 0x20;
constexpr int kImageOverlay = 0x40;
constexpr int kTwoPass = 0x80;
constexpr int kAudioLinked = 0x100;
constexpr int kTransition = 0x200;

// Types given at construction.
constexpr int kEmptyEffectType = kUpfader | kSlot;   // 3
constexpr int kCodedEffectType = kSlot | kOneParam;  // 0x12
}  // namespace EffectTypeFlags

// Well-known ids.
namespace EffectIds {
constexpr EffectId kEmptyEffect = 0x1100000;
constexpr EffectId kCrossfade = 0x1000000;
constexpr EffectId kMovieSource = 0x1200000;
}  // namespace EffectIds
