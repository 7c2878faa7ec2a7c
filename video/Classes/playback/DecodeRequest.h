#pragma once

#include <cstdint>

class DecoderPolicy;
class VideoBufferManager;
class QFXMovie;

// The one batch request of a frame cache, shared by the cache, its policy and the decoders.
// Threads: written by the decode thread (policy, decoder) and the render thread (miss flags,
// followedEnd), always under the owning manager's LockAll.
struct DecodeRequest {
    // The decoder runs the batch to its end; cleared when the renderer abandons the batch.
    static constexpr uint32_t kFlagRunToEnd = 4;
    // The renderer missed outside the running batch.
    static constexpr uint32_t kFlagMissedOutside = 8;
    // The batch was planned after such a miss: urgent.
    static constexpr uint32_t kFlagUrgent = 1;
    // The batch was planned without a miss.
    static constexpr uint32_t kFlagNormal = 2;

    uint64_t currentFrame = 0;  // last frame the decoder delivered in this batch
    uint32_t flags = 0;
    int64_t startFrame = 0;  // first frame of the batch
    int64_t endFrame = 0;    // last frame of the batch, inclusive
    DecoderPolicy* policy = nullptr;
    VideoBufferManager* manager = nullptr;
    QFXMovie* movie = nullptr;  // stamped by the movie before it calls its decoder
    uint8_t backward = 0;       // 1 when planned for backward play
    // Where the renderer moved the running forward batch's end as the play went on (0: not
    // moved); the decoders that honour it run on to it. Apart from endFrame, which the decode
    // thread alone writes and so reads without LockAll.
    int64_t followedEnd = 0;

    // The batch's end as the decoder should run it: endFrame, or where the play moved it.
    int64_t RunningEnd() const { return followedEnd > endFrame ? followedEnd : endFrame; }
};
