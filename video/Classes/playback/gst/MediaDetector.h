#pragma once

#include <cstdint>
#include <string>

// What libavformat reads about a file's first video stream, for what a GStreamer stream may
// not report: the frame rate (caps of 0/1) and the stream's own duration (demuxers answer the
// longest stream's).
// Threads: any; no shared state.
class MediaDetector {
public:
    struct VideoFacts {
        int fpsNum = 0;  // 0 when unknown
        int fpsDen = 1;
        int64_t durationNs = -1;  // -1 when unknown
    };

    // Reads the container's header; with wantFrameRate and no rate in the header, also probes
    // the stream. False when the file has no video stream libavformat can see.
    static bool Probe(const std::string& path, bool wantFrameRate, VideoFacts* facts);

    // "HH:MM:SS.fraction" (Matroska's per-track DURATION tag) in nanoseconds; -1 when malformed.
    static int64_t ParseDurationTag(const char* text);
};
