#pragma once
// The host's side of the engine's unit tests: tools/hostsim in a second process (the host's
// block must come from another process: a process that created a kind opens none of it).
// Lines go to its standard input; Run waits until hostsim has done them all. Every test process
// gets block names of its own (UseOwnShmPrefix), which hostsim inherits.
// Threads: the test's main thread.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace tvtest {

inline std::string UseOwnShmPrefix() {
    const std::string prefix = "tvengine" + std::to_string(getpid()) + "_";
    setenv("TURNVANE_SHM_PREFIX", prefix.c_str(), 1);
    return prefix;
}

class HostSimPeer {
public:
    HostSimPeer() {
        UseOwnShmPrefix();  // before hostsim inherits the environment
#ifdef TV_HOSTSIM
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(TV_HOSTSIM), nullptr};
        if (posix_spawn(&m_pid, TV_HOSTSIM, &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_in = fdopen(in[1], "w");
        m_out = fdopen(out[0], "r");
#endif
    }
    ~HostSimPeer() { Stop(); }
    HostSimPeer(const HostSimPeer&) = delete;
    HostSimPeer& operator=(const HostSimPeer&) = delete;

    bool Started() const { return m_pid > 0 && m_in && m_out; }

    // Sends the lines and waits until hostsim did them; false when one failed (hostsim ends).
    bool Run(const std::string& lines) {
        if (!Started())
            return false;
        const std::string mark = "sync-" + std::to_string(++m_sync);
        std::fprintf(m_in, "%s\nprint %s\n", lines.c_str(), mark.c_str());
        std::fflush(m_in);
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, m_out)) {
            const std::string line(buffer);
            m_log += line;
            if (line == mark + "\n")
                return true;
            if (line.rfind("hostsim: FAIL", 0) == 0)
                return false;
        }
        return false;
    }

    // Everything hostsim printed so far.
    const std::string& Log() const { return m_log; }

    // Ends hostsim with SIGKILL, as a host that crashes: its block is left as it was, name and
    // connected word included; only the creator's lock goes with the process.
    void Kill() {
        if (m_pid > 0) kill(m_pid, SIGKILL);
        Stop();
    }

    // Ends hostsim (closing its script), which releases the host's block.
    void Stop() {
        if (m_in) {
            std::fclose(m_in);
            m_in = nullptr;
        }
        if (m_out) {
            char buffer[1024];
            while (std::fgets(buffer, sizeof buffer, m_out))
                m_log += buffer;
            std::fclose(m_out);
            m_out = nullptr;
        }
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
    int m_sync = 0;
    std::string m_log;
};

}  // namespace tvtest
