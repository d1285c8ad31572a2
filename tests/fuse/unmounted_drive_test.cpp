// A drive whose mount goes away under a running dump. The dump goes on trying
// the bank it was at; its command files must never be created in whatever is
// left at the root: the bare mount-point folder on the host's own disk, or
// another file system mounted there since.
#include "fuse_test_support.h"

#include "device/cart_commands.h"
#include "device/drive_files.h"
#include "tests/platform/test_files.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace fusetest {
namespace {

TEST(UnmountedDrive, CommandFilesAreNeverCreatedWhereTheDriveWas)
{
    struct Case {
        const char* what;
        bool other_file_system;
    };
    const Case cases[] = {
        {"lazily unmounted: the bare folder", false},
        {"another file system mounted in its place", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = mount_devsim({"--firmware", "402"});
        ASSERT_TRUE(m);
        ASSERT_TRUE(open_device(*m));
        device::cmd_reset();
        ASSERT_EQ(read_bank_crc(7), kBankCrc[7]) << "the drive works before it goes";

        ASSERT_EQ(::umount2(m->mountpoint().c_str(), MNT_DETACH), 0);
        if (c.other_file_system) {
            ASSERT_EQ(::mount("other", m->mountpoint().c_str(), "tmpfs", 0, nullptr), 0);
        }

        // The dump's retries of a bank that cannot read right any more.
        for (int attempt = 0; attempt < 3; ++attempt)
            EXPECT_NE(read_bank_crc(0), kBankCrc[0]);
        std::vector<uint8_t> sector(device::kSectorSize, 0);
        EXPECT_EQ(device::drv_write_command_file(sector.data(), device::kSectorSize), 0u)
            << "the write must fail as on a vanished drive";
        EXPECT_EQ(platform_test::names_in(m->mountpoint()), std::set<std::string>());

        if (c.other_file_system) {
            ASSERT_EQ(::umount2(m->mountpoint().c_str(), 0), 0);
        }
        EXPECT_EQ(m->stop(), 0) << "devsim should end when its mount is released";
    }
}

}  // namespace
}  // namespace fusetest
