#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Sync.h"
#include "playback/Decoder.h"
#include "playback/gst/GstVideoPipeline.h"

class PixelBufferObj;

// The decoder of the GStreamer back-end. The pipeline decodes on GStreamer's streaming thread;
// the decode thread asks for a batch (Decode), which seeks unless the batch starts where the
// pipeline stands, lets the pipeline play, waits until OnFrame says the batch is complete (or end
// of stream, a bus error, Disable or a stall) and pauses it again. OnFrame numbers each frame from
// its own presentation time counted from the first frame's (FrameNumbering), and stores a copy
// of it in the frame cache (of a picture passed as decoded, its conversion).
//
// Threads: Open, Close, Decode and the destructor on the decode thread; TimeToFrame also on the
// render thread; OnFrame and OnEndOfStream on GStreamer's streaming thread; OnWake and Wake on
// any thread.
// Locks: lock_ (the decoder lock) is held for the whole of Open, Close and Decode, including the
// wait; the streaming thread never takes it. OnFrame takes only the frame cache's LockAll, under
// which it reads and writes the request (request_ is set and cleared under LockAll too). The
// stream facts (size, rate, frame count) change only inside Open and are atomic, because the
// render and streaming threads read them without the lock.
class DecoderGst : public Decoder, private GstVideoPipeline::Listener {
public:
    // Longest wait for the pipeline's first preroll when opening.
    static constexpr int kOpenTimeoutMs = 5000;
    // Longest wait for the preroll after a seek.
    static constexpr int kSeekTimeoutMs = 2000;
    // A batch waits in slices this long, looking at the bus and the movie in between.
    static constexpr int kWaitSliceMs = 20;
    // A batch that delivers nothing this long is given up (a stuck decoder), and with it the
    // file until the next Open.
    static constexpr int kStallMs = 2000;
    // Nothing is numbered before this point of a frame: a seek lands a quarter frame into the
    // frame before the batch, so a decoder that restamps that frame to the seek position still
    // rounds it to its own number.
    static constexpr double kSeekIntoFrame = 0.25;
    // A batch this many frames past where the pipeline stands is reached by decoding on; a
    // farther one seeks (an accurate seek decodes from the keyframe before it).
    static constexpr int64_t kContinueGapFrames = 16;
    // Seeks tried for one batch: as asked, earlier by what a late landing missed, from the start.
    static constexpr int kSeekAttempts = 3;

    DecoderGst(QFXMovie* movie, VideoBufferManager* manager);
    ~DecoderGst() override;

    // Under the decoder lock: drops any previous pipeline and builds one for the file. 0 when
    // open, -1 (with a printed line) when not.
    int Open(const char* path);
    void Close() override;
    uint32_t TimeToFrame(double seconds, double* fraction) override;
    void Decode(DecodeRequest* request) override;
    // From the container's keyframe index; false without one. Any thread.
    bool GetKeyframeBounds(uint32_t frame, uint32_t* first, uint32_t* last) override;
    void Wake() override { wake_.Set(); }

    // What the pipeline's decoder pictures may take (its memory limit): not the deck's budget,
    // which is the frame cache's, since a decoder's threads are its speed. Every core decodes up
    // to 4K (12 MB pictures x (4 + 7 x 8) = 746 MB); larger pictures get fewer threads.
    static constexpr uint64_t kPipelineLimitBytes = uint64_t{1} << 30;

    // The open file's frames are delivered as packed 4:2:2 (else BGRA).
    bool DeliversUyvy() const { return uyvy_.load(); }
    // Bytes of one cached frame of the open picture (0 when none is open).
    size_t CachedFrameBytes() const;
    // The open file's pictures come as decoded and OnFrame converts them into the cache's frames.
    bool ConvertsPictures() const { return convertsPictures_.load(); }
    // What the pipeline holds besides the frame cache (GstVideoPipeline::Info::heldBytes),
    // counted apart from the deck's budget.
    uint64_t GetPipelineBytes() const { return pipelineBytes_.load(); }
    // Threads the open file's decoder was given (0: it chooses itself).
    int GetDecoderThreads() const { return decoderThreads_.load(); }
    // Right after an open whose decoder holds much memory (kWarmUpHeldBytes): decodes the first
    // frames once (kWarmUpFramesPerThread a decoder thread) into the cache, so the decoder's
    // own pictures are in memory before play asks for frames. Bringing fresh memory in is slow
    // (a 4K decoder's first second ran at half the rate, far behind a deck at 1x); the load
    // takes that time instead. Decode thread.
    void WarmUp();
    static constexpr uint64_t kWarmUpHeldBytes = uint64_t{256} << 20;
    static constexpr int kWarmUpFramesPerThread = 4;
    // The bound WarmUp applies (tests lower it for small clips).
    static inline std::atomic<uint64_t> warmUpHeldBytes{kWarmUpHeldBytes};
    // How the open file's picture is shown: its sample aspect (1 for square samples) and the
    // quarter turns clockwise of its orientation tag.
    double GetSampleAspect() const { return sampleAspect_.load(); }
    int GetQuarterTurns() const { return quarterTurns_.load(); }
    int GetWidth() const { return width_.load(); }
    int GetHeight() const { return height_.load(); }
    // Frames 1 .. GetLastFrame; the length covers all of them.
    uint32_t GetLastFrame() const { return lastFrame_.load(); }
    double GetLength() const;
    double GetFrameRate() const;

    // Frame number of a stream time: nearest frame, 1-based; 0 when it lies before the first
    // frame (or beyond 32 bits).
    static uint32_t FrameForStreamTime(int64_t streamTimeNs, int fpsNum, int fpsDen);
    // Stream time of the seek that makes a batch from `frame` on: a quarter into the frame before
    // it (0 for the first two frames).
    static int64_t SeekTimeForBatch(int64_t frame, int fpsNum, int fpsDen);
    // Copies a decoded frame into a pixel buffer, padded to powers of two when `padToPowerOfTwo`
    // (a picture passed as decoded is converted into it instead).
    // Checks the frame's layout against its size first: false (nothing written) when its rows,
    // stride and offset do not fit in the bytes it has, or the padded size cannot hold it.
    static bool FrameFits(const GstVideoPipeline::Frame& frame);
    static bool CopyFrame(const GstVideoPipeline::Frame& frame, bool padToPowerOfTwo,
                          PixelBufferObj* buffer);
    // Bytes CopyFrame needs for the frame; 0 when it would refuse it.
    static size_t BytesNeeded(const GstVideoPipeline::Frame& frame, bool padToPowerOfTwo);

    // Frames stored and frames dropped as malformed since construction (tests, probes).
    uint64_t GetStoredCount() const { return stored_.load(); }
    uint64_t GetRejectedCount() const { return rejected_.load(); }
    // Seeks sent (one left running counts once).
    uint64_t GetSeekCount() const { return seeks_.load(); }
    bool HasStalled() const { return stalled_.load(); }
    // The first frame past an end of stream that came before the declared end; 0 when none.
    uint32_t GetEarlyEnd() const { return endsAt_.load(); }
    // How long a batch may deliver nothing before it counts as stalled (kStallMs unless set);
    // tests on a loaded machine allow longer, so a slow moment is not taken for a stuck decoder.
    void SetStallMs(int ms) { stallMs_.store(ms > 0 ? ms : kStallMs); }
    // How long one batch waits for a seek's preroll before it leaves the seek running and returns
    // (kSeekTimeoutMs unless set); tests make it short.
    void SetSeekWaitMs(int ms) { seekWaitMs_.store(ms > 0 ? ms : kSeekTimeoutMs); }

private:
    static bool Layout(const GstVideoPipeline::Frame& frame, bool padToPowerOfTwo, int* width,
                       int* height, size_t* destRowBytes);
    void OnFrame(const GstVideoPipeline::Frame& frame) override;
    void OnEndOfStream() override;
    void OnWake() override { wake_.Set(); }
    void TearDown();
    // Under lock_: seeks for a batch from `start` (attempt 0, 1, ...); false when it failed.
    bool SeekForBatch(int64_t start, int attempt);
    // Under lock_: frames start .. position (the pipeline's last delivery, before the batch's
    // end and a few frames from its start) are all cached or, the last, being stored: the batch
    // goes on from where the pipeline stands.
    bool DeliveredAndCached(int64_t start, int64_t position, int64_t end);
    // Under lock_: whether a seek reaches `start` sooner than decoding on from `position` (the
    // last frame delivered, 0 at the start): only past a keyframe more than a few frames on.
    bool SeekIsShorter(int64_t position, int64_t start) const;
    // Under lock_, the pipeline playing: true when the batch ended (its end frame or end of
    // stream), false on Disable, a bus error or a stall.
    bool WaitForBatch(int64_t start);
    void SetRequest(DecodeRequest* request);
    // Names the first frame that cannot be shown and why, once per file. Any thread.
    void NoteMissing(uint32_t frame, const std::string& why);

    Sync wake_;
    std::unique_ptr<GstVideoPipeline> pipeline_;  // lock_
    DecodeRequest* request_ = nullptr;            // LockAll of the manager
    std::atomic<bool> batchDone_{false};
    std::atomic<uint64_t> delivered_{0};  // frames seen by OnFrame
    std::atomic<uint64_t> stored_{0};
    std::atomic<uint64_t> seeks_{0};
    // The last frame the pipeline delivered since its last seek; 0 for none (a seek is due).
    std::atomic<uint32_t> lastDelivered_{0};
    // A batch stalled: the pipeline is not touched again until the next Open.
    std::atomic<bool> stalled_{false};
    std::atomic<int> stallMs_{kStallMs};
    std::atomic<int> seekWaitMs_{kSeekTimeoutMs};
    // A seek sent but not yet prerolled: the next batch waits for it instead of sending another
    // (a picture slower to decode than the wait would otherwise be sought for ever). lock_.
    bool seekPending_ = false;
    // The file was said to be too slow to keep up with (once per file). lock_.
    bool slowSaid_ = false;
    std::string path_;  // the open file, for lines about it; written in Open before the pipeline
    // The first frame past an early end of stream (0: none seen); batches from there on are
    // not decoded.
    std::atomic<uint32_t> endsAt_{0};
    // A missing frame of this file was named (one line per file).
    std::atomic<bool> missingSaid_{false};
    std::atomic<uint64_t> rejected_{0};
    std::atomic<bool> uyvy_{false};
    std::atomic<bool> convertsPictures_{false};
    std::atomic<uint64_t> pipelineBytes_{0};
    std::atomic<double> sampleAspect_{1.0};
    std::atomic<int> quarterTurns_{0};
    std::atomic<int> decoderThreads_{0};
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    std::atomic<int> fpsNum_{0};
    std::atomic<int> fpsDen_{1};
    std::atomic<uint32_t> lastFrame_{0};
    // The first frame's presentation time (frames are numbered from it) and stream time (seek
    // positions are stream times).
    std::atomic<int64_t> firstPtsNs_{0};
    int64_t firstStreamTimeNs_ = 0;  // lock_
    // How much earlier than the frame's time seeks aim in this file, learnt from late landings.
    int64_t seekBiasNs_ = 0;  // lock_
    // Keyframes of the index (see GstVideoPipeline::Info); empty when not known. Written under
    // lock_ and keyframesLock_ (Open); read under either. keyframesLock_ is a leaf: the policy
    // asks under the frame cache's locks, which come after lock_.
    std::vector<uint32_t> keyframes_;
    mutable std::mutex keyframesLock_;
    // Nothing delivered since Open: the pipeline stands before the first frame.
    bool atStart_ = false;  // lock_
    // The number of the first frame delivered since the last seek; 0 before it.
    std::atomic<uint32_t> firstAfterSeek_{0};
};
