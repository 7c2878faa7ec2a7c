#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct AVFormatContext;
struct AVIOContext;

// A host path opened for libavformat as one local file and nothing else: the file is read
// through our own I/O over its descriptor (no protocol, so a name such as "concat:a|b" or
// "http:..." is only a file name), every attempt of a demuxer to open another file or location
// is refused, and demuxers that exist to read other files (concatenation lists, playlists,
// adaptive manifests, image sequences, scripts) are refused by name after probing.
// Opening is bounded by a deadline and an abort flag, which libavformat polls through its
// interrupt callback and our reads check.
// Threads: one thread at a time per object (the decode thread, or a probe's caller); the abort
// flag may be set from any thread.
class FFmpegInput {
public:
    static constexpr int kDefaultTimeoutMs = 5000;

    struct Options {
        int timeoutMs = kDefaultTimeoutMs;         // for Open and the caller's stream probe
        const std::atomic<bool>* abort = nullptr;  // set: every read fails at once
    };

    ~FFmpegInput();
    FFmpegInput(const FFmpegInput&) = delete;
    FFmpegInput& operator=(const FFmpegInput&) = delete;

    // Null with a reason in *error when the path is not an existing regular file, is not a
    // format libavformat knows, or its demuxer is one that reads other files.
    // *notAFile (when given) says the path itself was refused: missing, unreadable, not a
    // regular file.
    static std::unique_ptr<FFmpegInput> Open(const std::string& path, const Options& options,
                                             std::string* error, bool* notAFile = nullptr);

    AVFormatContext* Context() const { return ctx_; }
    // Restarts the deadline; 0 or less removes it (decoding is bounded by the file's end).
    void SetDeadline(int timeoutMs);
    // True once the deadline passed or the abort flag is set.
    bool ShouldStop() const;
    // Why it stopped: the abort flag or the deadline.
    std::string StopReason() const;

    // A demuxer name libavformat reports ("mov,mp4,m4a,..." lists several) that this engine
    // refuses because it opens further files, locations or programs.
    static bool IsRefusedDemuxer(const char* name);

private:
    FFmpegInput() = default;
    static int Read(void* opaque, uint8_t* buffer, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);
    static int Interrupt(void* opaque);

    int fd_ = -1;
    int64_t size_ = 0;
    AVIOContext* io_ = nullptr;
    AVFormatContext* ctx_ = nullptr;
    std::atomic<int64_t> deadlineUs_{0};  // 0: none
    const std::atomic<bool>* abort_ = nullptr;
};
