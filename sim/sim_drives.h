// An in-process stand-in for the machine's drives: a set of drive roots, each
// either a simulated device or a plain in-memory folder, with the drive type
// and label of one's choosing. Every file access is logged for tests.
//
// A file name is a known root followed by a bare name ("/sim/D/CMD.CMD"); any
// other path is not found and cannot be created. On a device drive the
// device's files come from its DeviceModel (a write of "CMD.CMD" is handed to
// DeviceModel::write_command_file); files put there by hand sit beside them.
// While the device is gone, nothing on its drive exists and writes fail.
//
// Thread-safety: every call takes an internal lock. The reference that
// accesses() returns is for looking at while no job runs.
#pragma once

#include "platform/drive_backend.h"
#include "sim/device_model.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct DriveAccess {
    enum Kind { Read, WriteCommand, Exists, DriveType, Label } kind;
    std::u16string root;
    std::string file;     // bare file name, empty for drive queries
    uint32_t offset = 0;
    uint32_t size = 0;    // bytes asked for (read) or written
};

class SimDrives : public platform::DriveBackend {
public:
    // A drive served by a simulated device (not owned). Roots end with '/'.
    void add_device_drive(const std::u16string& root, DeviceModel* device, bool removable = true,
                          const std::u16string& label = u"BORVAN");
    // A drive of plain files held here.
    void add_plain_drive(const std::u16string& root, bool removable = true,
                         const std::u16string& label = u"");
    // Adds or replaces a file on a known drive (false for an unknown root).
    bool put_file(const std::u16string& root, const std::string& name, std::vector<uint8_t> bytes);
    // A plain file's bytes (a device's files are read through the model); empty
    // when there is no such file.
    std::vector<uint8_t> plain_file(const std::u16string& root, const std::string& name) const;

    const std::vector<DriveAccess>& accesses() const { return accesses_; }
    void clear_accesses();
    // True when any access named this root.
    bool touched(const std::u16string& root) const;
    // Accesses of this kind to this root; with a file name, to that file only.
    int count(DriveAccess::Kind kind, const std::u16string& root, const std::string& file = {}) const;

    std::vector<std::u16string> drive_roots() override;
    bool is_removable(const std::u16string& root) override;
    std::u16string volume_label(const std::u16string& root) override;
    bool file_exists(const std::u16string& path) override;
    platform::ReadResult read_unbuffered(const std::u16string& path, void* dest, uint32_t n,
                                         uint32_t offset) override;
    platform::WriteResult write_command_file(const std::u16string& path, const void* data,
                                             uint32_t n) override;

private:
    struct Drive {
        DeviceModel* device = nullptr;
        bool removable = true;
        std::u16string label;
        std::map<std::string, std::vector<uint8_t>> files;
    };
    // The drive and bare name a path names; nullptr when it names none.
    Drive* locate(const std::u16string& path, std::u16string& root, std::string& name);
    void log(DriveAccess::Kind kind, const std::u16string& root, const std::string& file,
             uint32_t offset, uint32_t size);

    mutable std::mutex mutex_;
    std::map<std::u16string, Drive> drives_;
    std::vector<DriveAccess> accesses_;
};

// Installs a SimDrives as the drive backend for the lifetime of the guard.
class ScopedDriveBackend {
public:
    explicit ScopedDriveBackend(platform::DriveBackend& backend) { platform::set_drive_backend(&backend); }
    ~ScopedDriveBackend() { platform::set_drive_backend(nullptr); }
    ScopedDriveBackend(const ScopedDriveBackend&) = delete;
    ScopedDriveBackend& operator=(const ScopedDriveBackend&) = delete;
};

}  // namespace sim
