// The drive interface: what the device link and the settings box need of the
// operating system's removable drives. The Linux implementation sits in
// linux_drive.cpp; the device simulator offers an in-process one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Result of an unbuffered read: opened tells whether the file could be opened
// at all, count is the number of bytes the read delivered (0 on a failed read).
struct ReadResult {
    bool opened = false;
    uint32_t count = 0;
};

// Result of a command-file write: created tells whether the file could be
// created, count is the number of bytes the write reported.
struct WriteResult {
    bool created = false;
    uint32_t count = 0;
};

class DriveBackend {
public:
    virtual ~DriveBackend() = default;

    // Roots of all drives, each once, in order; every root ends with '/' so that
    // a file name can be appended to it directly.
    virtual std::vector<std::u16string> drive_roots() = 0;

    // True only for the root of a mounted removable drive.
    virtual bool is_removable(const std::u16string& root) = 0;

    // The drive's volume label; empty where there is none.
    virtual std::u16string volume_label(const std::u16string& root) = 0;

    // True when a file of that name exists.
    virtual bool file_exists(const std::u16string& path) = 0;

    // One read of n bytes at offset into dest, bypassing every cache, so that
    // the read sees what the device wrote since the last read.
    virtual ReadResult read_unbuffered(const std::u16string& path, void* dest, uint32_t n,
                                       uint32_t offset) = 0;

    // Creates or truncates the file, writes n bytes in one write, makes them
    // reach the drive, and closes the file before returning.
    virtual WriteResult write_command_file(const std::u16string& path, const void* data,
                                           uint32_t n) = 0;
};

// The backend in use; the Linux one unless a test or tool installed another.
DriveBackend& drive_backend();

// Installs a backend (nullptr restores the Linux one). The caller keeps
// ownership and keeps it alive while it is installed.
void set_drive_backend(DriveBackend* backend);

// UTF-16 to UTF-8 and back, for the OS calls.
std::string to_utf8(const std::u16string& text);
std::u16string from_utf8(const std::string& text);

}  // namespace platform
