/*
 * Gives hostsim one X connection for finding a window by its title (and, if asked, by the
 * `_NET_WM_PID` of its process), reading its geometry and map state, closing, focusing, typing
 * into, double-clicking, sampling a pixel of and screenshotting it, and for checking whether the
 * screen saver comes on. The constructor opens the connection, retrying while DISPLAY names a
 * server, and installs a handler that swallows X errors. Methods that need the connection return
 * false or 0 without it. Callers get an id from Find first and pass it to the other calls. Query
 * alone reads its data by running xwininfo and parsing the text, and Screenshot hands its pixels
 * to WriteRgbPng.
 */
#include "XWindowTools.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>
#include <png.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {
// With these values the constructor tries roughly 100 times, 50 ms apart, before it gives up.
constexpr int kOpenWaitMs = 5000;
constexpr int kOpenRetryMs = 50;

Display* D(void* display) { return static_cast<Display*>(display); }

// Returning 0 keeps the process running after a failed request, such as asking about a window that
// vanished mid-search; the default Xlib handler would print the error and exit.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Copies `nitems` bytes of WM_NAME into `title`, and returns false when the window has no name.
bool TitleOf(Display* display, Window window, std::string& title) {
    XTextProperty text;
    if (!XGetWMName(display, window, &text) || !text.value) return false;
    title.assign(reinterpret_cast<const char*>(text.value), text.nitems);
    XFree(text.value);
    return true;
}

// Returns -1 when the atom is not yet interned on the server (`only_if_exists` is True) or when
// the property is missing or not a single 32-bit CARDINAL. Xlib hands format-32 data back as
// longs, hence the `unsigned long` read.
long PidOf(Display* display, Window window) {
    const Atom atom = XInternAtom(display, "_NET_WM_PID", True);
    if (atom == None) return -1;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1 && format == 32)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

// Depth-first search in XQueryTree order. It looks at root's children at depth 0 and stops below
// depth 4, so windows up to five levels under root are examined. A window whose title matches but
// whose pid does not is still descended into. A `pid` of 0 or less accepts any pid.
Window Search(Display* display, Window parent, const std::string& title, pid_t pid, int depth) {
    if (depth > 4) return 0;
    Window root, up, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        std::string name;
        if (TitleOf(display, children[i], name) && name == title &&
            (pid <= 0 || PidOf(display, children[i]) == pid))
            found = children[i];
        else
            found = Search(display, children[i], title, pid, depth + 1);
    }
    if (children) XFree(children);
    return found;
}

// Parses the integer right after `label`, for example "  Width: 640" gives 640. It returns 0 when
// the label is absent.
int Field(const std::string& text, const char* label) {
    const size_t at = text.find(label);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + std::strlen(label));
}
}  // namespace

XWindowTools::XWindowTools() {
    // An X server that has just lost its last client resets and refuses connections for a
    // moment (Xvfb between two tests): with a display named, try again for a while. Holding
    // this connection also keeps the server up for the engine started after it.
    const char* name = std::getenv("DISPLAY");
    for (int waited = 0;; waited += kOpenRetryMs) {
        display_ = XOpenDisplay(nullptr);
        // Stops on success, when DISPLAY is unset or empty (no retry then), or once 5000 ms of
        // waits have passed.
        if (display_ || !name || !*name || waited >= kOpenWaitMs) break;
        usleep(kOpenRetryMs * 1000);
    }
    // The handler is process-wide, so it also silences errors from every later call in this file.
    if (display_) XSetErrorHandler(IgnoreXError);
}

XWindowTools::~XWindowTools() {
    if (display_) XCloseDisplay(D(display_));
}

unsigned long XWindowTools::Find(const std::string& title, pid_t pid) {
    if (!display_) return 0;
    Display* display = D(display_);
    return Search(display, DefaultRootWindow(display), title, pid, 0);
}

// Reports `found` only when xwininfo exits with status 0 and prints the absolute-position line;
// otherwise every field keeps its default.
XWindowState XWindowTools::Query(unsigned long id) {
    XWindowState state;
    if (id == 0) return state;
    char command[64];
    std::snprintf(command, sizeof command, "xwininfo -id 0x%lx 2>/dev/null", id);
    FILE* pipe = popen(command, "r");
    if (!pipe) return state;
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    if (pclose(pipe) != 0 || text.find("Absolute upper-left X:") == std::string::npos) return state;
    state.found = true;
    state.id = id;
    state.x = Field(text, "Absolute upper-left X:");
    state.y = Field(text, "Absolute upper-left Y:");
    state.width = Field(text, "Width:");
    state.height = Field(text, "Height:");
    // Takes the rest of the line, for example "IsViewable" or "IsUnMapped".
    const size_t at = text.find("Map State:");
    if (at != std::string::npos) {
        size_t begin = text.find_first_not_of(' ', at + std::strlen("Map State:"));
        size_t end = text.find('\n', begin);
        state.mapState = text.substr(begin, end - begin);
    }
    return state;
}

// Asks the window's client to close through WM_DELETE_WINDOW. True means only that the event was
// sent, not that the window closed.
bool XWindowTools::SendClose(unsigned long id) {
    if (!display_ || id == 0) return false;
    Display* display = D(display_);
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask delivers the event to the client that created the window.
    const bool sent = XSendEvent(display, id, False, NoEventMask, &event) != 0;
    XFlush(display);
    return sent;
}

// An id of 0 clears the focus. Otherwise only a viewable window is focused, since focusing an
// unviewable one is an X error.
bool XWindowTools::Focus(unsigned long id) {
    if (!display_) return false;
    Display* display = D(display_);
    if (id == 0) {
        XSetInputFocus(display, None, RevertToNone, CurrentTime);
    } else {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, id, &attributes) || attributes.map_state != IsViewable)
            return false;
        XSetInputFocus(display, id, RevertToParent, CurrentTime);
    }
    // Makes the focus change take effect before the caller continues.
    XSync(display, False);
    return true;
}

// Sets a 1-second idle timeout, restarts the idle timer, then polls every 50 ms for up to `ms` to
// see whether the saver turns on. The user's settings are restored afterwards. With `held` true,
// success means the saver stayed off; for example held=true with the saver never coming on returns
// true.
bool XWindowTools::ScreenSaverBehaves(bool held, int ms, std::string& seen) {
    seen = "no screen-saver extension";
    if (!display_) return false;
    Display* display = D(display_);
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(display, &event, &error)) return false;
    int timeout = 0, interval = 0, blanking = 0, exposures = 0;
    XGetScreenSaver(display, &timeout, &interval, &blanking, &exposures);
    XSetScreenSaver(display, 1, 0, DefaultBlanking, DefaultExposures);
    // Resetting here makes the 1-second idle count start now rather than from earlier activity.
    XForceScreenSaver(display, ScreenSaverReset);
    XSync(display, False);
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    bool cameOn = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cameOn && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
            cameOn = info->state == ScreenSaverOn;
    }
    XFree(info);
    // Turns the saver back off if it came on, before the original timeout is put back.
    XForceScreenSaver(display, ScreenSaverReset);
    XSetScreenSaver(display, timeout, interval, blanking, exposures);
    XSync(display, False);
    seen = cameOn ? "the screen saver came on" : "the screen saver stayed off";
    return held ? !cameOn : cameOn;
}

// Moves the pointer to the window's centre and focuses it. A 640x480 window gives (320, 240) in
// window coordinates, translated to root coordinates for XTest.
bool XWindowTools::PointAt(unsigned long id) {
    if (!display_ || id == 0) return false;
    Display* display = D(display_);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, id, &attributes) || attributes.map_state != IsViewable)
        return false;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, id, DefaultRootWindow(display), attributes.width / 2,
                          attributes.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, 0);
    XSetInputFocus(display, id, RevertToParent, CurrentTime);
    XSync(display, False);
    return true;
}

// A single upper-case letter is typed as Shift_L held around the keycode of its lower-case keysym,
// so "A" presses Shift and "a". Longer names such as "Return" are sent without Shift.
bool XWindowTools::TypeKey(unsigned long id, const std::string& keysym) {
    if (!PointAt(id)) return false;
    Display* display = D(display_);
    const KeySym sym = XStringToKeysym(keysym.c_str());
    if (sym == NoSymbol) return false;
    const bool shifted = keysym.size() == 1 && std::isupper(static_cast<unsigned char>(keysym[0]));
    const KeyCode code = XKeysymToKeycode(
        display, shifted ? XStringToKeysym(
                               std::string(1, static_cast<char>(std::tolower(keysym[0]))).c_str())
                         : sym);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    // 0 means the keysym has no key in the current keyboard map.
    if (code == 0) return false;
    if (shifted) XTestFakeKeyEvent(display, shift, True, 0);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    if (shifted) XTestFakeKeyEvent(display, shift, False, 0);
    XSync(display, False);
    return true;
}

bool XWindowTools::DoubleClick(unsigned long id) {
    if (!PointAt(id)) return false;
    Display* display = D(display_);
    // Two press/release pairs of button 1 at the centre set by PointAt, sent with no delay between
    // them.
    for (int click = 0; click < 2; ++click) {
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, 0);
    }
    XSync(display, False);
    return true;
}

// Takes `x`,`y` relative to the window. The point must lie inside the window, and its root
// position must be on the screen.
bool XWindowTools::Pixel(unsigned long id, int x, int y, int rgb[3]) {
    if (!display_ || id == 0) return false;
    Display* display = D(display_);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, id, &attributes) || attributes.map_state != IsViewable ||
        x < 0 || y < 0 || x >= attributes.width || y >= attributes.height)
        return false;
    const Window root = DefaultRootWindow(display);
    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(display, id, root, x, y, &rootX, &rootY, &child);
    XWindowAttributes rootAttributes;
    XGetWindowAttributes(display, root, &rootAttributes);
    if (rootX < 0 || rootY < 0 || rootX >= rootAttributes.width || rootY >= rootAttributes.height)
        return false;
    // Reads from the root window, so the result is whatever is visible at that spot, including
    // anything covering the window.
    XImage* image = XGetImage(display, root, rootX, rootY, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    // Channels come from fixed shifts of 16, 8 and 0 after masking. With masks 0xff0000, 0xff00
    // and 0xff, pixel 0x3366cc gives 0x33, 0x66, 0xcc.
    rgb[0] = static_cast<int>((pixel & image->red_mask) >> 16);
    rgb[1] = static_cast<int>((pixel & image->green_mask) >> 8);
    rgb[2] = static_cast<int>(pixel & image->blue_mask);
    XDestroyImage(image);
    return true;
}

bool XWindowTools::Screenshot(unsigned long id, const std::string& path) {
    if (!display_ || id == 0) return false;
    Display* display = D(display_);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, id, &attributes) || attributes.map_state != IsViewable)
        return false;
    const Window root = DefaultRootWindow(display);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, id, root, 0, 0, &x, &y, &child);
    XWindowAttributes rootAttributes;
    XGetWindowAttributes(display, root, &rootAttributes);
    // Only the part on the screen.
    const int left = x < 0 ? 0 : x, top = y < 0 ? 0 : y;
    int right = x + attributes.width, bottom = y + attributes.height;
    if (right > rootAttributes.width) right = rootAttributes.width;
    if (bottom > rootAttributes.height) bottom = rootAttributes.height;
    if (right <= left || bottom <= top) return false;
    const int w = right - left, h = bottom - top;
    XImage* image = XGetImage(display, root, left, top, w, h, AllPlanes, ZPixmap);
    if (!image) return false;
    // Packed row-major RGB, 3 bytes a pixel, with rows `w*3` bytes long, which is the layout
    // WriteRgbPng expects.
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            const unsigned long pixel = XGetPixel(image, col, row);
            unsigned char* out = &rgb[(static_cast<size_t>(row) * w + col) * 3];
            out[0] = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
            out[1] = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
            out[2] = static_cast<unsigned char>(pixel & image->blue_mask);
        }
    }
    XDestroyImage(image);

    return WriteRgbPng(path, w, h, rgb.data());
}

// Writes an 8-bit, non-interlaced RGB PNG. It returns false when the file cannot be opened or
// libpng reports an error.
bool WriteRgbPng(const std::string& path, int w, int h, const unsigned char* rgb) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by longjmp back to the setjmp below. `volatile` keeps `ok` reliable
    // across that jump, so a failed write leaves it false.
    volatile bool ok = false;
    if (png && info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int row = 0; row < h; ++row)
            png_write_row(png, &rgb[static_cast<size_t>(row) * w * 3]);
        png_write_end(png, nullptr);
        ok = true;
    }
    // Runs on both the success and the longjmp path. It passes null for whichever struct was never
    // created, and the file is closed in either case.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    std::fclose(file);
    return ok;
}
