/*
 * Implements the drive backend over a map of roots, each holding an optional device, a removable
 * flag, a label and a map of hand-placed files. Every backend call takes mutex_, splits the path
 * into root and bare name, logs the access and only then looks the drive up, so accesses to
 * unknown roots are logged too. On a device drive the DeviceModel is asked first: a gone device
 * hides everything, its files win over hand-placed files of the same name, and only a write of
 * CMD.CMD reaches it; other names fall through to the drive's own file map.
 */
#include "sim/sim_drives.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

// This is the only name a write hands to a device; any other name written to a device drive
// becomes a plain file there.
const char kCommandName[] = "CMD.CMD";

// A root is everything up to and including the last '/'.
void split_path(const std::u16string& path, std::u16string& root, std::string& name)
{
    // Example: "/sim/D/CMD.CMD" gives root "/sim/D/" and name "CMD.CMD"; a path ending in '/'
    // gives an empty name, and "/sim/D/x/y" gives root "/sim/D/x/", which matches no drive.
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos) {
        root.clear();
        name = platform::to_utf8(path);
        return;
    }
    root = path.substr(0, slash + 1);
    name = platform::to_utf8(path.substr(slash + 1));
}

}  // namespace

void SimDrives::add_device_drive(const std::u16string& root, DeviceModel* device, bool removable,
                                 const std::u16string& label)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] adds the drive or reconfigures an existing one, and the drive's hand-placed files
    // are kept.
    Drive& drive = drives_[root];
    drive.device = device;
    drive.removable = removable;
    drive.label = label;
}

void SimDrives::add_plain_drive(const std::u16string& root, bool removable,
                                const std::u16string& label)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Drive& drive = drives_[root];
    // Setting device to nullptr turns an existing device drive into a plain one that keeps its
    // files.
    drive.device = nullptr;
    drive.removable = removable;
    drive.label = label;
}

bool SimDrives::put_file(const std::u16string& root, const std::string& name,
                         std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = drives_.find(root);
    if (it == drives_.end())
        return false;
    it->second.files[name] = std::move(bytes);
    return true;
}

std::vector<uint8_t> SimDrives::plain_file(const std::u16string& root, const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = drives_.find(root);
    if (it == drives_.end())
        return {};
    auto file = it->second.files.find(name);
    // Returns a copy; a device's own files are not consulted here.
    return file == it->second.files.end() ? std::vector<uint8_t>{} : file->second;
}

void SimDrives::clear_accesses()
{
    std::lock_guard<std::mutex> lock(mutex_);
    accesses_.clear();
}

bool SimDrives::touched(const std::u16string& root) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(accesses_.begin(), accesses_.end(),
                       [&](const DriveAccess& a) { return a.root == root; });
}

int SimDrives::count(DriveAccess::Kind kind, const std::u16string& root, const std::string& file) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(accesses_.begin(), accesses_.end(), [&](const DriveAccess& a) {
        // An empty file name matches accesses to any file of the root, drive queries included.
        return a.kind == kind && a.root == root && (file.empty() || a.file == file);
    }));
}

void SimDrives::log(DriveAccess::Kind kind, const std::u16string& root, const std::string& file,
                    uint32_t offset, uint32_t size)
{
    // Takes no lock: every caller already holds mutex_.
    DriveAccess access{kind, root, file, offset, size};
    accesses_.push_back(std::move(access));
}

SimDrives::Drive* SimDrives::locate(const std::u16string& path, std::u16string& root,
                                    std::string& name)
{
    split_path(path, root, name);
    auto it = drives_.find(root);
    // An empty name is refused, so a bare root never counts as a file.
    if (it == drives_.end() || name.empty())
        return nullptr;
    return &it->second;
}

std::vector<std::u16string> SimDrives::drive_roots()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::u16string> roots;
    for (const auto& entry : drives_)  // a std::map keeps its keys sorted
        roots.push_back(entry.first);
    return roots;
}

bool SimDrives::is_removable(const std::u16string& root)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The query is logged before the lookup, so a query for an unknown root is still recorded; an
    // unknown root reports not removable.
    log(DriveAccess::DriveType, root, {}, 0, 0);
    auto it = drives_.find(root);
    return it != drives_.end() && it->second.removable;
}

std::u16string SimDrives::volume_label(const std::u16string& root)
{
    std::lock_guard<std::mutex> lock(mutex_);
    log(DriveAccess::Label, root, {}, 0, 0);
    auto it = drives_.find(root);
    return it == drives_.end() ? std::u16string() : it->second.label;
}

bool SimDrives::file_exists(const std::u16string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::u16string root;
    std::string name;
    Drive* drive = locate(path, root, name);
    log(DriveAccess::Exists, root, name, 0, 0);
    if (!drive)
        return false;
    if (drive->device) {
        // A gone device hides the hand-placed files on its drive too.
        if (drive->device->gone())
            return false;
        if (drive->device->has_file(name))
            return true;
    }
    return drive->files.count(name) != 0;
}

platform::ReadResult SimDrives::read_unbuffered(const std::u16string& path, void* dest, uint32_t n,
                                                uint32_t offset)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::u16string root;
    std::string name;
    Drive* drive = locate(path, root, name);
    log(DriveAccess::Read, root, name, offset, n);
    platform::ReadResult result;
    // A null dest fails like an unknown file, and the result is returned as default-constructed.
    if (!drive || !dest)
        return result;
    if (drive->device) {
        if (drive->device->gone())
            return result;
        if (drive->device->has_file(name)) {
            // The model decides whether the read opened and sets count itself.
            result.opened = drive->device->read_file(name, offset, dest, n, result.count);
            return result;
        }
    }
    auto file = drive->files.find(name);
    if (file == drive->files.end())
        return result;
    // A plain file opens even when offset is at or past its end, and count then stays as
    // constructed. Example: a 10-byte file read at offset 8 with n 5 copies 2 bytes.
    result.opened = true;
    const std::vector<uint8_t>& bytes = file->second;
    if (offset < bytes.size()) {
        result.count = static_cast<uint32_t>(std::min<size_t>(n, bytes.size() - offset));
        std::copy(bytes.begin() + offset, bytes.begin() + offset + result.count,
                  static_cast<uint8_t*>(dest));
    }
    return result;
}

platform::WriteResult SimDrives::write_command_file(const std::u16string& path, const void* data,
                                                    uint32_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::u16string root;
    std::string name;
    Drive* drive = locate(path, root, name);
    log(DriveAccess::WriteCommand, root, name, 0, n);
    platform::WriteResult result;
    // A null data pointer is accepted only for an empty write.
    if (!drive || (n != 0 && !data))
        return result;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (drive->device) {
        if (drive->device->gone())
            return result;
        if (name == kCommandName) {
            result.created = drive->device->write_command_file(bytes, n);
            // A refused command reports zero bytes written.
            result.count = result.created ? n : 0;
            return result;
        }
    }
    // assign replaces the whole file, so after each write the file holds exactly these n bytes.
    drive->files[name].assign(bytes, bytes + n);
    result.created = true;
    result.count = n;
    return result;
}

}  // namespace sim
