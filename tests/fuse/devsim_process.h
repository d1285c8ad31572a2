// devsim as a child process: mounted on a fresh mount point for one test, or
// run to completion to look at its exit status and output.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fusetest {

struct MountSettings {
    bool kernel_cache = true;  // keep file pages cached across opens
    bool removable = true;     // mark the mount's device number removable in /sys/dev/block
};

class DevsimMount {
public:
    // Starts devsim with args on a fresh mount point, with a trace file and a
    // request log, and waits (bounded) until the mount answers. Null with error set on failure.
    static std::unique_ptr<DevsimMount> start(const std::vector<std::string>& args,
                                              std::string& error, MountSettings settings = {});
    ~DevsimMount();
    DevsimMount(const DevsimMount&) = delete;
    DevsimMount& operator=(const DevsimMount&) = delete;

    const std::string& mountpoint() const { return mountpoint_; }
    // The drive root as the drive layer names it: the mount point and '/'.
    std::u16string root() const;
    std::string path(const std::string& file) const { return mountpoint_ + "/" + file; }
    dev_t device() const { return device_; }

    // The trace file's lines so far.
    std::vector<std::string> trace_lines() const;
    // The request log's lines so far: every file request the kernel passed on.
    std::vector<std::string> request_lines() const;

    // Unmounts and reaps devsim (bounded waits, then SIGTERM, then SIGKILL).
    // Returns its exit status, or -1 when it had to be killed or was gone
    // already. Called again, returns the first result.
    int stop();

private:
    DevsimMount() = default;

    pid_t pid_ = -1;
    std::string mountpoint_;
    std::string trace_path_;
    std::string request_log_path_;
    dev_t device_ = 0;
    bool marked_ = false;
    bool stopped_ = false;
    int status_ = -1;
};

struct RunResult {
    int exit_code = -1;  // -1: did not exit normally in time
    std::string out;
    std::string err;
};

// Runs devsim with args (no mount point added) and collects its output.
RunResult run_devsim(const std::vector<std::string>& args);

// A fresh empty directory under the scratch area.
std::string make_scratch_dir(const std::string& prefix);

}  // namespace fusetest
