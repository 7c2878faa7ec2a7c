#pragma once
// One deck of the host's mixer (host container 256): owns the deck's movie player, loads the
// file the host names, follows the host's play position every frame, feeds the deck's data
// store, weighs the spectrum into low/mid/high levels and reports the movie's state in its
// reply container 512 of the engine's block. The bottom of every chain: it has no input.
//
// Threads: construction and AttachToHost (the data-key binding) and CreateOwnBlock on the main
// thread before the render thread starts; Prepare, Update, the requests and Resync on the
// render thread; OnLoadComplete on the deck's decode thread.
// Locks: the reply ring and records are written under BaseUnit's reply lock, each group of
// records with its message under one hold, because the decode thread (load completion) and
// the render thread (budget request, resync) both write them. The record pointers are fixed
// before the render thread starts; the levels are written on the render thread only.

#include <cstdint>
#include <memory>

#include "engine/BaseUnit.h"
#include "engine/LowMidHighLevels.h"
#include "hostlink/WireIds.h"

class MoviePlayer;
class VideoBufferManager;

class MovieUnit : public BaseUnit {
public:
    static constexpr uint32_t kContainerId = hostlink::wire::kDeckContainer;
    // Host records of the deck container.
    static constexpr uint32_t kDeckRecord = hostlink::wire::kDeckRecord;
    static constexpr uint32_t kNeedlePositionRecord = hostlink::wire::kDeckNeedlePositionRecord;
    static constexpr uint32_t kNeedleVelocityRecord = hostlink::wire::kDeckNeedleVelocityRecord;
    static constexpr uint32_t kSongPositionRecord = hostlink::wire::kDeckSongPositionRecord;
    static constexpr uint32_t kSongPositionInBarsRecord =
        hostlink::wire::kDeckSongPositionInBarsRecord;
    static constexpr uint32_t kSongLengthRecord = hostlink::wire::kDeckSongLengthRecord;
    static constexpr uint32_t kOutputGainRecord = hostlink::wire::kDeckOutputGainRecord;
    static constexpr uint32_t kNameRecord = hostlink::wire::kDeckNameRecord;
    static constexpr uint32_t kAlbumRecord = hostlink::wire::kDeckAlbumRecord;
    static constexpr uint32_t kArtistRecord = hostlink::wire::kDeckArtistRecord;
    static constexpr uint32_t kGenreRecord = hostlink::wire::kDeckGenreRecord;
    static constexpr uint32_t kSongPathRecord = hostlink::wire::kDeckSongPathRecord;
    static constexpr uint32_t kPathRecord = hostlink::wire::kDeckPathRecord;
    static constexpr uint32_t kBufferBudgetRecord = hostlink::wire::kDeckBufferBudgetRecord;
    static constexpr uint32_t kAspectModeRecord = hostlink::wire::kDeckAspectModeRecord;
    static constexpr uint32_t kTextureModeRecord = hostlink::wire::kDeckTextureModeRecord;
    static constexpr uint32_t kYUVModeRecord = hostlink::wire::kDeckYUVModeRecord;
    // The deck container's nested container and its records.
    static constexpr uint32_t kNestedContainer = hostlink::wire::kDeckNestedContainer;
    static constexpr uint32_t kNestedInstance = hostlink::wire::kDeckNestedInstance;
    static constexpr uint32_t kPitchedBpmRecord = hostlink::wire::kDeckPitchedBpmRecord;
    static constexpr uint32_t kBpmRecord = hostlink::wire::kDeckBpmRecord;
    static constexpr uint32_t kOutputLevelRecord = hostlink::wire::kDeckOutputLevelRecord;
    static constexpr uint32_t kSpectrumRecord = hostlink::wire::kDeckSpectrumRecord;
    static constexpr uint32_t kOnBeatRecord = hostlink::wire::kDeckOnBeatRecord;
    static constexpr uint32_t kFirstCueRecord = hostlink::wire::kDeckFirstCueRecord;
    static constexpr uint32_t kInputGainRecord =
        hostlink::wire::kDeckInputGainRecord;  // and the next four: gain, pan, low, mid, high EQ
    static constexpr uint32_t kScratchingRecord = hostlink::wire::kDeckScratchingRecord;
    // Reply container 512 (this instance) in the engine's block.
    static constexpr uint32_t kReplyContainer = hostlink::wire::kDeckReplyContainer;
    static constexpr uint32_t kOpenReply = hostlink::wire::kDeckOpenReply;
    static constexpr uint32_t kWidthReply = hostlink::wire::kDeckWidthReply;
    static constexpr uint32_t kHeightReply = hostlink::wire::kDeckHeightReply;
    static constexpr uint32_t kSourceModeReply = hostlink::wire::kDeckSourceModeReply;
    static constexpr uint32_t kBufferCountReply = hostlink::wire::kDeckBufferCountReply;
    static constexpr uint32_t kMissCountReply = hostlink::wire::kDeckMissCountReply;
    static constexpr uint32_t kMissDistanceReply = hostlink::wire::kDeckMissDistanceReply;
    // Messages on the reply ring.
    static constexpr uint32_t kMessageMovieState = 1;
    static constexpr uint32_t kMessageBufferCount = 2;
    // Request codes of the host ring.
    static constexpr uint32_t kRequestLoadPath = 1;
    static constexpr uint32_t kRequestAspectMode = 2;
    static constexpr uint32_t kRequestTextureMode = 3;
    static constexpr uint32_t kRequestBufferBudget = 4;
    static constexpr uint32_t kRequestYUVMode = 5;

    static constexpr int64_t kBytesPerMegabyte = 1048576;
    // The player takes the budget as a signed 32-bit byte count: 2047 MB is the most it holds.
    static constexpr int kMaxBufferBudgetMegabytes = 2047;
    // The buffer count reported when there is no player.
    static constexpr int kNoPlayerBufferCount = 10;
    // Host texts (paths, track names) are read at most this far into their record.
    static constexpr uint32_t kMaxTextBytes = 4096;

    MovieUnit(int hostKind, int instance);
    ~MovieUnit() override;

    void Prepare() override;
    void Update(double t) override;
    void SetInput(BaseUnit* input) override;
    BaseUnit* GetInput() override;
    QFXEffect* GetOutputEffect() override;
    DeckDataStore* GetDataStore() override;
    void SetOutputSize(int width, int height) override;
    void SetOutputAspect(double aspect) override;
    bool CreateOwnBlock() override;
    bool AttachToHost() override;
    bool HandleRequest(uint32_t a, uint32_t b, uint32_t c, uint32_t bodyLength,
                       const void* body) override;
    void Resync() override;

    // The deck's frame cache, for the output's cache bars.
    VideoBufferManager* GetBufferManager();
    MoviePlayer* GetPlayer() const { return player_.get(); }
    const LowMidHighLevels& GetLevels() const { return levels_; }
    bool HasNestedContainer() const { return nested_ != nullptr; }

    // The requests by name.
    void LoadPath();
    void ApplyAspectMode();
    void ApplyTextureMode();
    void ApplyBufferBudget();
    void ApplyYUVMode();

    // Host aspect code to the source's fit mode: 0 -> 3, 1 -> 1, 2 -> 2, 3 -> 0, else 0.
    static int FitModeFromHost(int value);
    // The source's value 0-3 as the host reads it (1-4); 0 for anything else.
    static int SourceModeToHost(int value);
    // Megabytes to bytes in 64 bits, the megabytes first brought into 0 .. 2047.
    static int BufferBudgetBytes(int megabytes);

    // The player's load-complete callback (decode thread): the movie's state and buffer count
    // to the host with messages 1 and 2.
    static void OnLoadComplete(void* unit);

private:
    // The payload of a host record of this deck when it holds at least minBytes; its size in
    // bytes (at most kMaxTextBytes) through bytes. Null otherwise.
    uint32_t* Payload(uint32_t* record, uint32_t minBytes, uint32_t* bytes = nullptr) const;
    void Bind(int32_t key, int32_t type, uint32_t* container, uint32_t id, int32_t count = 1);
    void BindText(int32_t key, uint32_t id);
    void WriteMovieState();
    void WriteBufferCount();

    std::unique_ptr<MoviePlayer> player_;
    uint32_t* nested_ = nullptr;
    uint32_t* openReply_ = nullptr;
    uint32_t* widthReply_ = nullptr;
    uint32_t* heightReply_ = nullptr;
    uint32_t* sourceModeReply_ = nullptr;
    uint32_t* bufferCountReply_ = nullptr;
    uint32_t* missCountReply_ = nullptr;
    uint32_t* missDistanceReply_ = nullptr;
    // Payloads in the host's block, read with memcpy (doubles may sit at 4-byte alignment).
    const uint32_t* songPosition_ = nullptr;
    const uint32_t* needleVelocity_ = nullptr;
    const uint32_t* spectrum_ = nullptr;
    LowMidHighLevels levels_;  // render thread; effects read it through data key 22
};
