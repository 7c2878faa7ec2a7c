// A program that crashes on request, for the crash report test. Built without optimisation and
// with debug symbols, so its frames, locals and globals are found by name. Each crashing line
// carries a marker the test looks for to learn its number.
//   crash_child null|abort|divide|overflow|exception|long|deleted|pair|planted|exit-while-reporting
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void Throw(const char* note) {
    const char* text = "text of a local";
    throw std::runtime_error(std::string(text) + " " + note);  // crash-line exception
}

}  // namespace

int main(int argc, char** argv) {
    StartupStatics::Build();
    const std::string mode = argc > 1 ? argv[1] : "";
    const char* note = "parameter text";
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
    if (mode == "exit-while-reporting") {
        // Another thread crashes; this one ends the process in order while the report is
        // written, as the engine's main loop does on SIGTERM.
        std::thread([note] { NullWrite(note); }).detach();
        for (int i = 0; i < 60000 && CrashReport::CrashSignal() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::exit(0);
    }
    if (mode == "pair") {
        // Two processes of one start second crash at once: one file, two whole reports.
        if (fork() < 0) return 2;
        NullWrite(note);
    }
    return 1;
}
