/*
 * Runs the engine as a child process through posix_spawn, with both its stdout and its stderr on
 * one pipe, and a reader thread turns that pipe into lines kept in lines_ for WaitForLine and
 * HasPrinted. Start spawns the child and launches the reader. HasExited, Pause and Stop collect
 * the child with waitpid, and each collection goes through Reap, which clears pid_ and paused_ and
 * joins the reader. The reader ends at end of file on the pipe, so that join waits until the
 * child's copies of the write end are closed. lines_ and changed_ are the state shared across
 * threads, and both are guarded by lock_.
 */
#include "EngineProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

extern char** environ;

namespace {
// Interval between the WNOHANG polls in Stop.
constexpr int kPollMs = 10;
// How long the destructor lets a running child react to SIGTERM before it is killed.
constexpr int kKillWaitMs = 2000;
}  // namespace

EngineProcess::~EngineProcess() {
    if (IsRunning()) {
        int status = 0;
        long elapsed = 0;
        Stop(kKillWaitMs, status, elapsed);
    }
    // Stop joins through Reap when a child was running; this join covers a reader left joinable
    // with no running child.
    if (reader_.joinable()) reader_.join();
}

bool EngineProcess::Start(const std::string& path) {
    if (IsRunning()) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the write end as both fd 1 and fd 2. Both raw pipe ends are then closed in
    // the child, so only those two descriptors hold the pipe there.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go, on failure as well, or the reader would never
    // see end of file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    pid_ = pid;
    // A reader from an earlier run must be joined before reader_ is assigned again, because
    // assigning to a joinable std::thread calls std::terminate.
    if (reader_.joinable()) reader_.join();
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Lines from an earlier run are dropped so that waits in this run only match this run's
        // output.
        lines_.clear();
    }
    reader_ = std::thread(&EngineProcess::ReadLines, this, fds[0]);
    return true;
}

void EngineProcess::ReadLines(int fd) {
    // fdopen takes over fd, and the fclose at the end closes it. When fdopen fails, the descriptor
    // is closed here instead.
    FILE* in = fdopen(fd, "r");
    if (!in) {
        close(fd);
        return;
    }
    char buffer[4096];
    // A line longer than the 4095 characters that fgets returns at once is stored as several
    // entries.
    while (std::fgets(buffer, sizeof buffer, in)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::printf("engine: %s\n", line.c_str());
        // Echoed before the lock is taken. Appending and notifying under lock_ is what wakes a
        // waiting WaitForLine.
        std::lock_guard<std::mutex> lock(lock_);
        lines_.push_back(line);
        changed_.notify_all();
    }
    std::fclose(in);
}

void EngineProcess::Reap(int rawStatus, int& status) {
    // An exit(3) gives 3, and a child ended by a signal such as SIGKILL gives -1.
    status = WIFEXITED(rawStatus) ? WEXITSTATUS(rawStatus) : -1;
    pid_ = -1;
    paused_ = false;
    if (reader_.joinable()) reader_.join();
}

bool EngineProcess::HasExited(int& status) {
    if (!IsRunning()) return true;
    int raw = 0;
    // waitpid answers 0 while the child runs and -1 on error; both leave the child uncollected and
    // answer false.
    if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    Reap(raw, status);
    return true;
}

bool EngineProcess::Pause() {
    if (!IsRunning()) return false;
    if (paused_) return true;  // no second stop would be heard of
    kill(pid_, SIGSTOP);
    // The parent hears of a stop once the whole process has stopped.
    for (;;) {
        int raw = 0;
        // WUNTRACED makes waitpid report the stop as well as an exit.
        const pid_t got = waitpid(pid_, &raw, WUNTRACED);
        if (got == pid_ && WIFSTOPPED(raw)) {
            paused_ = true;
            return true;
        }
        if (got == pid_) {
            int status = 0;
            Reap(raw, status);
            return false;
        }
        // An EINTR retries the wait. Any other error gives up with paused_ still false.
        if (got < 0 && errno != EINTR) return false;
    }
}

void EngineProcess::Resume() {
    // paused_ is cleared even when no child is running.
    if (IsRunning()) kill(pid_, SIGCONT);
    paused_ = false;
}

bool EngineProcess::Stop(int timeoutMs, int& status, long& elapsedMs) {
    status = -1;
    elapsedMs = 0;
    if (!IsRunning()) return true;
    const auto start = std::chrono::steady_clock::now();
    kill(pid_, SIGTERM);
    // SIGTERM is sent before SIGCONT, so a stopped child wakes up with the termination already
    // pending.
    Resume();  // a paused engine takes the SIGTERM too
    for (;;) {
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) == pid_) {
            elapsedMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
            Reap(raw, status);
            return true;
        }
        // The deadline is checked only after a failed poll, so even a timeoutMs of 0 polls once
        // before the kill.
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) break;
        usleep(kPollMs * 1000);
    }
    // After SIGKILL the wait blocks until the child is gone. elapsedMs then reports the whole
    // timeout, and status is forced to -1 whatever Reap derived.
    kill(pid_, SIGKILL);
    int raw = 0;
    waitpid(pid_, &raw, 0);
    elapsedMs = timeoutMs;
    Reap(raw, status);
    status = -1;
    return false;
}

bool EngineProcess::WaitForLine(const std::string& text, int timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    // The predicate is tested before any waiting, so lines printed before the call count. With a
    // timeout of 0 there is one check, and the answer is the predicate's last result.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const std::string& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    });
}

bool EngineProcess::HasPrinted(const std::string& text) {
    std::lock_guard<std::mutex> lock(lock_);
    for (const std::string& line : lines_)
        if (line.find(text) != std::string::npos) return true;
    return false;
}
