#pragma once

#include "playback/QFXMovie.h"

class DecoderFFmpeg;

// FFmpeg's start and end for the whole process: the library's own messages are kept to real
// errors. Called by InitMovieSystem (main thread) and ShutdownMovieSystem; both answer true.
bool InitQuickTime();
bool ShutdownQuickTime();

// The movie of the FFmpeg back-end (type 1): the back-end "AlwaysUseQuickTime" picks first and
// the one a file goes to when GStreamer refuses it. It keeps one DecoderFFmpeg from its first
// Open to its destruction and re-targets it for each file (SetTrack): the old demuxer and codec
// are freed when the new ones take their place.
// Threads and locks: as QFXMovie (Open, Close and the destructor on the decode thread). Open
// reads and probes the file before it takes lock A, so the render thread's cache lookups are
// not held up by a slow file.
class QFXMovieFFmpeg : public QFXMovie {
public:
    QFXMovieFFmpeg(uint32_t budget, bool budgetAdjustable);
    ~QFXMovieFFmpeg() override;

    // 0 opened, -1 the file cannot be played here (lines say why), -2 no path.
    int Open(const char* path) override;
    void Close() override;

    DecoderFFmpeg* GetFFmpegDecoder();

    // A maker for the movie factory.
    static QFXMovie* Make(uint32_t budget);

private:
    // Decode thread (Open): the decoder plays a video track; a file without one gives it up and
    // the next video file takes it up again, each said in a line.
    bool decoderInUse_ = false;
};
