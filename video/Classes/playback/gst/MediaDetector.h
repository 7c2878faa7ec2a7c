#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;

// What libavformat reads about a file's first video stream, for what a GStreamer stream may
// not report: the frame rate (caps of 0/1), the stream's own duration (demuxers answer the
// longest stream's, or an estimate, or nothing), and the display order of AVI frames (AVI
// stamps frames in decode order only, so B-frames need it).
// Threads: any; no shared state.
class MediaDetector {
public:
    struct VideoFacts {
        int fpsNum = 0;  // 0 when unknown
        int fpsDen = 1;
        int64_t durationNs = -1;  // -1 when unknown
        // The duration was measured from the stream's first and last presentation times (a
        // container without an index); it beats any estimate.
        bool durationMeasured = false;
        // AVI with B-frames: the display position (0-based) of each chunk of the video stream,
        // by its position in decode order; empty when chunks are shown in the order they come.
        std::vector<uint32_t> displayOrder;
        // Frame numbers (1-based, ascending) of the keyframes the container's index lists;
        // empty when it has no index (the decoder then cannot tell where seeks land).
        std::vector<uint32_t> keyframes;
        // Bytes of one decoded picture in the stream's own format (the decoder's working
        // pictures); when the header names no format, as the codec usually decodes (10-bit
        // 4:2:2 for ProRes and deeper samples, else 8-bit 4:2:0); 0 without a size.
        uint64_t pictureBytes = 0;
        int width = 0, height = 0;  // 0 without a size
        // Every picture is a keyframe (ProRes, MJPEG, ...): a frame thread holds fewer pictures.
        bool intraOnly = false;
        // Every picture is cut into many slices by the format itself (ProRes, DNxHD): its
        // decoder's slice threads use every core on one picture at a time.
        bool slicedPictures = false;
    };

    // Reads the container's header; with wantFrameRate and no rate in the header, also probes
    // the stream. False when the file has no video stream libavformat can see.
    static bool Probe(const std::string& path, bool wantFrameRate, VideoFacts* facts);

    // Opens a host path with libavformat as a plain local file, once and only when it is a
    // regular file (a FIFO does not hold the open): the "file" protocol alone (a
    // name such as "concat:a.mp4|b.mp4" or "http://..." is a file name, not a protocol), and no
    // other file or URL opened on the file's behalf (playlists, segment lists, references).
    // Answers libavformat's result (0 when open; *ctx is then to be closed by the caller).
    static int OpenPlainFile(const std::string& path, AVFormatContext** ctx);
    // A name that opens the file a descriptor of this process has open, whatever its path
    // has become since.
    static std::string DescriptorPath(int fd);
    // Closes what OpenPlainFile opened (the context and its file); *ctx becomes null.
    static void Close(AVFormatContext** ctx);

    // "HH:MM:SS.fraction" (Matroska's per-track DURATION tag) in nanoseconds; -1 when malformed.
    static int64_t ParseDurationTag(const char* text);

    // Display positions of frames given in decode order by their picture types ('I', 'P', 'B';
    // anything else counts as a reference picture): a B-picture shows at once, a reference
    // picture when the next reference picture is decoded. Empty when there is no B-picture.
    static std::vector<uint32_t> DisplayOrder(const std::vector<char>& types);
};
