// The Linux drive backend: drive roots from mountinfo, removable detection
// through /sys/dev/block, volume labels from libblkid, O_DIRECT reads.
#pragma once

#include "platform/drive_backend.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// One line of mountinfo, as far as this layer needs it.
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string mount_point;  // octal escapes (\040 and the like) decoded
    std::string source;       // the mount source (field after " - " and the type)
};

// Parses mountinfo text; lines that do not parse are skipped.
std::vector<MountEntry> parse_mountinfo(const std::string& text);

class LinuxDriveBackend : public DriveBackend {
public:
    // The files it reads are given, so tests can feed it fixture trees. A test
    // may also give what runs when a command file's drive has been checked and
    // the file is about to be created on it.
    explicit LinuxDriveBackend(std::string mountinfo_path = "/proc/self/mountinfo",
                               std::string sys_root = "/sys",
                               std::function<void()> between_check_and_create = {});

    std::vector<std::u16string> drive_roots() override;
    bool is_removable(const std::u16string& root) override;
    std::u16string volume_label(const std::u16string& root) override;
    bool file_exists(const std::u16string& path) override;
    ReadResult read_unbuffered(const std::u16string& path, void* dest, uint32_t n,
                               uint32_t offset) override;
    WriteResult write_command_file(const std::u16string& path, const void* data,
                                   uint32_t n) override;

private:
    // A root that is_removable found to be a removable drive: the drive's device
    // number, so that a command file is only ever created on it, and the
    // granularity its unbuffered reads keep to. Learnt once per root, so that a
    // read or a write costs no look-up of its own.
    struct Drive {
        dev_t device = 0;
        uint64_t mount_id = 0;
        uint32_t mount_id_kind = 0;  // the statx mask bit of mount_id; 0: none known
        uint32_t granularity = 1;
    };

    std::vector<MountEntry> mounts();
    bool drive_of(const std::string& root, Drive& drive);
    static bool mount_of(int dir, const std::string& path, Drive& out);
    static bool same_mount(const Drive& then, const Drive& now);

    std::string mountinfo_path_;
    std::string sys_root_;
    std::function<void()> between_check_and_create_;
    std::mutex drives_lock_;  // the settings box may look while a job reads
    std::map<std::string, Drive> drives_;
};

}  // namespace platform
