#pragma once

// What one catalogue load found it could not offer on this machine. Lives for one load.
struct EffectLoadFlags {
    bool effectsUnsupported = false;
    bool fadersUnsupported = false;
};
