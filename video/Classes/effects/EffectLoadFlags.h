#pragma once

// What one catalogue load found it could not offer on this machine. Lives for one load, on
// the render thread.
struct EffectLoadFlags {
    bool effectsUnsupported = false;
    bool fadersUnsupported = false;
};
