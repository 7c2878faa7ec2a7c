/*
 * Runs a helper executable as a child process with pipes on its standard input and output, writes
 * newline-ended commands to it and reads its reply lines back under a deadline. The constructor
 * forks and execs, Send writes to the input pipe, and Line reads the output pipe into buffer_ and
 * splits it at newlines, so text after the last newline waits for the next call. Wait reaps the
 * child and caches its status, so the test and the destructor can both ask. The destructor closes
 * the input first, so a child that serves until its input ends can quit inside the 30 s wait
 * before it is killed.
 */
#pragma once
// Runs tools/hostlink-peer as a child process with pipes on its standard input and output:
// lines are written to it and its answer lines read back with a generous time-out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

class PeerTool {
public:
    explicit PeerTool(const std::vector<std::string>& args) {
        int in[2], out[2];
        // If either pipe cannot be made, pid_ stays -1 and the descriptors stay -1, so Started()
        // is false and the destructor has nothing to wait for.
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        std::vector<char*> argv;
        // argv points into the caller's strings, which stay alive across fork and execv because
        // args is held by reference for the whole constructor.
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // A failed fork leaves pid_ negative, which Started() reports as false.
        pid_ = fork();
        if (pid_ == 0) {
            // The dup2 copies do not carry the close-on-exec flag set by pipe2, so only
            // descriptors 0 and 1 survive execv and the original pipe ends close at exec.
            dup2(in[0], 0);
            dup2(out[1], 1);
            execv(argv[0], argv.data());
            // _exit skips atexit handlers and stream flushing in the child, which shares the test
            // process's state; 127 marks that execv failed.
            _exit(127);
        }
        // The parent must drop the child's ends: while it holds out[1], reading fromChild_ would
        // never see end of file after the child exits.
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~PeerTool() {
        CloseInput();
        if (fromChild_ >= 0) close(fromChild_);
        if (pid_ > 0 && Wait(std::chrono::seconds(30)) < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    PeerTool(const PeerTool&) = delete;
    PeerTool& operator=(const PeerTool&) = delete;

    bool Started() const { return pid_ > 0; }
    // Once the child is reaped its pid may be reused, so no signal is sent after exited_ is set.
    void Signal(int sig) {
        if (pid_ > 0 && !exited_) kill(pid_, sig);
    }

    void Send(const std::string& line) {
        const std::string text = line + "\n";
        // The cast with ! silences the unused-result warning; a short or failed write is not
        // reported.
        if (toChild_ >= 0) (void)!write(toChild_, text.data(), text.size());
    }
    void CloseInput() {
        if (toChild_ >= 0) close(toChild_);
        toChild_ = -1;
    }

    // The next line, or "<timeout>"/"<eof>".
    std::string Line(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        // The deadline is fixed once, so repeated polls that wake without a full line share one
        // time budget.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "<timeout>";
            pollfd p{fromChild_, POLLIN, 0};
            // A poll that times out or is interrupted goes round the loop again, where the
            // remaining time is recomputed and reaches the timeout branch.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(fromChild_, chunk, sizeof chunk);
            // A read of 0 means the child closed its output, usually by exiting; any partial line
            // still in buffer_ is left there.
            if (n <= 0) return "<eof>";
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Lines until (and without) the one that starts with `last`, or until the end.
    std::vector<std::string> LinesUntil(const std::string& last) {
        std::vector<std::string> lines;
        while (true) {
            std::string line = Line();
            // The match is a prefix test; the stopping line, or the timeout or end-of-file marker,
            // is also pushed, so it is always the last element and callers pop it.
            if (line == "<timeout>" || line == "<eof>" || line.rfind(last, 0) == 0) {
                lines.push_back(line);
                return lines;
            }
            lines.push_back(line);
        }
    }
    // The exit status, or -1 when the child has not ended in time.
    int Wait(std::chrono::milliseconds timeout) {
        if (exited_) return status_;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            int st = 0;
            // WNOHANG lets the loop check the deadline every 2 ms instead of blocking in waitpid.
            const pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                // A normal exit reports its code, for example exit(1) gives 1; a child ended by a
                // signal such as SIGKILL is reported as 128.
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
                return status_;
            }
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            usleep(2000);
        }
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
    bool exited_ = false;
    int status_ = -1;
};
