/*
 * Binds one deck's host records to the player's data store and drives the deck's movie.
 * AttachToHost, run from the constructor, points data keys at payloads inside the host's block,
 * each checked for size once and read in place later, and keeps the song position, needle velocity
 * and spectrum for Update. Each frame Update writes the miss counters, weighs the spectrum into
 * levels, seeks the player to the host's position and renders the source before publishing the
 * preview. Requests and Resync reread the host's settings, and both the decode and render threads
 * write reply records through WriteMovieState and WriteBufferCount.
 */
#include "engine/MovieUnit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "effects/DataStoreRecord.h"
#include "effects/DeckDataStore.h"
#include "engine/HostText.h"
#include "hostlink/Comms.h"
#include "platform/GLTextureCaps.h"
#include "playback/MoviePlayer.h"
#include "playback/QFXEffectSourceFromPBO.h"

namespace {

namespace wire = hostlink::wire;

// Keys kKeyInputGainControl.. follow records kDeckInputGainRecord..: gain, pan, low, mid,
// high EQ.
constexpr int32_t kEqControls = 5;
// The prefix every SetRecord of this unit passes to the data store.
constexpr int32_t kOwnPrefix = 0;
// The eight bins are also offered as two halves of four floats, the high half starting 16 bytes
// into the payload.
constexpr int32_t kHalfBins = 4;
constexpr uint32_t kHalfBinBytes = kHalfBins * sizeof(float);

// The smallest payload a record of a type must hold to be bound: 4 bytes for an int, 8 for a
// double, count floats for an array (8 bins need 32 bytes), one UTF-16 unit otherwise.
uint32_t MinBytesOf(int32_t type, int32_t count) {
    switch (type) {
        case kDataValueInt:
            return sizeof(int32_t);
        case kDataValueDouble:
            return sizeof(double);
        case kDataValueFloatArray:
            return static_cast<uint32_t>(count) * sizeof(float);
        default:
            return sizeof(char16_t);
    }
}

// Reads the eight bytes with memcpy, so no double is loaded through a pointer into the block.
double ReadDouble(const uint32_t* payload) {
    double value;
    std::memcpy(&value, payload, sizeof value);
    return value;
}

}  // namespace

// The player must exist before AttachToHost, whose binds write into the player's data store;
// inside this constructor the virtual call runs MovieUnit's own AttachToHost.
MovieUnit::MovieUnit(int hostKind, int instance) : BaseUnit(hostKind, instance) {
    containerId_ = static_cast<int>(kContainerId);
    inputRecordId_ = 0;
    player_ = std::make_unique<MoviePlayer>();
    player_->SetLoadCallback(&MovieUnit::OnLoadComplete, this);
    AttachToHost();
}

MovieUnit::~MovieUnit() {
    // The decode thread ends inside the player's destructor, before the base goes; a load
    // completing meanwhile still finds the player, so the pointer is cleared only afterwards.
    delete player_.get();
    player_.release();
}

// ---- binding ----

uint32_t* MovieUnit::Payload(uint32_t* record, uint32_t minBytes, uint32_t* bytes) const {
    // The probe copy only measures how many bytes the host answers; the pointer returned is the
    // live payload in the host's block. A double's record answering 4 bytes is refused, since 4 is
    // less than 8.
    if (!record || hostChannel_ == 0) return nullptr;
    // The host link answers at most the payload's size: that is how far a value may reach.
    std::vector<uint8_t> probe(std::max(minBytes, kMaxTextBytes));
    uint32_t size = static_cast<uint32_t>(probe.size());
    if (CommsGetBytes(hostChannel_, record, probe.data(), &size) != 0 || size < minBytes)
        return nullptr;
    if (bytes) *bytes = size;
    return CommsRecordData(hostChannel_, record);
}

void MovieUnit::Bind(int32_t key, int32_t type, uint32_t* container, uint32_t id, int32_t count) {
    uint32_t* payload = nullptr;
    // The key is always set, so a missing container or record, or a payload too short, leaves the
    // key bound to null.
    if (container)
        payload = Payload(CommsFindChild(hostChannel_, container, id), MinBytesOf(type, count));
    player_->GetDataStore()->SetRecord(key, type, kOwnPrefix, payload, count);
}

void MovieUnit::BindText(int32_t key, uint32_t id) {
    // A text's count is the number of UTF-16 units its record holds, so a reader can stop at
    // the record's end when the host left the text without its NUL.
    uint32_t bytes = 0;
    uint32_t* record = CommsFindChild(hostChannel_, container_, id);
    uint32_t* payload = Payload(record, sizeof(char16_t), &bytes);
    // A 64-byte record gives 32 units; without a payload the count is 1 with a null pointer.
    const int32_t units = payload ? static_cast<int32_t>(bytes / sizeof(char16_t)) : 1;
    if (payload) {
        // This second copy is checked only to print a warning; the key is bound to the live
        // payload either way.
        std::vector<uint8_t> text(bytes);
        uint32_t size = bytes;
        std::string utf8;
        const HostText::Status status = CommsGetBytes(hostChannel_, record, text.data(), &size) == 0
                                            ? HostText::ReadUtf8FromBytes(text.data(), size, utf8)
                                            : HostText::Status::Unterminated;
        if (status != HostText::Status::Ok) {
            std::printf("Deck %d: the text of record %u %s; readers stop at the record's end\n",
                        instance_, id, HostText::Describe(status));
        }
    }
    player_->GetDataStore()->SetRecord(key, kDataValueText, kOwnPrefix, payload, units);
}

bool MovieUnit::AttachToHost() {
    // Nothing is bound unless the base attached and found the deck container.
    if (!BaseUnit::AttachToHost() || !IsAttached()) return false;
    DeckDataStore* store = player_->GetDataStore();
    auto deckRecord = [&](uint32_t id) { return CommsFindChild(hostChannel_, container_, id); };

    Bind(wire::kKeyDeck, kDataValueInt, container_, kDeckRecord);
    Bind(wire::kKeyNeedlePosition, kDataValueDouble, container_, kNeedlePositionRecord);
    Bind(wire::kKeyNeedleVelocity, kDataValueDouble, container_, kNeedleVelocityRecord);
    // The velocity and position payloads are also kept for Update's seek, each only when it holds
    // a full double.
    needleVelocity_ = Payload(deckRecord(kNeedleVelocityRecord), sizeof(double));
    Bind(wire::kKeySongPosition, kDataValueDouble, container_, kSongPositionRecord);
    songPosition_ = Payload(deckRecord(kSongPositionRecord), sizeof(double));
    Bind(wire::kKeySongPositionInBars, kDataValueDouble, container_, kSongPositionInBarsRecord);
    Bind(wire::kKeySongLength, kDataValueDouble, container_, kSongLengthRecord);
    Bind(wire::kKeyOutputGain, kDataValueDouble, container_, kOutputGainRecord);
    BindText(wire::kKeyName, kNameRecord);
    BindText(wire::kKeyAlbum, kAlbumRecord);
    BindText(wire::kKeyArtist, kArtistRecord);
    BindText(wire::kKeyGenre, kGenreRecord);
    BindText(wire::kKeySongPath, kSongPathRecord);
    BindText(wire::kKeyPath, kPathRecord);

    // Without the nested container the deck-level keys stay bound, true is still returned, and
    // none of the nested keys is set.
    nested_ = CommsFindContainerIn(hostChannel_, container_, kNestedContainer, kNestedInstance);
    if (!nested_) return true;
    Bind(wire::kKeySongPitchedBPM, kDataValueDouble, nested_, kPitchedBpmRecord);
    Bind(wire::kKeySongBPM, kDataValueDouble, nested_, kBpmRecord);
    Bind(wire::kKeySongFirstCue, kDataValueDouble, nested_, kFirstCueRecord);
    Bind(wire::kKeyOutputLevel, kDataValueDouble, nested_, kOutputLevelRecord);
    Bind(wire::kKeyOutputIsOnBeat, kDataValueInt, nested_, kOnBeatRecord);
    // The host's layout closes the nested container before the scratching record: look there when
    // it is not inside.
    Bind(wire::kKeyOutputIsScratching, kDataValueInt,
         CommsFindChild(hostChannel_, nested_, kScratchingRecord) ? nested_ : container_,
         kScratchingRecord);
    // Keys and records advance together: i from 0 to 4 binds key kKeyInputGainControl + i to
    // record kInputGainRecord + i.
    for (int32_t i = 0; i < kEqControls; ++i) {
        Bind(wire::kKeyInputGainControl + i, kDataValueDouble, nested_,
             kInputGainRecord + static_cast<uint32_t>(i));
    }

    // The spectrum must hold all eight floats (32 bytes); without it the four spectrum keys are
    // never set and spectrum_ stays null, so Update never computes levels.
    uint32_t* spectrum = Payload(CommsFindChild(hostChannel_, nested_, kSpectrumRecord),
                                 LowMidHighLevels::kBins * sizeof(float));
    if (!spectrum) return true;
    spectrum_ = spectrum;
    store->SetRecord(wire::kKeyOutputFFTBins, kDataValueFloatArray, kOwnPrefix, spectrum,
                     LowMidHighLevels::kBins);
    // The low four share the payload's start; the high four begin kHalfBinBytes (16) bytes in.
    store->SetRecord(wire::kKeyOutputFFTBinsLowFour, kDataValueFloatArray, kOwnPrefix, spectrum,
                     kHalfBins);
    store->SetRecord(wire::kKeyOutputFFTBinsHighFour, kDataValueFloatArray, kOwnPrefix,
                     reinterpret_cast<uint8_t*>(spectrum) + kHalfBinBytes, kHalfBins);
    // This key points at levels_.values, a member that Update rewrites in place, so the address
    // stays the same for the unit's life.
    store->SetRecord(wire::kKeyOutputLMHBins, kDataValueFloatArray, kOwnPrefix, levels_.values, 3);
    return true;
}

bool MovieUnit::CreateOwnBlock() {
    // The base's result is returned even when the reply container did not open, and then every
    // reply pointer stays null.
    const bool held = BaseUnit::CreateOwnBlock();
    uint32_t* reply = OpenReplyContainer(kReplyContainer);
    if (!reply) return held;
    auto find = [&](uint32_t id) { return CommsFindChild(ownChannel_, reply, id); };
    // The reply pointers are set under the same lock that every writer of the reply records holds.
    MutexLock lock(ReplyLock());
    openReply_ = find(kOpenReply);
    widthReply_ = find(kWidthReply);
    heightReply_ = find(kHeightReply);
    sourceModeReply_ = find(kSourceModeReply);
    bufferCountReply_ = find(kBufferCountReply);
    missCountReply_ = find(kMissCountReply);
    missDistanceReply_ = find(kMissDistanceReply);
    return held;
}

// ---- the tree ----

void MovieUnit::Prepare() {
    // The player's effect source is made and the player started before the base prepares.
    player_->CreateEffectSource();
    player_->Start();
    BaseUnit::Prepare();
}

void MovieUnit::Update(double t) {
    BaseUnit::Update(t);
    if (player_) {
        // The player's miss count and miss distance go to the host every frame.
        WriteReplyInt(missCountReply_, player_->GetMissCount());
        WriteReplyInt(missDistanceReply_, player_->GetMissDistance());
    }
    // Once the host is gone its block holds nothing new: the deck stays where it was.
    const bool hostLive = !HostGone();
    // Levels are computed only when the spectrum was bound; once the host is gone they keep their
    // last values.
    if (spectrum_ && hostLive) levels_.Compute(reinterpret_cast<const float*>(spectrum_));
    if (player_) {
        // A seek needs both payloads; the player gets the position's value and a pointer to a
        // local copy of the velocity.
        if (songPosition_ && needleVelocity_ && hostLive) {
            // A copy of the host's velocity: the block's doubles may sit at 4-byte alignment.
            const double velocity = ReadDouble(needleVelocity_);
            player_->Seek(ReadDouble(songPosition_), &velocity);
        }
        // The source renders every frame, whether or not a seek was made, and the preview is
        // published after it.
        player_->RenderSource(t);
    }
    PublishPreview(t);
}

void MovieUnit::SetInput(BaseUnit*) {}
BaseUnit* MovieUnit::GetInput() { return nullptr; }
QFXEffect* MovieUnit::GetOutputEffect() { return player_ ? player_->GetEffectSource() : nullptr; }
DeckDataStore* MovieUnit::GetDataStore() { return player_ ? player_->GetDataStore() : nullptr; }

void MovieUnit::SetOutputSize(int width, int height) {
    if (player_) player_->SetOutputSize(width, height);
}

void MovieUnit::SetOutputAspect(double aspect) {
    if (player_) player_->SetOutputAspect(aspect);
}

VideoBufferManager* MovieUnit::GetBufferManager() {
    return player_ ? player_->GetBufferManager() : nullptr;
}

// ---- requests ----

bool MovieUnit::HandleRequest(uint32_t a, uint32_t, uint32_t, uint32_t, const void*) {
    // Only the request code is used; an unknown code returns false so the caller knows it was not
    // handled.
    switch (a) {
        case kRequestLoadPath:
            LoadPath();
            return true;
        case kRequestAspectMode:
            ApplyAspectMode();
            return true;
        case kRequestTextureMode:
            ApplyTextureMode();
            return true;
        case kRequestBufferBudget:
            ApplyBufferBudget();
            return true;
        case kRequestYUVMode:
            ApplyYUVMode();
            return true;
        default:
            return false;
    }
}

// Reapplies every setting the requests carry: aspect, texture mode and buffer budget before the
// file is loaded, the YUV mode after.
void MovieUnit::Resync() {
    ApplyAspectMode();
    ApplyTextureMode();
    ApplyBufferBudget();
    LoadPath();
    ApplyYUVMode();
}

void MovieUnit::LoadPath() {
    if (!player_ || !IsAttached()) return;
    // The path is copied out of its record (never read past it) and checked before use.
    std::vector<uint8_t> bytes(kMaxTextBytes);
    // At most kMaxTextBytes are copied, and size comes back as the number of bytes the host
    // answered.
    uint32_t size = kMaxTextBytes;
    if (CommsGetBytes(hostChannel_, CommsFindChild(hostChannel_, container_, kPathRecord),
                      bytes.data(), &size) != 0) {
        std::printf("Deck %d: the movie path cannot be read; nothing loaded\n", instance_);
        // A path that cannot be used still reaches the player, through RefuseLoad.
        player_->RefuseLoad();
        return;
    }
    std::string path;
    const HostText::Status status = HostText::ReadUtf8FromBytes(bytes.data(), size, path);
    if (status != HostText::Status::Ok) {
        std::printf("Deck %d: the movie path %s; nothing loaded\n", instance_,
                    HostText::Describe(status));
        player_->RefuseLoad();
        return;
    }
    player_->LoadFile(path.c_str());
}

void MovieUnit::ApplyAspectMode() {
    if (player_) player_->SetAspectMode(FitModeFromHost(ReadHostInt(kAspectModeRecord, 0)));
}

void MovieUnit::ApplyTextureMode() {
    // Only host value 1 selects texture mode 1; 0, 2 or any other value gives 0.
    if (player_) player_->SetTextureMode(ReadHostInt(kTextureModeRecord, 0) == 1 ? 1 : 0);
}

void MovieUnit::ApplyBufferBudget() {
    if (player_) player_->SetBufferBudget(BufferBudgetBytes(ReadHostInt(kBufferBudgetRecord, 0)));
    // The buffer count is written and posted even without a player, as kNoPlayerBufferCount.
    WriteBufferCount();
}

void MovieUnit::ApplyYUVMode() {
    // Value 1 turns off both YUV acceptance and native YCbCr; 2 updates the acceptance flag but
    // turns off native YCbCr; any other value updates the flag and enables native YCbCr.
    switch (ReadHostInt(kYUVModeRecord, 0)) {
        case 1:
            SetYUVAcceptDisabled();
            SetNativeYCbCrDisabled();
            break;
        case 2:
            UpdateYUVAcceptFlag();
            SetNativeYCbCrDisabled();
            break;
        default:
            UpdateYUVAcceptFlag();
            SetNativeYCbCr();
            break;
    }
}

int MovieUnit::FitModeFromHost(int value) {
    switch (value) {
        case 0:
            return 3;
        case 1:
            return 1;
        case 2:
            return 2;
        default:
            return 0;
    }
}

// For example source value 2 is reported as 3, while -1 or 4 is reported as 0.
int MovieUnit::SourceModeToHost(int value) { return value >= 0 && value <= 3 ? value + 1 : 0; }

int MovieUnit::BufferBudgetBytes(int megabytes) {
    // Clamping first keeps the product inside an int: 2047 MB is 2,146,435,072 bytes, under
    // 2,147,483,647, while 2048 MB would be 2,147,483,648. A negative request gives 0 bytes and
    // 5000 MB gives 2047 MB.
    const int64_t clamped = std::clamp<int64_t>(megabytes, 0, kMaxBufferBudgetMegabytes);
    return static_cast<int>(clamped * kBytesPerMegabyte);
}

// ---- replies ----

void MovieUnit::OnLoadComplete(void* unit) {
    auto* self = static_cast<MovieUnit*>(unit);
    // A null unit or a unit without a player ends the callback; the state and buffer count are
    // then written within one hold of the reply lock.
    if (!self || !self->player_) return;
    MutexLock lock(self->ReplyLock());
    self->WriteMovieState();
    self->WriteBufferCount();
}

void MovieUnit::WriteMovieState() {
    MutexLock lock(ReplyLock());
    const bool open = player_->IsOpen();
    // A closed movie is reported as open 0 with width, height and mode all 0.
    int width = 0, height = 0, mode = 0;
    if (open) {
        player_->GetSize(&width, &height);
        mode = SourceModeToHost(player_->GetSourceValue());
    }
    WriteReplyInt(openReply_, open ? 1 : 0);
    WriteReplyInt(widthReply_, width);
    WriteReplyInt(heightReply_, height);
    WriteReplyInt(sourceModeReply_, mode);
    PostReply(kMessageMovieState);
}

void MovieUnit::WriteBufferCount() {
    MutexLock lock(ReplyLock());
    // The count message follows its record, both under one hold of the lock.
    WriteReplyInt(bufferCountReply_, player_ ? player_->GetBufferCount() : kNoPlayerBufferCount);
    PostReply(kMessageBufferCount);
}
