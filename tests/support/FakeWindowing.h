#pragma once
// A window without a platform: the command queue, aspect rule and input handling of Windowing
// over a monitor table of the test's choice, recording each native call it is asked for as text
// ("size 110x95", "move 0,0", "show", "fullscreen on monitor 0", "fullscreen off x,y wxh").
// Threads: as Windowing; `calls` belongs to the thread that runs ProcessCommands.

#include <string>
#include <vector>

#include "platform/Windowing.h"

namespace tvtest {

class FakeWindowing : public Windowing {
public:
    FakeWindowing(MonitorTable monitors, bool native = true);

    void StartRendering() override {}
    bool HasNativeWindow() const override { return native_; }
    void* GetNativeHandle() const override { return nullptr; }

    using Windowing::OnNativeButton;
    using Windowing::OnNativeChar;
    using Windowing::OnNativeClose;
    using Windowing::OnNativeMoved;
    using Windowing::OnNativeResized;
    using Windowing::OnNativeWheel;

    // The native calls of one ProcessCommands pass.
    std::vector<std::string> Pass();

    std::vector<std::string> calls;

protected:
    const MonitorTable& Monitors() const override { return monitors_; }
    void NativeShow(bool show) override;
    void NativeSetSize(int w, int h) override;
    void NativeMove(int x, int y) override;
    void NativeEnterFullscreen(int monitor) override;
    void NativeLeaveFullscreen(int x, int y, int w, int h) override;

private:
    MonitorTable monitors_;
    bool native_;
};

}  // namespace tvtest
