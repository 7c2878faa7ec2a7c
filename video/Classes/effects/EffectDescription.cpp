/*
 * Turns one XML entry of an effect or transition description file into an EffectDescription, and
 * answers whether the driver can run an entry's shaders. A top-level read first claims the entry's
 * id through the process-wide claim set and writes a changed id back into the element. It then
 * checks the required children and the optional requirements block. When the driver falls short,
 * it rereads from the nested fallback entry with the same folder and output, one level deeper.
 * Only after that are file paths, texture, first-pass shaders and smoothing taken; a rejection
 * prints a line and leaves `out` untouched.
 */
#include "effects/EffectDescription.h"

#include <GL/glew.h>
#include <tinyxml.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "effects/DataKeyNames.h"
#include "effects/EffectLibrary.h"
#include "effects/EffectLoadFlags.h"
#include "platform/DataFile.h"
#include "platform/DataFolders.h"
#include "platform/GLCaps.h"
#include "platform/GlobalGLMutex.h"
#include "platform/UtfConversion.h"

namespace {

// Upper bound for ReadId; a value above it makes the whole id unreadable (0) rather than wrapping.
constexpr EffectId kMaxId = 0xFFFFFFFFu;

// Null-tolerant text access, so a missing child and a child without text both read as null.
const char* TextOf(const TiXmlElement* e) { return e ? e->GetText() : nullptr; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where an entry stands, for the printed lines: the file and the entry's row.
std::string Where(const TiXmlElement* element) {
    const TiXmlDocument* doc = element->GetDocument();
    // The document's value is its file name when TinyXML loaded it from a file; otherwise a
    // generic label is printed.
    std::string where = doc && doc->Value() ? doc->Value() : "description file";
    where += ", row " + std::to_string(element->Row());
    return where;
}

std::string EntryLabel(const TiXmlElement* element) {
    const char* name = TextOf(element->FirstChildElement("name"));
    // A name may be anything a file holds: cut short and without line breaks.
    return std::string("\"") + (name ? DataFile::ForLine(name) : "(no name)") + "\" (" +
           Where(element) + ")";
}

// The text of a file element; null (and a line) when the element is present but empty.
bool FileText(const TiXmlElement* entry, const TiXmlElement* file, const char** text) {
    *text = TextOf(file);
    // TinyXML gives null for an element with no text; the empty-string test covers a text node
    // that is empty.
    if (!*text || !**text) {
        std::printf("Description entry %s: \"%s\" names no file; entry left out\n",
                    EntryLabel(entry).c_str(), file->Value());
        return false;
    }
    if (!DataFile::StaysInside(*text)) {
        // Files are named relative to their data folder; nothing outside it is read.
        std::printf(
            "Description entry %s: \"%s\" names \"%s\", which leads outside its data "
            "folder; entry left out\n",
            EntryLabel(entry).c_str(), file->Value(), DataFile::ForLine(*text).c_str());
        return false;
    }
    return true;
}

EffectId ClaimId(TiXmlElement* element, bool& idAdded) {
    // A missing, malformed or out-of-range ID reads as 0, which asks ClaimEffectId for a fresh
    // one.
    const EffectId read = DescriptionValues::ReadId(element->Attribute("ID"));
    // A built-in entry's id would be published twice and would find the built-in entry, or
    // this one in a slot of the other kind: the file's entry takes a fresh id instead.
    const bool builtIn = IsBuiltInEffectId(read);
    const EffectId claimed = ClaimEffectId(builtIn ? 0 : read);
    // Example: ID "7" already claimed by an earlier entry comes back as a fresh id, say 1234. The
    // element's attribute is rewritten to "1234" and idAdded tells the caller the document
    // changed. A read of 0 gets a fresh id without a printed line.
    if (claimed != read) {
        element->SetAttribute("ID", std::to_string(claimed).c_str());
        idAdded = true;
        if (read != 0)
            std::printf("Description entry %s: id %lu %s; it becomes %lu\n",
                        EntryLabel(element).c_str(), static_cast<unsigned long>(read),
                        builtIn ? "belongs to a built-in entry" : "is taken by an earlier entry",
                        static_cast<unsigned long>(claimed));
    }
    return claimed;
}

// The checks common to both kinds: name and class with text, both shader files present.
bool HasRequiredChildren(const TiXmlElement* element) {
    // Only the presence of the shader file children is checked here. Their text is checked later
    // by FileText, after the requirements, so an entry answered by its fallback never has its own
    // file text checked.
    static const char* const kRequired[] = {"name", "class", "fragmentFile", "vertexFile"};
    for (const char* child : kRequired) {
        if (!element->FirstChildElement(child)) {
            std::printf("Description entry %s lacks \"%s\"; entry left out\n",
                        EntryLabel(element).c_str(), child);
            return false;
        }
    }
    // Name and class must carry text; an element that is present but empty rejects the entry.
    for (const char* child : {"name", "class"}) {
        if (!TextOf(element->FirstChildElement(child))) {
            std::printf("Description entry %s has an empty \"%s\"; entry left out\n",
                        EntryLabel(element).c_str(), child);
            return false;
        }
    }
    return true;
}

using ReadFn = bool (*)(EffectLoadFlags&, TiXmlElement*, const std::string&, EffectDescription&,
                        bool&, int);

// Requirements of an entry. Answers true when the entry's own files are to be used; false
// with `followed` set when the fallback gave the result (in `ok`), false alone to reject.
bool MeetsRequirements(EffectLoadFlags& flags, TiXmlElement* element, const std::string& folder,
                       EffectDescription& out, bool& idAdded, int depth, ReadFn read,
                       bool& followed, bool& ok) {
    // Cleared first, so the caller sees followed only when this call read the fallback.
    followed = false;
    TiXmlElement* req = element->FirstChildElement("requirements");
    if (!req) return true;
    // Missing requirement children read as 0, so an entry asking for nothing passes whenever GLSL
    // is usable.
    if (CheckShaderRequirements(flags, req->FirstChildElement("textureLookups"),
                                req->FirstChildElement("vertexInstructions"),
                                req->FirstChildElement("fragmentInstructions")))
        return true;
    TiXmlElement* fallback = req->FirstChildElement("fallbackEffect");
    if (!fallback) {
        std::printf(
            "Description entry %s needs more than this driver offers and has no "
            "fallback; entry left out\n",
            EntryLabel(element).c_str());
        return false;
    }
    // depth is 0 for the top entry and grows by one per fallback, so at most kMaxFallbackDepth
    // fallbacks are followed. An entry at that depth whose own requirements fail is rejected.
    if (depth >= DescriptionValues::kMaxFallbackDepth) {
        std::printf("Description entry %s: fallbacks nest deeper than %d; entry left out\n",
                    EntryLabel(element).c_str(), DescriptionValues::kMaxFallbackDepth);
        return false;
    }
    followed = true;
    // The fallback is read as a full entry of the same kind: it claims its own id and writes `out`
    // on success, so the result carries the fallback's id, not this entry's.
    ok = read(flags, fallback, folder, out, idAdded, depth + 1);
    return false;
}

void ReadSmoothing(const TiXmlElement* element, EffectDescription& out) {
    const TiXmlElement* smoothing = element->FirstChildElement("smoothing");
    if (!smoothing) return;
    // Each child of "smoothing" is named after a data key and holds a strength from 0 to 1.
    for (const TiXmlElement* c = smoothing->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const char* text = TextOf(c);
        char* end = nullptr;
        errno = 0;
        const float s = text ? std::strtof(text, &end) : 0.0f;
        bool whole = text && end != text && errno == 0;
        // The whole text must be a number. Trailing blanks are allowed, but "0.5x", a non-finite
        // value or one outside 0-1 skips that child alone.
        for (const char* p = end; whole && *p; ++p) whole = IsBlank(*p);
        if (!whole || !std::isfinite(s) || s < 0.0f || s > 1.0f) {
            std::printf(
                "Description entry %s: smoothing \"%s\" is not a number from 0 to 1; "
                "ignored\n",
                EntryLabel(element).c_str(), DataFile::ForLine(c->Value()).c_str());
            continue;
        }
        // An unknown key skips only this child; the other children still count.
        const int key = DataKeyNames::IdOf(c->Value());
        if (key == kDataKeyUnknown) {
            std::printf("Description entry %s: smoothing names no data key \"%s\"; ignored\n",
                        EntryLabel(element).c_str(), DataFile::ForLine(c->Value()).c_str());
            continue;
        }
        // The damping is computed in single precision.
        const float damping = 1.0f - s;
        // Example: a strength of 0.25 stores a damping of 0.75; a strength of 1 stores 0, and 0
        // stores 1.
        out.smoothing.emplace_back(key, static_cast<double>(damping));
    }
}

int ReadDivisions(const TiXmlElement* element, const char* name) {
    // Example: "-3" gives 0, "1000" gives kMaxDivisions (255), "0x10" gives 16, and a missing
    // element gives 0.
    const int n = DescriptionValues::ReadInt(TextOf(element->FirstChildElement(name)), 0);
    if (n < 0) return 0;
    return n > DescriptionValues::kMaxDivisions ? DescriptionValues::kMaxDivisions : n;
}

bool ReadEffect(EffectLoadFlags& flags, TiXmlElement* element, const std::string& folder,
                EffectDescription& out, bool& idAdded, int depth) {
    using namespace DescriptionValues;
    // The id is claimed before any check, so an entry rejected below still holds its claim and may
    // already have had its attribute rewritten.
    const EffectId id = ClaimId(element, idAdded);
    if (!HasRequiredChildren(element)) return false;

    // Fields go into a local copy, so `out` stays untouched when a later step rejects the entry or
    // a fallback answers instead.
    EffectDescription d;
    d.id = id;
    int value = ReadInt(TextOf(element->FirstChildElement("defaultValue")), 0);
    // Example: 300 becomes 255, -5 becomes 0, and a missing value becomes 0.
    d.defaultValue = value < 0 ? 0 : (value > 255 ? 255 : value);
    d.type = ReadType(TextOf(element->FirstChildElement("effectType")));
    d.name = ReadDisplayText(TextOf(element->FirstChildElement("name")));
    d.className = ReadDisplayText(TextOf(element->FirstChildElement("class")));
    d.numXDivisions = ReadDivisions(element, "numXDivisions");
    d.numYDivisions = ReadDivisions(element, "numYDivisions");

    bool followed = false, ok = false;
    // When the fallback was followed, its result is the answer and the values read above are
    // dropped.
    if (!MeetsRequirements(flags, element, folder, out, idAdded, depth, &ReadEffect, followed, ok))
        return followed && ok;

    const char* text = nullptr;
    if (!FileText(element, element->FirstChildElement("vertexFile"), &text)) return false;
    d.vertexPath = FilePath(folder, text);
    if (!FileText(element, element->FirstChildElement("fragmentFile"), &text)) return false;
    d.fragmentPath = FilePath(folder, text);
    // The texture is looked up in the shared textures folder, not the entry's own folder; an empty
    // textureFile rejects the whole entry.
    if (const TiXmlElement* tex = element->FirstChildElement("textureFile")) {
        if (!FileText(element, tex, &text)) return false;
        d.texturePath = FilePath(DataFolders::TexturesFolder(), text);
    }
    const TiXmlElement* first = element->FirstChildElement("firstpass");
    // First-pass shaders are read only for a two-pass type. Either one may be absent, and its path
    // then stays empty.
    if ((d.type & EffectTypeFlags::kTwoPass) && first) {
        if (const TiXmlElement* v = first->FirstChildElement("vertexFile")) {
            if (!FileText(element, v, &text)) return false;
            d.firstPassVertexPath = FilePath(folder, text);
        }
        if (const TiXmlElement* f = first->FirstChildElement("fragmentFile")) {
            if (!FileText(element, f, &text)) return false;
            d.firstPassFragmentPath = FilePath(folder, text);
        }
    }
    ReadSmoothing(element, d);
    // Only a fully read entry reaches `out`.
    out = std::move(d);
    return true;
}

bool ReadFader(EffectLoadFlags& flags, TiXmlElement* element, const std::string& folder,
               EffectDescription& out, bool& idAdded, int depth) {
    const EffectId id = ClaimId(element, idAdded);
    if (!HasRequiredChildren(element)) return false;
    bool followed = false, ok = false;
    if (!MeetsRequirements(flags, element, folder, out, idAdded, depth, &ReadFader, followed, ok))
        return followed && ok;

    EffectDescription d;
    d.id = id;
    // Transitions read no default value, type word, grid, texture or smoothing; their type is
    // fixed to kTransition.
    d.type = EffectTypeFlags::kTransition;
    d.name = DescriptionValues::ReadDisplayText(TextOf(element->FirstChildElement("name")));
    d.className = DescriptionValues::ReadDisplayText(TextOf(element->FirstChildElement("class")));
    const char* text = nullptr;
    if (!FileText(element, element->FirstChildElement("vertexFile"), &text)) return false;
    d.vertexPath = DescriptionValues::FilePath(folder, text);
    if (!FileText(element, element->FirstChildElement("fragmentFile"), &text)) return false;
    d.fragmentPath = DescriptionValues::FilePath(folder, text);
    out = std::move(d);
    return true;
}

}  // namespace

namespace DescriptionValues {

// Example: " 42 " gives 42, while "12abc", "-1", "" and "4294967296" each give 0.
EffectId ReadId(const char* text) {
    if (!text) return 0;
    while (IsBlank(*text)) ++text;
    unsigned long long v = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<unsigned>(*p - '0');
        // Checked after every digit, so the 64-bit accumulator cannot overflow however many digits
        // follow.
        if (v > kMaxId) return 0;
    }
    // No digits at all, such as a sign or a letter first, reads as 0.
    if (p == text) return 0;
    while (IsBlank(*p)) ++p;
    if (*p) return 0;
    return static_cast<EffectId>(v);
}

int ReadInt(const char* text, int fallback) {
    if (!text) return fallback;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes the prefix into account: "0x1F" gives 31 and "017" gives 15.
    const long long v = std::strtoll(text, &end, 0);
    if (end == text) return fallback;
    // Example: "3000000000" gives INT_MAX rather than a wrapped value.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);  // strtoll saturates on overflow
}

int ReadType(const char* text) {
    // With no type word the result is kFromDescription | kSlot.
    int type = EffectTypeFlags::kFromDescription;
    if (text) {
        // Words are matched as substrings anywhere in the text, in any order and with any
        // separator; "TWO_PASS|SLOT" sets both kSlot and kTwoPass.
        const auto has = [text](const char* word) { return std::strstr(text, word) != nullptr; };
        // SLOT assigns rather than ORs, but it is tested first, so no other word's flag is lost.
        if (has("SLOT")) type = EffectTypeFlags::kFromDescription | EffectTypeFlags::kSlot;
        if (has("UPFADER")) type |= EffectTypeFlags::kUpfader;
        if (has("TWO_SOURCE")) type |= EffectTypeFlags::kTwoSource;
        if (has("ONE_PARAM")) type |= EffectTypeFlags::kOneParam;
        if (has("TWO_PARAM")) type |= EffectTypeFlags::kTwoParam;
        if (has("TWO_PASS")) type |= EffectTypeFlags::kTwoPass;
        if (has("AUDIO_LINKED")) type |= EffectTypeFlags::kAudioLinked;
    }
    // Every type ends up a slot, an upfader or both. "UPFADER" alone gives kFromDescription |
    // kUpfader; "ONE_PARAM" alone gives kFromDescription | kOneParam | kSlot.
    if (!(type & (EffectTypeFlags::kUpfader | EffectTypeFlags::kSlot)))
        type |= EffectTypeFlags::kSlot;
    return type;
}

std::u16string ReadDisplayText(const char* text) {
    if (!text) return {};
    std::u16string wide;
    try {
        // Invalid UTF-8 is reported by a throw. Each byte then becomes one UTF-16 unit, so the
        // entry still gets a name.
        wide = Utf8ToWString(text);
    } catch (const std::exception&) {
        std::printf("Description text \"%s\" is not UTF-8; its bytes are taken one by one\n",
                    DataFile::ForLine(text).c_str());
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
            wide.push_back(static_cast<char16_t>(*p));
    }
    if (wide.size() > kMaxTextUnits) {
        size_t cut = kMaxTextUnits;
        const char16_t last = wide[cut - 1];
        // Example: with 250 units and a high surrogate at unit 199, the text keeps 198 units;
        // otherwise it keeps exactly kMaxTextUnits.
        if (last >= 0xD800 && last <= 0xDBFF) --cut;  // keep a pair whole by dropping it
        wide.resize(cut);
    }
    return wide;
}

std::string FilePath(const std::string& folder, const char* name) {
    // The folder is used as given and the name is appended right after it. A null name gives the
    // folder alone.
    std::string path = folder;
    for (const char* p = name; p && *p; ++p) path.push_back(*p == '\\' ? '/' : *p);
    return path;
}

}  // namespace DescriptionValues

bool ReadEffectDescription(EffectLoadFlags& flags, TiXmlElement* element, const std::string& folder,
                           EffectDescription& out, bool& idAdded) {
    // A null element is rejected before any id is claimed; the top entry starts at fallback depth
    // 0.
    return element && ReadEffect(flags, element, folder, out, idAdded, 0);
}

bool ReadFaderDescription(EffectLoadFlags& flags, TiXmlElement* element, const std::string& folder,
                          EffectDescription& out, bool& idAdded) {
    return element && ReadFader(flags, element, folder, out, idAdded, 0);
}

ShaderProgramLimits& CachedShaderProgramLimits() {
    // One set of limits for the whole process, shared by every check; each field stays -1 until
    // the driver answers for it.
    static ShaderProgramLimits limits;
    return limits;
}

bool CheckShaderRequirements(EffectLoadFlags& flags, const TiXmlElement* textureLookups,
                             const TiXmlElement* vertexInstructions,
                             const TiXmlElement* fragmentInstructions) {
    const int lookups = DescriptionValues::ReadInt(TextOf(textureLookups), 0);
    const int vertex = DescriptionValues::ReadInt(TextOf(vertexInstructions), 0);
    const int fragment = DescriptionValues::ReadInt(TextOf(fragmentInstructions), 0);

    ShaderProgramLimits& limits = CachedShaderProgramLimits();
    // The driver is asked only when GLSL is usable, a context is current and the ARB entry point
    // is loaded; otherwise the cached values (or -1) are compared.
    if (GLCaps::GLSLUsable() && GLCaps::HasCurrentContext() && glGetProgramivARB) {
        MutexLock gl(*GlobalGLMutex());
        // Pending errors are drained first, so a leftover error is not taken as a failed query
        // below.
        while (glGetError() != GL_NO_ERROR) {
        }
        const auto ask = [](GLenum target, GLenum name, int& cached) {
            // A limit already known is not asked again. A failed or negative answer leaves -1, so
            // the next check asks again.
            if (cached >= 0) return;
            GLint v = -1;
            glGetProgramivARB(target, name, &v);
            if (glGetError() == GL_NO_ERROR && v >= 0) cached = v;
        };
        ask(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_TEX_INSTRUCTIONS_ARB,
            limits.textureInstructions);
        ask(GL_VERTEX_PROGRAM_ARB, GL_MAX_PROGRAM_INSTRUCTIONS_ARB, limits.vertexInstructions);
        ask(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_INSTRUCTIONS_ARB,
            limits.fragmentNativeInstructions);
    }
    // Without GLSL the limits stay -1, so even an entry asking for nothing fails.
    const bool pass = GLCaps::GLSLUsable() && lookups <= limits.textureInstructions &&
                      vertex <= limits.vertexInstructions &&
                      fragment <= limits.fragmentNativeInstructions;
    // Example: 20 texture lookups against a limit of 16 fail and mark effects unsupported. The
    // flag is only ever set here, never cleared.
    if (!pass) flags.effectsUnsupported = true;
    return pass;
}
