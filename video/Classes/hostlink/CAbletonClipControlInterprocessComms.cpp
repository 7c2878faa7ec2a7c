/*
 * Lays out the record tree of kind 2, then presets a few of its records. LayRoot emits, in order,
 * a setup container, kTracks track containers each holding kTracks clip containers, one container
 * of id 1536 with its own kTracks clip containers, the root tail records, kTracks scene containers
 * and a final ring record; the tables give the ids, counts and types handed to Lay.
 */
#include "hostlink/CAbletonClipControlInterprocessComms.h"

#include "hostlink/HostLinkFormat.h"

using namespace hostlink;

namespace {
using E = KindChannel::LayoutEntry;
// kTracks also sets the number of clips per track, of clips in the 1536 container and of scenes.
constexpr uint32_t kTracks = 8;
constexpr uint32_t kSetup = 1280;
constexpr uint32_t kTrackCount = 2457;

constexpr E kSetupEntries[] = {
    {1281, 1, kTypeInt},
    {1282, 1, kTypeInt},
    {1296, 1, kTypeInt},
    {1297, 1, kTypeInt},
};
constexpr E kTrackEntries[] = {
    {1552, 10, kTypeString},   {1553, 1, kTypeInt},       {1554, 1, kTypeInt},
    {1568, 1, kTypeIntOrBool}, {1569, 1, kTypeIntOrBool}, {1570, 1, kTypeIntOrBool},
    {1584, 1, kTypeInt},       {1585, 2, kTypeDouble},    {1586, 1, kTypeInt},
    {1600, 2, kTypeDouble},    {1601, 2, kTypeDouble},    {1616, 2, kTypeDouble},
    {1617, 2, kTypeDouble},
};
constexpr E kTrackClip[] = {
    {1793, 1, kTypeInt}, {1794, 1, kTypeInt},      {1808, 10, kTypeString},
    {1824, 1, kTypeInt}, {1840, 128, kTypeString},
};
constexpr E kMasterEntries[] = {
    {1554, 1, kTypeInt},
    {1616, 2, kTypeDouble},
    {1617, 2, kTypeDouble},
};
constexpr E kMasterClip[] = {
    {1793, 1, kTypeInt},
    {1808, 10, kTypeString},
    {1824, 1, kTypeInt},
};
constexpr E kRootTail[] = {
    {2453, 1, kTypeInt},     {2454, 1, kTypeInt},        {2455, 1, kTypeIntOrBool},
    {2456, 10, kTypeString}, {kTrackCount, 1, kTypeInt},
};
constexpr E kScene[] = {
    {4112, 10, kTypeString},
    {4128, 2, kTypeDouble},
};

}  // namespace

void CAbletonClipControlInterprocessComms::LayRoot() {
    BeginContainer(kSetup, 0);
    Lay(kSetupEntries);
    EndContainer();
    // Instances count from 1, while the setup and 1536 containers use instance 0; with kTracks at
    // 8 this lays 8 tracks × 8 clips = 64 track clip containers.
    for (uint32_t track = 1; track <= kTracks; ++track) {
        BeginContainer(1537, track);
        Lay(kTrackEntries);
        for (uint32_t clip = 1; clip <= kTracks; ++clip) {
            BeginContainer(1792, clip);
            Lay(kTrackClip);
            EndContainer();
        }
        EndContainer();
    }
    BeginContainer(1536, 0);
    Lay(kMasterEntries);
    for (uint32_t clip = 1; clip <= kTracks; ++clip) {
        BeginContainer(1792, clip);
        Lay(kMasterClip);
        EndContainer();
    }
    EndContainer();
    Lay(kRootTail);
    for (uint32_t scene = 1; scene <= kTracks; ++scene) {
        BeginContainer(4096, scene);
        Lay(kScene);
        EndContainer();
    }
    AddRecord(5376, 1024, kTypeRing);
}

void CAbletonClipControlInterprocessComms::AfterLayout() {
    // A missing setup container gives null here; FindRecordAfter then answers null for each
    // lookup, so the presets below receive null records.
    const uint32_t* setup = FindContainer(Root(), kSetup, 0);
    Preset(FindRecordAfter(setup, 1281), kTracks);
    Preset(FindRecordAfter(setup, 1282), kTracks);
    Preset(FindRecordAfter(setup, 1296), 1);
    // kRootTail lays kTrackCount directly under the root, so a search of the root's children finds
    // it.
    Preset(FindRecord(kTrackCount), kTracks);
}
