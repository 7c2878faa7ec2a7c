#include "effects/DataKeyNames.h"

#include <map>
#include <string>

#include "effects/DataStoreRecord.h"

namespace {

constexpr const char* kPrimaryPrefix = "kQFX_KolvexData";
constexpr const char* kSecondaryPrefix = "kQFX_Secondary_KolvexData";

// Index = key id.
constexpr const char* kKeySuffixes[kDataKeyCount] = {
    "Deck",
    "NeedlePosition",
    "NeedleVelocity",
    "SongBPM",
    "SongPitchedBPM",
    "SongLength",
    "SongFirstCue",
    "Name",
    "Album",
    "Artist",
    "Genre",
    "Path",
    "SongPath",
    "NumSongsLoaded",
    "SongPosition",
    "SongPositionInBars",
    "OutputGain",
    "OutputLevel",
    "OutputFFTBins",
    "OutputNumFFTBins",
    "OutputFFTBinsLowFour",
    "OutputFFTBinsHighFour",
    "OutputLMHBins",
    "OutputIsOnBeat",
    "OutputIsScratching",
    "InputGainControl",
    "PanControl",
    "LowEQControl",
    "MidEQControl",
    "HighEQControl",
    "Upfader",
    "XFader",
};

struct Tables {
    std::map<int32_t, std::string> names;
    std::map<std::string, int32_t, std::less<>> ids;

    Tables() {
        for (int32_t id = 0; id < kDataKeyCount; ++id) {
            Add(id, std::string(kPrimaryPrefix) + kKeySuffixes[id]);
            if (id != kDataKeyXFader) {
                Add(kDataKeySecondaryPrefix + id, std::string(kSecondaryPrefix) + kKeySuffixes[id]);
            }
        }
    }

    void Add(int32_t id, std::string name) {
        ids.emplace(name, id);
        names.emplace(id, std::move(name));
    }
};

const Tables& GetTables() {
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
