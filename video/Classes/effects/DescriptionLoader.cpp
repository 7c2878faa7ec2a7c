/*
 * Turns the entries of effect and transition description files into objects. LoadFile walks a file
 * with WalkDescriptionFile. For each entry, ParseEffectElement or ParseFaderElement reads the
 * description, and CreateShaderEffect or CreateShaderFader builds its programs through
 * BuildProgram; MakeEffect picks the effect class from the type flags. Failures drop the entry
 * with a printed line and may set a flag in EffectLoadFlags. An entry whose id was added reports
 * so even when it fails to build, so the id is still written back.
 */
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
#include "platform/DataFile.h"
#include "platform/GLCaps.h"
#include "platform/ShaderProgram.h"
#include "platform/UtfConversion.h"

namespace {

// A display name as a printed line shows it.
std::string Utf8(const std::u16string& text) {
    // Conversion errors become "?", so a bad name cannot stop the printed line.
    try {
        return DataFile::ForLine(WStringToUtf8(text));
    } catch (const std::exception&) {
        return "?";
    }
}

// A path whose file name came from a description file, fit for a line.
std::string PathForLine(const std::string& path) { return DataFile::ForLine(path, 240); }

// A built program from the two files; null, with a line naming the entry and the file, when
// a file cannot be read or the program does not build (the driver's log follows the line).
std::unique_ptr<ShaderProgram> BuildProgram(const std::u16string& name, const std::string& vertex,
                                            const std::string& fragment) {
    auto program = std::make_unique<ShaderProgram>(name);
    for (const auto& [path, stage] :
         {std::pair{vertex, "vertex"}, std::pair{fragment, "fragment"}}) {
        // why is preset for an empty path, which skips the read; otherwise Read fills it.
        std::string code, why = "is not named";
        if (path.empty() || !DataFile::Read(path, DataFile::kMaxShaderBytes, code, why)) {
            std::printf("Shader \"%s\": the %s file %s cannot be read: it %s; entry left out\n",
                        Utf8(name).c_str(), stage,
                        path.empty() ? "(none named)" : PathForLine(path).c_str(), why.c_str());
            return nullptr;
        }
        // The two stage names differ in their first letter, which is enough to route the code.
        if (stage[0] == 'v')
            program->SetVertexCode(std::move(code));
        else
            program->SetFragmentCode(std::move(code));
    }
    program->SetSourceFiles(vertex, fragment);
    program->Build();
    // Without usable GLSL the line is skipped, since LoadFile already printed one line for the
    // whole file.
    if (program->Status() == 0) {
        if (GLCaps::GLSLUsable())
            std::printf("Shader \"%s\" does not build; entry left out\n", Utf8(name).c_str());
        return nullptr;
    }
    return program;
}

std::unique_ptr<QFXShaderEffect> MakeEffect(const EffectDescription& d) {
    // Example: defaultValue 51 gives 0.2, and 255 gives 1.
    const double value = d.defaultValue / 255.0;
    // numXDivisions 4 gives 5 columns; 0 gives 1.
    const int columns = d.numXDivisions + 1;
    const int rows = d.numYDivisions + 1;
    const bool twoSource = d.type & EffectTypeFlags::kTwoSource;
    const bool twoPass = d.type & EffectTypeFlags::kTwoPass;
    const bool audio = d.type & EffectTypeFlags::kAudioLinked;
    // Two-source wins over every other flag: kTwoSource | kTwoPass | kAudioLinked still makes a
    // QFXEffectTwoSource. Two-pass with audio comes next, then two-pass, then audio.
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
    // Without framebuffers the file is not even read, so no ids are drawn or written for it.
    if (!GLCaps::CanUseFramebuffers()) return made;
    // The walk goes on without GLSL, so ids are still written; BuildProgram then skips its
    // per-entry line.
    if (!GLCaps::GLSLUsable())
        std::printf("No GLSL on this driver: the %s of %s cannot be built\n", kind, path.c_str());
    const std::string folder = FolderOfFile(path);
    WalkDescriptionFile(path, [&](TiXmlElement* e) {
        Object* object = nullptr;
        const bool added = build(e, folder, object);
        // An entry is kept only if it was built; its answer about ids is passed on either way.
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
    // dynamic_cast matches a two-pass effect or any class derived from it, and the first-pass
    // files are read only then.
    if (auto* twoPass = dynamic_cast<QFXShaderEffectTwoPass*>(effect.get())) {
        std::unique_ptr<ShaderProgram> first =
            BuildProgram(d.name, d.firstPassVertexPath, d.firstPassFragmentPath);
        // Returning here frees the effect and the main program through their unique_ptrs.
        if (!first) return nullptr;
        twoPass->SetFirstPassProgram(first.get());  // keeps a copy; ours goes here
    }
    effect->SetProgram(program.get());  // keeps a copy; ours goes here
    std::string why;
    if (!d.texturePath.empty() && !effect->LoadExternalTexture(d.texturePath.c_str(), &why)) {
        // The effect keeps working without its picture, as an effect without a texture does.
        std::printf(
            "Effect \"%s\": the texture %s does not load: it %s; the effect is drawn "
            "without it\n",
            Utf8(d.name).c_str(), PathForLine(d.texturePath).c_str(), why.c_str());
    }
    // Smoothing is set last, on the finished effect, with one call per key in the description.
    for (const auto& [key, damping] : d.smoothing) effect->SetDataSmoothing(key, damping);
    return effect.release();
}

QFXEffectFader* CreateShaderFader(EffectLoadFlags& flags, EffectId id, const std::u16string& name,
                                  const std::u16string& className, const std::string& fragmentPath,
                                  const std::string& vertexPath) {
    std::unique_ptr<ShaderProgram> program = BuildProgram(name, vertexPath, fragmentPath);
    // Any read or build failure of a transition's program sets fadersUnsupported.
    if (!program) {
        flags.fadersUnsupported = true;
        return nullptr;
    }
    auto fader = std::make_unique<QFXEffectFaderShader>(id, name, className);
    // Unlike CreateShaderEffect, the pointer is released to the fader rather than freed on return.
    fader->SetProgram(program.release());
    if (!fader->HasProgram()) {
        // The transition still binds both pictures to units 0 and 1 and draws its quad with
        // fixed-function texturing.
        std::printf(
            "Transition \"%s\": %s declares no \"tex_left\" and \"tex_right\"; it is drawn "
            "without its program\n",
            Utf8(name).c_str(), PathForLine(fragmentPath).c_str());
    }
    return fader.release();
}

bool ParseEffectElement(EffectLoadFlags& flags, TiXmlElement* element, const std::string& folder,
                        QFXEffect*& out, bool& buildFailed) {
    out = nullptr;
    EffectDescription d;
    bool idAdded = false;
    // A description that cannot be read makes no object, but its idAdded answer is still returned,
    // so an added id is written back.
    if (!ReadEffectDescription(flags, element, folder, d, idAdded)) return idAdded;
    out = CreateShaderEffect(d);
    // buildFailed is only ever set here and never cleared, so one failed entry leaves the flag set
    // for the load.
    if (!out) buildFailed = true;
    return idAdded;
}

bool ParseFaderElement(EffectLoadFlags& flags, TiXmlElement* element, const std::string& folder,
                       QFXEffectFader*& out) {
    out = nullptr;
    EffectDescription d;
    bool idAdded = false;
    if (!ReadFaderDescription(flags, element, folder, d, idAdded)) return idAdded;
    // Failures set fadersUnsupported inside CreateShaderFader, so no build flag is passed here.
    out = CreateShaderFader(flags, d.id, d.name, d.className, d.fragmentPath, d.vertexPath);
    return idAdded;
}

std::vector<QFXEffect*> LoadEffectFile(EffectLoadFlags& flags, const std::string& path) {
    return LoadFile<QFXEffect>(
        path, "effects", [&flags](TiXmlElement* e, const std::string& folder, QFXEffect*& out) {
            // A failed effect build sets effectsUnsupported.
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
