#pragma once

#include <string>
#include <utility>
#include <vector>

#include "effects/EffectTypeFlags.h"

class TiXmlElement;
struct EffectLoadFlags;

// One entry of an effect or transition description file, read and checked, ready to be built
// into an object (CreateShaderEffect, CreateShaderFader). Reading needs no GL context, except
// that a "requirements" check asks the driver's limits (CheckShaderRequirements).
// Threads: render thread only (start-up catalogue load); the id claims are process-wide and
// unlocked.
struct EffectDescription {
    EffectId id = 0;
    std::u16string name;
    std::u16string className;
    int defaultValue = 0;   // 0-255
    int type = 0;           // EffectTypeFlags
    int numXDivisions = 0;  // 0-kMaxDivisions; the effect gets one more cell than this
    int numYDivisions = 0;
    std::string fragmentPath;
    std::string vertexPath;
    std::string texturePath;  // empty: none
    std::string firstPassFragmentPath;
    std::string firstPassVertexPath;
    // Data key id and damping (1 - the file's value) of each usable "smoothing" child.
    std::vector<std::pair<int, double>> smoothing;
};

namespace DescriptionValues {
// A grid finer than this many divisions is cut to it: every cell is one draw per frame.
constexpr int kMaxDivisions = 255;
// Fallbacks may nest this deep; a deeper chain rejects the entry.
constexpr int kMaxFallbackDepth = 8;
// Name and class keep at most this many UTF-16 units.
constexpr size_t kMaxTextUnits = 199;

// "ID": decimal digits (blanks around allowed) of a value 1-4294967295, else 0.
EffectId ReadId(const char* text);
// An integer as "%i" reads it (sign, 0x hex, leading-0 octal, trailing text ignored),
// clamped to the int range instead of overflowing; `fallback` when no number starts the text.
int ReadInt(const char* text, int fallback);
// The type word of "effectType" (null: none given).
int ReadType(const char* text);
// Name or class text: UTF-8 (bytes taken one by one when not valid UTF-8), cut to
// kMaxTextUnits units, never between the two halves of a pair.
std::u16string ReadDisplayText(const char* text);
// folder + name, with every '\' of the name made a '/'.
std::string FilePath(const std::string& folder, const char* name);
}  // namespace DescriptionValues

// Reads one effect entry: claims its id first (writing a changed one back into the element;
// idAdded is then set), then checks and reads the rest, following "fallbackEffect" when the
// requirements are not met. False (with a printed line) when the entry gives no effect.
bool ReadEffectDescription(EffectLoadFlags& flags, TiXmlElement* element, const std::string& folder,
                           EffectDescription& out, bool& idAdded);
// The same for a transition entry: id, name, class, the two shader paths and requirements.
bool ReadFaderDescription(EffectLoadFlags& flags, TiXmlElement* element, const std::string& folder,
                          EffectDescription& out, bool& idAdded);

// Reads each given element's text as an integer (0 when missing) and compares it with the
// driver's program limits; a failure sets effectsUnsupported. Without GLSL every check fails.
bool CheckShaderRequirements(EffectLoadFlags& flags, const TiXmlElement* textureLookups,
                             const TiXmlElement* vertexInstructions,
                             const TiXmlElement* fragmentInstructions);

// The driver's limits as the requirements check sees them: -1 until asked (with GLSL) or set.
struct ShaderProgramLimits {
    int textureInstructions = -1;
    int vertexInstructions = -1;
    int fragmentNativeInstructions = -1;
};
ShaderProgramLimits& CachedShaderProgramLimits();
