// A program that crashes on request, for the crash report test. Built without optimisation and
// with debug symbols, so its frames, locals and globals are found by name. Each crashing line
// carries a marker the test looks for to learn its number.
//   crash_child null|abort|divide|overflow|exception|long|deleted|pair|planted|exit-while-reporting
//               |locked-overflow|locked-in-malloc|hung-previous-handler|hung-helper
//               |exit-while-seen|two-crashes|two-crashes-exit|two-exceptions
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/CrashReport.h"
#include "platform/StartupStatics.h"

int g_crashCounter = 42;  // the report shows it as 2A
volatile int g_zero = 0;

namespace {

void NullWrite(const char* note) {
    const char* text = "text of a local";
    int* volatile target = nullptr;
    *target = static_cast<int>(std::strlen(text) + std::strlen(note));  // crash-line null
}

void Abort(const char* note) {
    const char* text = "text of a local";
    if (std::strlen(text) + std::strlen(note) > 0) std::abort();  // crash-line abort
}

int Divide(const char* note) {
    const char* text = "text of a local";
    return static_cast<int>(std::strlen(text) + std::strlen(note)) / g_zero;  // crash-line divide
}

#pragma GCC diagnostic ignored "-Winfinite-recursion"
int Recurse(const char* note, int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    return Recurse(note, depth + 1) + pad[0];  // crash-line overflow
}

// Stops a thread inside the allocator with the heap's lock held for good: malloc_stats() prints
// with an arena locked, here onto a standard error that is a full pipe nobody reads. The test
// runs this child with one arena and no per-thread cache, so every allocation of every thread
// then waits for that lock. Answers once the thread is stopped in that write.
pthread_t HoldHeapLock() {
    int fds[2];
    if (pipe(fds) != 0) std::_Exit(4);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    static char block[4096];
    while (write(fds[1], block, sizeof block) > 0) {
    }
    fcntl(fds[1], F_SETFL, 0);
    dup2(fds[1], STDERR_FILENO);
    static std::atomic<long> holder{0};
    std::thread t([] {
        holder = syscall(SYS_gettid);
        malloc_stats();
    });
    const pthread_t handle = t.native_handle();
    t.detach();
    while (holder == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stopped in write(2) (system call 1), read without the heap.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/syscall", holder.load());
    for (int i = 0; i < 10000; ++i) {
        char text[8] = {};
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
        if (fd >= 0) close(fd);
        if (n >= 2 && text[0] == '1' && text[1] == ' ') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return handle;
}

void Throw(const char* note) {
    const char* text = "text of a local";
    throw std::runtime_error(std::string(text) + " " + note);  // crash-line exception
}

// Holds the crash path where the scheduler could leave it, through the crash report's test hook.
// Only what a signal handler may: atomics and nanosleep. The holds are bounded (a few seconds,
// within the crash watchdog) so that a fault of the crash path shows as a failed test, not a hang.
constexpr int kHoldSteps = 300;
std::atomic<int> g_crashesSeen{0};
std::atomic<bool> g_endWaits{false};

void HoldWhile(const std::atomic<bool>& done) {
    for (int i = 0; i < kHoldSteps && !done.load(); ++i) {
        timespec t{0, 10'000'000};
        nanosleep(&t, nullptr);
    }
}

// Each crash stays where any thread can see it, before its report, until the process's end
// waits for the reports.
void HoldUntilTheEndWaits(CrashReport::Point point) {
    if (point == CrashReport::Point::kEndWaits) g_endWaits = true;
    if (point == CrashReport::Point::kCrashSeen) HoldWhile(g_endWaits);
}

// The first two crashes stay where any thread can see them, before their reports, until both
// are there: two crashes at once.
std::atomic<bool> g_twoSeen{false};
void HoldUntilTwoCrashes(CrashReport::Point point) {
    if (point != CrashReport::Point::kCrashSeen) return;
    if (g_crashesSeen.fetch_add(1) + 1 >= 2) g_twoSeen = true;
    HoldWhile(g_twoSeen);
}

void WaitForACrash() {
    for (int i = 0; i < 60000 && CrashReport::CrashSignal() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Before the start-up objects (the crash report installs itself among them): a helper that
// hangs when the test asks (the helper is this program run again), and for one mode a handler
// that was there before the crash report, never returns, and no thread that takes SIGALRM.
__attribute__((constructor(101))) void BeforeStartup(int argc, char** argv, char**) {
    if (argc > 1 && std::strcmp(argv[1], CrashReport::kHelperArgument) == 0 &&
        std::getenv("TV_CRASH_CHILD_HELPER_HANGS"))
        for (;;) pause();
    if (argc > 1 && std::strcmp(argv[1], "hung-previous-handler") == 0) {
        struct sigaction hang {};
        hang.sa_handler = [](int) {
            for (;;) pause();
        };
        sigemptyset(&hang.sa_mask);
        sigaction(SIGSEGV, &hang, nullptr);
        sigset_t alarmOnly;
        sigemptyset(&alarmOnly);
        sigaddset(&alarmOnly, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarmOnly, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    StartupStatics::Build();
    const std::string mode = argc > 1 ? argv[1] : "";
    const char* note = "parameter text";
    if (mode == "hung-previous-handler" || mode == "hung-helper") NullWrite(note);
    if (mode == "locked-overflow") {
        HoldHeapLock();
        return Recurse(note, 0);
    }
    if (mode == "locked-in-malloc") {
        // The thread that holds the heap's lock is the one that crashes.
        struct sigaction crash {};
        crash.sa_handler = [](int) { NullWrite("in the allocator"); };
        sigemptyset(&crash.sa_mask);
        sigaction(SIGUSR1, &crash, nullptr);
        pthread_kill(HoldHeapLock(), SIGUSR1);
        for (;;) pause();
    }
    if (mode == "null") NullWrite(note);
    if (mode == "abort") Abort(note);
    if (mode == "divide") return Divide(note);
    if (mode == "overflow") return Recurse(note, 0);
    if (mode == "exception") Throw(note);
    if (mode == "deleted") {
        // No program left to run as the helper: the report is written without symbols.
        unlink("/proc/self/exe");
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = '\0';
            unlink(self);
        }
        NullWrite(note);
    }
    if (mode == "long") throw std::runtime_error(std::string(5000, 'x'));
    if (mode == "planted") {
        // Tells the test its report path, waits while the test plants something there.
        std::printf("%s\n", CrashReport::ReportPath());
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) return 3;
        NullWrite(note);
    }
    if (mode == "exit-while-reporting" || mode == "exit-while-seen") {
        // Another thread crashes; this one ends the process in order while the report is
        // written, as the engine's main loop does on SIGTERM.
        if (mode == "exit-while-seen") CrashReport::SetPointHookForTest(HoldUntilTheEndWaits);
        std::thread([note] { NullWrite(note); }).detach();
        WaitForACrash();
        std::exit(0);
    }
    if (mode == "two-crashes" || mode == "two-crashes-exit" || mode == "two-exceptions") {
        // A second thread crashes while the first crash is seen; with "-exit" this thread ends
        // the process in order meanwhile.
        CrashReport::SetPointHookForTest(HoldUntilTwoCrashes);
        const bool exceptions = mode == "two-exceptions";
        std::thread([note, exceptions] {
            if (exceptions) Throw(note);
            NullWrite(note);
        }).detach();
        std::thread([note, exceptions] {
            WaitForACrash();
            if (exceptions) Throw(note);
            g_crashCounter = Divide(note);
        }).detach();
        if (mode == "two-crashes-exit") {
            WaitForACrash();
            std::exit(0);
        }
        for (;;) pause();
    }
    if (mode == "pair") {
        // Two processes of one start second crash at once: one file, two whole reports.
        if (fork() < 0) return 2;
        NullWrite(note);
    }
    return 1;
}
