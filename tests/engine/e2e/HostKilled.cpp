// End to end: the host is killed with SIGKILL under a running engine.
//   1. hostsim is the host and starts the engine, so the engine's standard output is a pipe to
//      hostsim: after the kill every line the engine prints goes into a pipe nobody reads. The
//      engine must live on, end with status 0 on SIGTERM and remove its block name.
//   2. hostsim is only the host and the engine's output comes here: the engine must say once
//      that the host has gone, print nothing for its empty deck, and end the same way.
// This program becomes the engine's parent when hostsim dies (a child subreaper), so it can read
// the engine's exit status.
//
//   engine_e2e_host_killed HOSTSIM ENGINE
// Environment: TURNVANE_SHM_PREFIX (block names of this run), TV_HOST_KILLED_SURVIVE_S (how
// long the engine must outlive the host in part 1; 5 by default).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Hang guards only: generous, for two busy cores under a software renderer.
constexpr int kStartGuardMs = 60000;
constexpr int kLineGuardMs = 20000;
constexpr int kExitGuardMs = 10000;
constexpr const char* kHostGoneLine = "The host has gone";
constexpr const char* kReady = "hostsim ready";

std::string hostsimPath, enginePath;
int failures = 0;

void Fail(const std::string& what) {
    std::printf("FAILED: %s\n", what.c_str());
    ++failures;
}

std::string BlockPath(const char* name) {
    const char* prefix = std::getenv("TURNVANE_SHM_PREFIX");
    return std::string("/dev/shm/") + (prefix ? prefix : "") + name;
}

std::string EngineBlockPath() { return BlockPath("orvanta_sharing"); }

// The killed host could not remove its block's name; once a part is over, this program does.
void RemoveKilledHostBlock() { unlink(BlockPath("kxtv_sharing").c_str()); }

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A process whose standard output and error come to us through a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string text;  // everything read so far
};

Child Spawn(const std::vector<std::string>& args) {
    Child child;
    int fds[2];
    if (pipe(fds) != 0) return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    child.out = fds[0];
    return child;
}

// Reads the child's output until `text` appears or the guard runs out (or the pipe ends).
bool WaitForText(Child& child, const std::string& text, int guardMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(guardMs);
    while (child.text.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{child.out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(child.out, buffer, sizeof buffer);
        if (n <= 0) return child.text.find(text) != std::string::npos;
        std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
        child.text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Reads whatever is left until the pipe ends (the process has exited) or the guard runs out.
void Drain(Child& child) {
    const auto end = Clock::now() + std::chrono::milliseconds(kExitGuardMs);
    char buffer[4096];
    while (Clock::now() < end) {
        pollfd p{child.out, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(child.out, buffer, sizeof buffer);
        if (n <= 0) break;
        std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
        child.text.append(buffer, static_cast<size_t>(n));
    }
    close(child.out);
    child.out = -1;
}

// The pids of pid's children.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> found;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child;
    while (in >> child) found.push_back(child);
    return found;
}

// Waits for pid (our child) to end within the guard; its wait status, or -1 when it did not end.
int WaitExit(pid_t pid, int guardMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(guardMs);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (Clock::now() > end) return -1;
        usleep(10000);
    }
}

std::string Describe(int status) {
    if (status == -1) return "did not end";
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
    return "ended oddly";
}

// SIGTERM; the engine must end with status 0 and its block name must be gone.
void StopEngine(pid_t engine, const std::string& part) {
    kill(engine, SIGTERM);
    const int status = WaitExit(engine, kExitGuardMs);
    if (status == -1) {
        kill(engine, SIGKILL);
        waitpid(engine, nullptr, 0);
    }
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(part + ": on SIGTERM the engine " + Describe(status) + " (expected status 0)");
    if (Exists(EngineBlockPath()))
        Fail(part + ": the engine's block name is still there after its end");
}

std::vector<std::string> HostArgs(bool startEngine) {
    std::vector<std::string> args = {hostsimPath, "--engine", enginePath};
    for (const char* line : {"output", "unit d1 deck out 1281", "finish", "set out 1316 int 320",
                             "set out 1317 int 240"}) {
        args.push_back("-c");
        args.push_back(line);
    }
    if (startEngine) {
        for (const char* line : {"engine start", "engine wait-line 30000 Entering event loop",
                                 "engine wait-block 5000"}) {
            args.push_back("-c");
            args.push_back(line);
        }
    }
    for (const std::string& line : {std::string("print ") + kReady, std::string("sleep 600000")}) {
        args.push_back("-c");
        args.push_back(line);
    }
    return args;
}

void KillHost(Child& host) {
    kill(host.pid, SIGKILL);
    waitpid(host.pid, nullptr, 0);
}

void OutputIsAPipeToTheDeadHost(int surviveSeconds) {
    const std::string part = "host with the engine's output killed";
    std::printf("== %s\n", part.c_str());
    Child host = Spawn(HostArgs(true));
    if (host.pid <= 0 || !WaitForText(host, kReady, kStartGuardMs)) {
        Fail(part + ": hostsim did not start the engine");
        if (host.pid > 0) KillHost(host);
        return;
    }
    const std::vector<pid_t> engines = ChildrenOf(host.pid);
    if (engines.size() != 1) {
        Fail(part + ": hostsim should have one child, the engine");
        KillHost(host);
        return;
    }
    const pid_t engine = engines[0];
    KillHost(host);
    close(host.out);
    // The engine prints its host-gone line within a fraction of a second of the kill, into the
    // dead pipe: that line is what used to end it. It must still run after the whole wait.
    const int status = WaitExit(engine, surviveSeconds * 1000);
    if (status != -1) {
        Fail(part + ": the engine " + Describe(status) + " within " +
             std::to_string(surviveSeconds) + " s of the host's death");
        return;
    }
    if (!Exists(EngineBlockPath())) Fail(part + ": the engine's block was withdrawn while it runs");
    StopEngine(engine, part);
}

void OutputComesHere() {
    const std::string part = "host killed, the engine's output read";
    std::printf("== %s\n", part.c_str());
    Child host = Spawn(HostArgs(false));
    if (host.pid <= 0 || !WaitForText(host, kReady, kStartGuardMs)) {
        Fail(part + ": hostsim did not make the host's block");
        if (host.pid > 0) KillHost(host);
        return;
    }
    Child engine = Spawn({enginePath});
    if (engine.pid <= 0 || !WaitForText(engine, "Entering event loop", kStartGuardMs)) {
        Fail(part + ": the engine did not start");
        KillHost(host);
        if (engine.pid > 0) StopEngine(engine.pid, part);
        return;
    }
    KillHost(host);
    if (!WaitForText(engine, kHostGoneLine, kLineGuardMs))
        Fail(part + ": no line says the host has gone");
    if (WaitExit(engine.pid, 0) != -1) {
        Fail(part + ": the engine ended after the host's death");
        return;
    }
    if (!Exists(EngineBlockPath())) Fail(part + ": the engine's block was withdrawn while it runs");
    StopEngine(engine.pid, part);
    Drain(engine);
    const size_t first = engine.text.find(kHostGoneLine);
    if (first != std::string::npos &&
        engine.text.find(kHostGoneLine, first + 1) != std::string::npos)
        Fail(part + ": the host-gone line was printed more than once");
    if (engine.text.find("Not a regular file") != std::string::npos)
        Fail(part + ": the deck without a path printed a line about its file");
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 3) {
        std::printf("usage: engine_e2e_host_killed HOSTSIM ENGINE\n");
        return 2;
    }
    hostsimPath = argv[1];
    enginePath = argv[2];
    const char* survive = std::getenv("TV_HOST_KILLED_SURVIVE_S");
    const int surviveSeconds = survive ? std::max(1, std::atoi(survive)) : 5;
    // Orphans (the engine, once hostsim is killed) become our children.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    OutputIsAPipeToTheDeadHost(surviveSeconds);
    RemoveKilledHostBlock();
    OutputComesHere();
    RemoveKilledHostBlock();
    std::printf(
        failures ? "engine_e2e_host_killed: %d failure(s)\n" : "engine_e2e_host_killed: passed\n",
        failures);
    return failures ? 1 : 0;
}
