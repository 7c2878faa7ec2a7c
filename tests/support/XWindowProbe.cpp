/*
 * Finds a window's on-screen position, size and map state by running xwininfo on its X id and
 * picking five keyed values out of its text. It also pumps GLFW events, waiting up to 10 ms each
 * turn, until a condition holds or a deadline passes.
 */
#include "support/XWindowProbe.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <chrono>
#include <cstdio>
#include <sstream>

namespace tvtest {

// A null window gives X id 0.
unsigned long XIdOf(GLFWwindow* window) { return window ? glfwGetX11Window(window) : 0; }

XWindowInfo QueryXWindow(unsigned long xid) {
    XWindowInfo info;
    const std::string command = "xwininfo -id " + std::to_string(xid) + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return info;
    std::string text;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
    // A non-zero exit from xwininfo, such as for an unknown id, leaves ok false.
    if (pclose(pipe) != 0) return info;
    std::istringstream lines(text);
    std::string line;
    // std::stoi skips the spaces after the key, so "Width: 640" stores 640; each hit adds one to
    // found.
    auto valueAfter = [](const std::string& l, const std::string& key, int& out) {
        const size_t at = l.find(key);
        if (at == std::string::npos) return false;
        out = std::stoi(l.substr(at + key.size()));
        return true;
    };
    int found = 0;
    while (std::getline(lines, line)) {
        found += valueAfter(line, "Absolute upper-left X:", info.x);
        found += valueAfter(line, "Absolute upper-left Y:", info.y);
        found += valueAfter(line, "Width:", info.width);
        found += valueAfter(line, "Height:", info.height);
        const size_t at = line.find("Map State:");
        if (at != std::string::npos) {
            // 10 is the length of "Map State:"; the first word after it is kept.
            std::istringstream state(line.substr(at + 10));
            state >> info.mapState;
            ++found;
        }
    }
    // ok needs all five values: four numbers and the map state.
    info.ok = found == 5;
    return info;
}

bool PumpUntil(const std::function<bool()>& done, const std::function<void()>& each,
               int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        glfwWaitEventsTimeout(0.01);
        if (each) each();
        if (done()) return true;
    }
    // done is asked once more after the deadline, so a condition met during the final wait still
    // counts.
    return done();
}

}  // namespace tvtest
