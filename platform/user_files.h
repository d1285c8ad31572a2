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

// Saves the n bytes under the name. A name that is a symbolic link is
// followed, so the file it names is saved and the link stays. A name that
// holds anything but a regular file (a FIFO, a device, a folder), or a file
// that may not be written, is refused and left as it is.
//
// Where the result is still the same file, the save is whole or not at all:
// the bytes go to a new file in the same folder, reach the disk, and only then
// take the name over. So it is for a new file, which gets what an ordinary
// create gives under the umask, and for an older file with no other hard
// link whose owner, group and permission bits the new file takes. Any other
// older file (more hard links, an owner or group the saver may not give, a
// folder that takes no new file) is written over in place and cut to the new
// length, as an ordinary save would, then synced.
//
// Returns n once the bytes are on the disk under the name, else 0:
// - a failed save through a new file leaves no file behind and an older one
//   untouched, except where only the folder's sync after the rename failed:
//   the new bytes are then under the name already, but the name may not
//   survive a power loss;
// - a failed save in place may leave the older file holding part of the new
//   bytes, as any failed ordinary save does.
uint32_t file_write_all(const std::u16string& path, const void* data, uint32_t n);

}  // namespace platform
