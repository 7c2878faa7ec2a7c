#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "playback/Decoder.h"

class FFmpegPixelBufferObj;
struct AVFrame;
struct AVPacket;
struct FFmpegSource;

// The decoder of the FFmpeg back-end: it demuxes and decodes on the decode thread itself.
// Frames are numbered by their own stamps (nearest frame, from 1, the first frame's stamp as
// origin), never by the packet just sent, so reordering and frame threads cannot shift them.
// A batch [F0, F1] (both ends inclusive) goes on where the decoder stands when the keyframe
// before F0 is not ahead of it, else seeks to that keyframe, flushes and decodes from it; it
// stores what the decode policy needs and ends once F1 is out (frames still inside the codec
// stay there for the next batch; the codec is drained only at the end of the file), at the end
// of the file, or when the movie is disabled or the batch abandoned. An urgent batch (planned
// after the renderer missed) lets the codec drop the non-reference pictures shown before its
// first frame. A seek that lands past the batch's first frame (a keyframe decoded before
// B-frames shown ahead of it) goes back to the keyframe before.
//
// Frame numbers no picture has (a variable frame rate's gaps) are told from the packets: a number
// is a gap once one pass has read every packet that could map to it (it read, after the
// keyframe it began at, more packets shown later than the reorder depth allows to come before
// it, or the end of the file) and none did. A number a packet maps to is never a gap: when the
// codec gives no picture for it, the batch decodes it from an earlier keyframe, and only when
// no try is left is it shown as the one before, with a line. A batch stores the picture before
// a gap under the gap's numbers too, so the cache holds every number it is asked for. A file
// that ends before its declared length is not looked at past that end again; one that decodes
// nothing for several batches in a row (overwritten or damaged under the decoder) is given up;
// each says so in one line.
//
// H.264 after a seek: the codec is asked for every picture and the decoder drops itself those
// the codec flags as broken and those shown before the keyframe the pass began at (an open
// GOP's leading pictures). Left to itself the codec would also drop, at the end of the file,
// pictures it decoded before it had shown the keyframe (the last group's, after a seek to it).
//
// Keyframes come from the container's own index where it lists every frame from the header on
// (MP4/QuickTime, AVI): its stamps are decode stamps, placed in presentation order by the
// first keyframe's delay and set right as the decoder reads each keyframe. Other files (an
// index built only as the file is read, or none) do not know their keyframes.
//
// Threads: Probe on the decode thread without any lock; SetTrack, Close, Decode and the
// destructor on the decode thread; TimeToFrame also on the render thread (it reads only the
// atomic stream facts); GetKeyframeBounds from any thread; Wake from any thread.
// Locks: lock_ (the decoder lock) guards source_, the scaler and the scratch buffer for the
// whole of SetTrack, Close and Decode; a stored frame takes the frame cache's LockAll;
// keyframesLock_ (a leaf: nothing else is taken while it is held) guards the keyframe table.
class DecoderFFmpeg : public Decoder {
public:
    // What an open found out about the video stream, from its decoded frames.
    struct StreamFacts {
        int width = 0;
        int height = 0;
        int fpsNum = 0;
        int fpsDen = 1;
        uint32_t frameCount = 0;
        double Length() const { return fpsNum > 0 ? double(frameCount) * fpsDen / fpsNum : 0.0; }
        double FrameRate() const {
            return fpsNum > 0 && fpsDen > 0 ? double(fpsNum) / fpsDen : 0.0;
        }
    };

    // A batch this many frames past the last frame out is reached by decoding on when the file
    // has no keyframe index to say better.
    static constexpr int64_t kContinueGapFrames = 16;
    // A seek whose pass leaves the batch's first frame out (an open GOP's leading frames refer
    // to the GOP before; a demuxer without an index lands after it) is tried again from further
    // back at most this often, the last time from the file's start.
    static constexpr int kMaxReseeks = 3;
    // Batches in a row that decode no frame at all (the file was overwritten or damaged under
    // the decoder) before the file is given up, so the decode thread never spins on it.
    static constexpr int kMaxFruitlessBatches = 3;
    // Stretches of frame numbers kept per file (those with a packet, those without a picture);
    // once the list of numbers with a packet is full no more gaps are told.
    static constexpr size_t kMaxHoles = 65536;
    // Packets shown later than a number, read after it, beyond which no packet for it can come:
    // the most a picture may follow in decode order those shown after it (16 in H.264 and HEVC).
    static constexpr int kReorderWindow = 16;

    // Why Probe refused a file.
    enum class Refusal {
        None,
        NoFile,   // not an existing regular file that can be read
        NoVideo,  // a movie file, but no video stream FFmpeg can decode
        Other,    // not a movie file, damaged, or no frame decodes
    };

    DecoderFFmpeg(QFXMovie* movie, VideoBufferManager* manager);
    ~DecoderFFmpeg() override;

    // Opens the file, picks its video stream (not an attached picture), makes a software
    // decoder and decodes the first frame; bounded by a deadline and by Wake. Takes no lock.
    // Null with a reason in *error (and its kind in *refusal) when the file cannot be played.
    std::unique_ptr<FFmpegSource> Probe(const std::string& path, std::string* error,
                                        Refusal* refusal = nullptr);
    // Under the decoder lock: drops the previous demuxer and codec and takes `source` (null:
    // closed). Open after it when a source was given.
    void SetTrack(std::unique_ptr<FFmpegSource> source);
    static StreamFacts FactsOf(const FFmpegSource& source);

    uint32_t TimeToFrame(double seconds, double* fraction) override;
    void Decode(DecodeRequest* request) override;
    // The keyframe at or before `frame` and the frame before the next one (the last frame for
    // the last group), in this back-end's frame numbers; false when the file's keyframes are not
    // known or the frame lies outside the movie or before its first keyframe.
    bool GetKeyframeBounds(uint32_t frame, uint32_t* first, uint32_t* last) override;
    void Close() override;
    // Ends a running open or batch early.
    void Wake() override { abort_.store(true); }

    StreamFacts GetFacts() const;

    // Frame threads of decoders made afterwards; 0 lets FFmpeg use every core.
    static void SetDefaultThreadCount(int threads);
    static int GetDefaultThreadCount();

    // Counters since construction (tests, probes, the benchmark).
    uint64_t GetDecodedCount() const { return decoded_.load(); }
    uint64_t GetStoredCount() const { return stored_.load(); }
    uint64_t GetSeekCount() const { return seeks_.load(); }
    uint64_t GetDroppedCount() const { return dropped_.load(); }
    // Packets an urgent batch let the codec drop undecoded when they hold no reference picture.
    uint64_t GetSkippableCount() const { return skippable_.load(); }
    // True once decoding of the open file was given up (it stopped decoding under the decoder).
    bool HasGivenUp() const { return givenUp_.load(); }
    // The first frame past an early end of the open file; 0 while none was seen.
    uint32_t GetEndsAt() const { return endsAt_.load(); }

private:
    struct Batch;
    // A keyframe of the index: its decode stamp and the frame it shows.
    struct Keyframe {
        int64_t stamp;
        uint32_t frame;
    };
    static std::vector<Keyframe> ReadKeyframes(const FFmpegSource& source);
    // A keyframe packet going into the codec shows where its keyframe really lies (an open
    // GOP's keyframe comes after its leading frames).
    void PlaceKeyframe(int64_t decodeStamp, int64_t shownStamp);
    void SetKeyframes(const std::vector<Keyframe>& keys);
    // Decode stamp of the keyframe `frame` is decoded from; false when not known.
    bool KeyframeStamp(uint32_t frame, int64_t* stamp) const;
    bool SeekTo(int64_t target, Batch& batch);
    // Stream stamp a batch from `frame` seeks to.
    int64_t SeekTarget(uint32_t frame) const;
    bool CanGoOn(uint32_t first) const;
    uint32_t NumberOf(int64_t stamp) const;
    // Answers true when the batch is over.
    bool TakeFrame(Batch& batch);
    // A picture past the batch's first frame came out without it: a gap, a picture the codec
    // left out (decoded from an earlier keyframe, or shown as the one before when no try is
    // left), or not yet known (the batch reads on).
    void JudgeFirst(Batch& batch, bool atEnd = false);
    // Notes a video packet read: the number it maps to has a picture; numbers the pass has read
    // every packet of and none maps to are gaps.
    void NotePacket(const AVPacket* packet, bool startsPass);
    // Numbers up to `to` were read whole by this pass.
    void JudgeUpTo(uint32_t to);
    // The pass read to the end of the file.
    void JudgeAtEnd();
    // Whether the codec's picture is to be dropped (H.264: broken, or shown before the pass's
    // keyframe).
    bool LeftOut(const AVFrame* picture) const;
    // Sets the batch to go back to an earlier keyframe for its first frame; false when no try
    // is left.
    bool WantEarlierKeyframe(Batch& batch);
    // Where the next try for a batch's first frame seeks; INT64_MIN: the file's start.
    int64_t EarlierTarget(const Batch& batch) const;
    // Just before the keyframe the last seek found, else where it aimed.
    static int64_t FoundOrAimed(const Batch& batch);
    void Store(uint32_t number, const AVFrame* picture);
    bool Abandoned() const;
    // Ascending, disjoint stretches of frame numbers, both ends inclusive.
    using Stretches = std::vector<std::pair<uint32_t, uint32_t>>;
    // False when the list is full and the stretch was not added.
    static bool AddStretch(Stretches& stretches, uint32_t from, uint32_t to);
    static bool Covers(const Stretches& stretches, uint32_t from, uint32_t to);
    bool IsHole(uint32_t frame) const;
    // The picture shown at `frame`: itself, or for a number without a picture the one before
    // its gap (0 when none is).
    uint32_t StandIn(uint32_t frame) const;
    // Prints, once per file, the first frame it cannot show and why.
    void NoteMissing(uint32_t frame, const char* why);
    // Whether a packet may be dropped undecoded: an urgent batch does not need the
    // non-reference pictures shown before its first frame.
    bool MaySkip(const Batch& batch, const AVPacket* packet) const;

    std::unique_ptr<FFmpegSource> source_;           // lock_
    std::unique_ptr<FFmpegPixelBufferObj> scratch_;  // lock_
    std::atomic<bool> abort_{false};
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    std::atomic<int> fpsNum_{0};
    std::atomic<int> fpsDen_{1};
    std::atomic<uint32_t> lastFrame_{0};
    std::atomic<uint64_t> decoded_{0};
    std::atomic<uint64_t> stored_{0};
    std::atomic<uint64_t> seeks_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> skippable_{0};
    mutable std::mutex keyframesLock_;
    // keyframesLock_: the index's keyframes by decode stamp (ascending) and the frame each shows
    // (in step, never descending; keyframes an edit list hides all show frame 1).
    std::vector<int64_t> keyStamps_;
    std::vector<uint32_t> keyFrames_;
    // lock_: what the open file has shown of itself while decoding.
    Stretches pictured_;  // numbers a packet maps to
    bool picturedFull_ = false;
    Stretches holes_;  // numbers shown as the picture before them: gaps, or given up
    int fruitlessBatches_ = 0;
    bool missingSaid_ = false;
    std::atomic<uint32_t> endsAt_{0};
    std::atomic<bool> givenUp_{false};
};
