/*
 * Builds the isolated world for the FUSE tests. It checks for root and /dev/fuse, then detaches
 * into a private mount namespace. TestWorld mounts a tmpfs under /tmp, makes a scratch directory
 * and a sys-dev-block directory on it, and bind-mounts the latter over /sys/dev/block, so a
 * MAJ:MIN/removable file written there marks a device. set_up raises a flag after each mount, so
 * tear_down undoes only the mounts that succeeded.
 */
#include "mount_namespace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fusetest {

namespace {

const char kSysBlock[] = "/sys/dev/block";

std::string errno_text(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

std::string device_dir(const std::string& sys_block, dev_t device)
{
    // For example, major 0 and minor 52 give "<sys_block>/0:52".
    return sys_block + "/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

}  // namespace

std::string missing_prerequisite()
{
    if (geteuid() != 0)
        return "not root: a private mount namespace needs root";
    // Opening checks both that /dev/fuse exists and that it is accessible; the fd is closed at
    // once.
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno_text("no FUSE: /dev/fuse cannot be opened");
    ::close(fd);
    return {};
}

std::string enter_private_mount_namespace()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return errno_text("unshare(CLONE_NEWNS)");
    // MS_REC|MS_PRIVATE stops mount events from propagating back through shared peer groups, which
    // unshare alone leaves in place.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errno_text("making / private");
    return {};
}

std::string TestWorld::set_up()
{
    // mkdtemp replaces the XXXXXX in this writable array in place.
    char base[] = "/tmp/fuse-tests-XXXXXX";
    if (::mkdtemp(base) == nullptr)
        return errno_text("mkdtemp");
    base_ = base;
    if (::mount("fuse-tests", base_.c_str(), "tmpfs", 0, "mode=0755") != 0)
        return errno_text("mounting a tmpfs on " + base_);
    tmpfs_mounted_ = true;
    scratch_ = base_ + "/scratch";
    sys_block_ = base_ + "/sys-dev-block";
    if (::mkdir(scratch_.c_str(), 0755) != 0 || ::mkdir(sys_block_.c_str(), 0755) != 0)
        return errno_text("mkdir under " + base_);
    // The bind covers the real /sys/dev/block only inside this namespace.
    if (::mount(sys_block_.c_str(), kSysBlock, nullptr, MS_BIND, nullptr) != 0)
        return errno_text(std::string("binding over ") + kSysBlock);
    sys_bound_ = true;
    return {};
}

void TestWorld::tear_down()
{
    // Each flag is cleared only when its unmount succeeds. rmdir runs only once the tmpfs is gone.
    if (sys_bound_ && ::umount2(kSysBlock, MNT_DETACH) == 0)
        sys_bound_ = false;
    if (tmpfs_mounted_ && ::umount2(base_.c_str(), MNT_DETACH) == 0)
        tmpfs_mounted_ = false;
    if (!base_.empty() && !tmpfs_mounted_)
        ::rmdir(base_.c_str());
}

std::string TestWorld::mark_removable(dev_t device)
{
    const std::string dir = device_dir(sys_block_, device);
    // EEXIST is accepted, so marking the same device twice succeeds.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return errno_text("mkdir " + dir);
    const std::string file = dir + "/removable";
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (f == nullptr)
        return errno_text("creating " + file);
    const bool written = std::fputs("1\n", f) >= 0;
    // fclose is checked too, because buffered write errors can surface only there.
    if (std::fclose(f) != 0 || !written)
        return errno_text("writing " + file);
    return {};
}

void TestWorld::unmark(dev_t device)
{
    const std::string dir = device_dir(sys_block_, device);
    ::unlink((dir + "/removable").c_str());
    ::rmdir(dir.c_str());
}

TestWorld& world()
{
    // A function-local static, built on the first call.
    static TestWorld the_world;
    return the_world;
}

}  // namespace fusetest
