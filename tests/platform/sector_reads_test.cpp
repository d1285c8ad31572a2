// Unbuffered reads on a real block device (a loop device): what the drive is
// asked for, counted by the device's own statistics, must be the wanted range
// rounded out to the drive's sectors, whatever the destination's alignment;
// and a drive whose sectors are larger than the layer was told still reads right.
#include "platform/linux_drive.h"
#include "private_mounts.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::from_utf8;
using platform_test::TempDir;

constexpr size_t kFileSize = 16384;
constexpr size_t kStatSector = 512;  // the block layer counts in 512-byte units

// A loop-mounted drive holding an exchange file, with a sysfs tree of its own
// that calls it removable and gives the sector size the layer is told.
class SectorDrive {
public:
    std::string make(unsigned sector_size, unsigned told_sector_size)
    {
        if (!dir_.ok())
            return "no scratch folder";
        mount_point_ = dir_ / "drive";
        if (::mkdir(mount_point_.c_str(), 0755) != 0)
            return "cannot make the mount point";
        const std::string reason =
            loop_.make(dir_ / "card.img", 4096, "SECTORS", mount_point_, sector_size);
        if (!reason.empty())
            return reason;
        content_ = platform_test::pattern(kFileSize, 5);
        if (!platform_test::write_file(file(), content_))
            return "cannot write the exchange file";
        const std::string entry = dir_ / "sys/dev/block/" + std::to_string(loop_.device_major()) +
                                  ":" + std::to_string(loop_.device_minor());
        if (!platform_test::make_dirs(entry + "/queue") ||
            !platform_test::write_text(entry + "/removable", "1\n") ||
            !platform_test::write_text(entry + "/queue/logical_block_size",
                                       std::to_string(told_sector_size) + "\n"))
            return "cannot make the sysfs tree";
        return std::string();
    }

    std::u16string root() const { return from_utf8(mount_point_ + "/"); }
    std::string file() const { return mount_point_ + "/CARTLINK.DMP"; }
    std::string sys_root() const { return dir_ / "sys"; }
    const std::vector<uint8_t>& content() const { return content_; }

    // Bytes the device has read so far, from /sys/block/loopN/stat.
    uint64_t bytes_read() const
    {
        const std::string name = loop_.device().substr(loop_.device().rfind('/') + 1);
        const std::vector<uint8_t> stat = platform_test::read_file("/sys/block/" + name + "/stat");
        std::istringstream fields(std::string(stat.begin(), stat.end()));
        uint64_t ios = 0, merges = 0, sectors = 0;
        fields >> ios >> merges >> sectors;
        return sectors * kStatSector;
    }

private:
    TempDir dir_;
    std::string mount_point_;
    platform_test::LoopMount loop_;
    std::vector<uint8_t> content_;
};

// A destination at a chosen distance from page alignment.
class Dest {
public:
    Dest(size_t n, size_t misalign) : misalign_(misalign)
    {
        void* p = nullptr;
        if (::posix_memalign(&p, 4096, n + misalign + 4096) == 0)
            base_.reset(static_cast<uint8_t*>(p));
    }
    uint8_t* data() { return base_.get() + misalign_; }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> base_;
    size_t misalign_;
};

struct SectorCase {
    const char* name;
    uint32_t offset;
    uint32_t n;
    size_t misalign;
    uint64_t asked;  // bytes the drive is asked for
};

// Reads each case through the backend and checks the bytes and what the drive
// was asked for.
void read_cases(platform::LinuxDriveBackend& backend, const SectorDrive& drive,
                const std::vector<SectorCase>& cases)
{
    for (const SectorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Dest dest(c.n, c.misalign);
        const uint64_t before = drive.bytes_read();
        const platform::ReadResult r =
            backend.read_unbuffered(from_utf8(drive.file()), dest.data(), c.n, c.offset);
        const uint64_t asked = drive.bytes_read() - before;
        ASSERT_TRUE(r.opened);
        ASSERT_EQ(r.count, c.n);
        EXPECT_TRUE(std::equal(dest.data(), dest.data() + c.n, drive.content().begin() + c.offset));
        EXPECT_EQ(asked, c.asked);
    }
}

TEST(SectorReads, TheDriveIsAskedForTheWantedSectorsOnly)
{
    SectorDrive drive;
    const std::string reason = drive.make(0, 512);
    if (!reason.empty())
        GTEST_SKIP() << reason;
    platform::LinuxDriveBackend backend("/proc/self/mountinfo", drive.sys_root());
    ASSERT_TRUE(backend.is_removable(drive.root()));
    // The file's block map, read once, stays cached for the reads below.
    Dest warm(kFileSize, 0);
    ASSERT_EQ(backend.read_unbuffered(from_utf8(drive.file()), warm.data(), kFileSize, 0).count,
              kFileSize);

    read_cases(backend, drive,
               {
                   {"information block, aligned buffer", 8192, 1024, 0, 1024},
                   {"information block, buffer off by 16", 8192, 1024, 16, 1024},
                   {"old-protocol chunk into the dump's read area", 0, 2048, 16, 2048},
                   {"a whole bank, aligned buffer", 0, 16384, 0, 16384},
                   {"a few bytes inside one sector", 8292, 100, 3, 512},
                   {"a few bytes across a sector boundary", 1000, 100, 0, 1024},
               });
}

TEST(SectorReads, ADriveWithLargerSectorsThanToldStillReadsRight)
{
    SectorDrive drive;
    const std::string reason = drive.make(4096, 512);
    if (!reason.empty())
        GTEST_SKIP() << reason;
    const std::vector<SectorCase> cases{
        {"information block, aligned buffer", 8192, 1024, 0, 4096},
        {"information block, buffer off by 16", 8192, 1024, 16, 4096},
        {"a whole bank, buffer off by 16", 0, 16384, 16, 16384},
        {"a few bytes across a sector boundary", 4000, 200, 0, 8192},
    };
    // Told 512 by sysfs; and a root never looked at, read as asked.
    platform::LinuxDriveBackend told("/proc/self/mountinfo", drive.sys_root());
    ASSERT_TRUE(told.is_removable(drive.root()));
    read_cases(told, drive, cases);
    platform::LinuxDriveBackend unseen;
    read_cases(unseen, drive, cases);
}

}  // namespace
