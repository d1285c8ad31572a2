// What sysfs tells of a block device: whether it is removable, and the sector
// size that unbuffered reads of it must keep to.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Looks the device up as <sys_root>/dev/block/MAJ:MIN: true when its
// `removable` attribute reads 1, or, for a partition, when its parent disk's
// does. False when there is no such entry.
bool block_device_removable(const std::string& sys_root, unsigned major, unsigned minor);

// The device's `queue/logical_block_size`, for a partition its parent disk's;
// 0 when sysfs tells none (no such entry, or a device without a queue, as a
// FUSE mount's).
uint32_t block_device_sector_size(const std::string& sys_root, unsigned major, unsigned minor);

}  // namespace platform
