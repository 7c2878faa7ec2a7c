// The crash report: the file name (only the file name's extension is cut), the codes of the
// signals, and a child that crashes for real in a dotted folder (null write, abort, division by
// zero, stack overflow, uncaught exception): it dies by its own signal and leaves one report
// beside it with every section, the crashing function's file and line, a local's text, a
// parameter and a global; two processes of one start second append to one file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/CrashReport.h"

namespace fs = std::filesystem;

namespace {

TEST(CrashReport, PathCutsOnlyTheFileNamesExtension) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 14;
    t.tm_hour = 10;
    t.tm_min = 5;
    t.tm_sec = 9;
    struct Case {
        const char* executable;
        const char* report;
    };
    const Case cases[] = {
        {"/opt/video/turnvane-video", "/opt/video/turnvane-video-2026.12.14-10.05.09.RPT"},
        {"/opt/video/engine.bin", "/opt/video/engine-2026.12.14-10.05.09.RPT"},
        {"/tmp/my.build.dir/turnvane-video",
         "/tmp/my.build.dir/turnvane-video-2026.12.14-10.05.09.RPT"},
        {"/tmp/v1.2/engine.x.exe", "/tmp/v1.2/engine.x-2026.12.14-10.05.09.RPT"},
        {"/tmp/dir/.hidden", "/tmp/dir/.hidden-2026.12.14-10.05.09.RPT"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CrashReport::ReportPathFor(c.executable, t), c.report) << c.executable;
}

TEST(CrashReport, SignalsMapToTheirCodes) {
    struct Case {
        int signal, siCode;
        bool nearStack;
        const char* name;
    };
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, false, "ACCESS_VIOLATION"},
        {SIGSEGV, SEGV_MAPERR, true, "STACK_OVERFLOW"},
        {SIGFPE, FPE_INTDIV, false, "INT_DIVIDE_BY_ZERO"},
        {SIGFPE, FPE_FLTDIV, false, "FLT_DIVIDE_BY_ZERO"},
        {SIGFPE, FPE_FLTINV, false, "FLT_INVALID_OPERATION"},
        {SIGILL, ILL_ILLOPC, false, "ILLEGAL_INSTRUCTION"},
        {SIGILL, ILL_PRVOPC, false, "PRIV_INSTRUCTION"},
        {SIGBUS, BUS_ADRALN, false, "DATATYPE_MISALIGNMENT"},
        {SIGBUS, BUS_ADRERR, false, "IN_PAGE_ERROR"},
        {SIGABRT, 0, false, "FATAL_APP_EXIT"},
    };
    for (const Case& c : cases) {
        const char* name =
            CrashReport::CodeName(CrashReport::CodeOfSignal(c.signal, c.siCode, c.nearStack));
        ASSERT_NE(name, nullptr) << c.name;
        EXPECT_STREQ(name, c.name);
    }
    EXPECT_EQ(CrashReport::CodeName(CrashReport::kCodeCppException), nullptr);
}

#ifdef TV_CRASH_CHILD

// The line of a marker comment in the child's source.
int MarkerLine(const std::string& marker) {
    std::ifstream source(TV_CRASH_CHILD_SOURCE);
    std::string line;
    for (int n = 1; std::getline(source, line); ++n)
        if (line.find("// crash-line " + marker) != std::string::npos) return n;
    return -1;
}

// Whether a line of the report names `function` at the child's line marked `marker`.
bool HasFrameAt(const std::string& report, const std::string& function, const std::string& marker) {
    const std::string place = "crash_child.cpp line " + std::to_string(MarkerLine(marker));
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        if (line.find(function) != std::string::npos && line.find(place) != std::string::npos)
            return true;
    return false;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Only a hang reaches this: every crash ends well within its watchdog, a few seconds.
constexpr int kHangGuardSeconds = 90;

// Waits for a child: the signal it died of, 0 for an exit, -1 when it hung (then killed).
int WaitGuarded(pid_t pid) {
    for (int i = 0; i < kHangGuardSeconds * 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// In the child, before exec: sanitizer builds leave the crash signals to the crash report
// (their own handlers would end the child by exit, not by signal); `err` takes standard error.
void PrepareChild(const std::string& err, const std::vector<std::string>& env) {
    setenv("ASAN_OPTIONS",
           "handle_segv=0:handle_abort=0:handle_sigfpe=0:handle_sigbus=0:handle_sigill=0", 1);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (!freopen(err.c_str(), "w", stderr)) _exit(126);
}

// A copy of the child in a fresh folder whose name has dots.
class CrashChild : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tv.crash.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path Copy(const std::string& name) {
        const fs::path to = folder_ / name;
        fs::copy_file(TV_CRASH_CHILD, to);
        return to;
    }

    // Runs the child and answers the signal it died of (0 for an exit, -1 when it hung).
    static int Run(const fs::path& program, const std::string& mode,
                   const std::vector<std::string>& env = {}, const std::string& err = "/dev/null") {
        const pid_t pid = fork();
        if (pid == 0) {
            PrepareChild(err, env);
            execl(program.c_str(), program.c_str(), mode.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return WaitGuarded(pid);
    }

    std::vector<fs::path> Reports() const {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(folder_))
            if (e.path().extension() == ".RPT") found.push_back(e.path());
        return found;
    }

    fs::path folder_;
};

TEST_F(CrashChild, EachCrashDiesByItsSignalAndLeavesAFullReportBesideIt) {
    struct Case {
        const char* mode;
        const char* copyName;
        int signal;
        const char* code;
        const char* function;
    };
    const Case cases[] = {
        {"null", "crash_child", SIGSEGV, "C0000005 ACCESS_VIOLATION", "NullWrite"},
        {"abort", "crash_child.bin", SIGABRT, "40000015 FATAL_APP_EXIT", "Abort"},
        {"divide", "crash_child", SIGFPE, "C0000094 INT_DIVIDE_BY_ZERO", "Divide"},
        {"overflow", "crash_child", SIGSEGV, "C00000FD STACK_OVERFLOW", "Recurse"},
        {"exception", "crash_child", SIGABRT,
         "E06D7363 std::runtime_error: text of a local parameter text", "Throw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const fs::path program = Copy(c.copyName);
        EXPECT_EQ(Run(program, c.mode), c.signal);
        const std::vector<fs::path> reports = Reports();
        ASSERT_EQ(reports.size(), 1u);  // beside the program, not beside its dotted folder
        EXPECT_EQ(reports[0].filename().string().rfind("crash_child-", 0), 0u) << reports[0];
        struct stat st {};
        ASSERT_EQ(stat(reports[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        const std::string r = ReadFile(reports[0]);
        EXPECT_EQ(Count(r, "//=====================================================\r\n"), 1u) << r;
        EXPECT_NE(r.find(std::string("Exception code: ") + c.code + "\r\n"), std::string::npos)
            << r;
        // The headings, in order.
        size_t at = 0;
        for (const char* heading :
             {"Fault address:  ", "\r\nRegisters:\r\n", "RAX:", "CS:RIP:", "\r\nCall stack:\r\n",
              "Local Variables And Parameters\r\n", "Global Variables\r\n"}) {
            const size_t next = r.find(heading, at);
            EXPECT_NE(next, std::string::npos) << heading << "\n" << r;
            if (next != std::string::npos) at = next;
        }
        EXPECT_TRUE(HasFrameAt(r, c.function, c.mode)) << r;
        EXPECT_NE(r.find("\tParameter 'note' const char* = \"parameter text\"\r\n"),
                  std::string::npos)
            << r;
        if (std::string(c.mode) != "overflow") {
            EXPECT_NE(r.find("\tLocal 'text' const char* = \"text of a local\"\r\n"),
                      std::string::npos)
                << r;
        }
        EXPECT_NE(r.find("\t'g_crashCounter' int = 2A\r\n"), std::string::npos) << r;
        fs::remove(reports[0]);
        fs::remove(program);
    }
}

// An exception text of 5,000 characters: its line is cut, the rest of the report follows.
TEST_F(CrashChild, LongTextsAreCutNotOverrun) {
    const fs::path program = Copy("crash_child");
    EXPECT_EQ(Run(program, "long"), SIGABRT);
    const std::vector<fs::path> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const std::string r = ReadFile(reports[0]);
    const size_t start = r.find("Exception code: E06D7363 std::runtime_error: xxxx");
    ASSERT_NE(start, std::string::npos) << r.substr(0, 300);
    const size_t end = r.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 1024u);
    EXPECT_NE(r.find("Global Variables\r\n", end), std::string::npos);
}

// When the helper cannot run (the program file is gone), the report still has the code, the
// module of the fault, the registers and the stack (names where the module still has its
// file, else module and offset), and ends there.
TEST_F(CrashChild, WithoutTheHelperTheReportStopsAfterTheNamedStack) {
    const fs::path program = Copy("crash_child");
    EXPECT_EQ(Run(program, "deleted"), SIGSEGV);
    const std::vector<fs::path> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const std::string r = ReadFile(reports[0]);
    EXPECT_NE(r.find("Exception code: C0000005 ACCESS_VIOLATION\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find(" 00:"), std::string::npos) << r;
    EXPECT_NE(r.find(program.string() + "\r\n"), std::string::npos)
        << r;  // the module of the fault
    EXPECT_NE(r.find("\r\nRegisters:\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\r\nCall stack:\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("__libc_start_main+"), std::string::npos) << r;
    EXPECT_GE(Count(r, " " + program.string() + "\r\n"), 3u)
        << r;  // the fault and the program's frames
    EXPECT_EQ(r.find("Local Variables And Parameters"), std::string::npos) << r;
}

TEST_F(CrashChild, TwoCrashesOfOneStartSecondAppendTwoWholeReports) {
    const fs::path program = Copy("crash_child");
    EXPECT_EQ(Run(program, "pair"), SIGSEGV);
    // The other process of the pair may still be writing: wait for its report (bounded).
    std::string r;
    for (int i = 0; i < 600; ++i) {
        const std::vector<fs::path> reports = Reports();
        ASSERT_LE(reports.size(), 1u);
        if (!reports.empty()) r = ReadFile(reports[0]);
        if (Count(r, "Global Variables\r\n") == 2 && r.size() > 2 &&
            r.compare(r.size() - 4, 4, "\r\n\r\n") == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(Count(r, "//=====================================================\r\n"), 2u) << r;
    // Each report whole: its sections in order before the next separator.
    const size_t second = r.find("//=====", 10);
    for (const std::string& part : {r.substr(0, second), r.substr(second)}) {
        size_t at = 0;
        for (const char* heading : {"Exception code: C0000005", "Registers:", "Call stack:",
                                    "Local Variables And Parameters", "Global Variables"}) {
            const size_t next = part.find(heading, at);
            ASSERT_NE(next, std::string::npos) << heading << "\n" << part;
            at = next;
        }
    }
}

// Runs the child in "planted" mode: it prints its report path, `plant` puts something there,
// then the child crashes. Answers the signal it died of, 0 for an exit, -1 when it hung.
int RunPlanted(const fs::path& program, const std::function<void(const std::string&)>& plant) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return -2;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        PrepareChild("/dev/null", {});
        execl(program.c_str(), program.c_str(), "planted", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::string path;
    for (char c; read(out[0], &c, 1) == 1 && c != '\n';) path += c;
    close(out[0]);
    plant(path);
    (void)!write(in[1], "go\n", 3);
    close(in[1]);
    return WaitGuarded(pid);
}

// Something at the report path that is not a regular file of this user: a FIFO nobody reads
// (an open for writing would block the crashed process), a link, another user's file. It is
// left as it was; the report goes to a fresh file beside it.
TEST_F(CrashChild, AReportPathThatIsNoRegularFileOfOursIsLeftAlone) {
    const struct {
        const char* what;
        std::function<bool(const std::string& path)> plant;   // false: cannot be made here
        std::function<void(const std::string& path)> intact;  // checks it is unchanged
    } cases[] = {
        {"a FIFO nobody reads", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; },
         [](const std::string& p) {
             struct stat st {};
             ASSERT_EQ(lstat(p.c_str(), &st), 0);
             EXPECT_TRUE(S_ISFIFO(st.st_mode));
         }},
        {"a link to a file elsewhere",
         [this](const std::string& p) {
             std::ofstream(folder_ / "elsewhere") << "mine";
             return symlink((folder_ / "elsewhere").c_str(), p.c_str()) == 0;
         },
         [this](const std::string& p) {
             struct stat st {};
             ASSERT_EQ(lstat(p.c_str(), &st), 0);
             EXPECT_TRUE(S_ISLNK(st.st_mode));
             EXPECT_EQ(ReadFile(folder_ / "elsewhere"), "mine");
         }},
        {"another user's file",
         [](const std::string& p) {
             std::ofstream(p) << "theirs";
             return chown(p.c_str(), 65534, 65534) == 0;
         },
         [](const std::string& p) {
             struct stat st {};
             ASSERT_EQ(lstat(p.c_str(), &st), 0);
             EXPECT_EQ(st.st_uid, 65534u);
             EXPECT_EQ(ReadFile(p), "theirs");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path program = Copy("crash_child");
        std::string planted;
        bool made = false;
        const int signal = RunPlanted(program, [&](const std::string& path) {
            planted = path;
            made = c.plant(path);
        });
        if (!made) {
            std::printf("%s: cannot be made here; case skipped\n", c.what);
        } else {
            EXPECT_EQ(signal, SIGSEGV) << "-1: the crashed child hung";
            c.intact(planted);
            std::vector<fs::path> fresh;
            for (const fs::path& r : Reports())
                if (r != fs::path(planted) && fs::is_regular_file(fs::symlink_status(r)))
                    fresh.push_back(r);
            ASSERT_EQ(fresh.size(), 1u);
            const std::string r = ReadFile(fresh[0]);
            EXPECT_NE(r.find("Exception code: C0000005 ACCESS_VIOLATION\r\n"), std::string::npos)
                << r;
            EXPECT_NE(r.find("Global Variables\r\n"), std::string::npos) << r;
            struct stat st {};
            ASSERT_EQ(stat(fresh[0].c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        for (const auto& e : fs::directory_iterator(folder_)) fs::remove(e.path());
    }
}

// One thread crashes; the main thread ends the process in order while the report is being
// written (the engine's main loop on SIGTERM): the process still ends by the crash's signal,
// never with 0, and the report is whole.
TEST_F(CrashChild, AnOrderlyExitDuringTheReportIsNoCleanEnd) {
    const fs::path program = Copy("crash_child");
    EXPECT_EQ(Run(program, "exit-while-reporting"), SIGSEGV);
    const std::vector<fs::path> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const std::string r = ReadFile(reports[0]);
    EXPECT_NE(r.find("Exception code: C0000005 ACCESS_VIOLATION\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("Global Variables\r\n"), std::string::npos) << r;
}

// Every allocation needs the one arena's lock (no per-thread cache): a thread stopped inside
// the allocator holds it for good.
const std::vector<std::string> kOneLockedHeap = {
    "GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.arena_max=1"};

// The sections of a whole report, in order, and the crashing function's line in its stack.
void ExpectWholeReport(const std::string& r, const std::string& code, const std::string& function,
                       const std::string& marker) {
    const std::string headings[] = {"//=====================================================\r\n",
                                    "Exception code: " + code + "\r\n",
                                    "Fault address:  ",
                                    "\r\nRegisters:\r\n",
                                    "\r\nCall stack:\r\n",
                                    "Local Variables And Parameters\r\n",
                                    "Global Variables\r\n"};
    size_t at = 0;
    for (const std::string& heading : headings) {
        const size_t next = r.find(heading, at);
        ASSERT_NE(next, std::string::npos) << heading << "\n" << r;
        at = next;
    }
    EXPECT_TRUE(HasFrameAt(r, function, marker)) << r;
}

// The reports of one file, each from its separator on.
std::vector<std::string> SplitReports(const std::string& file) {
    const std::string separator = "//=====================================================\r\n";
    std::vector<std::string> parts;
    for (size_t at = file.find(separator); at != std::string::npos;) {
        const size_t next = file.find(separator, at + separator.size());
        parts.push_back(file.substr(at, next == std::string::npos ? next : next - at));
        at = next;
    }
    return parts;
}

// A crash that another thread can see is already being reported: whatever that thread does then
// (it ends the process in order, or it crashes too), every crash leaves one whole report and the
// process ends by the first crash's signal. The child holds each crash, through the crash
// report's test hook, right where the other thread sees it.
TEST_F(CrashChild, EveryCrashAnotherThreadCanSeeLeavesAWholeReport) {
    struct Expected {
        const char* code;
        const char* function;
        const char* marker;
    };
    const Expected segv = {"C0000005 ACCESS_VIOLATION", "NullWrite", "null"};
    const Expected fpe = {"C0000094 INT_DIVIDE_BY_ZERO", "Divide", "divide"};
    const Expected exception = {"E06D7363 std::runtime_error: text of a local parameter text",
                                "Throw", "exception"};
    const struct {
        const char* mode;
        const char* what;
        int signal;
        std::vector<Expected> reports;  // in any order
    } cases[] = {
        {"exit-while-seen", "an orderly exit once the crash is seen", SIGSEGV, {segv}},
        {"two-crashes", "a second crash while the first is seen", SIGSEGV, {segv, fpe}},
        {"two-crashes-exit", "two crashes and an orderly exit", SIGSEGV, {segv, fpe}},
        {"two-exceptions", "two uncaught exceptions at once", SIGABRT, {exception, exception}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path program = Copy("crash_child");
        EXPECT_EQ(Run(program, c.mode), c.signal);
        const std::vector<fs::path> files = Reports();
        ASSERT_EQ(files.size(), 1u);
        std::vector<std::string> reports = SplitReports(ReadFile(files[0]));
        ASSERT_EQ(reports.size(), c.reports.size()) << ReadFile(files[0]);
        for (const Expected& e : c.reports) {
            const std::string heading = std::string("Exception code: ") + e.code + "\r\n";
            const auto match = std::find_if(reports.begin(), reports.end(), [&](auto& r) {
                return r.find(heading) != std::string::npos;
            });
            ASSERT_NE(match, reports.end()) << heading << "\n" << ReadFile(files[0]);
            ExpectWholeReport(*match, e.code, e.function, e.marker);
            reports.erase(match);
        }
        for (const auto& e : fs::directory_iterator(folder_)) fs::remove(e.path());
    }
}

// The heap's lock is held for good when the crash comes (the crashed thread's own, or another
// thread's): the report takes nothing from the heap in the crashed process, so it is written
// whole and the child dies by its signal instead of hanging.
TEST_F(CrashChild, ACrashWhileTheHeapIsLockedForGoodEndsByItsSignalWithItsReport) {
    const struct {
        const char* mode;
        const char* code;
        const char* function;
        const char* marker;
    } cases[] = {
        {"locked-overflow", "C00000FD STACK_OVERFLOW", "Recurse", "overflow"},
        {"locked-in-malloc", "C0000005 ACCESS_VIOLATION", "NullWrite", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const fs::path program = Copy("crash_child");
        EXPECT_EQ(Run(program, c.mode, kOneLockedHeap), SIGSEGV) << "-1: the crashed child hung";
        const std::vector<fs::path> reports = Reports();
        ASSERT_EQ(reports.size(), 1u);
        ExpectWholeReport(ReadFile(reports[0]), c.code, c.function, c.marker);
        fs::remove(reports[0]);
        fs::remove(program);
    }
}

// What the report meets may never end: a previous handler that never returns (and no thread
// that takes SIGALRM), a helper that hangs, another process holding the report file's lock.
// The crash still ends the process by its own signal within the watchdog, with what could be
// written, and says so when the watchdog had to end it.
TEST_F(CrashChild, WhateverTheReportMeetsTheCrashEndsByItsSignal) {
    const std::string cut =
        "Crash report: not finished within 10 s; the process ends by its signal";
    const fs::path err = folder_ / "stderr.txt";

    {
        SCOPED_TRACE("a previous handler that never returns");
        const fs::path program = Copy("crash_child");
        EXPECT_EQ(Run(program, "hung-previous-handler", {}, err.string()), SIGSEGV);
        const std::vector<fs::path> reports = Reports();
        ASSERT_EQ(reports.size(), 1u);
        ExpectWholeReport(ReadFile(reports[0]), "C0000005 ACCESS_VIOLATION", "NullWrite", "null");
        EXPECT_NE(ReadFile(err).find(cut + "\n"), std::string::npos) << ReadFile(err);
        for (const auto& e : fs::directory_iterator(folder_)) fs::remove(e.path());
    }
    {
        // The helper is given up in time for the report's own stack, named without it.
        SCOPED_TRACE("a helper that hangs");
        const fs::path program = Copy("crash_child");
        EXPECT_EQ(Run(program, "hung-helper", {"TV_CRASH_CHILD_HELPER_HANGS=1"}), SIGSEGV);
        const std::vector<fs::path> reports = Reports();
        ASSERT_EQ(reports.size(), 1u);
        const std::string r = ReadFile(reports[0]);
        size_t at = 0;
        for (const char* heading : {"Exception code: C0000005 ACCESS_VIOLATION\r\n",
                                    "Fault address:  ", "\r\nRegisters:\r\n",
                                    "RAX:", "\r\nCall stack:\r\n", "NullWrite", "main+"}) {
            const size_t next = r.find(heading, at);
            ASSERT_NE(next, std::string::npos) << heading << "\n" << r;
            at = next;
        }
        EXPECT_EQ(r.find("Local Variables And Parameters"), std::string::npos) << r;
        for (const auto& e : fs::directory_iterator(folder_)) fs::remove(e.path());
    }
    {
        SCOPED_TRACE("the report file locked by another process");
        const fs::path program = Copy("crash_child");
        int held = -1;
        std::string path;
        const int signal = RunPlanted(program, [&](const std::string& p) {
            path = p;
            held = open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            EXPECT_EQ(fcntl(held, F_SETLK, &lock), 0);
        });
        EXPECT_EQ(signal, SIGSEGV) << "-1: the crashed child hung";
        EXPECT_NE(ReadFile(path).find(cut + "\r\n"), std::string::npos) << ReadFile(path);
        close(held);
    }
}

#endif  // TV_CRASH_CHILD

}  // namespace
