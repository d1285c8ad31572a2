// Reads and writes of the user's own files (the dump output, the flash input).
// These always go to the operating system, whatever drive backend is installed.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Opens the file for an ordinary (cached) read, reads up to n bytes at offset
// into dest. Returns the count read; 0 when dest is null (the file system is
// not touched then) or the file cannot be opened or is not a regular file (a
// FIFO, a device, a folder), which is never waited on.
uint32_t file_read_at(const std::u16string& path, void* dest, uint32_t n, uint32_t offset);

// Saves the n bytes under the name whole or not at all: they go to a new file
// in the same folder, reach the disk, and only then take the name over. A name
// that is a symbolic link is followed, so the file it names is replaced and
// the link stays. An older regular file keeps its permission bits; a new one
// gets what an ordinary create gives under the umask. A name that holds
// anything but a regular file (a FIFO, a device, a folder), or a file that
// may not be written, is refused and left as it is. Returns n once the file is on the disk; 0 on any failure, which
// leaves no file behind and an older one untouched.
uint32_t file_write_all(const std::u16string& path, const void* data, uint32_t n);

}  // namespace platform
