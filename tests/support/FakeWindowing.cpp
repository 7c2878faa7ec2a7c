/*
 * Records each native request that Windowing makes as a line of text in calls, and never touches a
 * platform window. Pass clears calls, runs one ProcessCommands pass and returns what that pass
 * recorded.
 */
#include "support/FakeWindowing.h"

#include <utility>

namespace tvtest {

// The base window starts at 100,100 with size 400x300, so the moves and sizes a test expects are
// measured from there.
FakeWindowing::FakeWindowing(MonitorTable monitors, bool native)
    : Windowing(100, 100, 400, 300, u"fake", 0, nullptr, nullptr),
      monitors_(std::move(monitors)),
      native_(native) {}

std::vector<std::string> FakeWindowing::Pass() {
    // Cleared first, so the result holds only this pass's calls and not ones recorded earlier.
    calls.clear();
    ProcessCommands();
    return calls;
}

void FakeWindowing::NativeShow(bool show) { calls.push_back(show ? "show" : "hide"); }

void FakeWindowing::NativeSetSize(int w, int h) {
    calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
}

void FakeWindowing::NativeMove(int x, int y) {
    calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
}

void FakeWindowing::NativeEnterFullscreen(int monitor) {
    calls.push_back("fullscreen on monitor " + std::to_string(monitor));
}

void FakeWindowing::NativeLeaveFullscreen(int x, int y, int w, int h) {
    calls.push_back("fullscreen off " + std::to_string(x) + "," + std::to_string(y) + " " +
                    std::to_string(w) + "x" + std::to_string(h));
}

}  // namespace tvtest
