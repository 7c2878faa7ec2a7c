#include "platform/CrashReport.h"

#define UNW_LOCAL_ONLY
#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <libunwind.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "platform/CrashSnapshot.h"

extern char** environ;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr size_t kAltStackBytes = 256 * 1024;
constexpr uint64_t kStackOverflowReach = 64 * 1024;  // a fault this near the stack pointer
// A crash ends the process within this, whatever its report meets: a heap lock held for good,
// a hung helper, a previous handler that never returns. A whole report takes a few seconds at
// most on a busy machine (the deepest stack, with locals, under a sanitizer).
constexpr int kCrashWatchdogSeconds = 10;
constexpr long kHelperWaitStepNs = 5'000'000;
// The helper is killed before the watchdog fires, so the report still gets its own stack.
constexpr int kHelperSeconds = kCrashWatchdogSeconds - 3;
constexpr int kReportWaitStepNs = 10'000'000;
constexpr int kOwnFrames = 8;  // frames of the report itself above the terminate handler
constexpr const char* kSeparator = "//=====================================================\r\n";

// Fixed at start-up; the handler only reads them.
char g_path[4096];
char g_executable[4096];
struct sigaction g_previous[kSignalCount];
std::terminate_handler g_previousTerminate = nullptr;
bool g_installed = false;

// The modules loaded at start-up, for a report the helper could not write (later ones are
// unknown there). The loader keeps the names alive while the modules stay loaded.
struct ModuleRange {
    const char* path;
    uint64_t start, end;
    uint64_t bias;  // run-time address less link address
};
constexpr int kMaxModules = 256;
ModuleRange g_modules[kMaxModules];
int g_moduleCount = 0;

std::atomic<int> g_writer{0};  // the thread writing a report; other crashing threads wait
// Each thread's uncaught exception is reported once; the abort that follows it on that thread
// writes none.
thread_local bool t_exceptionReported = false;
std::atomic<int> g_crashThread{0};  // the thread of the first crash
std::atomic<int> g_crashSignal{0};  // the first crash's signal
// Crashing threads inside the handlers. A crash is counted here before anyone can see it, so a
// thread that sees a crash and exits always finds its report still being written.
std::atomic<int> g_reporting{0};
constexpr int kEndWaitSteps = (kCrashWatchdogSeconds + 1) * 100;  // the watchdog ends it first
std::atomic<CrashReport::PointHook> g_pointHook{nullptr};
std::atomic<bool> g_watchdogArmed{false};
constexpr int kFreshNames = 10;
CrashSnapshot g_snapshot;  // guarded by g_writer

struct CodeEntry {
    uint32_t code;
    const char* name;
};
constexpr CodeEntry kCodes[] = {
    {0x80000001u, "GUARD_PAGE"},
    {0x80000002u, "DATATYPE_MISALIGNMENT"},
    {0x80000003u, "BREAKPOINT"},
    {0x80000004u, "SINGLE_STEP"},
    {0xC0000005u, "ACCESS_VIOLATION"},
    {0xC0000006u, "IN_PAGE_ERROR"},
    {0xC0000008u, "INVALID_HANDLE"},
    {0xC000001Du, "ILLEGAL_INSTRUCTION"},
    {0xC0000025u, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026u, "INVALID_DISPOSITION"},
    {0xC000008Cu, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008Du, "FLT_DENORMAL_OPERAND"},
    {0xC000008Eu, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008Fu, "FLT_INEXACT_RESULT"},
    {0xC0000090u, "FLT_INVALID_OPERATION"},
    {0xC0000091u, "FLT_OVERFLOW"},
    {0xC0000092u, "FLT_STACK_CHECK"},
    {0xC0000093u, "FLT_UNDERFLOW"},
    {0xC0000094u, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095u, "INT_OVERFLOW"},
    {0xC0000096u, "PRIV_INSTRUCTION"},
    {0xC00000FDu, "STACK_OVERFLOW"},
    // Not in the system's table: what abort() ends with.
    {CrashReport::kCodeAbort, "FATAL_APP_EXIT"},
};

int SignalIndex(int sig) {
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == sig) return i;
    return -1;
}

int ThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

void SleepNs(long ns) {
    timespec t{0, ns};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

bool WriteAll(int fd, const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = write(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

void CopyCut(char* to, size_t size, const char* from) {
    size_t i = 0;
    for (; from && from[i] && i + 1 < size; ++i) to[i] = from[i];
    to[i] = '\0';
}

// The stack from the signal's context (or from here): addresses only. libunwind's local steps
// need no heap once it is set up (Install warms it up); its names would (it copies paths).
void WalkStack(CrashSnapshot& s, ucontext_t* uc) {
    unw_context_t here;
    unw_cursor_t cursor;
    int ok;
    if (uc) {
        ok = unw_init_local2(&cursor, reinterpret_cast<unw_context_t*>(uc), UNW_INIT_SIGNAL_FRAME);
    } else {
        unw_getcontext(&here);
        ok = unw_init_local(&cursor, &here);
    }
    s.frameCount = 0;
    if (ok != 0) return;
    for (int i = 0; i < CrashSnapshot::kMaxFrames; ++i) {
        CrashSnapshot::Frame& f = s.frames[i];
        unw_word_t pc = 0, sp = 0, rbp = 0;
        unw_get_reg(&cursor, UNW_REG_IP, &pc);
        unw_get_reg(&cursor, UNW_REG_SP, &sp);
        unw_get_reg(&cursor, UNW_X86_64_RBP, &rbp);
        f.pc = pc;
        f.sp = sp;
        f.rbp = rbp;
        f.name[0] = '\0';
        f.offset = 0;
        f.cfa = 0;
        s.frameCount = i + 1;
        if (pc == 0 || unw_step(&cursor) <= 0) break;
        unw_word_t next = 0;
        unw_get_reg(&cursor, UNW_REG_SP, &next);
        f.cfa = next;
    }
}

// What the report holds without the helper: the fault address without its module, the
// registers and the call stack with libunwind's names.
const ModuleRange* ModuleOf(uint64_t address) {
    for (int i = 0; i < g_moduleCount; ++i)
        if (address >= g_modules[i].start && address < g_modules[i].end) return &g_modules[i];
    return nullptr;
}

// Names the frames from the start-up modules' symbol tables, without the heap.
void NameFrames(CrashSnapshot& s) {
    for (int i = 0; i < s.frameCount; ++i) {
        CrashSnapshot::Frame& f = s.frames[i];
        // A return address points behind its call; the fault's own address does not.
        const uint64_t lookup = i == 0 && s.signal != 0 ? f.pc : f.pc - 1;
        const ModuleRange* m = ModuleOf(lookup);
        uint64_t offset = 0;
        if (m && CrashSymbolName(m->path, m->bias, lookup, f.name, sizeof f.name, &offset))
            f.offset = offset + (f.pc - lookup);
    }
}

// "00:offset module" from the start-up module list: no section without the helper.
CrashText& ModuleText(CrashText& t, uint64_t address) {
    const ModuleRange* m = ModuleOf(address);
    return m ? t.Str("00:").Hex(address - m->start, 16).Str(" ").Str(m->path)
             : t.Str("00:").Hex(address, 16).Str(" ?");
}

void WriteFallback(int fd, const CrashSnapshot& s) {
    CrashText t;
    ModuleText(t.Str("Fault address:  ").Hex(s.ip, 16).Str(" "), s.ip).Str("\r\n").WriteTo(fd);
    WriteCrashRegisters(fd, s);
    t.Str(
        "\r\nCall stack:\r\nAddress           Frame             Function            "
        "SourceFile\r\n");
    t.WriteTo(fd);
    for (int i = 0; i < s.frameCount; ++i) {
        const CrashSnapshot::Frame& f = s.frames[i];
        t.Hex(f.pc, 16).Str("  ").Hex(f.cfa, 16).Str("  ");
        if (f.name[0]) {
            t.Str(f.name).Str("+").Hex(f.offset, 1);
        } else {
            ModuleText(t, f.pc);
        }
        t.Str("\r\n");
        t.WriteTo(fd);
    }
    t.Str("\r\n").WriteTo(fd);
}

int ListModule(dl_phdr_info* info, size_t, void*) {
    if (g_moduleCount >= kMaxModules) return 1;
    uint64_t low = UINT64_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        low = std::min<uint64_t>(low, info->dlpi_addr + ph.p_vaddr);
        high = std::max<uint64_t>(high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
    if (low >= high) return 0;
    // The program itself has no name here.
    const char* path = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : g_executable;
    g_modules[g_moduleCount++] = {path, low, high, info->dlpi_addr};
    return 0;
}

// Runs the executable again as the helper on this process, with the snapshot on fd 3 and the
// report on fd 4, and waits for it; true when it wrote its part.
bool RunHelper(int reportFd, const CrashSnapshot& s) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    // A raw fork: no fork handlers or allocator locks, which the crash may hold.
    const pid_t parent = getpid();
    const long pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (pid == 0) {
        // The helper dies with the crashed process (its watchdog may end it first), and runs
        // with no signal blocked by the handler it was started from.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) _exit(125);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int snapshotFd = fcntl(pipeFds[0], F_DUPFD, 10);
        const int outFd = fcntl(reportFd, F_DUPFD, 10);
        if (snapshotFd < 0 || outFd < 0 || dup2(snapshotFd, 3) < 0 || dup2(outFd, 4) < 0)
            _exit(126);
        char* argv[] = {g_executable, const_cast<char*>(CrashReport::kHelperArgument), nullptr};
        execve(g_executable, argv, environ);
        _exit(127);
    }
    close(pipeFds[0]);
    if (pid < 0) {
        close(pipeFds[1]);
        return false;
    }
    // Where only ancestors may read a process, let the helper read this one.
    prctl(PR_SET_PTRACER, static_cast<unsigned long>(pid), 0, 0, 0);
    // A helper that could not start has closed the pipe: the write must fail, not end this
    // process by SIGPIPE before its report is written.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool ignoring = sigaction(SIGPIPE, &ignore, &previous) == 0;
    WriteAll(pipeFds[1], &s, sizeof s);
    close(pipeFds[1]);
    if (ignoring) sigaction(SIGPIPE, &previous, nullptr);
    int status = 0;
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const pid_t r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return false;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= kHelperSeconds) {
            kill(static_cast<pid_t>(pid), SIGKILL);
            waitpid(static_cast<pid_t>(pid), &status, 0);
            return false;
        }
        SleepNs(kHelperWaitStepNs);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether an open report file may take the report: a regular file of this user.
bool OwnRegularFile(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// "<report path less .RPT>-<pid>[-<n>].RPT", a name nobody has, made 0600.
int OpenFreshReport(char* name, size_t size) {
    size_t cut = std::strlen(g_path);
    if (cut >= 4 && std::strcmp(g_path + cut - 4, ".RPT") == 0) cut -= 4;
    char digits[24];
    int n = 0;
    for (long pid = getpid(); n == 0 || pid > 0; pid /= 10)
        digits[n++] = static_cast<char>('0' + pid % 10);
    for (int attempt = 0; attempt < kFreshNames; ++attempt) {
        size_t at = 0;
        auto put = [&](char c) {
            if (at + 1 < size) name[at++] = c;
        };
        for (size_t i = 0; i < cut; ++i) put(g_path[i]);
        put('-');
        for (int i = n - 1; i >= 0; --i) put(digits[i]);
        if (attempt > 0) {
            put('-');
            put(static_cast<char>('0' + attempt));
        }
        for (const char* e = ".RPT"; *e; ++e) put(*e);
        name[at] = '\0';
        const int fd =
            open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST && errno != ELOOP) break;
    }
    return -1;
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

// The report's file: the fixed path when it is a regular file of this user (a FIFO would block
// the crashed process, a link or another user's file would take our report where we did not
// mean it to go), else a fresh file beside it; -1 for standard error.
int OpenReport() {
    int fd =
        open(g_path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0 && OwnRegularFile(fd)) return fd;
    if (fd >= 0) close(fd);
    static char fresh[sizeof g_path + 32];
    fd = OpenFreshReport(fresh, sizeof fresh);
    WriteText(STDERR_FILENO, "Crash report: ");
    WriteText(STDERR_FILENO, g_path);
    WriteText(STDERR_FILENO, " is not a regular file of this user; the report goes to ");
    WriteText(STDERR_FILENO, fd >= 0 ? fresh : "standard error");
    WriteText(STDERR_FILENO, "\n");
    return fd;
}

std::atomic<int> g_reportFd{-1};  // the report being written, for the watchdog's last line

// `sig`'s action (SIG_DFL or a plain handler), nothing else blocked while it runs.
void SetAction(int sig, void (*handler)(int), int flags = 0) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// Unblocks `sig` on the calling thread.
void Unblock(int sig) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Ends the process by `sig` with its default action, from any thread, even one inside a handler.
[[noreturn]] void EndBySignal(int sig) {
    SetAction(sig, SIG_DFL);
    Unblock(sig);
    syscall(SYS_tgkill, getpid(), ThreadId(), sig);
    _exit(128 + sig);  // the signal did not end it: still never 0
}

// The watchdog's expiry: the report did not finish in time. Says so where it can without
// blocking, then ends the process by the crash's own signal (the host sees a crash, not an
// alarm).
void OnWatchdog(int) {
    CrashText t;
    t.Str("Crash report: not finished within ").Dec(kCrashWatchdogSeconds);
    t.Str(" s; the process ends by its signal");
    const int report = g_reportFd.load();
    if (report >= 0) {
        WriteAll(report, t.Data(), t.Size());
        WriteText(report, "\r\n");
    }
    pollfd err{STDERR_FILENO, POLLOUT, 0};
    if (poll(&err, 1, 0) == 1 && (err.revents & POLLOUT)) {
        t.Str("\n");
        t.WriteTo(STDERR_FILENO);
    }
    const int sig = g_crashSignal.load();
    EndBySignal(sig != 0 ? sig : SIGABRT);
}

// Arms the watchdog once, at the first crash, before anything that could hang: a timer aimed
// at this thread (which unblocks its signal here), or alarm() for any thread that takes it.
void ArmWatchdog() {
    if (g_watchdogArmed.exchange(true)) return;
    SetAction(SIGALRM, OnWatchdog, SA_ONSTACK);
    Unblock(SIGALRM);
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = SIGALRM;
    ev._sigev_un._tid = ThreadId();
    int timer = 0;  // the kernel's own timer id: the raw calls allocate nothing
    itimerspec when{};
    when.it_value.tv_sec = kCrashWatchdogSeconds;
    if (syscall(SYS_timer_create, CLOCK_MONOTONIC, &ev, &timer) != 0 ||
        syscall(SYS_timer_settime, timer, 0, &when, nullptr) != 0)
        alarm(kCrashWatchdogSeconds);
}

// Appends one report. Async-signal-safe: fixed buffers, system calls, libunwind's steps.
void Report(int sig, const siginfo_t* info, ucontext_t* uc, uint32_t code, const char* name) {
    const int tid = ThreadId();
    // A fault inside our own report: the first crash's signal ends it now.
    if (g_writer.load() == tid) EndBySignal(g_crashSignal.load() != 0 ? g_crashSignal.load() : sig);
    int expected = 0;
    while (!g_writer.compare_exchange_weak(expected, tid)) {
        expected = 0;
        SleepNs(kReportWaitStepNs);
    }
    CrashSnapshot& s = g_snapshot;
    std::memset(&s, 0, sizeof s);
    s.magic = CrashSnapshot::kMagic;
    s.pid = static_cast<int32_t>(getpid());
    s.signal = sig;
    s.siCode = info ? info->si_code : 0;
    s.code = code;
    s.faultData = info ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
    CopyCut(s.name, sizeof s.name, name);
    ucontext_t here;
    if (!uc) {
        getcontext(&here);
    }
    const ucontext_t* regs = uc ? uc : &here;
    for (int i = 0; i < CrashSnapshot::kRegisters; ++i)
        s.registers[i] = static_cast<uint64_t>(regs->uc_mcontext.gregs[i]);
    s.ip = s.registers[REG_RIP];
    WalkStack(s, uc);
    NameFrames(s);
    if (!uc) {
        // An uncaught exception: the stack starts where the runtime called the terminate handler.
        for (int i = 0; i < s.frameCount && i < kOwnFrames; ++i) {
            if (!std::strstr(s.frames[i].name, "OnTerminate")) continue;
            s.frameCount -= i + 1;
            std::memmove(s.frames, s.frames + i + 1,
                         sizeof s.frames[0] * static_cast<size_t>(s.frameCount));
            break;
        }
        if (s.frameCount > 0) s.ip = s.frames[0].pc;
    }

    // Values may hold keys: only the user reads it; never through a planted link.
    const int file = OpenReport();
    const int fd = file >= 0 ? file : STDERR_FILENO;
    g_reportFd.store(file);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (file >= 0) {
        while (fcntl(fd, F_SETLKW, &lock) != 0 && errno == EINTR) {
        }
    }
    CrashText t;
    t.Str(kSeparator).WriteTo(fd);
    t.Str("Exception code: ").Hex(code, 8).Str(" ").Str(s.name).Str("\r\n").WriteTo(fd);
    if (!RunHelper(fd, s)) WriteFallback(fd, s);
    g_reportFd.store(-1);
    if (file >= 0) {
        lock.l_type = F_UNLCK;
        fcntl(fd, F_SETLK, &lock);
        close(fd);
    }
    g_writer.store(0);
}

// The previous handler, or the default action with the signal raised again.
void Chain(int sig, siginfo_t* info, void* context) {
    const int i = SignalIndex(sig);
    if (i >= 0) {
        const struct sigaction& prev = g_previous[i];
        if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
            prev.sa_sigaction(sig, info, context);
            return;
        }
        if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL &&
            prev.sa_handler != SIG_IGN) {
            prev.sa_handler(sig);
            return;
        }
    }
    SetAction(sig, SIG_DFL);
    // A fault comes back when the instruction runs again; a sent signal must be sent again.
    if (!info || info->si_code <= 0 || sig == SIGABRT) raise(sig);
}

void AtPoint(CrashReport::Point point) {
    if (CrashReport::PointHook hook = g_pointHook.load()) hook(point);
}

// Counts the calling thread among the crashing ones, then makes the crash visible: the first
// crash of the process fixes the signal the process ends by. True on the first crash's thread
// (also when it comes back, as the abort after its uncaught exception).
bool EnterCrash(int sig) {
    g_reporting.fetch_add(1);
    const int tid = ThreadId();
    int none = 0;
    const bool first = g_crashThread.compare_exchange_strong(none, tid) || none == tid;
    none = 0;
    if (first) g_crashSignal.compare_exchange_strong(none, sig);
    AtPoint(CrashReport::Point::kCrashSeen);
    ArmWatchdog();
    return first;
}

// Waits while reports are written (the watchdog ends the process first when one hangs).
void WaitForReports() {
    for (int step = 0; g_reporting.load() > 0 && step < kEndWaitSteps; ++step) {
        if (step == 0) AtPoint(CrashReport::Point::kEndWaits);
        SleepNs(kReportWaitStepNs);
    }
}

// After its report a thread leaves the end of the process to the first crash, which waits for
// every report being written and then chains: the process ends by the first crash's signal.
void LeaveCrash(bool first) {
    g_reporting.fetch_sub(1);
    if (!first) {
        for (;;) SleepNs(kReportWaitStepNs);
    }
    WaitForReports();
}

void OnSignal(int sig, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    const bool first = EnterCrash(sig);
    // The abort after an uncaught exception on this thread: that one is reported already.
    if (!(sig == SIGABRT && t_exceptionReported)) {
        const uint64_t sp = uc ? static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]) : 0;
        const uint64_t addr = info ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
        const uint64_t distance = addr > sp ? addr - sp : sp - addr;
        const uint32_t code = CrashReport::CodeOfSignal(sig, info ? info->si_code : 0,
                                                        distance <= kStackOverflowReach);
        const char* name = CrashReport::CodeName(code);
        Report(sig, info, uc, code, name ? name : "");
    }
    LeaveCrash(first);
    Chain(sig, info, context);
}

void OnTerminate() {
    if (!t_exceptionReported) {
        t_exceptionReported = true;
        const bool first = EnterCrash(SIGABRT);
        // Not a signal handler: the exception's type and text may be looked at normally.
        char name[512] = "terminate without an active exception";
        if (std::type_info* type = abi::__cxa_current_exception_type()) {
            int status = 0;
            char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
            const char* typeName = status == 0 && demangled ? demangled : type->name();
            const char* what = "";
            try {
                throw;
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            std::snprintf(name, sizeof name, "%s: %s", typeName, what);  // cut to the buffer
            std::free(demangled);
        }
        Report(0, nullptr, nullptr, CrashReport::kCodeCppException, name);
        if (!first) LeaveCrash(false);  // never returns
        // The first crash ends the process through the abort below, after the other reports.
        g_reporting.fetch_sub(1);
    }
    if (g_previousTerminate) g_previousTerminate();
    std::abort();
}

// argv[1] of this process, from /proc/self/cmdline (read before main exists).
bool StartedAsHelper() {
    const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[8192];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    const size_t first = std::strlen(buf);
    return static_cast<size_t>(n) > first + 1 &&
           std::strcmp(buf + first + 1, CrashReport::kHelperArgument) == 0;
}

}  // namespace

bool CrashText::WriteTo(int fd) {
    const bool ok = WriteAll(fd, buf_, n_);
    n_ = 0;
    return ok;
}

void WriteCrashRegisters(int fd, const CrashSnapshot& s) {
    const uint64_t* r = s.registers;
    const uint64_t segments = r[REG_CSGSFS];  // cs, gs, fs, ss: 16 bits each
    CrashText t;
    t.Str("\r\nRegisters:\r\n");
    const struct {
        const char* name;
        int reg;
    } general[] = {{"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX},
                   {"RSI", REG_RSI}, {"RDI", REG_RDI}, {"R8", REG_R8},   {"R9", REG_R9},
                   {"R10", REG_R10}, {"R11", REG_R11}, {"R12", REG_R12}, {"R13", REG_R13},
                   {"R14", REG_R14}, {"R15", REG_R15}};
    for (const auto& g : general) {
        t.Str(g.name).Str(":").Hex(r[g.reg], 16).Str("\r\n");
        if (t.Size() > CrashText::kBytes / 2) t.WriteTo(fd);
    }
    t.Str("CS:RIP:").Hex(segments & 0xFFFF, 4).Str(":").Hex(r[REG_RIP], 16).Str("\r\n");
    t.Str("SS:RSP:").Hex(segments >> 48 & 0xFFFF, 4).Str(":").Hex(r[REG_RSP], 16);
    t.Str("  RBP:").Hex(r[REG_RBP], 16).Str("\r\n");
    t.Str("DS:").Hex(0, 4).Str("  ES:").Hex(0, 4).Str("  FS:").Hex(segments >> 32 & 0xFFFF, 4);
    t.Str("  GS:").Hex(segments >> 16 & 0xFFFF, 4).Str("\r\n");
    t.Str("Flags:").Hex(r[REG_EFL], 8).Str("\r\n");
    t.WriteTo(fd);
}

bool CrashSymbolName(const char* path, uint64_t bias, uint64_t address, char* name, size_t size,
                     uint64_t* offset) {
    constexpr size_t kSymbolsPerRead = 2048;
    static Elf64_Sym symbols[kSymbolsPerRead];  // one caller at a time
    if (size == 0) return false;
    name[0] = '\0';
    // Opened without blocking and read only when regular, within the file's own size.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    Elf64_Ehdr eh{};
    bool found = false;
    uint64_t bestStart = 0;
    Elf64_Shdr bestTable{};
    uint32_t bestName = 0;
    const auto readAt = [&](void* to, size_t bytes, uint64_t at) {
        return at <= static_cast<uint64_t>(st.st_size) &&
               bytes <= static_cast<uint64_t>(st.st_size) - at &&
               pread(fd, to, bytes, static_cast<off_t>(at)) == static_cast<ssize_t>(bytes);
    };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !readAt(&eh, sizeof eh, 0) ||
        std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shentsize != sizeof(Elf64_Shdr)) {
        close(fd);
        return false;
    }
    for (unsigned i = 1; i < eh.e_shnum; ++i) {
        Elf64_Shdr table{};
        if (!readAt(&table, sizeof table, eh.e_shoff + uint64_t{i} * sizeof table)) break;
        if ((table.sh_type != SHT_SYMTAB && table.sh_type != SHT_DYNSYM) ||
            table.sh_entsize != sizeof(Elf64_Sym))
            continue;
        const uint64_t count = table.sh_size / sizeof(Elf64_Sym);
        for (uint64_t first = 0; first < count; first += kSymbolsPerRead) {
            const uint64_t n = std::min<uint64_t>(kSymbolsPerRead, count - first);
            if (!readAt(symbols, n * sizeof(Elf64_Sym),
                        table.sh_offset + first * sizeof(Elf64_Sym)))
                break;
            for (uint64_t k = 0; k < n; ++k) {
                const Elf64_Sym& sym = symbols[k];
                if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF ||
                    sym.st_value == 0)
                    continue;
                const uint64_t start = sym.st_value + bias;
                if (start > address || (sym.st_size != 0 && address - start >= sym.st_size))
                    continue;
                if (found && start <= bestStart) continue;
                found = true;
                bestStart = start;
                bestName = sym.st_name;
                bestTable = table;
            }
        }
    }
    Elf64_Shdr strings{};
    if (found &&
        readAt(&strings, sizeof strings,
               eh.e_shoff + uint64_t{bestTable.sh_link} * sizeof strings) &&
        bestName < strings.sh_size) {
        const uint64_t at = strings.sh_offset + bestName;
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(size - 1, strings.sh_size - bestName));
        if (readAt(name, want, at)) {
            name[want] = '\0';
        } else {
            name[0] = '\0';
        }
    }
    close(fd);
    if (!name[0]) return false;
    *offset = address - bestStart;
    return true;
}

const char* CrashReport::CodeName(uint32_t code) {
    for (const CodeEntry& e : kCodes)
        if (e.code == code) return e.name;
    return nullptr;
}

uint32_t CrashReport::CodeOfSignal(int signal, int siCode, bool nearStackPointer) {
    switch (signal) {
        case SIGSEGV:
            return nearStackPointer ? 0xC00000FDu : 0xC0000005u;
        case SIGBUS:
            return siCode == BUS_ADRALN ? 0x80000002u : 0xC0000006u;
        case SIGILL:
            return siCode == ILL_PRVOPC || siCode == ILL_PRVREG ? 0xC0000096u : 0xC000001Du;
        case SIGFPE:
            switch (siCode) {
                case FPE_INTDIV:
                    return 0xC0000094u;
                case FPE_INTOVF:
                    return 0xC0000095u;
                case FPE_FLTDIV:
                    return 0xC000008Eu;
                case FPE_FLTOVF:
                    return 0xC0000091u;
                case FPE_FLTUND:
                    return 0xC0000093u;
                case FPE_FLTRES:
                    return 0xC000008Fu;
                case FPE_FLTSUB:
                    return 0xC000008Cu;
                default:
                    return 0xC0000090u;
            }
        case SIGABRT:
            return kCodeAbort;
        default:
            return 0;
    }
}

std::string CrashReport::ReportPathFor(const std::string& executable, const std::tm& t) {
    // Only the file name's extension goes: a dotted folder stays whole.
    const size_t slash = executable.rfind('/');
    const size_t dot = executable.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    std::string path = hasExtension ? executable.substr(0, dot) : executable;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "-%04d.%02d.%02d-%02d.%02d.%02d.RPT", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return path + stamp;
}

const char* CrashReport::ReportPath() { return g_path; }

void CrashReport::PrepareThread() {
    struct AltStack {
        void* memory = nullptr;
        ~AltStack() {
            if (!memory) return;
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
            munmap(memory, kAltStackBytes);
        }
    };
    thread_local AltStack alt;
    if (alt.memory) return;
    void* memory =
        mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = memory;
    ss.ss_size = kAltStackBytes;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(memory, kAltStackBytes);
        return;
    }
    alt.memory = memory;
}

void CrashReport::Install() {
    static const bool done = [] {
        if (StartedAsHelper()) _exit(RunCrashReportHelper());
        const ssize_t n = readlink("/proc/self/exe", g_executable, sizeof g_executable - 1);
        if (n <= 0) return false;
        g_executable[n] = '\0';
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        CopyCut(g_path, sizeof g_path, ReportPathFor(g_executable, local).c_str());
        dl_iterate_phdr(ListModule, nullptr);
        // libunwind sets itself up on its first walk (locks, memory): that happens here, while
        // the heap is free, and its caches are kept per thread so a crash takes no lock.
        unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_PER_THREAD);
        WalkStack(g_snapshot, nullptr);
        std::memset(&g_snapshot, 0, sizeof g_snapshot);
        PrepareThread();
        struct sigaction sa {};
        sa.sa_sigaction = OnSignal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &sa, &g_previous[i]);
        g_previousTerminate = std::set_terminate(OnTerminate);
        g_installed = true;
        std::atexit(Uninstall);
        return true;
    }();
    (void)done;
}

int CrashReport::CrashSignal() { return g_crashSignal.load(); }

void CrashReport::EndIfCrashed() {
    const int sig = g_crashSignal.load();
    if (sig == 0) return;
    WaitForReports();
    EndBySignal(sig);
}

void CrashReport::Uninstall() {
    // An exit while a crash is being reported (the crash on another thread) is no clean end.
    EndIfCrashed();
    if (!g_installed) return;
    g_installed = false;
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
    std::set_terminate(g_previousTerminate);
    // A crash that came between the look above and the handlers' restore is counted by now.
    EndIfCrashed();
}

void CrashReport::SetPointHookForTest(PointHook hook) { g_pointHook.store(hook); }
