#include "platform/linux_drive.h"

#include "platform/fd_io.h"
#include "platform/mountinfo.h"
#include "platform/sysfs_removable.h"
#include "platform/drive_file_io.h"
#include "platform/volume_label.h"

#include <algorithm>
#include <sys/stat.h>
#include <utility>

namespace platform {

namespace {

// A root must fit a 260-unit buffer with its terminator.
constexpr size_t kMaxRootUnits = 259;

}  // namespace

LinuxDriveBackend::LinuxDriveBackend(std::string mountinfo_path, std::string sys_root)
    : mountinfo_path_(std::move(mountinfo_path)), sys_root_(std::move(sys_root))
{
}

std::vector<MountEntry> LinuxDriveBackend::mounts()
{
    bool ok = false;
    const std::string text = read_text_file(mountinfo_path_, &ok);
    return ok ? parse_mountinfo(text) : std::vector<MountEntry>();
}

std::vector<std::u16string> LinuxDriveBackend::drive_roots()
{
    std::vector<std::u16string> roots;
    for (const MountEntry& m : mounts()) {
        const std::string root = drive_root_of(m.mount_point);
        std::u16string wide = from_utf8(root);
        // A path that is not valid UTF-8 would come back as another path.
        if (to_utf8(wide) != root || wide.size() > kMaxRootUnits)
            continue;
        roots.push_back(std::move(wide));
    }
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    return roots;
}

bool LinuxDriveBackend::is_removable(const std::u16string& root)
{
    if (root.empty())
        return false;
    const std::vector<MountEntry> all = mounts();
    const MountEntry* m = mount_at_root(all, to_utf8(root));
    return m && block_device_removable(sys_root_, m->major, m->minor);
}

std::u16string LinuxDriveBackend::volume_label(const std::u16string& root)
{
    if (root.empty())
        return std::u16string();
    const std::vector<MountEntry> all = mounts();
    const MountEntry* m = mount_at_root(all, to_utf8(root));
    if (!m)
        return std::u16string();
    return from_utf8(block_device_label(m->major, m->minor, m->source));
}

bool LinuxDriveBackend::file_exists(const std::u16string& path)
{
    struct stat st;
    return !path.empty() && ::stat(to_utf8(path).c_str(), &st) == 0;
}

ReadResult LinuxDriveBackend::read_unbuffered(const std::u16string& path, void* dest, uint32_t n,
                                              uint32_t offset)
{
    return read_unbuffered_file(to_utf8(path), dest, n, offset);
}

WriteResult LinuxDriveBackend::write_command_file(const std::u16string& path, const void* data,
                                                  uint32_t n)
{
    return write_command_file_synced(to_utf8(path), data, n);
}

}  // namespace platform
