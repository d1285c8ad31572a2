/*
 * Resolves a device number to its node with libblkid and reads the LABEL value from that node's
 * superblock. When the number names no node, it probes the mount source path instead. Any failure
 * yields an empty string.
 */
#include "platform/volume_label.h"

#include <blkid/blkid.h>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform {

namespace {

std::string label_of_device(const char* device_path)
{
    std::string label;
    blkid_probe probe = blkid_new_probe_from_filename(device_path);
    if (!probe)
        return label;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL);
    // blkid_do_safeprobe returns 0 only for one unambiguous match. Nothing found, an ambiguous
    // result or an error all leave the label empty.
    if (blkid_do_safeprobe(probe) == 0) {
        const char* value = nullptr;
        size_t length = 0;
        if (blkid_probe_lookup_value(probe, "LABEL", &value, &length) == 0 && value)
            label = value;
    }
    // The probe is freed on every path once it has been created.
    blkid_free_probe(probe);
    return label;
}

bool is_block_device(const std::string& path)
{
    struct stat st;
    // A source such as "tmpfs" or "none" fails the leading '/' test, so it is never passed to
    // stat.
    return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 &&
           S_ISBLK(st.st_mode);
}

}  // namespace

std::string block_device_label(unsigned major, unsigned minor, const std::string& source)
{
    // Major 0 is the kernel's anonymous devices (tmpfs, FUSE, btrfs subvolumes):
    // no node to probe by number.
    if (major != 0) {
        if (char* name = blkid_devno_to_devname(makedev(major, minor))) {
            std::string label = label_of_device(name);
            // blkid_devno_to_devname returns a malloc'd string, so it is released with free.
            std::free(name);
            return label;
        }
    }
    if (is_block_device(source))
        return label_of_device(source.c_str());
    return std::string();
}

}  // namespace platform
