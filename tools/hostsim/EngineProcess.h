#pragma once
// The engine as a child process of the simulated host: started with its standard output on a
// pipe, which a reader thread echoes line by line (prefixed "engine: ") and keeps for waits.
// Threads: Start, Stop, WaitForLine and the destructor on hostsim's main thread; the reader
// thread only appends lines under lock_.

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class EngineProcess {
public:
    EngineProcess() = default;
    ~EngineProcess();

    bool Start(const std::string& path);
    bool IsRunning() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // SIGTERM, then waits up to timeoutMs for the exit; a process that does not end is killed.
    // Answers false when it had to be killed; `status` is the exit status (-1 when killed or
    // ended by a signal) and `elapsedMs` how long it took.
    bool Stop(int timeoutMs, int& status, long& elapsedMs);
    // Whether the process ended by itself (non-blocking); `status` as in Stop.
    bool HasExited(int& status);
    // SIGSTOP, and waits until every thread of the process has stopped; false when it is not
    // running (or ended meanwhile). Resume sends SIGCONT.
    bool Pause();
    void Resume();
    // Waits until a line containing `text` was printed (also before this call); false on time-out.
    bool WaitForLine(const std::string& text, int timeoutMs);
    // Whether a line containing `text` was printed so far.
    bool HasPrinted(const std::string& text);

private:
    void ReadLines(int fd);
    void Reap(int rawStatus, int& status);

    pid_t pid_ = -1;
    bool paused_ = false;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};
