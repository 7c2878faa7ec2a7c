#pragma once
// Base of every frame-cache item (decoded frames and textures): a lock, the frame it holds and
// an in-use flag.
// Threads: render, decode and streaming threads. itemLock guards frameNumber and inUse (and
// whatever a derived item adds); an item handed out by a cache is locked and the receiver
// unlocks it.

#include "platform/Mutex.h"

#include <cstdint>

class CBItem {
public:
    static constexpr int kLockTag = 2000;

    CBItem();
    virtual ~CBItem();
    CBItem(const CBItem&) = delete;
    CBItem& operator=(const CBItem&) = delete;

    // Under the item lock: frame 0, not in use.
    virtual void Invalidate();

    Mutex itemLock{kLockTag};
    // 0 when empty; frame numbers start at 1.
    uint32_t frameNumber = 0;
    // Set by the frame cache while the renderer has the frame.
    bool inUse = false;
};
