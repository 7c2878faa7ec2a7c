#pragma once
// Holds the screen saver and the monitor's power saving off while asked, on X11: the
// screen-saver extension's suspension, which stops the server's screen-saver and DPMS timers
// alike. The suspension belongs to a connection of its own to the X server, so it ends with the
// process however the process ends; the destructor ends it too.
// Threads: the main thread (the window's focus and full-screen changes).
class ScreenSaverHold {
public:
    ScreenSaverHold() = default;
    ~ScreenSaverHold();
    ScreenSaverHold(const ScreenSaverHold&) = delete;
    ScreenSaverHold& operator=(const ScreenSaverHold&) = delete;

    // Takes or releases the hold; a change only. Without a display or the extension it prints
    // one line the first time and holds nothing.
    void Set(bool held);
    bool IsHeld() const { return held_; }

private:
    bool Connect();

    void* display_ = nullptr;  // Display*, kept out of the header
    bool held_ = false;
    bool unavailable_ = false;
};
