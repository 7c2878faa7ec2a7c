#pragma once
// A change of an output window asked for by any thread; the main thread runs it (Windowing's
// command queue). Type codes 2, 5, 7 and 9 are not used.
// Threads: made by the poster, then owned by the window's queue (under its command lock) until
// the main thread has run or skipped it.

enum class WindowCommandType : int {
    Visible = 1,       // on: show or hide
    Size = 3,          // a, b: drawing-area width and height
    Position = 4,      // a, b: screen coordinates of the outer top-left corner
    Fullscreen = 6,    // on
    Monitor = 8,       // a: monitor index
    VSync = 10,        // on
    AspectRatio = 11,  // ratio: width / height; 0 or below is free
};

struct WindowCommand {
    WindowCommandType type = WindowCommandType::Visible;
    int a = 0;
    int b = 0;
    bool on = false;
    double ratio = 0.0;

    static WindowCommand Visible(bool show) { return {WindowCommandType::Visible, 0, 0, show}; }
    static WindowCommand Size(int w, int h) { return {WindowCommandType::Size, w, h}; }
    static WindowCommand Position(int x, int y) { return {WindowCommandType::Position, x, y}; }
    static WindowCommand Fullscreen(bool on) { return {WindowCommandType::Fullscreen, 0, 0, on}; }
    static WindowCommand Monitor(int index) { return {WindowCommandType::Monitor, index}; }
    static WindowCommand VSync(bool on) { return {WindowCommandType::VSync, 0, 0, on}; }
    static WindowCommand AspectRatio(double ratio) {
        return {WindowCommandType::AspectRatio, 0, 0, false, ratio};
    }
};
