#pragma once
// The coded effects and transitions that need no description file: one instance of each, in
// catalogue order, for EffectLibrary::LoadAll to keep as prototypes. Display names and classes
// come from the localization table. Rows whose class is not part of the engine yet are listed
// but switched off (made by nobody).
// Threads: render thread (LoadAll), with the GL context current.

#include <vector>

#include "effects/EffectLoadFlags.h"

class QFXEffect;
class QFXEffectFader;

// Without framebuffers only the empty effect is made and effectsUnsupported is set; a coded
// effect that answers IsSupported false is dropped. The caller owns the entries.
std::vector<QFXEffect*> CreateBuiltInEffects(EffectLoadFlags& flags);
// Without framebuffers the wave transitions are left out and fadersUnsupported is set. The
// caller owns the entries.
std::vector<QFXEffectFader*> CreateBuiltInFaders(EffectLoadFlags& flags);
