// A drive whose mount goes away under a running dump. The dump goes on trying
// the bank it was at; its command files must never be created in whatever is
// left at the root: the bare mount-point folder on the host's own disk, or
// another file system mounted there since.
#include "fuse_test_support.h"

#include "device/cart_commands.h"
#include "device/drive_files.h"
#include "platform/linux_drive.h"
#include "sim/sim_drives.h"
#include "tests/platform/test_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/mount.h>
#include <utility>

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

// The mount at the root changes between the check of the drive and the create
// of the command file. The file lands in the directory that was checked, the
// drive, never in what the root's path names by then, and no handle on the
// drive is left open after the write.
TEST(UnmountedDrive, CommandFileLandsInTheDirectoryThatWasChecked)
{
    std::function<void()> between;  // what runs once, after the next check
    platform::LinuxDriveBackend backend("/proc/self/mountinfo", "/sys", [&between] {
        if (between)
            std::exchange(between, nullptr)();
    });
    sim::ScopedDriveBackend installed(backend);
    struct Case {
        const char* what;
        bool other_file_system;  // else the drive is lazily unmounted
    };
    const Case cases[] = {
        {"another file system mounted over the root", true},
        {"the drive lazily unmounted", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = mount_devsim({"--firmware", "402"});
        ASSERT_TRUE(m);
        ASSERT_TRUE(open_device(*m));
        const std::string root = m->mountpoint();
        between = [&] {
            const int changed = c.other_file_system
                                    ? ::mount("other", root.c_str(), "tmpfs", 0, nullptr)
                                    : ::umount2(root.c_str(), MNT_DETACH);
            ASSERT_EQ(changed, 0);
        };
        const size_t traced_before = m->trace_lines().size();

        const std::vector<uint8_t> sector = command_sector(0x0E, 0x05, kBankSelect[2], 1, 2);
        const platform::WriteResult w =
            backend.write_command_file(m->root() + u"CMD.CMD", sector.data(), 512);

        EXPECT_FALSE(between) << "the seam did not run";
        EXPECT_TRUE(w.created);
        EXPECT_EQ(w.count, 512u);
        EXPECT_EQ(platform_test::names_in(root), std::set<std::string>());
        const std::vector<std::string> trace = m->trace_lines();
        const std::vector<std::string> added(trace.begin() + static_cast<long>(traced_before),
                                             trace.end());
        EXPECT_EQ(added, std::vector<std::string>{
                             "class=0x0E code=0x05 address=0xEED8 length=1 file_length=512"})
            << "the device did not get the command";
        if (c.other_file_system) {
            ASSERT_EQ(::umount2(root.c_str(), 0), 0);
            EXPECT_EQ(::umount2(root.c_str(), 0), 0) << "the drive is still busy";
        }
        EXPECT_EQ(m->stop(), 0) << "devsim should end when its mount is released";
    }
}

}  // namespace
}  // namespace fusetest
