#include "platform/linux_drive.h"

#include "platform/fd_io.h"
#include "platform/mountinfo.h"
#include "platform/sysfs_removable.h"
#include "platform/drive_file_io.h"
#include "platform/volume_label.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U  // Linux 6.8: a mount ID never handed out again
#endif

namespace platform {

namespace {

// A root must fit a 260-unit buffer with its terminator.
constexpr size_t kMaxRootUnits = 259;

}  // namespace

bool LinuxDriveBackend::same_mount(const Drive& then, const Drive& now)
{
    return now.device == then.device &&
           (then.mount_id_kind == 0 ||
            (now.mount_id_kind == then.mount_id_kind && now.mount_id == then.mount_id));
}

LinuxDriveBackend::LinuxDriveBackend(std::string mountinfo_path, std::string sys_root,
                                     std::function<void()> between_check_and_create)
    : mountinfo_path_(std::move(mountinfo_path)),
      sys_root_(std::move(sys_root)),
      between_check_and_create_(std::move(between_check_and_create))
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
    const std::string path = to_utf8(root);
    const std::vector<MountEntry> all = mounts();
    const MountEntry* m = mount_at_root(all, path);
    if (!m || !block_device_removable(sys_root_, m->major, m->minor))
        return false;
    // The file system on the root as the writes will look at it; where the
    // root cannot be looked at (fixture trees), mountinfo's device number.
    Drive drive;
    if (!mount_of(AT_FDCWD, path, drive))
        drive.device = makedev(m->major, m->minor);
    // No sector size in sysfs (FUSE): reads go as asked, and a drive that
    // refuses one says so.
    const uint32_t sector = block_device_sector_size(sys_root_, m->major, m->minor);
    drive.granularity = sector != 0 ? sector : kAnyGranularity;
    std::lock_guard<std::mutex> hold(drives_lock_);
    drives_[path] = drive;
    return true;
}

// The device number and the mount of the file system that holds path, taken
// relative to dir as statx does; an empty path names dir itself. Taken from
// what the kernel holds already (AT_STATX_DONT_SYNC), so that a FUSE drive is
// not asked.
bool LinuxDriveBackend::mount_of(int dir, const std::string& path, Drive& out)
{
    struct statx st;
    const int flags = AT_STATX_DONT_SYNC | (path.empty() ? AT_EMPTY_PATH : 0);
    if (::statx(dir, path.c_str(), flags, STATX_MNT_ID_UNIQUE, &st) != 0)
        return false;
    out.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    // A device number, and on older kernels a mount ID, is handed out again
    // once freed: a file system mounted where the drive was can have both.
    out.mount_id_kind = st.stx_mask & (STATX_MNT_ID_UNIQUE | STATX_MNT_ID);
    out.mount_id = st.stx_mnt_id;
    return true;
}

bool LinuxDriveBackend::drive_of(const std::string& root, Drive& drive)
{
    std::lock_guard<std::mutex> hold(drives_lock_);
    const auto it = drives_.find(root);
    if (it == drives_.end())
        return false;
    drive = it->second;
    return true;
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
    // A root that is_removable never saw (tests read folders directly) is
    // read as asked; a drive that wants coarser reads refuses, and the read
    // is made again at the widest granularity.
    const std::string file = to_utf8(path);
    const std::string root = folder_of(file);
    Drive drive;
    const bool known = drive_of(root, drive);
    uint32_t granularity = known ? drive.granularity : kAnyGranularity;
    const ReadResult r = read_unbuffered_file(file, dest, n, offset, granularity);
    if (known && granularity != drive.granularity) {
        std::lock_guard<std::mutex> hold(drives_lock_);
        const auto it = drives_.find(root);
        if (it != drives_.end() && it->second.device == drive.device)
            it->second.granularity = granularity;
    }
    return r;
}

WriteResult LinuxDriveBackend::write_command_file(const std::u16string& path, const void* data,
                                                  uint32_t n)
{
    // The command file goes only to the drive the open found: when its mount
    // is gone (lazily unmounted) or another file system sits on the root, a
    // create would land on whatever is there now, the host's own disk among
    // them. That fails as a vanished drive does. The check and the create go
    // through one handle on the root, so a mount that comes or goes between
    // them cannot change which directory gets the file; the handle is closed
    // again at once, so the drive is never kept busy.
    const std::string file = to_utf8(path);
    const std::string root = folder_of(file);
    const int dir = ::open(root.empty() ? "." : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return WriteResult();
    WriteResult result;
    Drive drive;
    Drive now;
    if (!drive_of(root, drive) || (mount_of(dir, std::string(), now) && same_mount(drive, now))) {
        if (between_check_and_create_)
            between_check_and_create_();
        result = write_command_file_synced(dir, file.substr(root.size()), data, n);
    }
    ::close(dir);
    return result;
}

}  // namespace platform
