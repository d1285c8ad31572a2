// The unchanged Linux drive layer, with its default paths, looking at a devsim
// mount: it must list it as a drive root and call it removable, and call other
// places not removable.
#include "fuse_test_support.h"
#include "mount_namespace.h"

#include "platform/linux_drive.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fusetest {
namespace {

std::u16string widen(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

bool lists(const std::vector<std::u16string>& roots, const std::u16string& root)
{
    return std::find(roots.begin(), roots.end(), root) != roots.end();
}

TEST(DriveLayer, SeesTheMountAsARemovableDriveHoldingTheExchangeFile)
{
    auto m = mount_devsim({});
    ASSERT_TRUE(m);
    platform::LinuxDriveBackend drives;
    EXPECT_TRUE(lists(drives.drive_roots(), m->root()));
    EXPECT_TRUE(drives.is_removable(m->root()));
    EXPECT_TRUE(drives.file_exists(m->root() + u"CARTLINK.DMP"));
    EXPECT_TRUE(drives.file_exists(m->root() + u"DUMP.ROM"));
    EXPECT_FALSE(drives.file_exists(m->root() + u"CMD.CMD"));  // not written yet
}

TEST(DriveLayer, OtherPlacesAreNotRemovable)
{
    // A devsim mount whose device number is not marked: removable only
    // through the marking, so the test above is not passing by accident.
    MountSettings unmarked;
    unmarked.removable = false;
    auto m = mount_devsim({}, unmarked);
    ASSERT_TRUE(m);
    const std::string plain = make_scratch_dir("plain");
    ASSERT_FALSE(plain.empty());

    platform::LinuxDriveBackend drives;
    const std::vector<std::u16string> roots = drives.drive_roots();
    EXPECT_TRUE(lists(roots, m->root()));
    EXPECT_FALSE(lists(roots, widen(plain + "/")));

    struct Case {
        const char* what;
        std::u16string root;
    };
    const std::string tmpfs_root = world().scratch().substr(0, world().scratch().rfind('/'));
    const Case cases[] = {
        {"devsim mount not marked removable", m->root()},
        {"ordinary directory", widen(plain + "/")},
        {"tmpfs mount point", widen(tmpfs_root + "/")},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(drives.is_removable(c.root)) << c.what;
}

}  // namespace
}  // namespace fusetest
