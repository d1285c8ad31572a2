/*
 * Tests LinuxDriveBackend's removable check, its volume labels and block_device_sector_size
 * against a fake sysfs tree and mountinfo file built in a scratch folder. The fixture lays out a
 * USB disk sdb with partition sdb1 marked removable, an ATA disk sda with partition sda1 that is
 * fixed, a disk sdc with a bad sector size, and a bare 0:40 entry. It then links each MAJ:MIN name
 * under sys/dev/block into that tree. The backend gets both paths through its constructor, so no
 * check touches the machine's own devices.
 */
#include "platform/linux_drive.h"
#include "platform/sysfs_removable.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using platform_test::make_dirs;
using platform_test::write_text;

// A sysfs tree as the kernel lays it out: /sys/dev/block/MAJ:MIN are links
// into the device tree, where a partition's folder sits inside its disk's.
class RemovableFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.ok());
        // Partition folders sit inside their disk's folder, and only disks carry a removable file,
        // so a partition's answer has to come from its parent disk.
        const std::string usb = dir_ / "sys/devices/pci0000:00/usb1/1-1/host6/block";
        const std::string ata = dir_ / "sys/devices/pci0000:00/ata1/host0/block";
        ASSERT_TRUE(make_dirs(usb + "/sdb/sdb1"));
        ASSERT_TRUE(make_dirs(ata + "/sda/sda1"));
        ASSERT_TRUE(make_dirs(dir_ / "sys/dev/block"));
        ASSERT_TRUE(write_text(usb + "/sdb/removable", "1\n"));
        ASSERT_TRUE(write_text(usb + "/sdb/sdb1/partition", "1\n"));
        ASSERT_TRUE(write_text(ata + "/sda/removable", "0\n"));
        ASSERT_TRUE(write_text(ata + "/sda/sda1/partition", "1\n"));
        ASSERT_TRUE(make_dirs(usb + "/sdb/queue"));
        ASSERT_TRUE(make_dirs(ata + "/sda/queue"));
        ASSERT_TRUE(make_dirs(usb + "/sdc/queue"));
        // Only disks have a queue folder; 3000 for sdc is not a power of two.
        ASSERT_TRUE(write_text(usb + "/sdb/queue/logical_block_size", "512\n"));
        ASSERT_TRUE(write_text(ata + "/sda/queue/logical_block_size", "4096\n"));
        ASSERT_TRUE(write_text(usb + "/sdc/queue/logical_block_size", "3000\n"));
        // The relative targets resolve from sys/dev/block, two levels up to sys/, and then into
        // the device tree.
        link("../../devices/pci0000:00/usb1/1-1/host6/block/sdb", "8:16");
        link("../../devices/pci0000:00/usb1/1-1/host6/block/sdb/sdb1", "8:17");
        link("../../devices/pci0000:00/ata1/host0/block/sda", "8:0");
        link("../../devices/pci0000:00/ata1/host0/block/sda/sda1", "8:1");
        link("../../devices/pci0000:00/usb1/1-1/host6/block/sdc", "8:32");
        // A device without a queue, as a FUSE mount marked removable by hand.
        ASSERT_TRUE(make_dirs(dir_ / "sys/dev/block/0:40"));
        ASSERT_TRUE(write_text(dir_ / "sys/dev/block/0:40/removable", "1\n"));
        ASSERT_TRUE(write_text(dir_ / "mountinfo",
                               "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                               "21 20 8:16 / /media/stick rw - vfat /dev/sdb rw\n"
                               "22 20 8:17 / /media/card\\040one rw - vfat /dev/sdb1 rw\n"
                               "23 20 8:0 / /mnt/fixed rw - ext4 /dev/sda rw\n"
                               "24 20 9:9 / /mnt/unknown rw - ext4 /dev/md9 rw\n"
                               "25 20 0:30 / /mnt/ram rw - tmpfs tmpfs rw\n"
                               "26 20 8:16 / /media/covered rw - vfat /dev/sdb rw\n"
                               "27 26 0:31 / /media/covered rw - tmpfs tmpfs rw\n"
                               "28 20 8:0 / /media/over rw - ext4 /dev/sda rw\n"
                               "29 28 8:17 / /media/over rw - vfat /dev/sdb1 rw\n"));
    }

    void link(const std::string& target, const std::string& name)
    {
        // The link is named MAJ:MIN inside the fake sys/dev/block, as the kernel names them.
        ASSERT_EQ(::symlink(target.c_str(), (dir_ / "sys/dev/block/" + name).c_str()), 0);
    }

    platform_test::TempDir dir_;
};

struct RemovableCase {
    // Label used as the test's name.
    const char* name;
    // The root exactly as passed to is_removable.
    std::u16string root;
    bool removable;
};

void PrintTo(const RemovableCase& c, std::ostream* out)
{
    *out << c.name;
}

class Removable : public RemovableFixture, public testing::WithParamInterface<RemovableCase> {};

// Each case builds its own backend over the fixture's mountinfo and sysfs tree.
TEST_P(Removable, OnlyTheRootOfAMountOnARemovableDisk)
{
    platform::LinuxDriveBackend backend(dir_ / "mountinfo", dir_ / "sys");
    EXPECT_EQ(backend.is_removable(GetParam().root), GetParam().removable);
}

// Only an exact mount root with its trailing slash can be removable: no slash, a subfolder, a
// parent folder, an empty string or a drive-letter path all give false. "/media/card one/" matches
// only after the \040 escape is decoded. A tmpfs on top hides the removable disk beneath it, while
// a removable partition on top of a fixed disk counts.
INSTANTIATE_TEST_SUITE_P(
    Roots, Removable,
    testing::Values(RemovableCase{"RemovableDisk", u"/media/stick/", true},
                    RemovableCase{"PartitionOfRemovableDisk", u"/media/card one/", true},
                    RemovableCase{"FixedDisk", u"/mnt/fixed/", false},
                    RemovableCase{"PartitionOfFixedDisk", u"/", false},
                    RemovableCase{"UnknownDevice", u"/mnt/unknown/", false},
                    RemovableCase{"NoBlockDevice", u"/mnt/ram/", false},
                    RemovableCase{"EmptyRoot", u"", false},
                    RemovableCase{"WithoutTrailingSlash", u"/media/stick", false},
                    RemovableCase{"FolderInsideMount", u"/media/stick/DCIM/", false},
                    RemovableCase{"FolderAboveMount", u"/media/", false},
                    RemovableCase{"NotAPath", u"E:\\", false},
                    RemovableCase{"RemovableCoveredByTmpfs", u"/media/covered/", false},
                    RemovableCase{"FixedCoveredByRemovable", u"/media/over/", true}),
    [](const testing::TestParamInfo<RemovableCase>& info) { return std::string(info.param.name); });

TEST_F(RemovableFixture, NothingIsRemovableWithoutSysfs)
{
    // When the sysfs root does not exist, even mounts of the removable disk and its partition
    // report false.
    platform::LinuxDriveBackend backend(dir_ / "mountinfo", dir_ / "no-sys");
    EXPECT_FALSE(backend.is_removable(u"/media/stick/"));
    EXPECT_FALSE(backend.is_removable(u"/media/card one/"));
}

TEST_F(RemovableFixture, SectorSizeIsTheDisksOwnOrNoneKnown)
{
    struct Case {
        const char* what;
        unsigned major, minor;
        uint32_t sector;
    };
    // A partition takes its disk's size, so 8:17 gives sdb's 512 and 8:1 gives sda's 4096. 0 means
    // unknown: 3000 is rejected as not a power of two, 0:40 has no queue, and 9:9 has no entry.
    const Case cases[] = {
        {"removable disk", 8, 16, 512},
        {"partition: its disk's", 8, 17, 512},
        {"fixed disk", 8, 0, 4096},
        {"partition of the fixed disk", 8, 1, 4096},
        {"not a power of two", 8, 32, 0},
        {"no queue", 0, 40, 0},
        {"no entry", 9, 9, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::block_device_sector_size(dir_ / "sys", c.major, c.minor), c.sector)
            << c.what;
}

TEST_F(RemovableFixture, LabelIsEmptyWhereNoneCanBeRead)
{
    // tmpfs has no block device and a folder is no mount: the label is
    // empty, never an error.
    platform::LinuxDriveBackend backend(dir_ / "mountinfo", dir_ / "sys");
    // A tmpfs root, a folder that is not a mount and an empty root each give an empty label.
    EXPECT_EQ(backend.volume_label(u"/mnt/ram/"), u"");
    EXPECT_EQ(backend.volume_label(u"/media/"), u"");
    EXPECT_EQ(backend.volume_label(u""), u"");
}

}  // namespace
