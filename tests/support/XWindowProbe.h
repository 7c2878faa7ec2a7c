#pragma once
// Reads a window back as the X server sees it (through xwininfo), and pumps GLFW events on the
// main thread until a condition holds. For tests of the output window under Xvfb.
// Threads: main thread (GLFW's event rules).

#include <cstdint>
#include <functional>
#include <string>

struct GLFWwindow;

namespace tvtest {

struct XWindowInfo {
    bool ok = false;  // xwininfo answered
    int x = 0, y = 0, width = 0, height = 0;
    std::string mapState;  // "IsViewable", "IsUnMapped", "IsUnviewable"
};

// xwininfo -id of the window's X id.
XWindowInfo QueryXWindow(unsigned long xid);
unsigned long XIdOf(GLFWwindow* window);

// Polls GLFW events (calling `each` after every poll, e.g. to run window commands) until `done`
// answers true or `timeoutMs` pass; answers the last `done`.
bool PumpUntil(const std::function<bool()>& done, const std::function<void()>& each = {},
               int timeoutMs = 10000);

}  // namespace tvtest
