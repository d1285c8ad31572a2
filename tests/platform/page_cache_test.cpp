#include "platform/linux_drive.h"
#include "private_mounts.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::from_utf8;
using platform_test::TempDir;

constexpr size_t kFileSize = 16384;

// A small ext2 file system on a loop device, mounted on a folder whose name
// has a blank (as the kernel writes it \040 in mountinfo).
class LoopMounted : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.ok());
        mount_point_ = dir_ / "CART LINK";
        ASSERT_EQ(::mkdir(mount_point_.c_str(), 0755), 0);
        const std::string reason = loop_.make(dir_ / "card.img", 2048, "CARTTEST", mount_point_);
        if (!reason.empty())
            GTEST_SKIP() << reason;
    }

    TempDir dir_;
    std::string mount_point_;
    platform_test::LoopMount loop_;
};

std::vector<uint8_t> buffered_read(const std::string& path)
{
    std::vector<uint8_t> bytes(kFileSize);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

TEST_F(LoopMounted, UnbufferedReadSeesBytesWrittenBehindThePageCache)
{
    const std::string file = mount_point_ + "/CARTLINK.DMP";
    const std::vector<uint8_t> old_bytes = platform_test::pattern(kFileSize, 1);
    const std::vector<uint8_t> new_bytes = platform_test::pattern(kFileSize, 2);
    ASSERT_TRUE(platform_test::write_file(file, old_bytes));

    // Where the file's blocks lie in the image.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fsync(fd), 0);
    int block_size = 0;
    ASSERT_EQ(::ioctl(fd, FIGETBSZ, &block_size), 0);
    ASSERT_GT(block_size, 0);
    std::vector<int> blocks;
    for (size_t i = 0; i < kFileSize / static_cast<size_t>(block_size); ++i) {
        int block = static_cast<int>(i);
        ASSERT_EQ(::ioctl(fd, FIBMAP, &block), 0);
        ASSERT_GT(block, 0);
        blocks.push_back(block);
    }
    ::close(fd);
    ASSERT_EQ(buffered_read(file), old_bytes);

    // The device changes the file underneath the file system, as the reader
    // does with its exchange file.
    const int image = ::open((dir_ / "card.img").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(image, 0);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const off_t at = static_cast<off_t>(blocks[i]) * block_size;
        ASSERT_EQ(::pwrite(image, new_bytes.data() + i * block_size, block_size, at), block_size);
    }
    ASSERT_EQ(::fsync(image), 0);
    ::close(image);

    // A plain read still gets the cached copy ...
    ASSERT_EQ(buffered_read(file), old_bytes) << "the page cache did not keep the file";

    // ... the drive layer gets what is on the drive, aligned or not.
    platform::LinuxDriveBackend backend;
    std::vector<uint8_t> block(1024);
    platform::ReadResult r = backend.read_unbuffered(from_utf8(file), block.data(), 1024, 8192);
    ASSERT_TRUE(r.opened);
    ASSERT_EQ(r.count, 1024u);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), new_bytes.begin() + 8192));

    std::vector<uint8_t> odd(5001);
    r = backend.read_unbuffered(from_utf8(file), odd.data() + 1, 5000, 100);
    ASSERT_EQ(r.count, 5000u);
    EXPECT_TRUE(std::equal(odd.begin() + 1, odd.end(), new_bytes.begin() + 100));
}

TEST_F(LoopMounted, IsADriveWithItsLabelAndRemovableOnlyWhereSysfsSaysSo)
{
    const std::u16string root = from_utf8(mount_point_ + "/");
    platform::LinuxDriveBackend backend;
    const std::vector<std::u16string> roots = backend.drive_roots();
    EXPECT_NE(std::find(roots.begin(), roots.end(), root), roots.end());
    EXPECT_EQ(backend.volume_label(root), u"CARTTEST");
    // Loop devices are fixed disks.
    EXPECT_FALSE(backend.is_removable(root));

    // The same mount, with a sysfs tree that calls its device removable.
    const std::string entry = dir_ / "sys/dev/block/" + std::to_string(loop_.device_major()) + ":" +
                              std::to_string(loop_.device_minor());
    ASSERT_TRUE(platform_test::make_dirs(entry));
    ASSERT_TRUE(platform_test::write_text(entry + "/removable", "1\n"));
    platform::LinuxDriveBackend faked("/proc/self/mountinfo", dir_ / "sys");
    EXPECT_TRUE(faked.is_removable(root));
    EXPECT_FALSE(faked.is_removable(from_utf8(mount_point_)));
}

}  // namespace
