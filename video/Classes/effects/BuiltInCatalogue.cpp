/*
 * Builds the built-in effects and transitions from two static tables whose rows each give an id,
 * two localization keys and a factory function. CreateBuiltInEffects and CreateBuiltInFaders walk
 * their table in order, look up both strings with Localization::GetString, call the factory and
 * collect the objects allocated with new into the vector they return. Each call asks
 * GLCaps::CanUseFramebuffers once. Without framebuffers, effects stop after the first row and
 * faders skip the rows marked as needing them, and each case raises a flag in the caller's
 * EffectLoadFlags. An effect other than the first is also deleted instead of returned when its
 * IsSupported reports false.
 */
#include "effects/BuiltInCatalogue.h"

#include <string>

#include "effects/QFXEffect.h"
#include "effects/QFXEffectFader.h"
#include "effects/QFXEffectFaderBox.h"
#include "effects/QFXEffectFaderBoxBoth.h"
#include "effects/QFXEffectFaderCenter.h"
#include "effects/QFXEffectFaderGrid.h"
#include "effects/QFXEffectFaderGridFade.h"
#include "effects/QFXEffectFaderGridSequencer.h"
#include "effects/QFXEffectFaderLatch.h"
#include "effects/QFXEffectFaderLatchFade.h"
#include "effects/QFXEffectFaderSlide.h"
#include "effects/QFXEffectFaderSpin.h"
#include "effects/QFXEffectFaderSwap.h"
#include "effects/QFXEffectFaderWave.h"
#include "effects/QFXEffectFaderWipe.h"
#include "effects/QFXEffectRot.h"
#include "effects/QFXEffectSA.h"
#include "effects/QFXEffectSALine.h"
#include "effects/QFXEffectTile.h"
#include "effects/QFXEffectZoom.h"
#include "effects/QFXEffectZoomTile.h"
#include "effects/QFXRigidBodyEffect.h"
#include "effects/QFXShaderEffect1DTexture.h"
#include "platform/GLCaps.h"
#include "platform/Localization.h"

namespace {

using Text = const std::u16string&;
using MakeEffect = QFXEffect* (*)(EffectId, Text, Text);
using MakeFader = QFXEffectFader* (*)(EffectId, Text, Text);

// A row whose make is null belongs to a class the engine does not have yet: it is skipped.
struct EffectRow {
    EffectId id;
    // Both keys are looked up at creation, not stored; several rows share a class key, such as
    // both spectrum rows using spectrumEffectClass.
    const char16_t* nameKey;
    const char16_t* classKey;
    MakeEffect make;
};

struct FaderRow {
    EffectId id;
    const char16_t* nameKey;
    const char16_t* classKey;
    MakeFader make;
    // Only the two wave rows set this; when it is true and framebuffers are unavailable, the row
    // is skipped and fadersUnsupported is raised.
    bool needsFramebuffers;
};

// Adapts any three-argument constructor to the MakeEffect pointer type, so one table can hold rows
// of different classes.
template <class T>
QFXEffect* Make(EffectId id, Text name, Text cls) {
    return new T(id, name, cls);
}

template <class T>
QFXEffectFader* MakeF(EffectId id, Text name, Text cls) {
    return new T(id, name, cls);
}

// A transition whose one further argument is an orientation, mode or kind.
template <class T, int arg>
QFXEffectFader* Oriented(EffectId id, Text name, Text cls) {
    // Because arg is a template argument, each row gets its own plain function pointer; box,
    // slide, wipe and wave pass 1 for their Horiz rows, while spin passes 0 for Horiz, 1 for Vert
    // and 2 for Both.
    return new T(id, name, cls, arg);
}

QFXEffect* MakeEmpty(EffectId id, Text name, Text cls) {
    return new QFXEffect(id, name, cls, EffectTypeFlags::kEmptyEffectType);
}

// Builds its own program; unsupported when it cannot (no GLSL) or without multitexture.
QFXEffect* MakeGradient(EffectId id, Text name, Text cls) {
    return new QFXShaderEffect1DTexture(id, name, cls, EffectTypeFlags::kCodedEffectType, 0.0);
}

template <class T, int ThresholdThousandths>
QFXEffectFader* MakeLatch(EffectId id, Text name, Text cls) {
    // The threshold is kept as an integer template argument and divided here: 5 gives 0.005 and
    // 500 gives 0.5.
    return new T(id, name, cls, ThresholdThousandths / 1000.0);
}

// The middle cell first, then the four edge cells, then the corners.
QFXEffectFader* MakeGrid3(EffectId id, Text name, Text cls) {
    auto* grid = new QFXEffectFaderGrid(id, name, cls, 3);
    // Read as a 3x3 grid, index 4 (the middle) holds 0, indices 1, 3, 5 and 7 hold 2, and the four
    // corners hold 6.
    grid->SetCells({6, 2, 6, 2, 0, 2, 6, 2, 6}, 0.0, 0.0);
    grid->SetEdgeWidth(0.05);
    return grid;
}

// Zooms into column 0, row 1 at the ends.
QFXEffectFader* MakeGrid2(EffectId id, Text name, Text cls) {
    auto* grid = new QFXEffectFaderGrid(id, name, cls, 2);
    grid->SetCells({3, 0, 1, 2}, 0.5, -0.5);
    return grid;
}

QFXEffectFader* MakeGridFade(EffectId id, Text name, Text cls) {
    return new QFXEffectFaderGridFade(id, name, cls, 3, true);
}

// The catalogue, in the order the entries are made (and published).
const EffectRow kEffects[] = {
    {0x1100000, u"EmptyEffectString", u"EmptyEffectClass", MakeEmpty},
    {0x1100001, u"RotateEffectString", u"RotateEffectClass", Make<QFXEffectRot>},
    {0x1100002, u"ZoomEffectString", u"ZoomEffectClass", Make<QFXEffectZoom>},
    {0x1100003, u"TileEffectString", u"TileEffectClass", Make<QFXEffectTile>},
    {0x1100004, u"ZoomTileEffectString", u"ZoomTileEffectClass", Make<QFXEffectZoomTile>},
    {0x1100005, u"Texture1DEffectString", u"Texture1DEffectClass", MakeGradient},
    {0x1100006, u"spectrumEffectString", u"spectrumEffectClass", Make<QFXEffectSA>},
    {0x1100008, u"rigidBodyEffectString", u"rigidBodyEffectClass", Make<QFXRigidBodyEffect>},
    // Made after the rigid body although its id is lower.
    {0x1100007, u"spectrumLineEffectString", u"spectrumEffectClass", Make<QFXEffectSALine>},
};

// Creation follows table order, not id order: 0x1000014 is made before 0x100000f, and the swap and
// spin rows come before the wave rows.
const FaderRow kFaders[] = {
    {0x1000000, u"defaultFaderString", u"defaultFaderClass", MakeF<QFXEffectFader>, false},
    {0x1000001, u"centerFaderString", u"blendFaderClass", MakeF<QFXEffectFaderCenter>, false},
    {0x1000002, u"latchFaderString", u"latchFaderClass", MakeLatch<QFXEffectFaderLatch, 5>, false},
    {0x1000003, u"latchFader50PercentString", u"latchFaderClass",
     MakeLatch<QFXEffectFaderLatch, 500>, false},
    {0x1000004, u"latchFaderFadeString", u"latchFaderClass", MakeLatch<QFXEffectFaderLatchFade, 5>,
     false},
    {0x1000005, u"gridSimpleString", u"gridFaderClass", MakeGrid3, false},
    {0x1000014, u"gridFadeString", u"gridFaderClass", MakeGridFade, false},
    {0x100000f, u"grid2x2String", u"gridFaderClass", MakeGrid2, false},
    {0x1000013, u"gridSequenceString", u"gridFaderClass", MakeF<QFXEffectFaderGridSequencer>,
     false},
    {0x1000006, u"boxHorizFaderString", u"boxFaderClass", Oriented<QFXEffectFaderBox, 1>, false},
    {0x1000007, u"boxVertFaderString", u"boxFaderClass", Oriented<QFXEffectFaderBox, 0>, false},
    {0x1000008, u"boxBothFaderString", u"boxFaderClass", MakeF<QFXEffectFaderBoxBoth>, false},
    {0x1000009, u"slideHorizFaderString", u"slideFaderClass", Oriented<QFXEffectFaderSlide, 1>,
     false},
    {0x100000a, u"slideVertFaderString", u"slideFaderClass", Oriented<QFXEffectFaderSlide, 0>,
     false},
    {0x100000b, u"wipeHorizFaderString", u"wipeFaderClass", Oriented<QFXEffectFaderWipe, 1>, false},
    {0x100000c, u"wipeVertFaderString", u"wipeFaderClass", Oriented<QFXEffectFaderWipe, 0>, false},
    {0x1000016, u"swapFaderString", u"swapFaderClass", Oriented<QFXEffectFaderSwap, 1>, false},
    {0x1000017, u"spinHorizFaderString", u"spinFaderClass", Oriented<QFXEffectFaderSpin, 0>, false},
    {0x1000018, u"spinVertFaderString", u"spinFaderClass", Oriented<QFXEffectFaderSpin, 1>, false},
    {0x1000019, u"spinBothFaderString", u"spinFaderClass", Oriented<QFXEffectFaderSpin, 2>, false},
    {0x100000d, u"waveHorizFaderString", u"waveFaderClass", Oriented<QFXEffectFaderWave, 1>, true},
    {0x100000e, u"waveVertFaderString", u"waveFaderClass", Oriented<QFXEffectFaderWave, 0>, true},
};

}  // namespace

// The flags are only ever set to true here, never cleared, so a caller that reuses one
// EffectLoadFlags keeps earlier results.
std::vector<QFXEffect*> CreateBuiltInEffects(EffectLoadFlags& flags) {
    std::vector<QFXEffect*> made;
    const bool framebuffers = GLCaps::CanUseFramebuffers();
    for (const EffectRow& row : kEffects) {
        // The first row is recognised by its address, so only the empty effect is made when
        // framebuffers are missing, and it is kept whatever IsSupported says.
        const bool first = &row == &kEffects[0];
        // This is a break, not a continue: with no framebuffers every row after the first is
        // abandoned, so only the empty effect comes back.
        if (!first && !framebuffers) {
            flags.effectsUnsupported = true;
            break;
        }
        if (!row.make) continue;
        QFXEffect* e = row.make(row.id, Localization::GetString(row.nameKey),
                                Localization::GetString(row.classKey));
        // An object whose IsSupported is false is deleted at once, so the returned vector holds
        // only usable effects plus the first row.
        if (first || e->IsSupported())
            made.push_back(e);
        else
            delete e;
    }
    return made;
}

std::vector<QFXEffectFader*> CreateBuiltInFaders(EffectLoadFlags& flags) {
    std::vector<QFXEffectFader*> made;
    const bool framebuffers = GLCaps::CanUseFramebuffers();
    for (const FaderRow& row : kFaders) {
        if (row.needsFramebuffers && !framebuffers) {
            flags.fadersUnsupported = true;
            continue;
        }
        if (!row.make) continue;
        // Faders get no IsSupported check: every row that passes the framebuffer test and has a
        // factory ends up in the result.
        made.push_back(row.make(row.id, Localization::GetString(row.nameKey),
                                Localization::GetString(row.classKey)));
    }
    return made;
}
