/*
 * Checks parse_mountinfo against hand-written mountinfo lines and against the running process's
 * own mount table. A parameterised suite feeds one line per case and compares the device numbers,
 * mount point and source of the single entry it expects. A second test mixes good and malformed
 * lines to show that bad ones are dropped and the rest keep their order. The last test reads the
 * kernel's real text through LinuxDriveBackend::drive_roots.
 */
#include "platform/linux_drive.h"

#include <gtest/gtest.h>

namespace {

using platform::MountEntry;
using platform::parse_mountinfo;

// One parsed line and what it must yield; name becomes the test's name, and source is expected
// empty when the line has no " - " separator.
struct LineCase {
    const char* name;
    std::string line;
    unsigned major, minor;
    std::string mount_point;
    std::string source;
};

// Lets googletest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << c.name;
}

class MountinfoLine : public testing::TestWithParam<LineCase> {};

TEST_P(MountinfoLine, GivesDeviceNumberMountPointAndSource)
{
    const LineCase& c = GetParam();
    // The newline makes each line a complete record; a last line without one is covered by
    // SkipsLinesThatDoNotParseAndKeepsOrder.
    const std::vector<MountEntry> mounts = parse_mountinfo(c.line + "\n");
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].major, c.major);
    EXPECT_EQ(mounts[0].minor, c.minor);
    EXPECT_EQ(mounts[0].mount_point, c.mount_point);
    EXPECT_EQ(mounts[0].source, c.source);
}

// The \040, \011, \012 and \134 escapes must decode to blank, tab, newline and backslash in both
// the mount point and the source, while \9 and the two-digit \04 stay literal. Any number of
// optional fields before "-" is skipped, and a minor of 1048575 (2^20 - 1) must fit.
INSTANTIATE_TEST_SUITE_P(
    Lines, MountinfoLine,
    testing::Values(
        LineCase{"Plain", "36 35 8:17 / /media/stick rw,relatime shared:5 - vfat /dev/sdb1 rw", 8,
                 17, "/media/stick", "/dev/sdb1"},
        LineCase{"Root", "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw", 254, 0, "/", "/dev/vda"},
        LineCase{"Blank", "40 28 8:16 / /media/NO\\040NAME rw - vfat /dev/sdb rw", 8, 16,
                 "/media/NO NAME", "/dev/sdb"},
        LineCase{"TabNewlineBackslash",
                 "41 28 8:16 / /mnt/a\\011b\\012c\\134d rw - vfat /dev/sdb rw", 8, 16,
                 "/mnt/a\tb\nc\\d", "/dev/sdb"},
        LineCase{"EscapedSource", "42 28 0:50 / /mnt/x rw - fuse my\\040src rw", 0, 50, "/mnt/x",
                 "my src"},
        // Only a backslash with three octal digits is an escape.
        LineCase{"LoneBackslash", "43 28 8:1 / /mnt/a\\9b\\04 rw - ext4 /dev/sda1 rw", 8, 1,
                 "/mnt/a\\9b\\04", "/dev/sda1"},
        LineCase{"ManyOptionalFields",
                 "44 28 8:2 /sub /mnt/y rw shared:1 master:2 propagate_from:3 - ext4 /dev/sda2 rw",
                 8, 2, "/mnt/y", "/dev/sda2"},
        LineCase{"NoSeparator", "45 28 8:3 / /mnt/z rw", 8, 3, "/mnt/z", ""},
        LineCase{"LargeNumbers", "46 28 259:1048575 / /mnt/n rw - ext4 /dev/nvme0n1p1 rw", 259,
                 1048575, "/mnt/n", "/dev/nvme0n1p1"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(Mountinfo, SkipsLinesThatDoNotParseAndKeepsOrder)
{
    // Of these nine lines only 20, 26 and 27 survive: the blank line, the short line, "8x2", "8:",
    // the relative mount point and the \000 NUL are each dropped.
    const std::string text =
        "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "\n"
        "21 20 8:2 /\n"                                       // too few fields
        "22 20 8x2 / /mnt/bad rw - ext4 /dev/sda2 rw\n"       // no MAJ:MIN
        "23 20 8: / /mnt/bad rw - ext4 /dev/sda2 rw\n"        // empty minor
        "24 20 8:2 / mnt/relative rw - ext4 /dev/sda2 rw\n"   // not a path
        "25 20 8:2 / /mnt/\\000nul rw - ext4 /dev/sda2 rw\n"  // NUL in the path
        "26 20 8:16 / /media/b rw - vfat /dev/sdb rw\n"
        "27 20 8:32 / /media/a rw - vfat /dev/sdc rw";        // no final newline
    const std::vector<MountEntry> mounts = parse_mountinfo(text);
    ASSERT_EQ(mounts.size(), 3u);
    // The order follows the text rather than sorting by path, so /media/b comes before /media/a.
    EXPECT_EQ(mounts[0].mount_point, "/");
    EXPECT_EQ(mounts[1].mount_point, "/media/b");
    EXPECT_EQ(mounts[2].mount_point, "/media/a");
    // A minor of 32 shows that the last line, which has no final newline, was read to its end.
    EXPECT_EQ(mounts[2].minor, 32u);
}

TEST(Mountinfo, OfThisProcessHasTheRootMount)
{
    // The kernel's own text: proves the parser meets the real format.
    platform::LinuxDriveBackend backend;
    // Roots come back with a trailing slash, so the /proc mount appears as "/proc/", and "/" stays
    // "/".
    const std::vector<std::u16string> roots = backend.drive_roots();
    EXPECT_NE(std::find(roots.begin(), roots.end(), u"/"), roots.end());
    EXPECT_NE(std::find(roots.begin(), roots.end(), u"/proc/"), roots.end());
}

}  // namespace
