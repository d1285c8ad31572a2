// Reads of the device's files that bypass the page cache, and command-file writes.
#pragma once

#include "platform/drive_backend.h"

#include <cstdint>
#include <string>

namespace platform {

// A drive's direct-I/O granularity: the buffer address, offset and count of
// an O_DIRECT read must be multiples of it. 1 where the drive takes any (FUSE)
// or where it is not known yet.
constexpr uint32_t kAnyGranularity = 1;
// What a read falls back to when the drive refuses one at a smaller
// granularity: the largest sector that drives have.
constexpr uint32_t kWidestGranularity = 4096;

// Reads n bytes at offset into dest with O_DIRECT: straight into dest when
// dest, offset and n are multiples of granularity, else through an aligned
// buffer of its own covering exactly the wanted range rounded out to it. When
// the drive refuses the read (EINVAL), reads again at kWidestGranularity and
// leaves that in granularity. Where the file system refuses O_DIRECT, drops the
// file's cached pages and reads it plainly. Costs open, one read, close; never
// writes outside dest's n bytes. A null dest reads nothing. A directory, which
// shows at the read, counts as not opened.
ReadResult read_unbuffered_file(const std::string& path, void* dest, uint32_t n, uint32_t offset,
                                uint32_t& granularity);

// Creates or truncates the file name in the directory of the handle dir (of
// any kind, O_PATH included), writes the n bytes, fsyncs and closes it.
WriteResult write_command_file_synced(int dir, const std::string& name, const void* data,
                                      uint32_t n);

}  // namespace platform
