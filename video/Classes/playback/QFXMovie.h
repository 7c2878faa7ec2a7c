#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Mutex.h"
#include "playback/FrameCacheMovie.h"

class Decoder;
class DeckDataStore;
class GLTextureObj;
class VideoBufferManager;
struct DecodeRequest;

// A movie as the engine sees it: what is known about the open file, the play clock and the
// frame cache its decoder fills. The back-ends derive from it and replace Open and Close;
// the base opens nothing.
//
// Threads: decode thread: the factory and Open/Close, SetBufferManager, DecodeStep, Tick,
// SetPositionPointer, SetDataStore, SetSongLength, the destructor. Render thread: Seek,
// GetFrameTextures, IsOpen, GetWidth/GetHeight, SetBufferBudget, SetForcePOT, SetOutputSize.
// The player never lets the render thread into a movie while the decode thread opens,
// replaces or deletes it.
// Locks: bufferLock_ (lock A, first of the frame cache's lock order) guards manager_,
// decoder_, budget_, fileName_ and a back-end's state during Open, Close and a decode batch;
// clockLock_ (lock B, after lock A) guards the play clock (rate, direction, loop, playing,
// tick and seek times) and the writes behind the position pointer. Fields that other threads
// read without a lock (open, enabled, size, rate, length, frame count, direction, current
// frame, the position pointer) are atomic; the position itself is read and written as one
// atomic double.
class QFXMovie : public FrameCacheMovie {
public:
    // Back-end type codes, compared by the factory with the back-end it wants.
    static constexpr int kTypeBase = 0;
    static constexpr int kTypeFFmpeg = 1;
    static constexpr int kTypeGst = 2;

    // Open answers.
    static constexpr int kOpenOk = 0;
    static constexpr int kOpenFailed = -1;
    static constexpr int kOpenNoPath = -2;

    // Pixel-buffer counts from the byte budget: the usual least count, when it fits.
    static constexpr int kMinBufferCount = 10;
    static constexpr int kBufferCountZeroSize = 1;

    static constexpr int kBufferLockTag = 601;
    static constexpr int kClockLockTag = 602;

    QFXMovie(uint32_t budget, bool budgetAdjustable, int typeCode = kTypeBase);
    ~QFXMovie() override;

    QFXMovie(const QFXMovie&) = delete;
    QFXMovie& operator=(const QFXMovie&) = delete;

    // 0 opened, -1 cannot open, -2 no path. The base opens nothing.
    virtual int Open(const char* path);
    bool IsOpen() override { return open_.load(); }
    // Moves the position by the wall time since the last tick, only while enabled and playing.
    virtual void Tick();
    // One step of the decode thread; `waitMs` is the thread's next wait: 0 after a batch that
    // stored frames (the next may follow at once), else left as it is.
    virtual void DecodeStep(float* waitMs);
    // Enabled := 0 and a running decode wait ends early.
    virtual void Disable();
    virtual void Play();
    virtual void Pause();
    virtual void Close();
    virtual void FlushBuffers();
    virtual bool IsEnabled() { return enabled_.load(); }
    // Mode 0 clears, 1 sets, 2 inverts; other modes leave the flag.
    virtual void SetFlag(int mode);
    virtual bool GetFlag() { return flag_.load(); }
    virtual void SetLoop(int mode);
    virtual bool GetLoop() { return loop_.load(); }
    virtual void SetRate(double rate);
    virtual double GetRate() { return rate_.load(); }
    virtual void SetDirection(int direction);
    int GetDirection() override { return direction_.load(); }
    // The play position in seconds; 0.0 without a position pointer.
    virtual double GetPosition();
    virtual double* GetPositionPointer() { return position_.load(); }
    // The position lives with the player; the pointer must stay valid while the movie uses it
    // and be aligned for atomic access.
    virtual void SetPositionPointer(double* position) { position_.store(position); }
    virtual uint32_t TimeToFrame(double seconds, double* fraction);
    virtual void SetPositionPercent(double percent);
    // Moves the clock to `seconds` (wrapped when looping, else clamped into the movie); the
    // rate and direction come from *rate when given, else from the move since the last seek.
    virtual void Seek(double seconds, const double* rate);
    virtual double GetFrameRate() { return frameRate_.load(); }
    virtual double GetLength() { return length_.load(); }
    int GetFrameCount() override { return frameCount_.load(); }
    virtual uint32_t GetCurrentFrame() { return currentFrame_.load(); }
    virtual int GetWidth() { return width_.load(); }
    virtual int GetHeight() { return height_.load(); }
    virtual void SetDataStore(DeckDataStore* store) { dataStore_ = store; }
    virtual void SetSongLength(double seconds) { songLength_ = seconds; }
    // Attaches the frame cache (null detaches without telling it) and sizes its pixel tier.
    virtual void SetBufferManager(VideoBufferManager* manager);
    virtual VideoBufferManager* GetBufferManager();
    // Forgets the frame cache without telling it (it moves to another movie).
    virtual void DetachBufferManager();
    virtual void SetBufferBudget(uint32_t bytes);
    // How many decoded frames the budget allows in the pixel-buffer tier.
    virtual int ComputeBufferCount();
    virtual void SetOutputSize(int width, int height);
    virtual void SetForcePOT(bool force);
    // The cached frames at or before the play position and after it, locked (the caller
    // unlocks them after drawing), and the weight of the later one. Not open: none, and the
    // frame cache's flushed textures are let go.
    virtual void GetFrameTextures(GLTextureObj** before, GLTextureObj** after, double* mix);
    virtual void GetFrameTexture(GLTextureObj** texture);
    // The cached frame nearest the current frame (the earlier one when there is one),
    // unlocked; null when not open, at frame 0 or without a frame cache.
    virtual GLTextureObj* GetNearestFrameTexture();
    void Decode(DecodeRequest* request) override;
    virtual bool GetKeyframeBounds(uint32_t frame, uint32_t* first, uint32_t* last);
    virtual uint32_t GetLastDecodedSample();
    void LockBuffers() override { bufferLock_.Lock(); }
    virtual bool TryLockBuffers() { return bufferLock_.TryLock(); }
    void UnlockBuffers() override { bufferLock_.Unlock(); }
    virtual void LockClock() { clockLock_.Lock(); }
    virtual bool TryLockClock() { return clockLock_.TryLock(); }
    virtual void UnlockClock() { clockLock_.Unlock(); }

    int GetMissCount();
    int GetMissDistance();
    int GetTypeCode() const { return typeCode_; }
    // The path of the last Open, kept also when it failed; empty when none.
    std::string GetFileName();
    // True when the last Open was given exactly this path (byte for byte).
    bool HasFileName(const char* path);
    // True when the last Open was given this path and the file there is still the one it
    // found: the same identity (device and inode), size and modification time, or missing then
    // and now. A file changed on disk since is opened again.
    bool HasUnchangedFile(const char* path);
    uint32_t GetBudget();
    bool GetForcePOT() const { return forcePOT_.load(); }
    double GetSongLength() const { return songLength_; }
    DeckDataStore* GetDataStore() const { return dataStore_; }

    // Bytes one cached frame of width x height takes in the frame cache: BGRA (4 bytes a
    // pixel) or packed 4:2:2 (2, the last pair whole), rows padded to powers of two when frames
    // cannot be rectangle textures. Counted in 64 bits; 0 for a size that is not positive.
    static uint64_t FrameBytes(int width, int height, bool uyvy, bool rectangleTextures);

    // The pixel-buffer count rule on its own: 1 for a zero size, 10 for an unknown or unusable
    // size or no budget (0); else the frames the budget holds, each counted with what a cached
    // frame costs besides its pixels (kFrameOverheadBytes), and at least 10 whatever the budget
    // (a small budget must not make a deck play slowly), unless 10 frames would take more than
    // the budget and kPictureBudgetFloor together: then as many as that holds, never fewer than
    // the pair the source draws. Never more than kMaxBufferCount, nor than the clip's frames
    // (`frameCount`, when above 0). The decoder's own pictures are not the cache's budget.
    static int BufferCountFor(int width, int height, uint32_t budget, bool rectangleTextures,
                              bool uyvy = false, int frameCount = 0);
    // What a cached frame holds besides its pixels: the item, its index and list entries and the
    // allocator's rounding of a tiny picture.
    static constexpr uint64_t kFrameOverheadBytes = 256;
    // Three minutes at 30 frames a second: the cache's entries are made for its whole capacity,
    // so a tiny picture must not ask for millions.
    static constexpr int kMaxBufferCount = 5400;

    // Why a picture of this size cannot be played on this machine, or empty when it can: a side
    // above the texture limit (when known, above 0), or more memory than the deck's budget for
    // the least a deck holds: the pair of frames the source draws around the play position, in
    // the cache's format, and the pictures any decoder holds (kDecoderLeastBytesPerPixel). Any
    // budget below kPictureBudgetFloor counts as that floor.
    static std::string PictureRefusal(int width, int height, uint32_t budget, int maxTextureSize,
                                      bool rectangleTextures, bool uyvy = false);
    static constexpr uint64_t kPictureBudgetFloor = uint64_t{1} << 30;
    static constexpr int kPictureFramesNeeded = 2;
    // The least a decoder holds, in bytes per pixel: the picture it decodes and two it refers
    // to or reorders, each 8-bit 4:2:0 (1.5 bytes a pixel).
    static constexpr double kDecoderLeastBytesPerPixel = 4.5;

    // What the open file's frames cost: packed 4:2:2 or BGRA (ComputeBufferCount counts it),
    // and the bytes the decoder holds besides the cache (its pictures in flight, queues), which
    // are reported apart from the cache's budget.
    bool GetCachesUyvy() const { return uyvy_.load(); }
    uint64_t GetDecoderBytes() const { return decoderBytes_.load(); }

    // How the picture is shown: the width of its samples over their height (1 for square
    // samples) and the quarter turns clockwise it is shown turned by (0-3), as the file says.
    double GetSampleAspect() const { return sampleAspect_.load(); }
    int GetQuarterTurns() const { return quarterTurns_.load(); }
    // The picture's size as shown: its width stretched by the sample aspect, then the two sides
    // exchanged for a quarter or three quarter turn; 0 x 0 when not known.
    void GetDisplaySize(int* width, int* height);
    // Shown width over shown height; 1.0 when not known.
    double GetDisplayAspect();
    // The display rule on its own.
    static void DisplaySizeFor(int width, int height, double sampleAspect, int quarterTurns,
                               int* shownWidth, int* shownHeight);
    // A sample aspect from a file's ratio: 1.0 unless both are positive and the ratio lies
    // within 1/10 .. 10 (a damaged header must not squash a picture to a line).
    static double SampleAspectOf(int num, int den);
    // Quarter turns clockwise (0-3) for a rotation in degrees clockwise, to the nearest turn.
    static int QuarterTurnsOf(double degreesClockwise);

protected:
    // Wall clock of Seek's rate, in seconds; tests replace it.
    virtual double NowSeconds();
    // Tick counter in seconds (whole milliseconds / 1000); tests replace it.
    virtual double TickSeconds();

    // What an open learnt about the file. Refuses (answers false, stores nothing) a movie
    // without frames, without duration or with a size or rate that is not a finite positive
    // number, so nothing downstream divides by zero.
    bool SetStreamInfo(int width, int height, int frameCount, double length, double frameRate);
    // What a failed open leaves: size 0 x 0, length 0, one frame, 25 fps, BGRA and no decoder
    // memory.
    void SetFailedStreamInfo();
    // A back-end's Open, before FinishOpen: the format its frames are cached in, the bytes its
    // decoder holds besides the cache, and the bytes of one cached frame (the size of the spare
    // frame memory the cache brings in).
    void SetFrameCost(bool uyvy, uint64_t decoderBytes, size_t frameBytes);
    // A back-end's Open, before FinishOpen: how the picture is shown (see GetSampleAspect).
    void SetDisplayInfo(double sampleAspect, int quarterTurns);
    // How every back-end's Open ends: a refused file's stream info, the frame cache flushed and
    // sized for the file, its spare frame memory prepared (none for a refused file), open :=
    // (result is 0), enabled := 1. Answers result.
    int FinishOpen(int result);
    // Under lock A: file name := path (empty for none).
    void SetFileName(const char* path);
    // With a manager: resize its pixel tier when budget-adjustable, then its ring size.
    void PushFrameCountToManager();
    Decoder* GetDecoder() { return decoder_.load(); }
    // Takes ownership; under lock A.
    void SetDecoder(Decoder* decoder);
    void SetOpen(bool open) { open_.store(open); }
    void SetEnabled(bool enabled) { enabled_.store(enabled); }

    Mutex bufferLock_{kBufferLockTag};  // lock A
    Mutex clockLock_{kClockLockTag};    // lock B

private:
    static void ApplyFlagMode(std::atomic<bool>& flag, int mode);
    double LoadPosition();
    void StorePosition(double value);

    const int typeCode_;
    std::atomic<bool> enabled_{true};
    // Changed under lock A (on the decode thread); the render thread reads them without it.
    std::atomic<VideoBufferManager*> manager_{nullptr};  // not owned
    std::atomic<Decoder*> decoder_{nullptr};             // owned
    uint32_t budget_;                                    // lock A
    const bool budgetAdjustable_;
    std::atomic<bool> forcePOT_{false};
    std::atomic<bool> open_{false};
    std::atomic<bool> uyvy_{false};
    std::atomic<uint64_t> decoderBytes_{0};
    std::atomic<size_t> frameBytes_{0};
    std::atomic<double> sampleAspect_{1.0};
    std::atomic<int> quarterTurns_{0};
    std::atomic<int> width_{-1};
    std::atomic<int> height_{-1};
    std::atomic<bool> flag_{false};
    std::atomic<bool> loop_{true};
    bool playing_ = false;     // lock B
    double lastPosition_ = 0;  // render thread only
    double lastSeekTime_ = 0;  // lock B
    std::atomic<double*> position_{nullptr};
    std::atomic<double> rate_{1.0};
    std::atomic<int> direction_{1};
    std::atomic<double> frameRate_{-1.0};
    std::atomic<double> length_{0.0};
    double songLength_ = 0;  // decode thread
    std::atomic<uint32_t> currentFrame_{0};
    std::atomic<int> frameCount_{1};
    DeckDataStore* dataStore_ = nullptr;  // decode thread; not owned
    std::atomic<int> outputWidth_{0};
    std::atomic<int> outputHeight_{0};
    double lastTickTime_ = 0;  // lock B
    // What the path named when Open was given it (stat), to see a change on disk.
    struct FileIdentity {
        bool exists = false;
        uint64_t device = 0, inode = 0;
        int64_t size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    static FileIdentity IdentityOf(const char* path);
    std::string fileName_;       // lock A
    FileIdentity fileIdentity_;  // lock A
    bool hasFileName_ = false;   // lock A
};
