// Mounts of the tests' own, made in a mount namespace private to the test
// process, so that nothing is seen outside it and everything goes with it.
#pragma once

#include <string>

namespace platform_test {

// Moves the test process into a private mount namespace (once). Returns an
// empty text on success, else why it could not (no root, no namespaces).
std::string enter_private_mount_namespace();

// A file system without a device (ramfs, tmpfs) mounted on a folder.
class VirtualMount {
public:
    VirtualMount() = default;
    ~VirtualMount();
    VirtualMount(const VirtualMount&) = delete;
    VirtualMount& operator=(const VirtualMount&) = delete;

    // Mounts with the file system's own options, such as "size=64k" for a
    // small tmpfs. Returns an empty text on success, else the reason.
    std::string make(const std::string& type, const std::string& dir,
                     const std::string& options = std::string());

private:
    std::string dir_;
};

// An ext2 image file attached to a free loop device and mounted.
class LoopMount {
public:
    LoopMount() = default;
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    // Makes an ext2 file system with that label in image (size_kib large),
    // attaches it as a disk of sector_size-byte sectors (the loop device's
    // own, 512, when 0) and mounts it on dir. Returns an empty text on
    // success, else the reason.
    std::string make(const std::string& image, unsigned size_kib, const std::string& label,
                     const std::string& dir, unsigned sector_size = 0);

    const std::string& device() const { return device_; }
    unsigned device_major() const { return major_; }
    unsigned device_minor() const { return minor_; }

private:
    std::string dir_;
    std::string device_;
    unsigned major_ = 0;
    unsigned minor_ = 0;
    int loop_fd_ = -1;
};

}  // namespace platform_test
