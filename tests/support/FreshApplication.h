#pragma once
// A fixture for tests of the application and its windows. Threads: the test's main thread.

#include <gtest/gtest.h>

#include "platform/Application.h"
#include "platform/Application_GLFW.h"
#include "platform/Windowing_GLFW.h"

namespace tvtest {

// The application instance, its window list, the GL-ready flag of StartAllWindows, a posted quit
// and the render clock's start are process-wide and never cleared by the application itself:
// each test starts without them, and forgets the ones it made.
class FreshApplicationTest : public testing::Test {
protected:
    void SetUp() override { Forget(); }
    void TearDown() override { Forget(); }
    static void Forget() {
        Application::ForgetInstanceForTest();
        Application_GLFW::ForgetQuitForTest();
        Windowing_GLFW::ForgetRenderClockForTest();
    }
};

}  // namespace tvtest
