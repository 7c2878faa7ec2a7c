// Feeds the same bytes to the description outline and to TinyXML and fails where they
// disagree: TinyXML nests deeper than the outline allows, a parse without error holds other
// elements (names, places, ids) than the outline found, an id's offsets do not hold the id
// TinyXML read, or writing an id into every element the way description files are saved
// damages the text (it no longer parses, or loses or gains elements).
#include <tinyxml.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/XmlOutline.h"

namespace {

// Small enough that the fuzzer meets the bound often.
constexpr int kBound = 6;
// With the bound broken, TinyXML still recurses at most this deep (a level takes 3 bytes).
constexpr size_t kMaxInput = 16 << 10;

// Names the property that failed before the fuzzer reports the input.
#define Check(ok) \
    (void)((ok) || (std::fprintf(stderr, "xml_outline_fuzz: %s\n", #ok), std::abort(), 0))

int ParsedDepth(const TiXmlNode* top) {
    int deepest = 0;
    std::vector<std::pair<const TiXmlNode*, int>> stack;
    for (const TiXmlNode* n = top->FirstChild(); n; n = n->NextSibling()) stack.push_back({n, 1});
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (!node->ToElement()) continue;
        deepest = std::max(deepest, depth);
        for (const TiXmlNode* n = node->FirstChild(); n; n = n->NextSibling())
            stack.push_back({n, depth + 1});
    }
    return deepest;
}

// The text with every element's id set to "7", as a save writes ids: into the value of an
// "ID" the element has, or as a new attribute just past its name.
std::string WithIds(const std::string& text, const XmlOutline& outline) {
    std::string out;
    size_t at = 0;
    for (const XmlOutline::Element& e : outline.Elements()) {
        if (e.hasId) {
            out.append(text, at, e.idBegin - at);
            out += "7";
            at = e.idEnd;
        } else {
            out.append(text, at, e.nameEnd - at);
            out += " ID=\"7\"";
            at = e.nameEnd;
        }
    }
    out.append(text, at, std::string::npos);
    return out;
}

// Both readings: description files (the encoding as declared) and the localization table
// (UTF-8 whatever the file says).
void CheckReading(const std::string& text, XmlOutline::Reading reading) {
    const XmlOutline outline(text, kBound, reading);
    Check(outline.Depth() <= kBound + 1);
    TiXmlDocument document;
    outline.Parse(document);
    Check(ParsedDepth(&document) <= outline.Depth());
    if (document.Error()) return;
    const std::vector<const TiXmlElement*> parsed = XmlOutline::ParsedElements(document);
    Check(outline.Follows(parsed));
    for (size_t i = 0; i < parsed.size(); ++i) {
        const XmlOutline::Element& e = outline.Elements()[i];
        Check(text.compare(e.nameEnd - e.name.size(), e.name.size(), e.name) == 0);
        if (!e.hasId) continue;
        const std::string raw = text.substr(e.idBegin, e.idEnd - e.idBegin);
        if (raw.find_first_of("&\r") == std::string::npos) Check(raw == parsed[i]->Attribute("ID"));
    }
    // A save must leave a text that parses to the same elements, each with its id.
    const std::string saved = WithIds(text, outline);
    const XmlOutline again(saved, kBound, reading);
    TiXmlDocument reread;
    again.Parse(reread);
    Check(!reread.Error());
    const std::vector<const TiXmlElement*> rereadElements = XmlOutline::ParsedElements(reread);
    Check(again.Follows(rereadElements));
    Check(rereadElements.size() == parsed.size());
    for (size_t i = 0; i < parsed.size(); ++i) {
        Check(std::string(rereadElements[i]->Value()) == parsed[i]->Value());
        const char* id = rereadElements[i]->Attribute("ID");
        Check(id && std::string(id) == "7");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckReading(text, XmlOutline::Reading::kAsDeclared);
    CheckReading(text, XmlOutline::Reading::kAsUtf8);
    return 0;
}
