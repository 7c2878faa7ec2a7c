#pragma once
// For code that must refuse a FIFO without waiting in open() for a writer: the work runs on a
// second thread, and when it has not ended within the guard the case fails and the FIFO is
// opened for writing, which lets the waiting reader go (so a fault fails, never hangs).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>

namespace tvtest {

template <class Work>
auto WithinFifoGuard(const std::string& fifo, Work work) -> decltype(work()) {
    auto running = std::async(std::launch::async, std::move(work));
    // A refusal takes milliseconds; the guard is far above that on a busy machine, sanitizers
    // included.
    if (running.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "blocked on the FIFO " << fifo;
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    return running.get();
}

}  // namespace tvtest
