#include "platform/Localization.h"

#include <tinyxml.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>

#include "platform/DataFile.h"
#include "platform/DataFolders.h"
#include "platform/UtfConversion.h"
#include "platform/XmlOutline.h"

namespace {

constexpr const char* kDefaultCountryCode = "en";
constexpr const char* kFallbackFile = "localization/en.xml";
constexpr const char* kStringsElement = "strings";
constexpr size_t kCountryCodeLength = 2;

struct State {
    std::string countryCode = kDefaultCountryCode;
    std::map<std::u16string, std::u16string> table;
    bool loaded = false;
    bool failed = false;
};

State& TheState() {
    static State state;
    return state;
}

// Read as the other data files are: only a regular file, never blocking, up to a bound; and
// outlined first, so that TinyXML, which recurses once per level, never meets a nesting deeper
// than the outline's bound. A file that cannot be used is named with why on a line (but for
// one that does not exist: the country files are optional).
bool LoadDocument(TiXmlDocument& document, const std::string& path) {
    std::string text, why;
    if (!DataFile::Read(path, DataFile::kMaxLocalizationBytes, text, why)) {
        if (why != "does not exist")
            std::printf("Localization file %s cannot be read: it %s\n",
                        DataFile::ForLine(path, 240).c_str(), why.c_str());
        return false;
    }
    // Names and texts of the table are UTF-8 whatever the file declares.
    const XmlOutline outline(text, XmlOutline::kMaxNesting, XmlOutline::Reading::kAsUtf8);
    for (const XmlOutline::Note& note : outline.Notes()) {
        if (note.kind == XmlOutline::NoteKind::kDeepEntry)
            std::printf("Localization file %s, row %d: nests deeper than %d elements; not read\n",
                        DataFile::ForLine(path, 240).c_str(), note.row, XmlOutline::kMaxNesting);
        else if (note.kind == XmlOutline::NoteKind::kCrowdedTag)
            std::printf(
                "Localization file %s, row %d: a tag has more than %zu attributes; not read\n",
                DataFile::ForLine(path, 240).c_str(), note.row, XmlOutline::kMaxAttributes);
        else
            continue;
        return false;
    }
    // The document may hold a file that was refused before this one.
    document.Clear();
    outline.Parse(document);
    if (document.Error()) {
        // TinyXML knows no place for some errors (a file that ends inside an element).
        const std::string place = document.ErrorRow() > 0
                                      ? ", row " + std::to_string(document.ErrorRow()) +
                                            ", column " + std::to_string(document.ErrorCol())
                                      : std::string();
        std::printf("Localization file %s%s: %s\n", DataFile::ForLine(path, 240).c_str(),
                    place.c_str(), document.ErrorDesc());
        return false;
    }
    return true;
}

}  // namespace

std::string Localization::CountryCodeFromEnvironment() {
    const char* locale = nullptr;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != 0) {
            locale = value;
            break;
        }
    }
    if (locale == nullptr) return kDefaultCountryCode;
    std::string name(locale);
    name = name.substr(0, name.find_first_of(".@"));
    const size_t underscore = name.find('_');
    if (underscore == std::string::npos) return kDefaultCountryCode;
    std::string territory = name.substr(underscore + 1);
    // Only a plain two-letter code may become part of a file name.
    if (territory.size() != kCountryCodeLength) return kDefaultCountryCode;
    for (char& c : territory) {
        if (!std::isalpha(static_cast<unsigned char>(c))) return kDefaultCountryCode;
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return territory;
}

std::string Localization::CountryCode() { return TheState().countryCode; }

void Localization::ForgetForTest() { TheState() = State(); }

void Localization::Load() {
    State& state = TheState();
    state.countryCode = CountryCodeFromEnvironment();

    std::string path = DataFolders::LocalizationFolder() + state.countryCode + ".xml";
    TiXmlDocument document;
    if (!LoadDocument(document, path)) {
        std::printf("Failed to load locale, reverting to default\n");
        path = DataFolders::DataFolder() + kFallbackFile;
        if (!LoadDocument(document, path)) {
            std::printf("Failed to load default locale\n");
            state.failed = true;
            return;
        }
    }

    const TiXmlElement* root = document.FirstChildElement();
    if (root == nullptr) {
        std::printf("Error no valid root\n");
        state.failed = true;
        return;
    }

    state.table.clear();
    const TiXmlElement* strings = root->FirstChildElement(kStringsElement);
    const TiXmlNode* first = strings != nullptr ? strings->FirstChild() : nullptr;
    // Only a first child that is an element starts the walk; a leading comment leaves the
    // table empty.
    const TiXmlElement* entry = first != nullptr ? first->ToElement() : nullptr;
    for (; entry != nullptr; entry = entry->NextSiblingElement()) {
        const char* name = entry->Value();
        const TiXmlNode* child = entry->FirstChild();
        const TiXmlText* text = child != nullptr ? child->ToText() : nullptr;
        if (name == nullptr || *name == 0 || text == nullptr) continue;
        try {
            std::u16string key = Utf8ToWString(name);
            state.table[std::move(key)] = Utf8ToWString(text->Value());
        } catch (const std::exception&) {
            // A broken entry costs only itself, never the start-up.
            std::printf("Skipped localization entry on line %d of %s: not valid UTF-8\n",
                        entry->Row(), path.c_str());
        }
    }
    state.loaded = true;
}

std::u16string Localization::GetString(const std::u16string& key) {
    State& state = TheState();
    if (!state.loaded && !state.failed) Load();
    return state.table[key];
}
