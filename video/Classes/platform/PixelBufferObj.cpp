/*
 * Implements the frame buffer's reset and its owned pixel memory: a non-zero dataCapacity marks
 * data as owned, and every path that frees or replaces data checks it first.
 */
#include "platform/PixelBufferObj.h"

#include <limits>
#include <new>

PixelBufferObj::PixelBufferObj() = default;

PixelBufferObj::~PixelBufferObj() {
    MutexLock hold(itemLock);
    if (dataCapacity != 0) delete[] data;
    data = nullptr;
    dataCapacity = 0;
}

void PixelBufferObj::Reset() {
    {
        MutexLock hold(itemLock);
        frameNumber = 0;
        // Only the hand-out state is changed under the item lock; the layout fields after it are
        // not.
        inUse = false;
    }
    usedWidth = 1.0;
    usedHeight = 1.0;
    rowBytes = 0;
    width = 0;
    height = 0;
    padded = false;
    formatCode = kFormatBGRA;
    typeCode = kTypeByte;
    topDown = true;
}

void PixelBufferObj::SetBitsPerPixel(int bits) {
    switch (bits) {
        case 24:
            formatCode = kFormatBGR;
            break;
        case 32:
            formatCode = kFormatBGRA;
            break;
        default:
            formatCode = kFormatOther;
            break;
    }
}

void PixelBufferObj::Lock() {}
uint8_t* PixelBufferObj::GetData() { return data; }
void PixelBufferObj::Unlock() {}

bool PixelBufferObj::EnsureCapacity(size_t bytes) {
    const size_t wanted = bytes == 0 ? 1 : bytes;
    // A block more than four times and at least 16 MiB larger than asked is remade: 64 MiB held
    // for a 1 MiB ask is, 8 MiB held for 1 MiB is not.
    const bool oversized =
        dataCapacity > wanted * kShrinkFactor && dataCapacity - wanted >= kShrinkSlackBytes;
    if (dataCapacity != 0 && bytes <= dataCapacity && !oversized) return true;
    if (bytes > std::numeric_limits<unsigned int>::max()) return false;
    uint8_t* fresh = new (std::nothrow) uint8_t[wanted];
    if (!fresh) return oversized;  // the large one still holds what was asked
    if (dataCapacity != 0) delete[] data;
    data = fresh;
    // An ask of 0 still allocates one byte, so capacity stays non-zero and the block counts as
    // owned.
    dataCapacity = static_cast<unsigned int>(bytes == 0 ? 1 : bytes);
    return true;
}

bool PixelBufferObj::AdoptData(uint8_t* block, size_t bytes) {
    if (!block || bytes == 0 || bytes > std::numeric_limits<unsigned int>::max()) return false;
    if (dataCapacity != 0) delete[] data;
    data = block;
    dataCapacity = static_cast<unsigned int>(bytes);
    return true;
}

uint8_t* PixelBufferObj::ReleaseData(size_t* bytes) {
    *bytes = 0;
    if (dataCapacity == 0) return nullptr;
    uint8_t* block = data;
    *bytes = dataCapacity;
    data = nullptr;
    dataCapacity = 0;
    return block;
}
