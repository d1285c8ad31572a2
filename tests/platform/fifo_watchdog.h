// Frees whatever a test left stuck on a FIFO, so that a call that blocks
// there fails the test within seconds instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace platform_test {

// Unless done() comes within the grace period, steps in: opens the FIFO for
// reading and writing (which never blocks and wakes an open waiting at
// either end), drains what is written to it and closes it again, over and
// over until done(). A reader then sees the end of the file, a writer gets
// rid of its bytes.
class FifoWatchdog {
public:
    FifoWatchdog(std::string fifo, std::chrono::milliseconds grace);
    ~FifoWatchdog();
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    // The watched work has ended; returns whether the watchdog had to step in.
    bool done();

private:
    void watch(std::chrono::milliseconds grace);

    std::string fifo_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool stepped_in_ = false;
    std::thread thread_;
};

}  // namespace platform_test
