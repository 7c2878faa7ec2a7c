#pragma once

#include <string>
#include <vector>

#include "effects/EffectDescription.h"

class QFXEffect;
class QFXEffectFader;
class TiXmlElement;
struct EffectLoadFlags;

// Builds the catalogue entries of the description files: each entry read (EffectDescription)
// becomes a shader effect or a shader transition. Entries that cannot be built (a shader that
// does not compile or link, a shader file that cannot be read) are left out with a line; the
// rest still load. An effect whose texture does not load and a transition whose program lacks
// "tex_left" or "tex_right" are kept (without the texture, without the program), with a line.
// Threads: render thread only, with the GL context current (start-up catalogue load).

// Every effect entry of the file, in document order; nothing without usable framebuffers.
std::vector<QFXEffect*> LoadEffectFile(EffectLoadFlags& flags, const std::string& path);
// Every transition entry of the file, in document order; nothing without usable framebuffers.
std::vector<QFXEffectFader*> LoadFaderFile(EffectLoadFlags& flags, const std::string& path);

// One entry: `out` receives the object (or null); an entry that reads but does not build sets
// buildFailed. Answers whether the entry's id was added or replaced in the element.
bool ParseEffectElement(EffectLoadFlags& flags, TiXmlElement* element, const std::string& folder,
                        QFXEffect*& out, bool& buildFailed);
bool ParseFaderElement(EffectLoadFlags& flags, TiXmlElement* element, const std::string& folder,
                       QFXEffectFader*& out);

// The effect class the type asks for, with its program(s), smoothing and external texture;
// null when any of them cannot be made.
QFXEffect* CreateShaderEffect(const EffectDescription& description);
// A shader transition; null (and fadersUnsupported) when its program cannot be made. A program
// without "tex_left" or "tex_right" is not held: the transition draws without it.
QFXEffectFader* CreateShaderFader(EffectLoadFlags& flags, EffectId id, const std::u16string& name,
                                  const std::u16string& className, const std::string& fragmentPath,
                                  const std::string& vertexPath);
