/*
 * Keeps one Application per process behind an atomic pointer. The static calls forward to the
 * registered instance's Impl methods and answer -1, false, 0 or 0.0 when there is none. A static
 * list records every window created through CreateAppWindow so that StartAllWindows can start them
 * together.
 */
#include "platform/Application.h"

#include <atomic>

namespace {
std::atomic<Application*> instance{nullptr};
}  // namespace

Application::Application() {
    Application* none = nullptr;
    // The swap succeeds only while no instance is registered, so a second Application leaves the
    // first one in place.
    instance.compare_exchange_strong(none, this);
}

// The application lives until the process ends; the instance pointer is never cleared.
Application::~Application() = default;

Application* Application::Instance() { return instance.load(); }

// Resets the instance, the window list and the GL-ready flag for tests. The windows are dropped
// from the list, not destroyed here.
void Application::ForgetInstanceForTest() {
    instance.store(nullptr);
    Windows().clear();
    Windowing::SetGLReady(false);
}

std::vector<Windowing*>& Application::Windows() {
    // A function-local static, built on first use and shared by all callers.
    static std::vector<Windowing*> windows;
    return windows;
}

Windowing* Application::CreateAppWindow(int x, int y, int w, int h, const std::u16string& title,
                                        bool resizable, bool topmost, bool visible,
                                        int framesPerSecond, Windowing::VoidCallback threadStart,
                                        Windowing::VoidCallback threadEnd) {
    Application* app = Instance();
    if (!app) return nullptr;
    Windowing* window = app->CreateWindow(x, y, w, h, title, resizable, topmost, visible,
                                          framesPerSecond, threadStart, threadEnd);
    // Only windows that were actually created join the list that StartAllWindows walks.
    if (window) Windows().push_back(window);
    return window;
}

void Application::StartAllWindows() {
    if (!Instance()) return;
    // GL is marked ready before any window starts rendering. With no instance, neither the flag
    // nor the windows are touched.
    Windowing::SetGLReady(true);
    for (Windowing* window : Windows()) window->StartRendering();
}

int Application::Run() {
    Application* app = Instance();
    return app ? app->RunImpl() : -1;
}

bool Application::IsModifierDown(int key) {
    Application* app = Instance();
    return app ? app->IsModifierDownImpl(key) : false;
}

unsigned Application::GetVideoMemoryMB() {
    Application* app = Instance();
    return app ? app->GetVideoMemoryMBImpl() : 0;
}

double Application::GetTimeSeconds() {
    Application* app = Instance();
    return app ? app->GetTimeSecondsImpl() : 0.0;
}
