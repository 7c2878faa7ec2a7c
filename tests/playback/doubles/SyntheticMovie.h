#pragma once

#include <atomic>
#include <cstdint>

class PixelBufferObj;

#include "platform/Sync.h"
#include "playback/Decoder.h"
#include "playback/QFXMovie.h"
#include "playback/doubles/SyntheticFrame.h"

// A back-end without a codec: it opens synthetic files (SyntheticFile) and its decoder fills
// the frame cache with SyntheticFrame pictures, following the decoders' delivery contract.
// Threads and locks: as QFXMovie; the decoder's wait between frames is bounded by the file's
// delay and ended early by Wake (the movie's Disable).
class SyntheticDecoder : public Decoder {
public:
    SyntheticDecoder(QFXMovie* movie, VideoBufferManager* manager);

    // Under the decoder lock.
    bool Open(const SyntheticFile& file);
    uint32_t TimeToFrame(double seconds, double* fraction) override;
    void Decode(DecodeRequest* request) override;
    bool GetKeyframeBounds(uint32_t, uint32_t*, uint32_t*) override { return false; }
    void Close() override;
    void Wake() override { wake_.Set(); }

    // Frames delivered since construction (tests).
    int DeliveredCount() const { return delivered_.load(); }

private:
    void Paint(PixelBufferObj* buffer, uint32_t frame);

    Sync wake_;
    std::atomic<int> frames_{0};
    std::atomic<double> fps_{0};
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    std::atomic<int> delayMs_{0};
    std::atomic<int> format_{0};  // 0 RGBA, 1 UYVY, 2 YUY2
    std::atomic<int> delivered_{0};
};

class SyntheticMovie : public QFXMovie {
public:
    SyntheticMovie(uint32_t budget, int typeCode);
    ~SyntheticMovie() override;

    int Open(const char* path) override;
    void Close() override;

    SyntheticDecoder* GetSyntheticDecoder() { return static_cast<SyntheticDecoder*>(GetDecoder()); }

    // Movies alive and made since process start (factory tests).
    static int LiveCount();
    static int MadeCount();
    static void ResetCounts();
    // A maker for SetMovieMaker.
    static QFXMovie* Make(int type, uint32_t budget);

    // Clocks the tests control: when set, Seek's wall clock and Tick's counter read these.
    static void SetManualClock(bool manual);
    static void SetClockSeconds(double seconds);

    // Tests: called before the movie takes a budget (null: none); a player hands a new movie
    // the budget given during its load as the load ends, so a hook that waits holds the load
    // there.
    using Hook = void (*)();
    static void SetBudgetHook(Hook hook);
    void SetBufferBudget(uint32_t bytes) override;
    // The output size last set (0 x 0 before any).
    void SetOutputSize(int width, int height) override;
    int OutputWidth() const { return outputWidth_.load(); }
    int OutputHeight() const { return outputHeight_.load(); }

protected:
    double NowSeconds() override;
    double TickSeconds() override;

private:
    std::atomic<int> outputWidth_{0};
    std::atomic<int> outputHeight_{0};
};
