// The private world the FUSE tests run in: a mount namespace of their own, a
// scratch tmpfs, and a directory of their own over /sys/dev/block that marks
// chosen device numbers as removable.
#pragma once

#include <string>
#include <sys/types.h>

namespace fusetest {

// Why the tests cannot run here (no FUSE, not root); empty when they can.
std::string missing_prerequisite();

// unshare(CLONE_NEWNS) and make every mount private, so that nothing mounted
// from here on is seen outside this process and its children. Error text,
// empty on success.
std::string enter_private_mount_namespace();

class TestWorld {
public:
    // Mounts a tmpfs at a fresh directory under /tmp and binds a directory of
    // it over /sys/dev/block. Error text, empty on success.
    std::string set_up();
    // Undoes set_up (also when it stopped half way).
    void tear_down();

    // Where tests put mount points, traces and plain directories; on the scratch
    // tmpfs, so it goes with the namespace.
    const std::string& scratch() const { return scratch_; }

    // Makes /sys/dev/block/MAJ:MIN/removable read 1 for this device number.
    std::string mark_removable(dev_t device);
    void unmark(dev_t device);

private:
    std::string base_;     // the tmpfs mount point
    std::string scratch_;  // base_/scratch
    std::string sys_block_;  // base_/sys-dev-block, bound over /sys/dev/block
    bool tmpfs_mounted_ = false;
    bool sys_bound_ = false;
};

// The one world of this test program, set up by main before the tests run.
TestWorld& world();

}  // namespace fusetest
