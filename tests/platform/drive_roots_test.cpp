/*
 * Writes a mountinfo table into a temporary folder and checks the list that
 * LinuxDriveBackend::drive_roots() builds from it. That list is sorted, holds each root once, adds
 * a trailing slash and decodes the \040 escape. Roots too long in UTF-16 units or not valid UTF-8
 * are left out. Every table line has the same fields, and only the id and the mount point change.
 */
#include "platform/linux_drive.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace {

using platform_test::TempDir;

std::vector<std::u16string> roots_of(const TempDir& dir, const std::string& mountinfo)
{
    EXPECT_TRUE(platform_test::write_text(dir / "mountinfo", mountinfo));
    platform::LinuxDriveBackend backend(dir / "mountinfo", dir / "sys");
    return backend.drive_roots();
}

// The mount point is the fifth field, the only one besides the id that these tests vary.
std::string line(int id, const std::string& mount_point)
{
    return std::to_string(id) + " 1 8:1 / " + mount_point + " rw - ext4 /dev/sda1 rw\n";
}

TEST(DriveRoots, SortedOnceEachWithSlashAppended)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // In the C++ literal, \\040 gives the four characters mountinfo uses for a space, so the
    // expected root is "NO NAME". /media/B appears twice but comes back once.
    const std::vector<std::u16string> roots =
        roots_of(dir, line(1, "/proc") + line(2, "/") + line(3, "/media/NO\\040NAME") +
                          line(4, "/media/B") + line(5, "/media/B") + line(6, "/dev") +
                          line(7, "/media/A"));
    const std::vector<std::u16string> expected = {
        u"/", u"/dev/", u"/media/A/", u"/media/B/", u"/media/NO NAME/", u"/proc/"};
    EXPECT_EQ(roots, expected);
}

TEST(DriveRoots, RootLongerThan259UnitsIsLeftOut)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // 258 characters and the slash fit; one more does not. U+00E9 is one
    // unit in UTF-16 but two bytes in UTF-8: the limit counts units.
    const std::string fits = "/" + std::string(257, 'a');
    const std::string too_long = "/" + std::string(258, 'b');
    std::string wide = "/";
    for (int i = 0; i < 200; ++i)
        wide += "\xC3\xA9";
    const std::vector<std::u16string> roots =
        roots_of(dir, line(1, fits) + line(2, too_long) + line(3, wide));
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0], platform::from_utf8(fits + "/"));
    EXPECT_EQ(roots[0].size(), 259u);
    EXPECT_EQ(roots[1], u"/" + std::u16string(200, u'\u00E9') + u"/");
}

TEST(DriveRoots, PathThatIsNotUtf8IsLeftOut)
{
    // Such a root would be turned into another path on the way back.
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::vector<std::u16string> roots =
        roots_of(dir, line(1, "/") + line(2, "/media/\xFF\xFE"));
    // 0xFF and 0xFE never occur in valid UTF-8.
    EXPECT_EQ(roots, std::vector<std::u16string>{u"/"});
}

TEST(DriveRoots, NoneWithoutMountinfo)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // A missing mountinfo file gives an empty list, not a failure.
    platform::LinuxDriveBackend backend(dir / "missing", dir / "sys");
    EXPECT_TRUE(backend.drive_roots().empty());
}

}  // namespace
