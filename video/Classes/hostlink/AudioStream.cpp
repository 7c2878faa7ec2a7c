/*
 * Carries PCM frames between processes through one shared record. Make finds the record, derives
 * the header word offsets and the ring capacity, and fixes the role. The writer sets a format with
 * SetFormat, then each Write copies whole frames into the ring through Runs and publishes the
 * counter and then the position. The reader takes the block's format with GetFormat. StartRead,
 * Available and Read then measure how far the counter has moved past lastCounter_. On a format
 * mismatch or an overrun, Place puts the reader back behind the writer.
 */
#include "hostlink/AudioStream.h"

#include <algorithm>
#include <cstring>

#include "hostlink/CInterprocessComms.h"
#include "hostlink/HostLinkFormat.h"
#include "hostlink/RecordWalker.h"

using namespace hostlink;

uint64_t AudioStream::Format::FrameBytes(uint32_t capacity) const {
    // Example: 2 channels of 16 bits give 4 bytes, and 6 channels of 8 bits give 6; bits not a
    // multiple of 8, or a frame larger than the ring, give 0, which every caller treats as no
    // usable format.
    if (rate == 0 || bits == 0 || channels == 0 || bits % 8 != 0) return 0;
    const uint64_t bytes = uint64_t{channels} * (bits / 8);
    return bytes <= capacity ? bytes : 0;
}

template <class F>
uint32_t AudioStream::Runs(uint64_t at, uint64_t bytes, F f) const {
    // `at` must already be below the capacity; example with capacity 100: at 90 and 30 bytes call
    // f(90, 10) then f(0, 20) and answer 20.
    while (bytes > 0) {
        const uint64_t run = std::min<uint64_t>(bytes, capacity_ - at);
        f(at, run);
        bytes -= run;
        at = (at + run) % capacity_;
    }
    return static_cast<uint32_t>(at);
}

std::unique_ptr<AudioStream> AudioStream::Make(const BlockView& view, uint64_t record,
                                               uint64_t treeEnd, Role role,
                                               const CInterprocessComms* channel) {
    RecordWalker walker(view, treeEnd);
    uint32_t length = 0, type = 0;
    if (!walker.Leaf(record, length, type) || type != kTypeAudio) return nullptr;
    // The length counts words; example: length 20 gives 80 bytes and a capacity of 40, while
    // length 14 gives 56 bytes, exactly the bound, and is refused.
    const uint64_t bytes = uint64_t{length} * 4;
    if (bytes <= uint64_t{kCapacityBehindLength} + kOverrunMargin)
        return nullptr;  // a ring of 16 bytes or less
    std::unique_ptr<AudioStream> s(new AudioStream());
    s->role_ = role;
    s->view_ = view;
    s->channel_ = channel;
    s->positionWord_ = record + 2;
    s->counterWord_ = record + 3;
    s->rateWord_ = record + 4;
    s->bitsWord_ = record + 5;
    s->channelsWord_ = record + 6;
    s->latencyWord_ = record + 7;
    s->ringByte_ = (record + 2 + kHeaderWords) * 4;
    s->capacity_ = static_cast<uint32_t>(bytes - kCapacityBehindLength);
    // A leaf the walker accepts is still refused when its ring would run past the mapped block.
    if (!view.HasBytes(s->ringByte_, s->capacity_)) return nullptr;
    if (role == kWriter) {
        // A stream opened again on the creating side goes on where the block stands.
        s->writePosition_ = s->Position(view.Load(s->positionWord_));
        const Format f = s->BlockFormat();
        // A block format no stream of this capacity can carry leaves own_ empty, so Write refuses
        // until SetFormat succeeds.
        if (f.FrameBytes(s->capacity_)) s->own_ = f;
    } else {
        // The reader starts where the writer stands with nothing pending; taken_ stays unset, so
        // Matches fails until GetFormat.
        s->readPosition_ = s->Position(view.LoadAcquire(s->positionWord_));
        s->lastCounter_ = view.LoadAcquire(s->counterWord_);
    }
    return s;
}

std::unique_ptr<AudioStream> AudioStream::Make(const CInterprocessComms& channel,
                                               const uint32_t* record) {
    uint64_t at = 0;
    if (!channel.IsOpen() || !channel.View().OffsetOf(record, at)) return nullptr;
    return Make(channel.View(), at, channel.TreeEnd(), channel.IsCreatingSide() ? kWriter : kReader,
                &channel);
}

AudioStream::Format AudioStream::BlockFormat() const {
    return {view_.Load(rateWord_), view_.Load(bitsWord_), view_.Load(channelsWord_)};
}

bool AudioStream::Matches() const {
    const Format block = BlockFormat();
    return block.FrameBytes(capacity_) != 0 && block == taken_;
}

uint64_t AudioStream::ResyncFrameBytes() const {
    // Before the first GetFormat the reader's format is all ones: the block's is the one to
    // step back in.
    return BlockFormat().FrameBytes(capacity_);
}

uint32_t AudioStream::Place(uint64_t frames, uint64_t frameBytes) {
    // Whole frames, so frames of 3 or 6 bytes stay aligned on the writer's; strictly less than
    // capacity - 16 bytes, so the first read is not an overrun.
    uint64_t back = 0;
    if (frameBytes) {
        // Example: capacity 1000, 4-byte frames and 300 frames asked: limit 983 allows 245 frames,
        // 980 bytes; with the writer at 100 the reader lands at (1000 - 980 + 100) % 1000 = 120
        // and lastCounter_ = counter - 980, so 980 bytes are pending.
        const uint64_t limit = capacity_ - kOverrunMargin - 1;
        frames = std::min(frames, limit / frameBytes);
        back = frames * frameBytes;
    } else {
        frames = 0;
    }
    // Position before counter: our writer stores the counter first, so the counter seen is at
    // least as new as the position and the reader lands behind the writer, never ahead of it.
    const uint32_t position = Position(view_.LoadAcquire(positionWord_));
    const uint32_t counter = view_.LoadAcquire(counterWord_);
    lastCounter_ = counter - static_cast<uint32_t>(back);
    readPosition_ = static_cast<uint32_t>((uint64_t{capacity_} - back + position) % capacity_);
    return static_cast<uint32_t>(frames);
}

int AudioStream::SetFormat(uint32_t rate, uint32_t bits, uint32_t channels, uint32_t latency) {
    // The opening side maps the block read-only.
    if (role_ != kWriter) return kRefused;
    const Format f{rate, bits, channels};
    if (f.FrameBytes(capacity_) == 0) return kRefused;
    own_ = f;
    // A reader that took the old format sees these words as a mismatch on its next call and
    // resynchronises.
    view_.Store(rateWord_, rate);
    view_.Store(bitsWord_, bits);
    view_.Store(channelsWord_, channels);
    view_.Store(latencyWord_, latency);
    return kOk;
}

int AudioStream::GetFormat(uint32_t* rate, uint32_t* bits, uint32_t* channels, uint32_t* latency) {
    if (!rate || !bits || !channels) return kRefused;
    const Format f = BlockFormat();
    *rate = f.rate;
    *bits = f.bits;
    *channels = f.channels;
    if (latency) *latency = view_.Load(latencyWord_);
    taken_ = f;
    // Words no stream can carry: taken all the same (reads keep answering 5), but said so.
    return f.FrameBytes(capacity_) ? kOk : kRefused;
}

int AudioStream::Write(const void* samples, uint32_t frames) {
    if (role_ != kWriter || !samples) return kRefused;
    if (channel_ && !channel_->IsAuthorised()) return kNotAuthorised;
    const uint64_t frameBytes = own_.FrameBytes(capacity_);
    if (frameBytes == 0 || frames == 0) return kRefused;
    const uint64_t bytes = uint64_t{frames} * frameBytes;
    // Longer than the ring: only its last `capacity` bytes survive, where a byte-wise copy
    // would have left them.
    const uint8_t* in = static_cast<const uint8_t*>(samples);
    // Example: capacity 1000, 4-byte frames, 300 frames: 1200 bytes, skip 200, so the last 1000
    // bytes go in from writePosition_ + 200 and the ring ends at the position a full copy would
    // leave.
    uint64_t skip = bytes > capacity_ ? bytes - capacity_ : 0;
    in += skip;
    // The counter below advances by all `bytes`, skipped ones included, so a reader left that far
    // behind reports kOverrun.
    writePosition_ =
        Runs((writePosition_ + skip) % capacity_, bytes - skip, [&](uint64_t at, uint64_t run) {
            view_.WriteBytes(ringByte_ + at, in, static_cast<size_t>(run));
            in += run;
        });
    // Samples, then the counter, then the position (see Place).
    view_.StoreRelease(counterWord_, view_.Load(counterWord_) + static_cast<uint32_t>(bytes));
    view_.StoreRelease(positionWord_, writePosition_);
    return kOk;
}

int AudioStream::StartRead(uint32_t* frames, uint32_t framesWanted) {
    if (frames) *frames = 0;
    if (role_ != kReader) return kRefused;
    const uint32_t latency = view_.Load(latencyWord_);
    if (Matches()) {
        const uint64_t n = framesWanted ? framesWanted : uint64_t{latency} * 2;
        const uint32_t placed = Place(n, taken_.FrameBytes(capacity_));
        if (frames) *frames = placed;
        return kOk;
    }
    // A mismatched reader is still placed, on the block's frame size, so after GetFormat it reads
    // from a whole-frame boundary.
    Place(uint64_t{latency} * 2, ResyncFrameBytes());
    return kFormatChanged;
}

int AudioStream::Available(uint32_t* frames) {
    if (frames) *frames = 0;
    if (role_ != kReader || !frames) return kRefused;
    const uint32_t counter = view_.LoadAcquire(counterWord_);
    // An unsigned 32-bit difference stays correct across the counter's wrap; it is the bytes
    // written since the reader last advanced.
    const uint32_t a = counter - lastCounter_;
    // The counter tells; equal positions also mean a full ring written since.
    if (a == 0) return kNothingNew;
    const uint64_t latency = view_.Load(latencyWord_);
    if (!Matches()) {
        Place(latency * 2, ResyncFrameBytes());
        return kFormatChanged;
    }
    const uint64_t frameBytes = taken_.FrameBytes(capacity_);
    // Example: capacity 1000 allows up to 984 bytes pending; 985 or more means the writer has
    // lapped bytes not yet read.
    if (a <= capacity_ - kOverrunMargin) {
        *frames = static_cast<uint32_t>(a / frameBytes);
        return kOk;
    }
    Place(latency * 2, frameBytes);
    return kOverrun;
}

void AudioStream::CopyOut(uint8_t* out, uint64_t bytes) {
    readPosition_ = Runs(readPosition_, bytes, [&](uint64_t at, uint64_t run) {
        view_.ReadBytes(ringByte_ + at, out, static_cast<size_t>(run));
        out += run;
    });
}

int AudioStream::Read(void* buffer, uint32_t* frames, uint32_t framesWanted) {
    if (frames) *frames = 0;
    if (role_ != kReader) return kRefused;
    const uint32_t counter = view_.LoadAcquire(counterWord_);
    const uint32_t a = counter - lastCounter_;
    if (a == 0) return kNothingNew;
    const uint64_t latency = view_.Load(latencyWord_);
    if (!Matches()) {
        Place((latency + framesWanted) * 2, ResyncFrameBytes());
        return kFormatChanged;
    }
    // Checked after the format test, so a changed format is reported even to a call that would
    // otherwise be refused.
    if (!buffer || !frames || framesWanted < 1) return kRefused;
    const uint64_t frameBytes = taken_.FrameBytes(capacity_);
    if (a > capacity_ - kOverrunMargin) {
        Place((latency + framesWanted) * 2, frameBytes);
        return kOverrun;
    }
    // Example: 10 bytes pending with 4-byte frames give 2 frames; the 2 leftover bytes stay
    // pending, because lastCounter_ advances only by what was copied.
    const uint64_t f = a / frameBytes;
    const uint64_t delivered = std::min<uint64_t>(f, framesWanted);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    CopyOut(out, delivered * frameBytes);
    // The caller's buffer must hold framesWanted frames; those not delivered are zeroed.
    std::memset(out + delivered * frameBytes, 0,
                static_cast<size_t>((framesWanted - delivered) * frameBytes));
    lastCounter_ += static_cast<uint32_t>(delivered * frameBytes);
    *frames = static_cast<uint32_t>(delivered);
    return kOk;
}
