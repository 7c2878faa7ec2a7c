#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "playback/PictureConvert.h"

// One GStreamer pipeline that decodes the video of a local file:
//   filesrc ! decodebin, the video pad into queue ! videoconvert ! capsfilter (8-bit formats) !
//   videoconvert ! capsfilter ! appsink (sync off),
//   every other pad into a fakesink that never holds preroll.
// What it holds besides the frame cache is bounded: the converter's frames (the appsink keeps
// at most kSinkBuffers), the decoded pictures waiting for the converter (kQueuedPictures, so
// that decoding and converting run side by side), decodebin's queue of coded data (its own
// limits for a local file) and the decoder's
// pictures, whose frame threads are as many as the memory limit allows, up to every core; a
// format that cuts every picture into slices (ProRes, DNxHD) decodes on slice threads instead,
// every core on one picture at a time, for the memory of one frame thread. The
// converters run on every core; the first narrows deeper samples to 8 bits (the converter's
// 8-bit paths are much cheaper than its deep ones) and lets 8-bit pictures through untouched.
// Pictures the listener converts itself in one pass (PictureConvert: 10-bit 4:2:2, 4:2:0 planes
// and pairs, progressive, in a matrix and range it knows) pass both converters untouched: the
// capsfilters let their format through, set as each picture format arrives; the appsink says it
// reads video metas, so the decoder renders them into its own padded buffers instead of copying.
// The appsink's preroll is the gate: frames reach the listener only while the pipeline plays.
// decodebin is kept from plugging sources, network elements, adaptive demuxers and playlists.
// No GStreamer type appears here, so the movie classes can hold one without its headers.
//
// Threads: Open, SeekAccurate, Play, Pause, Close, the queries and the destructor on one thread
// (the decode thread); the listener is called on GStreamer's streaming threads (OnFrame,
// OnEndOfStream) and on whatever thread posts a bus error (OnWake). The listener pointer lives
// in a shared block guarded by its own mutex, which a delivery holds: DetachListener waits for
// a running delivery and afterwards nothing reaches the listener.
class GstVideoPipeline {
public:
    enum class PixelFormat { BGRA, UYVY };

    // What the negotiated caps and the video branch say after the first preroll.
    struct Info {
        int width = 0;
        int height = 0;
        int stride = 0;  // bytes per row of the first plane
        PixelFormat format = PixelFormat::BGRA;
        int fpsNum = 0;  // 0 when neither the stream nor the container has a frame rate
        int fpsDen = 1;
        bool rateFromContainer = false;  // the caps had none; libavformat's rate is used
        // Of the video stream alone, from its first frame to the end of its last; -1 when
        // unknown.
        int64_t durationNs = -1;
        // The container states no length: the duration was measured from the stream's time
        // stamps.
        bool durationMeasured = false;
        // The first video frame's presentation time on the container's own timeline (frames are
        // numbered from it), and its stream time (seek positions are stream times).
        int64_t firstPtsNs = 0;
        int64_t firstStreamTimeNs = 0;
        // Keyframes (1-based frame numbers, ascending) from the container's index; empty when
        // it has none.
        std::vector<uint32_t> keyframes;
        // Threads given to the decoder (0: it has no such setting and chooses itself) and to
        // the converter.
        int decoderThreads = 0;
        bool sliceThreads =
            false;  // the decoder's threads share each picture (else one picture each)
        int convertThreads = 1;
        // Converted frames the appsink may queue and decoded pictures the converter's queue may
        // hold, as they say.
        int sinkBuffers = 0;
        int queuedPictures = 0;
        // The decoder's pictures had deeper samples and were narrowed to 8 bits first.
        bool narrowed = false;
        // The decoder's pictures reach the listener as they are (Frame::picture), for it to
        // convert into `format` on convertThreads threads; the converter elements pass them.
        bool fused = false;
        // What the pipeline holds besides the frame cache (decoder pictures, converted frames),
        // estimated from the negotiated formats and the threads.
        uint64_t heldBytes = 0;
        // How the picture is shown: its pixel aspect ratio (caps) and the quarter turns clockwise
        // of the stream's image-orientation tag (0 without one).
        int parNum = 1;
        int parDen = 1;
        int quarterTurns = 0;
    };

    // One decoded frame, valid during the OnFrame call only.
    struct Frame {
        int64_t streamTimeNs = 0;  // from the start of the file; may be negative before it
        // The frame's own presentation time on the container's timeline. Unlike the stream time
        // it does not move with a seek's new segment (MPEG-TS demuxing restamps segments).
        int64_t ptsNs = 0;
        const uint8_t* data = nullptr;
        size_t size = 0;  // mapped bytes behind data
        int width = 0;
        int height = 0;
        int stride = 0;     // bytes per row, as the buffer's video meta or caps say
        size_t offset = 0;  // of the first row in data
        // The format of the frame, or, for a picture delivered as decoded, the one the listener
        // converts it into.
        PixelFormat format = PixelFormat::BGRA;
        // The decoder's own picture (format None when the frame came converted: data, stride
        // and offset then describe it).
        PictureConvert::Picture picture;
    };

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void OnFrame(const Frame& frame) = 0;
        virtual void OnEndOfStream() = 0;
        // A bus error was posted; the owner should look at PollError soon.
        virtual void OnWake() = 0;
    };

    // Largest wait of a teardown before it is left to finish on its own.
    static constexpr int kTeardownWaitMs = 5000;
    // Converted frames the appsink may queue; the streaming thread waits beyond that.
    static constexpr int kSinkBuffers = 1;
    // Decoded pictures waiting for the converter.
    static constexpr int kQueuedPictures = 2;
    // Converted frames in flight: the one the appsink holds and the one being converted (the
    // same again of narrowed pictures); of pictures passed unconverted, the decoder's pictures
    // the appsink holds and the one the listener converts.
    static constexpr int kConvertedFramesHeld = 2;
    // Pictures a frame-threaded decoder holds, measured with GStreamer's libav decoders: a few
    // whatever the threads (references, reordering) and more per thread, fewer when every
    // picture is a keyframe (about 6.4 per thread for H.264, 2.3 for ProRes).
    static constexpr int kDecoderPicturesBase = 4;
    static constexpr int kDecoderPicturesPerThread = 7;
    static constexpr int kIntraDecoderPicturesPerThread = 3;

    // What a decoder of pictures of `pictureBytes` holds with `threads` threads.
    static uint64_t DecoderHeldBytes(uint64_t pictureBytes, int threads, bool intraOnly);
    // The most decoder threads, 1 .. cores, whose pictures fit in `limit`; every core when
    // the limit or the picture size is not known (0).
    // Quarter turns clockwise (0-3) an image-orientation tag's value asks for: "rotate-90" 1,
    // "rotate-180" 2, "rotate-270" 3; 0 for anything else (mirrored pictures are shown as they
    // are).
    static int QuarterTurnsOfOrientation(const char* orientation);

    static int DecoderThreadsFor(uint64_t pictureBytes, bool intraOnly, uint64_t limit, int cores);

    // gst_init_check once per process; prints a line and answers false when it fails.
    static bool InitGStreamer();

    GstVideoPipeline();
    ~GstVideoPipeline();
    // Bytes the pipeline may hold itself for pictures of a size, for the next Open (0, or no
    // rule: no limit, every core decodes); called with 0 x 0 when the size is not known.
    using MemoryLimit = std::function<uint64_t(int width, int height)>;
    void SetMemoryLimit(MemoryLimit limit) { memoryLimit_ = std::move(limit); }
    void SetMemoryLimit(uint64_t bytes) {
        memoryLimit_ = [bytes](int, int) { return bytes; };
    }
    GstVideoPipeline(const GstVideoPipeline&) = delete;
    GstVideoPipeline& operator=(const GstVideoPipeline&) = delete;

    // Builds the pipeline for an existing regular file and waits at most timeoutMs for the first
    // preroll. False with a reason in *error (and nothing left built) when the file is not
    // there, has no decodable video, or the pipeline errs or does not preroll in time.
    bool Open(const std::string& path, bool acceptUyvy, Listener* listener, int timeoutMs,
              std::string* error);
    // Pipeline to NULL (bounded wait) and everything released; the listener is detached first.
    void Close();
    bool IsOpen() const;

    const Info& GetInfo() const { return info_; }

    // Flushing accurate seek to a stream time; waits at most timeoutMs for the new preroll.
    bool SeekAccurate(int64_t positionNs, int timeoutMs);
    // The same in two steps, so a slow preroll can be waited for again instead of sending the
    // seek again: SendSeekAccurate answers false when the seek is refused; WaitSettled waits at
    // most timeoutMs for the pipeline to settle.
    enum class Settle { Done, Pending, Failed };
    bool SendSeekAccurate(int64_t positionNs);
    Settle WaitSettled(int timeoutMs);
    bool Play();
    // Asks for PAUSED without waiting for the preroll (frames stop at the appsink).
    bool Pause();
    // Takes a pending bus error off the bus; true (and its text) when there was one.
    bool PollError(std::string* message);
    // The appsink has seen end of stream since the last seek.
    bool AtEndOfStream() const;

    // After this no callback reaches the listener (waits for a running delivery).
    void DetachListener();

    // Factory names of every element the pipeline held since the last Open, also after it
    // closed (tests look for what decodebin plugged).
    std::vector<std::string> GetElementFactoryNames() const;

    // Tests: called on the streaming thread with every video buffer before it is converted, in
    // pipelines opened afterwards (null: none). A hook that blocks makes a stuck pipeline.
    using BufferHook = void (*)();
    static void SetBufferHookForTest(BufferHook hook);
    // Tests: false makes pipelines opened afterwards narrow and convert every picture with the
    // converter elements, as before pictures were passed to the listener (true: the default).
    static void SetPassPicturesForTest(bool pass);
    // Tests: called with the host path once it is open and checked, before anything reads it
    // (null: none); what happens to the path by then must not change what is read.
    using OpenHook = void (*)(const std::string& path);
    static void SetOpenHookForTest(OpenHook hook);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    Info info_;
    MemoryLimit memoryLimit_;
    std::vector<std::string> closedFactoryNames_;
    // The host's file, opened once: every reader of this pipeline reopens it through this
    // descriptor, so a path renamed over meanwhile changes nothing. -1 when closed.
    int file_ = -1;
};
