#pragma once
// A fake frame cache that notes, as each frame is stored, which number its picture shows (the
// clips' barcode or flat colour) and the stored buffer's layout; shared by the back-end tests.
// Threads: as FakeFrameCache.

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/PixelBufferObj.h"
#include "playback/doubles/FakeFrameCache.h"
#include "playback/doubles/ReferencePictures.h"
#include "support/TestClips.h"

class ReadingCache : public FakeFrameCache {
public:
    struct Stored {
        uint32_t shown = 0;           // the number the picture shows, 0 when unreadable
        PixelBufferObj layout;        // the stored buffer's fields (no pixels)
        std::vector<uint8_t> pixels;  // its rows, when keepPixels was set
    };

    ReadingCache() : FakeFrameCache(nullptr) {}

    bool AddPixelBuffer(PixelBufferObj* buffer) override {
        Note(buffer);
        return FakeFrameCache::AddPixelBuffer(buffer);
    }
    PixelBufferObj* AcquireRecyclable(uint32_t incoming) override {
        acquired_ = FakeFrameCache::AcquireRecyclable(incoming);
        return acquired_;
    }
    bool Reinsert() override {
        if (acquired_) Note(acquired_);
        acquired_ = nullptr;
        return FakeFrameCache::Reinsert();
    }
    // What the cached frame showed when it was stored; null when it is not cached.
    const Stored* Find(uint32_t frame) {
        MutexLock hold(lock_);
        auto it = stored_.find(frame);
        return it != stored_.end() && HasFrame(frame) ? &it->second : nullptr;
    }

    // The number the cached frame's picture showed when stored; 0 when not cached or unreadable.
    uint32_t Shown(uint32_t frame) {
        const Stored* s = Find(frame);
        return s ? s->shown : 0;
    }
    // Frames stored, at any time, with pixels unlike the reference's picture of them in more
    // than `allowed` pixels (only while a reference is set).
    std::vector<uint32_t> UnlikeReference(int allowed) {
        MutexLock hold(lock_);
        std::vector<uint32_t> unlike;
        for (const auto& [frame, differing] : worstDiffering_) {
            if (differing > allowed) unlike.push_back(frame);
        }
        return unlike;
    }
    // Whether the frame was compared with the reference as it was stored.
    bool ComparedWithReference(uint32_t frame) {
        MutexLock hold(lock_);
        auto it = worstDiffering_.find(frame);
        return it != worstDiffering_.end() && it->second >= 0;
    }
    // Frames stored with a picture that shows another number than frame + offset (unreadable
    // ones left out; an edit list that cuts the start offsets a clip's numbers).
    std::vector<uint32_t> MislabelledFrames(int offset = 0) {
        MutexLock hold(lock_);
        std::vector<uint32_t> wrong;
        for (const auto& [frame, s] : stored_) {
            if (s.shown != 0 && int64_t(s.shown) != int64_t(frame) + offset) wrong.push_back(frame);
        }
        return wrong;
    }

    bool flat = false;
    bool keepPixels = false;
    // Each B G R A frame is compared with the reference's picture of it as it is stored.
    const ReferencePictures* reference = nullptr;
    int referenceTolerance = 0;

private:
    void Note(PixelBufferObj* b) {
        MutexLock hold(lock_);
        Stored& s = stored_[b->frameNumber];
        s.shown = 0;
        if (b->formatCode == PixelBufferObj::kFormatBGRA && b->data) {
            s.shown = flat ? tvtest::ReadFlatColour(b->data, b->width, b->height, b->rowBytes)
                           : tvtest::ReadBarcode(b->data, b->width, b->height, b->rowBytes);
            if (b->padded) {
                int w = int(b->usedWidth * b->width + 0.5),
                    h = int(b->usedHeight * b->height + 0.5);
                s.shown = flat ? tvtest::ReadFlatColour(b->data, w, h, b->rowBytes)
                               : tvtest::ReadBarcode(b->data, w, h, b->rowBytes);
            }
        }
        if (reference && b->formatCode == PixelBufferObj::kFormatBGRA && b->data &&
            b->width == reference->Width() && b->height == reference->Height()) {
            const int differing = reference->DifferingPixels(b->frameNumber, b->data, b->rowBytes,
                                                             referenceTolerance);
            auto [it, fresh] = worstDiffering_.emplace(b->frameNumber, differing);
            if (!fresh) it->second = std::max(it->second, differing);
        }
        s.layout.width = b->width;
        s.layout.height = b->height;
        s.layout.rowBytes = b->rowBytes;
        s.layout.padded = b->padded;
        s.layout.usedWidth = b->usedWidth;
        s.layout.usedHeight = b->usedHeight;
        s.layout.formatCode = b->formatCode;
        s.pixels.clear();
        if (keepPixels && b->data)
            s.pixels.assign(b->data, b->data + size_t(b->rowBytes) * b->height);
    }

    PixelBufferObj* acquired_ = nullptr;
    std::map<uint32_t, Stored> stored_;
    std::map<uint32_t, int> worstDiffering_;  // per frame, over all its stores
};
