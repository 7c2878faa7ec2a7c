#include "platform/StartupStatics.h"

#include "platform/Application.h"
#include "platform/CrashReport.h"
#include "platform/DataFolders.h"
#include "platform/GlobalGLMutex.h"
#include "platform/MonitorTable.h"

namespace {
constexpr int kGlobalGLMutexTag = 2;
}  // namespace

FakeMutex* GlobalGLMutex() {
    // Deliberately leaked: GL code may still run while statics are torn down at exit.
    static FakeMutex* const mutex = new FakeMutex(kGlobalGLMutexTag);
    return mutex;
}

void StartupStatics::Build() {
    static const bool built = [] {
        // Start-up order. Objects of later subsystems (the claimed effect ids, the data-key
        // name maps) are function-local statics of their owners in those subsystems, which
        // this library cannot reach; they are empty until first used, so order does not
        // matter for them.
        // 1. claimed effect ids (effect library)
        // 2-3. localization country code and table (Localization)
        // 4. data-key name maps (DataKeyNames)
        CrashReport::Install();  // 5: a crash anywhere after this is reported
        GlobalGLMutex();         // 6
        Application::Windows();  // 7
        MonitorTable::Global();  // 8, empty until the first window is made
        // 9. host drag format: not built, there is no drop target
        DataFolders::Build();  // 10
        return true;
    }();
    (void)built;
}

namespace {
struct StartupOrder {
    StartupOrder() { StartupStatics::Build(); }
};
const StartupOrder startupOrder;
}  // namespace
