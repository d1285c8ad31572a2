/*
 * Checks platform::LinuxDriveBackend::read_unbuffered against a file of kFileSize pattern bytes.
 * Each test parameter puts the file in a different place: the disk temp folder, tmpfs under
 * /dev/shm, or a private ramfs mount over that folder. SetUp writes the file, then skips the
 * parameter when the file system does not treat O_DIRECT as that place needs: the disk must accept
 * it and ramfs must refuse it with EINVAL. Every read lands in a GuardedDest, so each case checks
 * the returned count, the delivered bytes and that nothing around the destination changed.
 */
#include "platform/linux_drive.h"
#include "private_mounts.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <unistd.h>

namespace {

using platform_test::TempDir;

// The unit of alignment for the destination buffer and for its allocation; the first test also
// uses it as the block size when it computes last_block.
constexpr size_t kAlign = 4096;
// Number of fill bytes checked after the destination; the region before it is kGuard plus the
// misalignment.
constexpr size_t kGuard = 64;
// Fill byte for the whole allocation; any guard byte that no longer equals it shows a write
// outside the destination.
constexpr uint8_t kUntouched = 0xEE;

// Where the file lies decides which way the layer reads it.
enum class Place { Disk, Shm, Ramfs };

// Shared by PrintTo and place_name, so failure messages and test names use the same words;
// "Unknown" is reached only for a value outside the enum.
const char* name_of(Place place)
{
    switch (place) {
    case Place::Disk: return "Disk";
    case Place::Shm: return "Shm";
    case Place::Ramfs: return "Ramfs";
    }
    return "Unknown";
}

// Found by gtest through argument-dependent lookup, so a failing case prints the place instead of
// raw bytes.
void PrintTo(Place place, std::ostream* out)
{
    *out << name_of(place);
}

// Gives the instantiated tests their suffix, such as Places/UnbufferedRead.X/Shm.
std::string place_name(const testing::TestParamInfo<Place>& info)
{
    return name_of(info.param);
}

// Whether the file system holding path opens files with O_DIRECT; errno of a
// refused open is left in *error.
bool takes_o_direct(const std::string& path, int* error)
{
    // Opens only to probe: the descriptor is closed at once. On success *error is not written, so
    // the caller's initial 0 remains.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    ::close(fd);
    return true;
}

// A destination of n bytes at a chosen distance from 4096-byte alignment,
// with guard bytes on both sides to show a write outside it.
class GuardedDest {
public:
    // Layout: kAlign bytes of headroom, then misalign bytes, then n destination bytes, then kGuard
    // bytes. For example, n=1000 and misalign=7 give total_ = 4096+7+1000+64 = 5167, with data()
    // at base+4103.
    GuardedDest(size_t n, size_t misalign) : n_(n), misalign_(misalign)
    {
        total_ = kAlign + misalign + n + kGuard;
        void* p = nullptr;
        if (::posix_memalign(&p, kAlign, total_) == 0)
            base_.reset(static_cast<uint8_t*>(p));
        if (base_)
            std::memset(base_.get(), kUntouched, total_);
    }
    // base_ is 4096-aligned, so data() sits exactly misalign_ bytes past an aligned address.
    uint8_t* data() { return base_.get() + kAlign + misalign_; }
    // The front region starts kGuard bytes before the aligned mark and runs up to data(), so it is
    // 64+misalign_ bytes long; the back region is the kGuard bytes after the destination's end.
    bool guards_intact() const
    {
        const uint8_t* before = base_.get() + kAlign - kGuard;
        const uint8_t* after = base_.get() + kAlign + misalign_ + n_;
        return std::all_of(before, before + kGuard + misalign_,
                           [](uint8_t b) { return b == kUntouched; }) &&
               std::all_of(after, after + kGuard, [](uint8_t b) { return b == kUntouched; });
    }

private:
    // Memory from posix_memalign is released with free, hence this deleter instead of delete.
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> base_;
    size_t n_, misalign_, total_;
};

class UnbufferedRead : public testing::TestWithParam<Place> {
protected:
    // folder_ defaults to the disk temp folder. Shm swaps in a TempDir under /dev/shm. Ramfs
    // mounts over dir_'s own path, so folder_ keeps its value. Only after that is the file written
    // and O_DIRECT probed on it.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.ok());
        folder_ = dir_.path();
        switch (GetParam()) {
        case Place::Disk:
            break;
        case Place::Shm:
            if (platform_test::file_system_type("/dev/shm") != TMPFS_MAGIC)
                GTEST_SKIP() << "/dev/shm is not tmpfs here";
            shm_dir_ = std::make_unique<TempDir>("/dev/shm");
            ASSERT_TRUE(shm_dir_->ok());
            folder_ = shm_dir_->path();
            break;
        case Place::Ramfs: {
            // make returns an empty string on success; otherwise the text says why the mount could
            // not be made, and the parameter is skipped.
            const std::string reason = ramfs_.make("ramfs", dir_.path());
            if (!reason.empty())
                GTEST_SKIP() << reason;
            break;
        }
        }
        file_ = folder_ + "/CARTLINK.DMP";
        content_ = platform_test::pattern(kFileSize);
        ASSERT_TRUE(platform_test::write_file(file_, content_));
        int error = 0;
        const bool direct = takes_o_direct(file_, &error);
        // A disk that refuses O_DIRECT, or a ramfs that accepts it, would not give this parameter
        // the read path its place stands for.
        if (GetParam() == Place::Disk && !direct)
            GTEST_SKIP() << "this disk refuses O_DIRECT: " << std::strerror(error);
        if (GetParam() == Place::Ramfs && (direct || error != EINVAL))
            GTEST_SKIP() << "ramfs takes O_DIRECT on this kernel";
    }

    // 2 MiB + 1234 = 2098386 bytes, which is 512 whole 4096-byte blocks plus a partial block of
    // 1234 bytes.
    static constexpr size_t kFileSize = (2u << 20) + 1234;

    TempDir dir_;
    std::unique_ptr<TempDir> shm_dir_;
    platform_test::VirtualMount ramfs_;
    std::string folder_;
    std::string file_;
    std::vector<uint8_t> content_;
    platform::LinuxDriveBackend backend_;
};

// offset and n go to read_unbuffered as given; misalign is the destination's distance from
// alignment.
struct ReadCase {
    const char* name;
    uint32_t offset;
    uint32_t n;
    size_t misalign;
};

TEST_P(UnbufferedRead, DeliversTheWantedBytesAndNothingOutsideDest)
{
    const uint32_t size = static_cast<uint32_t>(kFileSize);
    // For this size, 2098386 / 4096 * 4096 = 2097152, so the "aligned past the end" case reads
    // 8192 bytes and gets back 1234.
    const uint32_t last_block = size / kAlign * kAlign;
    const ReadCase cases[] = {
        {"aligned blocks", 0, 8192, 0},
        {"unaligned buffer", 4096, 4096, 1},
        {"unaligned offset", 8193, 1024, 0},
        {"unaligned count", 0, 1000, 0},
        {"all unaligned", 4095, 5000, 7},
        {"information block", 8192, 1024, 0},
        {"across bounce pieces", 100, (1u << 20) + (1u << 19) + 3, 5},
        {"aligned past the end", last_block, 8192, 0},
        {"unaligned past the end", size - 100, 1024, 0},
        {"whole file and more", 0, size + 4000, 3},
        {"at the end", size, 1024, 0},
        {"beyond the end", size + 5000, 4096, 0},
        {"nothing", 0, 0, 0},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clamps to the file. "unaligned past the end" (offset size-100, n 1024) expects 100; "at
        // the end" and "beyond the end" expect 0.
        const uint32_t expected = c.offset >= size ? 0 : std::min(c.n, size - c.offset);
        // A fresh destination for each case, so a stray write from one case cannot hide in the
        // next.
        GuardedDest dest(c.n, c.misalign);
        const platform::ReadResult r =
            backend_.read_unbuffered(platform::from_utf8(file_), dest.data(), c.n, c.offset);
        EXPECT_TRUE(r.opened);
        // ASSERT leaves the whole test at the first wrong count, before the byte comparison runs
        // with that count.
        ASSERT_EQ(r.count, expected);
        EXPECT_TRUE(std::equal(dest.data(), dest.data() + expected, content_.begin() + c.offset));
        EXPECT_TRUE(dest.guards_intact());
    }
}

TEST_P(UnbufferedRead, OffsetNearFourGiBInALargerFile)
{
    // The offset is 32-bit, the file is larger: the range read must not wrap.
    const std::vector<uint8_t> tail = platform_test::pattern(8192, 77);
    // The pwrite at 2^32 stretches the file past 4 GiB and leaves a hole between the pattern and
    // the tail; the hole reads back as zeros.
    const uint64_t tail_at = uint64_t(1) << 32;
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const ssize_t put = ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(tail_at));
    ::close(fd);
    ASSERT_EQ(put, static_cast<ssize_t>(tail.size()));

    // 0xFFFFFF00 is 2^32 - 256. The first 256 bytes come from the hole and the other 768 from the
    // start of the tail. An end computed in 32 bits would wrap to 768 and read from the start of
    // the file.
    const uint32_t offset = 0xFFFFFF00u;
    GuardedDest dest(1024, 3);
    const platform::ReadResult r =
        backend_.read_unbuffered(platform::from_utf8(file_), dest.data(), 1024, offset);
    ASSERT_TRUE(r.opened);
    ASSERT_EQ(r.count, 1024u);
    EXPECT_TRUE(std::all_of(dest.data(), dest.data() + 256, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(dest.data() + 256, dest.data() + 1024, tail.begin()));
    EXPECT_TRUE(dest.guards_intact());
}

TEST_P(UnbufferedRead, MissingFileOrFolderIsNotOpenedAndDestUntouched)
{
    // Both a name that does not exist and a name that is a folder must come back with opened false
    // and the destination untouched.
    for (const std::string& path : {folder_ + "/DUMP.ROM", folder_}) {
        SCOPED_TRACE(path);
        GuardedDest dest(1024, 0);
        const platform::ReadResult r =
            backend_.read_unbuffered(platform::from_utf8(path), dest.data(), 1024, 0);
        EXPECT_FALSE(r.opened);
        EXPECT_EQ(r.count, 0u);
        EXPECT_TRUE(std::all_of(dest.data(), dest.data() + 1024,
                                [](uint8_t b) { return b == kUntouched; }));
    }
    EXPECT_TRUE(backend_.file_exists(platform::from_utf8(file_)));
    EXPECT_TRUE(backend_.file_exists(platform::from_utf8(folder_)));
    EXPECT_FALSE(backend_.file_exists(platform::from_utf8(folder_ + "/DUMP.ROM")));
    // An empty path is reported as not existing.
    EXPECT_FALSE(backend_.file_exists(u""));
}

INSTANTIATE_TEST_SUITE_P(Places, UnbufferedRead,
                         testing::Values(Place::Disk, Place::Shm, Place::Ramfs), place_name);

}  // namespace
