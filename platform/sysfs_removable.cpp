#include "platform/sysfs_removable.h"

#include "platform/fd_io.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace platform {

namespace {

// The attribute's text without its line end; empty when it cannot be read.
std::string attribute(const std::string& path)
{
    bool ok = false;
    std::string text = read_text_file(path, &ok);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return ok ? text : std::string();
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string entry_of(const std::string& sys_root, unsigned major, unsigned minor)
{
    return sys_root + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
}

// The directory whose attributes describe the disk: the entry itself, or for a
// partition its disk's. The entry is a link into the device tree, where a
// partition's directory sits inside its disk's. Empty when it cannot be found.
std::string disk_of(const std::string& entry)
{
    if (!exists(entry + "/partition"))
        return entry;
    char resolved[PATH_MAX];
    if (!::realpath(entry.c_str(), resolved))
        return std::string();
    std::string disk(resolved);
    const size_t slash = disk.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return std::string();
    disk.resize(slash);
    return disk;
}

}  // namespace

bool block_device_removable(const std::string& sys_root, unsigned major, unsigned minor)
{
    const std::string entry = entry_of(sys_root, major, minor);
    if (attribute(entry + "/removable") == "1")
        return true;
    const std::string disk = disk_of(entry);
    return disk != entry && !disk.empty() && attribute(disk + "/removable") == "1";
}

uint32_t block_device_sector_size(const std::string& sys_root, unsigned major, unsigned minor)
{
    const std::string disk = disk_of(entry_of(sys_root, major, minor));
    const std::string text = disk.empty() ? disk : attribute(disk + "/queue/logical_block_size");
    char* end = nullptr;
    const unsigned long size = std::strtoul(text.c_str(), &end, 10);
    // Only a power of two that an aligned buffer can be made for.
    if (text.empty() || *end != '\0' || size == 0 || size > 65536 || (size & (size - 1)) != 0)
        return 0;
    return static_cast<uint32_t>(size);
}

}  // namespace platform
