#include "platform/sysfs_removable.h"

#include "platform/fd_io.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace platform {

namespace {

bool attribute_reads_one(const std::string& path)
{
    bool ok = false;
    std::string text = read_text_file(path, &ok);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return ok && text == "1";
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool block_device_removable(const std::string& sys_root, unsigned major, unsigned minor)
{
    const std::string entry =
        sys_root + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    if (attribute_reads_one(entry + "/removable"))
        return true;
    if (!exists(entry + "/partition"))
        return false;
    // The entry is a link into the device tree, where a partition's directory
    // sits inside its disk's.
    char resolved[PATH_MAX];
    if (!::realpath(entry.c_str(), resolved))
        return false;
    std::string disk(resolved);
    const size_t slash = disk.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return false;
    disk.resize(slash);
    return attribute_reads_one(disk + "/removable");
}

}  // namespace platform
