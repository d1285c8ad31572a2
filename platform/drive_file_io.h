// Reads of the device's files that bypass the page cache, and command-file writes.
#pragma once

#include "platform/drive_backend.h"

#include <cstdint>
#include <string>

namespace platform {

// The block size that O_DIRECT buffers, offsets and counts are aligned to.
constexpr uint32_t kDirectAlign = 4096;

// Reads n bytes at offset into dest with O_DIRECT, through an aligned buffer
// of its own where dest, offset or n is not aligned; where the file system
// refuses O_DIRECT, drops the file's cached pages and reads it plainly. Never
// writes outside dest's n bytes. A null dest reads nothing.
ReadResult read_unbuffered_file(const std::string& path, void* dest, uint32_t n, uint32_t offset);

// Creates or truncates the file, writes the n bytes, fsyncs and closes it.
WriteResult write_command_file_synced(const std::string& path, const void* data, uint32_t n);

}  // namespace platform
