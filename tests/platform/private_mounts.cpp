/*
 * Builds throwaway mounts for the tests inside a mount namespace private to the test process, so
 * the mounts are not seen elsewhere and go away with the process. Every make first calls
 * enter_private_mount_namespace, which does its work only once per process. VirtualMount mounts a
 * file system that has no device; LoopMount formats an ext2 image with mke2fs, attaches it to a
 * free loop device and mounts it. Each make returns an empty string on success, or a reason the
 * tests pass to GTEST_SKIP. The destructors detach their mount lazily.
 */
#include "private_mounts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform_test {

namespace {

std::string failed(const std::string& what)
{
    // strerror reads errno as it is now, so callers call this straight after the failing call.
    return what + ": " + std::strerror(errno);
}

}  // namespace

std::string enter_private_mount_namespace()
{
    // A function-local static runs the lambda once; every later call returns the same text, so a
    // failure is remembered rather than retried.
    static std::string reason = [] {
        if (::unshare(CLONE_NEWNS) != 0)
            return failed("cannot make a mount namespace (needs root)");
        // Marking the whole tree private, recursively, keeps mounts made in this namespace from
        // propagating back to the parent one where "/" is shared.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return failed("cannot make the mounts private");
        return std::string();
    }();
    return reason;
}

VirtualMount::~VirtualMount()
{
    // An empty dir_ means make never mounted anything; MNT_DETACH lets the unmount succeed even
    // while files on it are still open.
    if (!dir_.empty())
        ::umount2(dir_.c_str(), MNT_DETACH);
}

std::string VirtualMount::make(const std::string& type, const std::string& dir,
                               const std::string& options)
{
    const std::string reason = enter_private_mount_namespace();
    if (!reason.empty())
        return reason;
    // These file systems have no device, so the type name also serves as the source; empty options
    // are passed as nullptr.
    if (::mount(type.c_str(), dir.c_str(), type.c_str(), 0,
                options.empty() ? nullptr : options.c_str()) != 0)
        return failed("cannot mount " + type);
    dir_ = dir;
    return std::string();
}

LoopMount::~LoopMount()
{
    if (!dir_.empty())
        ::umount2(dir_.c_str(), MNT_DETACH);
    // The device was set to detach itself once nothing holds it any more.
    if (loop_fd_ >= 0)
        ::close(loop_fd_);
}

std::string LoopMount::make(const std::string& image, unsigned size_kib,
                            const std::string& label, const std::string& dir,
                            unsigned sector_size)
{
    const std::string reason = enter_private_mount_namespace();
    if (!reason.empty())
        return reason;
    // The ext2 block size is at least 1024 and grows to the sector size: sector_size 0 or 512
    // gives -b 1024, and 4096 gives -b 4096. PATH is extended so mke2fs is found in the sbin
    // folders, and label and image are single-quoted for the shell.
    const std::string mkfs = "PATH=\"$PATH:/usr/sbin:/sbin\" mke2fs -q -F -t ext2 -b " +
                             std::to_string(std::max(1024u, sector_size)) + " -L '" +
                             label + "' '" + image + "' " + std::to_string(size_kib) +
                             " >/dev/null 2>&1";
    if (std::system(mkfs.c_str()) != 0)
        return "mke2fs (e2fsprogs) could not make the image";

    const int image_fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (image_fd < 0)
        return failed("cannot open the image");
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        ::close(image_fd);
        return failed("no loop devices (/dev/loop-control)");
    }
    std::string why = "no free loop device";
    // Another process may take the free device between asking and attaching.
    for (int attempt = 0; attempt < 20 && loop_fd_ < 0; ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            why = failed("no free loop device");
            break;
        }
        const std::string path = "/dev/loop" + std::to_string(number);
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            why = failed("cannot open " + path);
            break;
        }
        if (::ioctl(fd, LOOP_SET_FD, image_fd) != 0) {
            why = failed("cannot attach " + path);
            // errno is saved before close, which may overwrite it.
            const int error = errno;
            ::close(fd);
            if (error == EBUSY)
                continue;
            break;
        }
        // On failure the image is detached again, so the device goes back to the free pool.
        if (sector_size != 0 && ::ioctl(fd, LOOP_SET_BLOCK_SIZE, sector_size) != 0) {
            why = failed("cannot set the sector size of " + path);
            ::ioctl(fd, LOOP_CLR_FD, 0);
            ::close(fd);
            break;
        }
        loop_info64 info;
        std::memset(&info, 0, sizeof info);
        // With autoclear the device lets go of the image once the last user closes it; the result
        // of this ioctl is not checked.
        info.lo_flags = LO_FLAGS_AUTOCLEAR;
        ::ioctl(fd, LOOP_SET_STATUS64, &info);
        struct stat st;
        // Tests use these numbers to build sys/dev/block/MAJ:MIN paths; they stay 0 if fstat
        // fails.
        if (::fstat(fd, &st) == 0) {
            major_ = major(st.st_rdev);
            minor_ = minor(st.st_rdev);
        }
        // A non-negative loop_fd_ ends the retry loop.
        loop_fd_ = fd;
        device_ = path;
    }
    ::close(control);
    ::close(image_fd);
    if (loop_fd_ < 0)
        return why;
    if (::mount(device_.c_str(), dir.c_str(), "ext2", 0, nullptr) != 0)
        return failed("cannot mount " + device_);
    dir_ = dir;
    return std::string();
}

}  // namespace platform_test
