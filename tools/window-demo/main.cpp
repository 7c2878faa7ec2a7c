// Opens the output window and fills it with one colour every frame, until SIGTERM, SIGINT or
// SIGHUP (or the given number of seconds). Shows that the window, its render thread and the main
// loop work on this display; a test photographs the screen while it runs.
//
//   window-demo [x y width height [RRGGBB [seconds]]]
#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/Application.h"
#include "platform/Application_GLFW.h"

namespace {

float red = 0.125f, green = 0.625f, blue = 0.875f;  // #20A0E0

void DrawColour(double) {
    glClearColor(red, green, blue, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

int Arg(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::atoi(argv[index]) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int x = Arg(argc, argv, 1, 100), y = Arg(argc, argv, 2, 100);
    const int w = Arg(argc, argv, 3, 320), h = Arg(argc, argv, 4, 240);
    unsigned long rgb = 0x20A0E0;
    if (argc > 5) rgb = std::strtoul(argv[5], nullptr, 16) & 0xFFFFFF;
    red = ((rgb >> 16) & 0xFF) / 255.0f;
    green = ((rgb >> 8) & 0xFF) / 255.0f;
    blue = (rgb & 0xFF) / 255.0f;
    const int seconds = Arg(argc, argv, 6, 0);

    Application_GLFW app;
    Windowing* window = Application::CreateAppWindow(x, y, w, h, u"window-demo", true, false, true,
                                                     0, nullptr, nullptr);
    if (!window) {
        std::printf("window-demo: no output window, giving up.\n");
        return 1;
    }
    window->SetDisplayCallbacks(DrawColour, nullptr, nullptr, nullptr);
    Application::StartAllWindows();
    std::printf("window-demo: drawing #%06lX at %d,%d size %dx%d\n", rgb, x, y, w, h);
    if (seconds > 0) {
        std::thread([seconds] {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            Application_GLFW::PostQuit();
        }).detach();
    }
    const int result = Application::Run();
    delete window;
    std::printf("window-demo: done\n");
    return result;
}
