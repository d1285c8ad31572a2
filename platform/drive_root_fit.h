// Whether a drive root leaves room for the names of the device's files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The device link appends each of the device's file names to the drive root
// in a buffer of this many units, terminator included, and cuts what does not
// fit.
constexpr size_t kDriveFileNameUnits = 260;
constexpr std::u16string_view kLongestDriveFileName = u"CARTLINK.DMP";

// True when every one of the device's file names on that root fits whole. On
// a longer root the names are cut and no file of the device can be opened, so
// such a root is never offered or scanned.
inline bool root_fits_drive_files(const std::u16string& root)
{
    return root.size() + kLongestDriveFileName.size() <= kDriveFileNameUnits - 1;
}

}  // namespace platform
