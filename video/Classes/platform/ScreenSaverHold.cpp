/*
 * Suspends the X screen saver through a display connection of its own, which is opened on the
 * first hold and closed by the destructor after the hold is released.
 */
#include "platform/ScreenSaverHold.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdio>

namespace {
Display* D(void* display) { return static_cast<Display*>(display); }
}  // namespace

ScreenSaverHold::~ScreenSaverHold() {
    Set(false);
    if (display_) XCloseDisplay(D(display_));
}

bool ScreenSaverHold::Connect() {
    if (display_) return true;
    if (unavailable_) return false;
    // The mark is set before trying, so a failed attempt is never repeated and its message prints
    // once; only success clears it.
    unavailable_ = true;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::printf("The screen saver cannot be held off: no X display\n");
        return false;
    }
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(display, &event, &error)) {
        std::printf(
            "The screen saver cannot be held off: the X server has no screen-saver "
            "extension\n");
        XCloseDisplay(display);
        return false;
    }
    unavailable_ = false;
    display_ = display;
    return true;
}

void ScreenSaverHold::Set(bool held) {
    if (held == held_) return;
    if (held && !Connect()) return;
    // Releasing a hold when no connection was ever made leaves nothing to undo.
    if (!display_) return;
    XScreenSaverSuspend(D(display_), held ? True : False);
    XFlush(D(display_));
    held_ = held;
}
