/*
 * Checks DataKeyNames in both directions against a table of name endings indexed by key id. Each
 * id below kDataKeyCount has a primary name. Each key except XFader also has a secondary id,
 * kDataKeySecondaryPrefix + id, with a second prefix. Every other id has no name, and any name
 * that is not a key answers 32.
 */
#include "effects/DataKeyNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "effects/DataStoreRecord.h"

namespace {

// The names effect description files and shader uniforms use; index = key id.
const char* const kExpectedSuffixes[] = {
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
// Ties the table's length to kDataKeyCount, so a key added without its name here fails to build.
static_assert(std::size(kExpectedSuffixes) == kDataKeyCount);

TEST(DataKeyNames, EveryKeyAndSecondaryKeyHasItsName) {
    std::set<std::string> seen;
    for (int32_t id = 0; id < kDataKeyCount; ++id) {
        const std::string primary = std::string("kQFX_KolvexData") + kExpectedSuffixes[id];
        ASSERT_NE(DataKeyNames::NameOf(id), nullptr) << id;
        EXPECT_EQ(DataKeyNames::NameOf(id), primary);
        EXPECT_EQ(DataKeyNames::IdOf(primary), id);
        seen.insert(primary);
        // XFader is the only key without a secondary form.
        if (id == kDataKeyXFader) continue;
        const int32_t secondaryId = kDataKeySecondaryPrefix + id;
        const std::string secondary =
            std::string("kQFX_Secondary_KolvexData") + kExpectedSuffixes[id];
        ASSERT_NE(DataKeyNames::NameOf(secondaryId), nullptr) << secondaryId;
        EXPECT_EQ(DataKeyNames::NameOf(secondaryId), secondary);
        EXPECT_EQ(DataKeyNames::IdOf(secondary), secondaryId);
        seen.insert(secondary);
    }
    // 32 primary names plus 31 secondary ones; a smaller set would mean two ids share a name.
    EXPECT_EQ(seen.size(), 63u);
}

TEST(DataKeyNames, IdsOutsideTheTableHaveNoName) {
    // -1 and 32 fall on either side of the primary range. Upfader, key 30, is 4126, so 4095 lies
    // just below the secondary range and 4128 lies past it; XFader's secondary id has no name
    // either.
    for (int32_t id : {-1, 32, 4095, kDataKeySecondaryPrefix + kDataKeyXFader, 4128, 8192}) {
        EXPECT_EQ(DataKeyNames::NameOf(id), nullptr) << id;
    }
}

TEST(DataKeyNames, KnownNamesFromDescriptionFiles) {
    EXPECT_EQ(DataKeyNames::IdOf("kQFX_KolvexDataXFader"), 31);
    EXPECT_EQ(DataKeyNames::IdOf("kQFX_Secondary_KolvexDataUpfader"), 4126);
}

TEST(DataKeyNames, NameThatIsNoKeyAnswers32) {
    // Names are matched byte for byte, so a change of case, a trailing space or a cut-off ending
    // does not match.
    const char* const notKeys[] = {
        "",
        "kQFX_KolvexData",
        "kQFX_KolvexDataOutputPositionInBeat",  // a shader uniform, not a data key
        "kQFX_Secondary_KolvexDataXFader",      // key 31 has no secondary form
        "kqfx_kolvexdataxfader",                // compared byte by byte
        "kQFX_KolvexDataXFader ",
        "kQFX_KolvexDataXFade",
    };
    for (const char* name : notKeys) EXPECT_EQ(DataKeyNames::IdOf(name), 32) << name;
    // A null name is expected to answer 32 as well.
    EXPECT_EQ(DataKeyNames::IdOf(static_cast<const char*>(nullptr)), 32);
}

}  // namespace
