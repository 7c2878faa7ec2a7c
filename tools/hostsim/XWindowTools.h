#pragma once
// The engine's output window as the X server sees it: found by title (and the engine's process
// id when known), its geometry and map state read with xwininfo, closed like a click on its
// close button (WM_DELETE_WINDOW), and photographed into a PNG file.
// Threads: hostsim's main thread.

#include <sys/types.h>

#include <string>

struct XWindowState {
    bool found = false;
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::string mapState;  // "IsViewable", "IsUnMapped", "IsUnviewable"
};

class XWindowTools {
public:
    XWindowTools();
    ~XWindowTools();

    bool HasDisplay() const { return display_ != nullptr; }
    // The top-level window with this title (and this process id when pid > 0).
    unsigned long Find(const std::string& title, pid_t pid);
    // xwininfo -id.
    XWindowState Query(unsigned long id);
    bool SendClose(unsigned long id);
    // Input through XTest, as a user gives it: the pointer moves over the window's centre and
    // the window takes the focus first. A key is a keysym name ("f", "F" types shift+f).
    bool TypeKey(unsigned long id, const std::string& keysym);
    bool DoubleClick(unsigned long id);
    // The colour on the screen at (x, y) of the window's client area; false when the point is
    // off the window or the screen.
    bool Pixel(unsigned long id, int x, int y, int rgb[3]);
    // Writes the window's area of the screen as an RGB PNG.
    bool Screenshot(unsigned long id, const std::string& path);
    // Gives the window the input focus; with id 0 takes it from every window.
    bool Focus(unsigned long id);
    // Whether the X server's screen saver is held off: with its timeout set to one second for
    // the check (and put back after), held means it stays off for `ms`, free that it comes on
    // within `ms`. False without the screen-saver extension.
    bool ScreenSaverBehaves(bool held, int ms, std::string& seen);

private:
    bool PointAt(unsigned long id);

    void* display_ = nullptr;  // Display*, kept out of the header
};

// Writes w x h RGB pixels (rows top first) as a PNG; false when the file cannot be written.
bool WriteRgbPng(const std::string& path, int w, int h, const unsigned char* rgb);
