/*
 * Runs watch() on a thread started by the constructor, sharing done_ under mutex_. thread_ is
 * declared last, so the other members exist before that thread starts. done() sets the flag, wakes
 * the wait and joins, and it can be called again by the destructor.
 */
#include "fifo_watchdog.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform_test {

FifoWatchdog::FifoWatchdog(std::string fifo, std::chrono::milliseconds grace)
    : fifo_(std::move(fifo)), thread_([this, grace] { watch(grace); })
{
}

FifoWatchdog::~FifoWatchdog()
{
    done();
}

bool FifoWatchdog::done()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Read after the join, so the watcher thread's write is already visible.
    return stepped_in_;
}

void FifoWatchdog::watch(std::chrono::milliseconds grace)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns without stepping in if done_ is set within the grace period.
    if (wake_.wait_for(lock, grace, [this] { return done_; }))
        return;
    stepped_in_ = true;
    // A writer whose reader goes away must fail its write, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    while (!done_) {
        // The lock is released while opening and draining, so that done() can set done_ in the
        // meantime; each pass drains over about 20 rounds of 1 ms and then closes.
        lock.unlock();
        const int fd = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        char sink[65536];
        for (int round = 0; fd >= 0 && round < 20; ++round) {
            while (::read(fd, sink, sizeof sink) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (fd >= 0)
            ::close(fd);
        lock.lock();
        wake_.wait_for(lock, std::chrono::milliseconds(1), [this] { return done_; });
    }
}

}  // namespace platform_test
