// The file-system label of a mount's block device, read with libblkid.
#pragma once

#include <string>

namespace platform {

// The label (UTF-8) of the block device MAJ:MIN, or of source when that is a
// block device and the number names none; empty when there is no label or the
// device cannot be read.
std::string block_device_label(unsigned major, unsigned minor, const std::string& source);

}  // namespace platform
