#pragma once
// The process towards the platform: the one application object, its main loop, the output
// windows it made, and a few platform questions (modifier keys, time, video memory).
// The static entry points forward to the instance (the first application object made) and answer
// their defaults when there is none; the platform form overrides the *Impl operations.
//
// Threads: the instance pointer is set once by the first constructor (main thread, before any
// other thread asks). CreateAppWindow, StartAllWindows, Run and IsModifierDown: main thread.
// GetTimeSeconds: any thread. GetVideoMemoryMB: any thread; it reads the caller's current GL
// context when there is one. The window list is built on the main thread before the loop and
// only read during it.

#include <string>
#include <vector>

#include "platform/Windowing.h"

class Application {
public:
    // Keys of IsModifierDown.
    static constexpr int kKeyShift = 1;
    static constexpr int kKeyControl = 2;
    static constexpr int kKeyAlt = 3;

    Application();
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    static Application* Instance();
    // Tests: no instance, no windows and GL not ready, as in a fresh process (the next
    // application made becomes the instance).
    static void ForgetInstanceForTest();
    // Every window made through CreateAppWindow, in creation order; never shrinks.
    static std::vector<Windowing*>& Windows();

    // A new output window, appended to the window list; none when it could not be made.
    static Windowing* CreateAppWindow(int x, int y, int w, int h, const std::u16string& title,
                                      bool resizable, bool topmost, bool visible,
                                      int framesPerSecond, Windowing::VoidCallback threadStart,
                                      Windowing::VoidCallback threadEnd);
    // Lets the render threads draw, then starts each listed window's rendering in list order;
    // returns when every thread-start callback has run.
    static void StartAllWindows();
    // The main loop; answers 0 when it ended, -1 without an instance.
    static int Run();
    static bool IsModifierDown(int key);
    static unsigned GetVideoMemoryMB();
    static double GetTimeSeconds();

protected:
    virtual bool IsModifierDownImpl(int key) { return false; }
    virtual int RunImpl() { return -1; }
    virtual Windowing* CreateWindow(int x, int y, int w, int h, const std::u16string& title,
                                    bool resizable, bool topmost, bool visible, int framesPerSecond,
                                    Windowing::VoidCallback threadStart,
                                    Windowing::VoidCallback threadEnd) {
        return nullptr;
    }
    virtual unsigned GetVideoMemoryMBImpl() { return 0; }
    virtual double GetTimeSecondsImpl() { return 0.0; }
};
