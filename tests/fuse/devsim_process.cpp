/*
 * Runs the devsim binary as a child process in two ways. DevsimMount::start forks it on a fresh
 * scratch mount point with a trace file and a request log, then polls until that mount point shows
 * a new device number. run_devsim forks it with pipes on stdout and stderr and reads both until
 * they close. Both ways share spawn, the bounded polling wait and the SIGTERM-then-SIGKILL
 * reaping, so a child that stalls is still ended. DevsimMount::stop undoes start in order:
 * unmount, reap, unmark the device, remove the two files and the directory.
 */
#include "devsim_process.h"

#include "mount_namespace.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fusetest {

namespace {

using Clock = std::chrono::steady_clock;

// Generous: these only bound a wait for something that normally takes
// milliseconds, so a slow machine does not fail a test.
constexpr std::chrono::seconds kMountWait{30};
constexpr std::chrono::seconds kExitWait{30};
constexpr std::chrono::seconds kTermWait{10};
// Polling interval shared by every wait loop; a 30 s limit at 5 ms is about 6000 checks.
constexpr std::chrono::milliseconds kPoll{5};

// argv[0] is DEVSIM_PATH, followed by args. The pointers borrow from args, which stays alive
// across fork and execv. An fd of -1 leaves the child with the parent's stream.
pid_t spawn(const std::vector<std::string>& args, int out_fd, int err_fd)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(DEVSIM_PATH));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (out_fd >= 0)
            ::dup2(out_fd, STDOUT_FILENO);
        if (err_fd >= 0)
            ::dup2(err_fd, STDERR_FILENO);
        ::execv(DEVSIM_PATH, argv.data());
        // Reached only when execv fails. _exit skips the parent's atexit handlers and stdio
        // buffers copied into the child, and the parent then sees exit code 127.
        _exit(127);
    }
    return pid;
}

// Waits up to `limit` for pid to end. True with its wait status when it did.
bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit, int& wait_status)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // WNOHANG returns 0 while the child still runs. EINTR is retried; any other error, such as
        // a pid already reaped, gives false.
        const pid_t r = ::waitpid(pid, &wait_status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPoll);
    }
}

// Ends pid for sure: SIGTERM, a bounded wait, then SIGKILL and a wait that a
// killed process always ends.
void kill_and_reap(pid_t pid)
{
    int wait_status = 0;
    ::kill(pid, SIGTERM);
    if (wait_for_exit(pid, kTermWait, wait_status))
        return;
    ::kill(pid, SIGKILL);
    // A blocking wait; only EINTR is retried.
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
}

int exit_code_of(int wait_status)
{
    // Death by a signal maps to -1, so a killed or crashed devsim never reads as exit code 0.
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

std::vector<std::string> lines_of(const std::string& path)
{
    std::vector<std::string> lines;
    // A file that cannot be opened yields an empty vector, because getline fails at once.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

int next_serial()
{
    // Makes scratch names unique within the process: the first call gives "mnt-1", the next
    // "mnt-2".
    static int serial = 0;
    return ++serial;
}

}  // namespace

std::string make_scratch_dir(const std::string& prefix)
{
    const std::string dir = world().scratch() + "/" + prefix + "-" + std::to_string(next_serial());
    // Empty on failure, with errno left from mkdir for the caller's message.
    return ::mkdir(dir.c_str(), 0755) == 0 ? dir : std::string();
}

std::unique_ptr<DevsimMount> DevsimMount::start(const std::vector<std::string>& args,
                                                std::string& error, MountSettings settings)
{
    std::unique_ptr<DevsimMount> m(new DevsimMount);
    m->mountpoint_ = make_scratch_dir("mnt");
    if (m->mountpoint_.empty()) {
        error = std::string("cannot make a mount point: ") + std::strerror(errno);
        return nullptr;
    }
    // The two files sit beside the mount point, not inside it, so the mount does not cover them
    // and they outlive the unmount.
    m->trace_path_ = m->mountpoint_ + ".trace";
    m->request_log_path_ = m->mountpoint_ + ".requests";
    struct stat before;
    // The bare directory's device number is the baseline the mount loop compares against.
    if (::stat(m->mountpoint_.c_str(), &before) != 0) {
        error = std::string("stat of the mount point: ") + std::strerror(errno);
        return nullptr;
    }

    // The mount point is devsim's first argument, then the caller's args, then the fixed options.
    std::vector<std::string> full{m->mountpoint_};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back("--trace");
    full.push_back(m->trace_path_);
    full.push_back("--request-log");
    full.push_back(m->request_log_path_);
    if (settings.kernel_cache)
        full.push_back("--kernel-cache");
    m->pid_ = spawn(full, -1, -1);
    if (m->pid_ < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return nullptr;
    }

    // Mounted once the mount point shows another device number.
    const auto deadline = Clock::now() + kMountWait;
    for (;;) {
        int wait_status = 0;
        if (::waitpid(m->pid_, &wait_status, WNOHANG) == m->pid_) {
            // Set to -1 because waitpid already reaped the child, so the destructor's stop does
            // not wait on it again.
            m->pid_ = -1;
            error = "devsim ended before it mounted, exit code " +
                    std::to_string(exit_code_of(wait_status));
            return nullptr;
        }
        struct stat now;
        // st_dev changes once the FUSE file system covers the directory.
        if (::stat(m->mountpoint_.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
            m->device_ = now.st_dev;
            break;
        }
        if (Clock::now() >= deadline) {
            error = "devsim did not mount in time";
            return nullptr;  // the destructor unmounts and reaps
        }
        std::this_thread::sleep_for(kPoll);
    }

    // If marking fails, null is returned with the mount live. The destructor's stop unmounts it,
    // and marked_ is still false, so there is no unmark.
    if (settings.removable) {
        error = world().mark_removable(m->device_);
        if (!error.empty())
            return nullptr;
        m->marked_ = true;
    }
    return m;
}

DevsimMount::~DevsimMount()
{
    stop();
}

std::u16string DevsimMount::root() const
{
    std::u16string root;
    for (char c : mountpoint_)
        root.push_back(static_cast<unsigned char>(c));  // scratch paths are ASCII
    root.push_back(u'/');
    return root;
}

std::vector<std::string> DevsimMount::trace_lines() const
{
    return lines_of(trace_path_);
}

std::vector<std::string> DevsimMount::request_lines() const
{
    return lines_of(request_log_path_);
}

int DevsimMount::stop()
{
    if (stopped_)
        return status_;
    stopped_ = true;
    // A plain unmount comes first; on EBUSY a lazy detach follows. Other errors are ignored, for
    // example when a test has already unmounted it.
    if (!mountpoint_.empty() && ::umount2(mountpoint_.c_str(), 0) != 0 && errno == EBUSY)
        ::umount2(mountpoint_.c_str(), MNT_DETACH);
    if (pid_ > 0) {
        int wait_status = 0;
        // The unmount normally makes devsim exit. status_ is set only on a normal exit; a killed
        // child leaves -1.
        if (wait_for_exit(pid_, kExitWait, wait_status))
            status_ = exit_code_of(wait_status);
        else
            kill_and_reap(pid_);
        pid_ = -1;
    }
    if (marked_)
        world().unmark(device_);
    ::unlink(trace_path_.c_str());
    ::unlink(request_log_path_.c_str());
    if (!mountpoint_.empty())
        ::rmdir(mountpoint_.c_str());
    return status_;
}

RunResult run_devsim(const std::vector<std::string>& args)
{
    RunResult result;
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps the pipe ends out of the exec'd child. The dup2 copies on fds 1 and 2 do not
    // carry the flag, so they survive.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return result;
    }
    const pid_t pid = spawn(args, out_pipe[1], err_pipe[1]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    const auto deadline = Clock::now() + kExitWait;
    // Stops when both pipes hit EOF, when poll fails, or at the deadline. If fork failed, nothing
    // is read.
    while (pid > 0 && open_pipes > 0 && Clock::now() < deadline) {
        if (::poll(fds, 2, 100) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
    // Both pipes are drained before the wait, so a child blocked on a full pipe can still finish.
    if (pid > 0) {
        int wait_status = 0;
        if (wait_for_exit(pid, kExitWait, wait_status))
            result.exit_code = exit_code_of(wait_status);
        else
            kill_and_reap(pid);
    }
    return result;
}

}  // namespace fusetest
