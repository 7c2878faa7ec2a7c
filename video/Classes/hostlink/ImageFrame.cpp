/*
 * Binds a picture to a type-266 record and moves it between processes. Make checks the record and
 * fixes the word offsets of counter, width, height and bytes per pixel, then the pixel byte offset
 * and capacity. The writer stores the header and then the counter with release, and the reader
 * loads the counter with acquire before the header, so the header is at least as new as the
 * counter. Each header is checked against the capacity before a pointer is returned, and the
 * counter tells Read whether the picture changed.
 */
#include "hostlink/ImageFrame.h"

#include "hostlink/CInterprocessComms.h"
#include "hostlink/HostLinkFormat.h"
#include "hostlink/RecordWalker.h"

using namespace hostlink;

std::unique_ptr<ImageFrame> ImageFrame::Make(const BlockView& view, uint64_t record,
                                             uint64_t treeEnd, Role role) {
    RecordWalker walker(view, treeEnd);
    uint32_t length = 0, type = 0;
    if (!walker.Leaf(record, length, type) || type != kTypeImage) return nullptr;
    // The record must hold id, length, tag and the four header words: at least 7 words.
    if (length < kLeafOverhead + kHeaderWords) return nullptr;
    std::unique_ptr<ImageFrame> frame(new ImageFrame());
    frame->role_ = role;
    frame->view_ = view;
    // Payload starts two words in, behind id and length.
    frame->counterWord_ = record + 2;
    frame->widthWord_ = record + 3;
    frame->heightWord_ = record + 4;
    frame->bppWord_ = record + 5;
    // For a record at word 10 the pixels start at byte (10 + 2 + 4) * 4 = 64.
    frame->pixelByte_ = (record + 2 + kHeaderWords) * 4;
    const uint64_t bytes = uint64_t{length} * 4;
    // For L = 20: 80 - 32 = 48 bytes; for L = 7: 28 is not above 32, so 0.
    frame->capacity_ =
        bytes > kCapacityBehindLength ? static_cast<uint32_t>(bytes - kCapacityBehindLength) : 0;
    // The capacity is one word short of the bytes behind the header, so it lies inside the
    // record; checked all the same, the view is all that bounds it.
    if (!view.HasBytes(frame->pixelByte_, frame->capacity_)) return nullptr;
    return frame;
}

std::unique_ptr<ImageFrame> ImageFrame::Make(const CInterprocessComms& channel,
                                             const uint32_t* record) {
    uint64_t at = 0;
    // OffsetOf fails for a pointer outside the block, and a closed channel has no view.
    if (!channel.IsOpen() || !channel.View().OffsetOf(record, at)) return nullptr;
    return Make(channel.View(), at, channel.TreeEnd(),
                channel.IsCreatingSide() ? kWriter : kReader);
}

ImageFrame::~ImageFrame() {
    // Release store, so a reader sees width 0 only after the writer's earlier stores.
    if (role_ == kWriter) view_.StoreRelease(widthWord_, 0);
}

uint32_t ImageFrame::Buffer(uint8_t** pixels) const {
    if (pixels) *pixels = view_.Base() + pixelByte_;
    return capacity_;
}

bool ImageFrame::Fits(uint32_t width, uint32_t height, uint32_t bytesPerPixel) const {
    // 64-bit: 65536 x 65536 x 4 must not wrap to a small number.
    const uint64_t wh = uint64_t{width} * height;
    // The first test keeps wh at most 2^32 - 1, so wh * bytesPerPixel cannot wrap 64 bits; 100 x
    // 100 x 4 needs a capacity of at least 40000.
    return wh <= capacity_ && wh * bytesPerPixel <= capacity_;
}

void ImageFrame::Publish(uint32_t width, uint32_t height, uint32_t bytesPerPixel) {
    size_ = uint64_t{width} * height * bytesPerPixel;
    view_.Store(widthWord_, width);
    view_.Store(heightWord_, height);
    view_.Store(bppWord_, bytesPerPixel);
    // The counter moves last: a reader that sees it sees header and pixels.
    view_.StoreRelease(counterWord_, view_.Load(counterWord_) + 1);
}

void ImageFrame::SetSize(uint32_t width, uint32_t height, uint32_t bytesPerPixel) {
    if (role_ != kWriter || !Fits(width, height, bytesPerPixel)) return;
    Publish(width, height, bytesPerPixel);
}

int ImageFrame::Write(const void* pixels, uint32_t width, uint32_t height, uint32_t bytesPerPixel) {
    if (role_ != kWriter || !pixels) return kNotWriter;
    if (!Fits(width, height, bytesPerPixel)) return kTooLarge;
    const uint64_t bytes = uint64_t{width} * height * bytesPerPixel;
    // A refused copy publishes nothing and leaves the counter where it was.
    if (!view_.WriteBytes(pixelByte_, pixels, static_cast<size_t>(bytes))) return kTooLarge;
    Publish(width, height, bytesPerPixel);
    return kOk;
}

int ImageFrame::Read(const uint8_t** pixels, uint32_t* width, uint32_t* height,
                     uint32_t* bytesPerPixel) {
    if (role_ != kReader || !pixels || !width || !height || !bytesPerPixel) return kRefused;
    const uint32_t counter = view_.LoadAcquire(counterWord_);
    const uint32_t w = view_.Load(widthWord_);
    const uint32_t h = view_.Load(heightWord_);
    const uint32_t bpp = view_.Load(bppWord_);
    // Rejects a header from the other process that would lead past the record.
    if (!Fits(w, h, bpp)) return kTooLarge;  // a header no picture of this record can have
    *width = w;
    *height = h;
    *bytesPerPixel = bpp;
    *pixels = view_.Base() + pixelByte_;
    // The outputs are filled even when unchanged; since last_ starts at 0, a counter still at 0
    // reports unchanged.
    if (counter != last_) {
        last_ = counter;
        return kOk;
    }
    return kUnchanged;
}
