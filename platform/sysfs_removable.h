// Whether a block device is removable, as sysfs tells it.
#pragma once

#include <string>

namespace platform {

// Looks the device up as <sys_root>/dev/block/MAJ:MIN: true when its
// `removable` attribute reads 1, or, for a partition, when its parent disk's
// does. False when there is no such entry.
bool block_device_removable(const std::string& sys_root, unsigned major, unsigned minor);

}  // namespace platform
