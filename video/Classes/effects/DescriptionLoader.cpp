#include "effects/DescriptionLoader.h"

#include <cstdio>
#include <memory>

#include "effects/DescriptionFile.h"
#include "effects/EffectLoadFlags.h"
#include "effects/QFXEffectFaderShader.h"
#include "effects/QFXEffectTwoSource.h"
#include "effects/QFXShaderEffectAudio.h"
#include "effects/QFXShaderEffectAudioTwoPass.h"
#include "effects/QFXShaderEffectTwoPass.h"
#include "platform/GLCaps.h"
#include "platform/ShaderProgram.h"
#include "platform/UtfConversion.h"

namespace {

std::string Utf8(const std::u16string& text) {
    try {
        return WStringToUtf8(text);
    } catch (const std::exception&) {
        return "?";
    }
}

// A built program from the two files; null, with a line naming the entry and the file, when
// a file cannot be read or the program does not build (the driver's log follows the line).
std::unique_ptr<ShaderProgram> BuildProgram(const std::u16string& name, const std::string& vertex,
                                            const std::string& fragment) {
    auto program = std::make_unique<ShaderProgram>(name);
    for (const auto& [path, stage] :
         {std::pair{vertex, "vertex"}, std::pair{fragment, "fragment"}}) {
        const int read = path.empty()      ? -1
                         : stage[0] == 'v' ? program->LoadVertexCodeFile(path)
                                           : program->LoadFragmentCodeFile(path);
        if (read != 0) {
            std::printf("Shader \"%s\": the %s file %s cannot be read; entry left out\n",
                        Utf8(name).c_str(), stage, path.empty() ? "(none named)" : path.c_str());
            return nullptr;
        }
    }
    program->SetSourceFiles(vertex, fragment);
    program->Build();
    if (program->Status() == 0) {
        if (GLCaps::GLSLUsable())
            std::printf("Shader \"%s\" does not build; entry left out\n", Utf8(name).c_str());
        return nullptr;
    }
    return program;
}

std::unique_ptr<QFXShaderEffect> MakeEffect(const EffectDescription& d) {
    const double value = d.defaultValue / 255.0;
    const int columns = d.numXDivisions + 1;
    const int rows = d.numYDivisions + 1;
    const bool twoSource = d.type & EffectTypeFlags::kTwoSource;
    const bool twoPass = d.type & EffectTypeFlags::kTwoPass;
    const bool audio = d.type & EffectTypeFlags::kAudioLinked;
    if (twoSource)
        return std::make_unique<QFXEffectTwoSource>(d.id, d.name, d.className, d.type, value,
                                                    columns, rows);
    if (twoPass && audio)
        return std::make_unique<QFXShaderEffectAudioTwoPass>(d.id, d.name, d.className, d.type,
                                                             value, columns, rows);
    if (twoPass)
        return std::make_unique<QFXShaderEffectTwoPass>(d.id, d.name, d.className, d.type, value,
                                                        columns, rows);
    if (audio)
        return std::make_unique<QFXShaderEffectAudio>(d.id, d.name, d.className, d.type, value,
                                                      columns, rows);
    return std::make_unique<QFXShaderEffect>(d.id, d.name, d.className, d.type, value, columns,
                                             rows);
}

// Reading and building every entry of one file; `build` makes the object of one element.
template <class Object, class Build>
std::vector<Object*> LoadFile(const std::string& path, const char* kind, Build build) {
    std::vector<Object*> made;
    if (!GLCaps::CanUseFramebuffers()) return made;
    if (!GLCaps::GLSLUsable())
        std::printf("No GLSL on this driver: the %s of %s cannot be built\n", kind, path.c_str());
    const std::string folder = FolderOfFile(path);
    WalkDescriptionFile(path, [&](TiXmlElement* e) {
        Object* object = nullptr;
        const bool added = build(e, folder, object);
        if (object) made.push_back(object);
        return added;
    });
    return made;
}

}  // namespace

QFXEffect* CreateShaderEffect(const EffectDescription& d) {
    std::unique_ptr<ShaderProgram> program = BuildProgram(d.name, d.vertexPath, d.fragmentPath);
    if (!program) return nullptr;
    std::unique_ptr<QFXShaderEffect> effect = MakeEffect(d);
    if (auto* twoPass = dynamic_cast<QFXShaderEffectTwoPass*>(effect.get())) {
        std::unique_ptr<ShaderProgram> first =
            BuildProgram(d.name, d.firstPassVertexPath, d.firstPassFragmentPath);
        if (!first) return nullptr;
        twoPass->SetFirstPassProgram(first.get());  // keeps a copy; ours goes here
    }
    effect->SetProgram(program.get());  // keeps a copy; ours goes here
    if (!d.texturePath.empty() && !effect->LoadExternalTexture(d.texturePath.c_str())) {
        std::printf("Effect \"%s\": the texture %s does not load; entry left out\n",
                    Utf8(d.name).c_str(), d.texturePath.c_str());
        return nullptr;
    }
    for (const auto& [key, damping] : d.smoothing) effect->SetDataSmoothing(key, damping);
    return effect.release();
}

QFXEffectFader* CreateShaderFader(EffectLoadFlags& flags, EffectId id, const std::u16string& name,
                                  const std::u16string& className, const std::string& fragmentPath,
                                  const std::string& vertexPath) {
    std::unique_ptr<ShaderProgram> program = BuildProgram(name, vertexPath, fragmentPath);
    if (!program) {
        flags.fadersUnsupported = true;
        return nullptr;
    }
    auto fader = std::make_unique<QFXEffectFaderShader>(id, name, className);
    fader->SetProgram(program.release());
    if (!fader->HasProgram()) {
        // Without both pictures bound the quad would show whatever texture is left on a unit.
        std::printf(
            "Transition \"%s\": %s declares no \"tex_left\" and \"tex_right\"; entry "
            "left out\n",
            Utf8(name).c_str(), fragmentPath.c_str());
        flags.fadersUnsupported = true;
        return nullptr;
    }
    return fader.release();
}

bool ParseEffectElement(EffectLoadFlags& flags, TiXmlElement* element, const std::string& folder,
                        QFXEffect*& out, bool& buildFailed) {
    out = nullptr;
    EffectDescription d;
    bool idAdded = false;
    if (!ReadEffectDescription(flags, element, folder, d, idAdded)) return idAdded;
    out = CreateShaderEffect(d);
    if (!out) buildFailed = true;
    return idAdded;
}

bool ParseFaderElement(EffectLoadFlags& flags, TiXmlElement* element, const std::string& folder,
                       QFXEffectFader*& out) {
    out = nullptr;
    EffectDescription d;
    bool idAdded = false;
    if (!ReadFaderDescription(flags, element, folder, d, idAdded)) return idAdded;
    out = CreateShaderFader(flags, d.id, d.name, d.className, d.fragmentPath, d.vertexPath);
    return idAdded;
}

std::vector<QFXEffect*> LoadEffectFile(EffectLoadFlags& flags, const std::string& path) {
    return LoadFile<QFXEffect>(
        path, "effects", [&flags](TiXmlElement* e, const std::string& folder, QFXEffect*& out) {
            return ParseEffectElement(flags, e, folder, out, flags.effectsUnsupported);
        });
}

std::vector<QFXEffectFader*> LoadFaderFile(EffectLoadFlags& flags, const std::string& path) {
    return LoadFile<QFXEffectFader>(
        path, "transitions",
        [&flags](TiXmlElement* e, const std::string& folder, QFXEffectFader*& out) {
            return ParseFaderElement(flags, e, folder, out);
        });
}
