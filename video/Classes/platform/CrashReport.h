#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// The crash report: when a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) or an
// uncaught C++ exception ends the process, a plain-text report is appended beside the
// executable: the exception, the faulting address with its module and ELF section, the
// registers, the call stack with functions, files and lines, the locals and parameters of every
// frame and the executable's globals. The file is the executable's path less its file name's
// extension + "-yyyy.MM.dd-HH.mm.ss.RPT" (local start time), opened 0600 without following a
// link and without blocking, and locked while a report is appended (runs started in one second
// share it). Only a regular file of this user is appended to: anything else at that path (a
// FIFO, a device, a link, another user's file) is left alone and the report goes to a fresh
// file beside it ("...-PID.RPT"), or to standard error when none can be made.
//
// A crashed process never ends with status 0: a crash is counted as being reported before any
// thread can see it, so an orderly exit (or the engine's quit watch) that sees a crash waits for
// every report being written, then ends the process by the first crash's signal. Crashes on
// several threads each leave a whole report, one after another; the first crash's thread ends
// the process by its signal once all are written. A crash never hangs: the first one arms a
// watchdog (a timer aimed at the crashing thread) that ends the process by the crash's own signal
// 10 s later, whatever the report met (a heap lock held for good, a hung helper, a previous handler
// that never returns); it prints "Crash report: not finished within 10 s; the process ends by its
// signal", in the report too when one is open.
//
// The signal handler is async-signal-safe and takes nothing from the heap (the crash may hold
// its lock): path, clock and buffers are fixed at start-up, and libunwind is set up then; it
// formats into fixed buffers, walks the stack with libunwind's steps, names the frames from the
// modules' ELF symbol tables with pread, and leaves the debug symbols to a helper: the
// executable itself, re-run on the crashed process while that one waits (7 s at most), reads
// the crashed process's memory with process_vm_readv (a bad pointer in a local cannot fault).
// Then the previous handler runs, or the default action ends the process by its own signal. An
// uncaught exception writes one report (type and what()); the abort that follows it on that
// thread writes none.
//
// Threads: Install on the main thread during static start-up (fifth start-up object);
// PrepareThread on each thread the engine starts (alternate signal stack, so a stack overflow
// is reported); the handlers on whichever thread crashes, one report after another.
class CrashReport {
public:
    // Installs the handlers once and fixes the report path; later calls do nothing. In a
    // process started as the report helper it writes its part of the report and exits.
    static void Install();
    // An alternate signal stack for the calling thread, freed when the thread ends.
    static void PrepareThread();
    // Puts the previous handlers back (the start-up objects' teardown); after a crash it
    // ends the process by the crash's signal instead (EndIfCrashed).
    static void Uninstall();
    // The signal of the first crash of this process (SIGABRT for an uncaught exception); 0
    // when none.
    static int CrashSignal();
    // After a crash: waits for the reports being written (bounded by the helper's time-out),
    // then ends the process by the crash's signal. Does nothing without a crash. Any thread
    // but a crashing one.
    static void EndIfCrashed();

    // The report path for an executable path and a local start time: the file name's
    // extension (after its last '.') is replaced; a dotted folder or a name without one keeps
    // its folder and name.
    static std::string ReportPathFor(const std::string& executable, const std::tm& localStart);
    // The path fixed at start-up ("" before Install).
    static const char* ReportPath();

    // The report name of a code the table knows, else null.
    static const char* CodeName(uint32_t code);
    // The code that stands for a signal and its si_code (SIGFPE by si_code, a SIGSEGV near the
    // stack pointer is a stack overflow).
    static uint32_t CodeOfSignal(int signal, int siCode, bool nearStackPointer);

    // Tests: called at these points of the crash path (null: none), also inside the signal
    // handler, so a hook may do only what a handler may.
    enum class Point {
        kCrashSeen,  // on the crashing thread, once any thread can see the crash
        kEndWaits,   // where the process's end first waits for reports being written
    };
    using PointHook = void (*)(Point);
    static void SetPointHookForTest(PointHook hook);

    static constexpr uint32_t kCodeCppException = 0xE06D7363u;
    static constexpr uint32_t kCodeAbort = 0x40000015u;
    static constexpr const char* kHelperArgument = "--crash-report-helper";
};

// The helper's side (CrashReportHelper.cpp): reads the snapshot from fd 3 and appends the
// symbolic sections to fd 4; answers the exit status (0 when everything was written).
int RunCrashReportHelper();
