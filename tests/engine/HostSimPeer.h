#pragma once
// The host's side of the engine's unit tests: tools/hostsim in a second process (the host's
// block must come from another process: a process that created a kind opens none of it).
// Lines go to its standard input; Run waits until hostsim has done them all. Every test process
// gets block names of its own (UseOwnShmPrefix), which hostsim inherits.
// Threads: the test's main thread.

#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostlink/ChannelKindTable.h"
#include "hostlink/PosixSharedBlock.h"
#include "hostlink/WireIds.h"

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
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(TV_HOSTSIM), nullptr};
        if (posix_spawn(&pid_, TV_HOSTSIM, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        in_ = fdopen(in[1], "w");
        out_ = fdopen(out[0], "r");
#endif
    }
    ~HostSimPeer() {
        Stop();
        // A killed hostsim could not remove its block's name: the test that killed it does,
        // once the test is over, so that nothing is left in /dev/shm.
        if (!killedBlock_.empty()) shm_unlink(killedBlock_.c_str());
    }
    HostSimPeer(const HostSimPeer&) = delete;
    HostSimPeer& operator=(const HostSimPeer&) = delete;

    bool Started() const { return pid_ > 0 && in_ && out_; }

    // Sends the lines and waits until hostsim did them; false when one failed (hostsim ends).
    bool Run(const std::string& lines) {
        if (!Started()) return false;
        const std::string mark = "sync-" + std::to_string(++sync_);
        std::fprintf(in_, "%s\nprint %s\n", lines.c_str(), mark.c_str());
        std::fflush(in_);
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, out_)) {
            const std::string line(buffer);
            log_ += line;
            if (line == mark + "\n") return true;
            if (line.rfind("hostsim: FAIL", 0) == 0) return false;
        }
        return false;
    }

    // Everything hostsim printed so far.
    const std::string& Log() const { return log_; }

    // Ends hostsim with SIGKILL, as a host that crashes: its block is left as it was, name and
    // connected word included; only the creator's lock goes with the process. The name goes
    // with this peer.
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            killedBlock_ = PosixSharedBlock::ObjectName(
                ChannelKindTable::Find(hostlink::wire::kHostKind)->blockName);
        }
        Stop();
    }

    // Ends hostsim (closing its script), which releases the host's block.
    void Stop() {
        if (in_) {
            std::fclose(in_);
            in_ = nullptr;
        }
        if (out_) {
            char buffer[1024];
            while (std::fgets(buffer, sizeof buffer, out_)) log_ += buffer;
            std::fclose(out_);
            out_ = nullptr;
        }
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    int sync_ = 0;
    std::string killedBlock_;  // the host block's name, left by a killed hostsim
    std::string log_;
};

}  // namespace tvtest
