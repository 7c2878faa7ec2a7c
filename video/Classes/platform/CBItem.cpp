/*
 * Builds frame-cache items and resets one to empty under its lock.
 */
#include "platform/CBItem.h"

CBItem::CBItem() = default;
CBItem::~CBItem() = default;

void CBItem::Invalidate() {
    MutexLock hold(itemLock);
    frameNumber = 0;
    inUse = false;
}
