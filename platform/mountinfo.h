// Lookups over parsed mountinfo entries, shared by the drive backend's calls.
#pragma once

#include "platform/linux_drive.h"

#include <string>
#include <vector>

namespace platform {

// The drive root of a mount point: the path with one '/' appended, except
// that the root file system stays "/".
std::string drive_root_of(const std::string& mount_point);

// The entry whose drive root is exactly root; where a mount point is mounted
// over several times the last (topmost) entry wins. Null when none matches.
const MountEntry* mount_at_root(const std::vector<MountEntry>& mounts, const std::string& root);

}  // namespace platform
