/*
 * Maps each deck data key id to its text name and back, using two lookup tables built once from a
 * single suffix list. Every key gets a primary name, and every key except the cross-fader also
 * gets a secondary name under kDataKeySecondaryPrefix + id. NameOf and both IdOf forms only read
 * the tables.
 */
#include "effects/DataKeyNames.h"

#include <iterator>
#include <map>
#include <string>

#include "effects/DataStoreRecord.h"
#include "hostlink/WireIds.h"

namespace {

namespace wire = hostlink::wire;

constexpr const char* kPrimaryPrefix = "kQFX_KolvexData";
constexpr const char* kSecondaryPrefix = "kQFX_Secondary_KolvexData";

struct KeySuffix {
    int32_t id;
    const char* suffix;
};

constexpr KeySuffix kKeySuffixes[] = {
    {wire::kKeyDeck, "Deck"},
    {wire::kKeyNeedlePosition, "NeedlePosition"},
    {wire::kKeyNeedleVelocity, "NeedleVelocity"},
    {wire::kKeySongBPM, "SongBPM"},
    {wire::kKeySongPitchedBPM, "SongPitchedBPM"},
    {wire::kKeySongLength, "SongLength"},
    {wire::kKeySongFirstCue, "SongFirstCue"},
    {wire::kKeyName, "Name"},
    {wire::kKeyAlbum, "Album"},
    {wire::kKeyArtist, "Artist"},
    {wire::kKeyGenre, "Genre"},
    {wire::kKeyPath, "Path"},
    {wire::kKeySongPath, "SongPath"},
    {wire::kKeyNumSongsLoaded, "NumSongsLoaded"},
    {wire::kKeySongPosition, "SongPosition"},
    {wire::kKeySongPositionInBars, "SongPositionInBars"},
    {wire::kKeyOutputGain, "OutputGain"},
    {wire::kKeyOutputLevel, "OutputLevel"},
    {wire::kKeyOutputFFTBins, "OutputFFTBins"},
    {wire::kKeyOutputNumFFTBins, "OutputNumFFTBins"},
    {wire::kKeyOutputFFTBinsLowFour, "OutputFFTBinsLowFour"},
    {wire::kKeyOutputFFTBinsHighFour, "OutputFFTBinsHighFour"},
    {wire::kKeyOutputLMHBins, "OutputLMHBins"},
    {wire::kKeyOutputIsOnBeat, "OutputIsOnBeat"},
    {wire::kKeyOutputIsScratching, "OutputIsScratching"},
    {wire::kKeyInputGainControl, "InputGainControl"},
    {wire::kKeyPanControl, "PanControl"},
    {wire::kKeyLowEQControl, "LowEQControl"},
    {wire::kKeyMidEQControl, "MidEQControl"},
    {wire::kKeyHighEQControl, "HighEQControl"},
    {wire::kKeyUpfader, "Upfader"},
    {wire::kKeyXFader, "XFader"},
};
// Adding a wire key without a row here, or adding a row too many, stops the build.
static_assert(std::size(kKeySuffixes) == kDataKeyCount);

struct Tables {
    std::map<int32_t, std::string> names;
    // std::less<> lets IdOf look up a string_view without building a std::string.
    std::map<std::string, int32_t, std::less<>> ids;

    Tables() {
        for (const auto& [id, suffix] : kKeySuffixes) {
            Add(id, std::string(kPrimaryPrefix) + suffix);
            // Example: the Deck row adds kPrimaryPrefix + "Deck" under its wire id and
            // kSecondaryPrefix + "Deck" under kDataKeySecondaryPrefix + that id; the XFader row
            // adds only the first.
            if (id != kDataKeyXFader) {
                Add(kDataKeySecondaryPrefix + id, std::string(kSecondaryPrefix) + suffix);
            }
        }
    }

    void Add(int32_t id, std::string name) {
        // The name goes into ids first because the next line moves it away. emplace keeps the
        // first entry, so a repeated name or id does not replace the one already stored.
        ids.emplace(name, id);
        names.emplace(id, std::move(name));
    }
};

const Tables& GetTables() {
    // Built on the first call and never changed, so the returned reference stays valid for the
    // program's life.
    static const Tables tables;
    return tables;
}

}  // namespace

const char* DataKeyNames::NameOf(int32_t id) {
    const auto& names = GetTables().names;
    const auto it = names.find(id);
    return it == names.end() ? nullptr : it->second.c_str();
}

int32_t DataKeyNames::IdOf(std::string_view name) {
    const auto& ids = GetTables().ids;
    const auto it = ids.find(name);
    return it == ids.end() ? kDataKeyUnknown : it->second;
}

int32_t DataKeyNames::IdOf(const char* name) {
    return name == nullptr ? kDataKeyUnknown : IdOf(std::string_view(name));
}
