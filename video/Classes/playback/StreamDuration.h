#pragma once

#include <cstdint>

struct AVFormatContext;

// The length of a video stream read from its packets' time stamps, for containers whose header
// states none (Matroska and WebM written to a pipe, MPEG-PS, FLV): the latest presentation end
// among the packets in the last part of the file, minus the stream's first presentation time.
// Reads the context's packets and leaves it at an unknown place: the caller seeks before it
// decodes.
// Threads: the context's owner.
class StreamDuration {
public:
    // Bytes read first from the end of the file, doubled until a time stamp of the stream turns
    // up (or the whole file was read).
    static constexpr int64_t kTailBytes = 2 * 1024 * 1024;
    // Pictures read from the start for the first presentation time, when the demuxer gave none
    // (more than any B-frame run shown before the picture decoded first).
    static constexpr int kStartPictures = 32;

    // Nanoseconds; -1 when no time stamp is found, the file cannot be read or the time bound
    // passed first (a part read is no length).
    static int64_t Measure(AVFormatContext* ctx, int index, int timeoutMs);
};
