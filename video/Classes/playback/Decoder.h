#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Mutex.h"

struct DecodeRequest;
class QFXMovie;
class VideoBufferManager;

// Base of the per-back-end decoders: turns time into frame numbers and fills the frame cache
// on request. A movie owns exactly one decoder once it has opened a file.
// Threads: Decode, Close and the back-end's open on the decode thread; TimeToFrame also on the
// render thread (it reads only what changes inside an open, which the player keeps away from
// the render thread); Wake from any thread.
// Locks: lock_ is held by the back-ends for the whole of an open, Close and Decode; open_ and
// lastDecodedSample_ are atomic so the render thread may read them without it.
class Decoder {
public:
    static constexpr int kKindGst = 0;
    static constexpr int kKindFFmpeg = 1;
    static constexpr int kDecoderLockTag = 700;

    Decoder(QFXMovie* movie, VideoBufferManager* manager);
    virtual ~Decoder();

    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Frame number (1-based, 0 = none) of the frame showing at `seconds`; `fraction` (may be
    // null) receives the part of that frame already past, in [0, 1).
    virtual uint32_t TimeToFrame(double seconds, double* fraction) = 0;
    // Decodes the batch the request describes, with no movie or cache lock held.
    virtual void Decode(DecodeRequest* request) = 0;
    virtual bool GetKeyframeBounds(uint32_t frame, uint32_t* first, uint32_t* last) = 0;
    // Under the decoder lock: open flag := 0.
    virtual void Close() = 0;
    virtual bool IsOpen() { return open_.load(); }
    virtual void SetBufferManager(VideoBufferManager* manager) { manager_.store(manager); }
    virtual void Lock() { lock_.Lock(); }
    virtual void Unlock() { lock_.Unlock(); }
    virtual int GetKind() { return kind_; }
    // Ends a running decode wait early (the movie was disabled); the batch then stops after
    // its current frame. Any thread.
    virtual void Wake() {}

    uint32_t GetLastDecodedSample() const { return lastDecodedSample_.load(); }

protected:
    int kind_ = kKindGst;
    QFXMovie* movie_;  // not owned: the owner
    std::atomic<uint32_t> lastDecodedSample_{0};
    std::atomic<VideoBufferManager*> manager_;  // not owned
    Mutex lock_{kDecoderLockTag};
    std::atomic<bool> open_{false};
};
