#pragma once

#include "playback/QFXMovie.h"

class DecoderGst;

// The movie of the GStreamer back-end, the first back-end the factory tries. It keeps one
// DecoderGst from its first Open to its destruction; each Open builds a new pipeline in it.
// Threads and locks: as QFXMovie (Open, Close and the destructor on the decode thread).
class QFXMovieGst : public QFXMovie {
public:
    QFXMovieGst(uint32_t budget, bool budgetAdjustable);
    ~QFXMovieGst() override;

    // 0 opened, -1 the file cannot be played here (a line says why), -2 no path.
    int Open(const char* path) override;
    void Close() override;

    DecoderGst* GetGstDecoder();

    // A maker for the movie factory: a QFXMovieGst for the GStreamer type.
    static QFXMovie* Make(uint32_t budget);
};
