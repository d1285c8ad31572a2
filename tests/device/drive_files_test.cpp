/*
 * Exercises the drive file layer of the device link against simulated drives: command files
 * written to a device drive, file names built from the open root, and reads of the exchange and
 * dump files. CommandFileTest and ReadRuleTest reuse SimDeviceTest, whose drive at /sim/E/ is
 * backed by a DeviceModel. PlainDriveTest installs a bare drive at /sim/F/ that holds only the
 * files a test puts there. Results are checked through the drive accesses the backend records, the
 * model's stored command file, and the bytes left in the destination buffers.
 */
#include "device/checksum.h"
#include "device/device_state.h"
#include "device/drive_files.h"
#include "device_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

using device_test::SimDeviceTest;
using Kind = sim::DriveAccess::Kind;

class CommandFileTest : public SimDeviceTest {};

TEST_F(CommandFileTest, EmptyCountCreatesAnEmptyCommandFile)
{
    // Its contents are never checked; a count of 0 must still produce exactly one command write,
    // of size 0, so the drive ends up with an empty file rather than none.
    uint8_t unused[device::kSectorSize] = {};
    EXPECT_EQ(device::drv_write_command_file(unused, 0), 0u);
    ASSERT_EQ(accesses_of(Kind::WriteCommand).size(), 1u);
    EXPECT_EQ(accesses_of(Kind::WriteCommand)[0].size, 0u);
    EXPECT_TRUE(model_->command_file().empty());
}

TEST_F(CommandFileTest, EachSectorGetsItsOwnMarkerAndCrcOverwritingWhatWasThere)
{
    // iota from 7 wraps modulo 256 across the 1024 bytes; the marker byte and the last two bytes
    // of each sector are then set to 0xEE so their overwriting shows.
    std::vector<uint8_t> sectors(2 * device::kSectorSize);
    std::iota(sectors.begin(), sectors.end(), uint8_t{7});
    for (size_t base : {size_t{0}, size_t{512}}) {
        sectors[base + 0] = 0xEE;
        sectors[base + 510] = 0xEE;
        sectors[base + 511] = 0xEE;
    }
    const std::vector<uint8_t> before = sectors;

    EXPECT_EQ(device::drv_write_command_file(sectors.data(), 1024), 1024u);

    // The model's file equals the buffer as it stands after the call, so the marker and check are
    // stamped in place in the caller's memory.
    ASSERT_EQ(model_->command_file(), sectors) << "the caller's buffer keeps the stamped bytes";
    for (size_t base : {size_t{0}, size_t{512}}) {
        EXPECT_EQ(sectors[base], 0x5A);
        // crc16_compute over all 512 bytes, the stored check included, must come out 0.
        EXPECT_EQ(device::crc16_compute(sectors.data() + base, 512), 0)
            << "sector at " << base << " must check with a register started at 0";
        // The range covers bytes 1 to 509, so only byte 0 and bytes 510 and 511 may differ from
        // before.
        EXPECT_TRUE(std::equal(sectors.begin() + base + 1, sectors.begin() + base + 510,
                               before.begin() + base + 1));
    }
    EXPECT_EQ(model_->dropped_files(), 0);
}

TEST_F(CommandFileTest, NameIsTheRootFollowedByTheFileNameCutTo259Units)
{
    EXPECT_EQ(device::drive_file_name(u"CMD.CMD"), u"/sim/E/CMD.CMD");
    // The root is 302 units: a slash, 300 letters and a slash.
    std::u16string long_root = u"/" + std::u16string(300, u'x') + u"/";
    device::copy_text(device::g_device.open_root, device::kRootUnits, long_root.c_str());
    const std::u16string name = device::drive_file_name(u"CARTLINK.DMP");
    EXPECT_EQ(name.size(), 259u);
    // With a root this long, none of the file name survives the cut; the result is the root's
    // first 259 units.
    EXPECT_EQ(name, long_root.substr(0, 259));
}

// Reads of the exchange file: below 1024 bytes the drive is asked for 1024.
struct ReadRuleCase {
    // Count handed to drv_read_exchange.
    uint32_t n;
    // Size the drive is expected to see in its single read.
    uint32_t asked;
};

class ReadRuleTest : public SimDeviceTest, public ::testing::WithParamInterface<ReadRuleCase> {};

TEST_P(ReadRuleTest, DriveIsNeverAskedForFewerThan1024Bytes)
{
    const ReadRuleCase c = GetParam();
    const std::vector<uint8_t> expected = model_->info_block();
    // Sixteen guard bytes of 0xCC past the count show any write beyond it.
    std::vector<uint8_t> dest(c.n + 16, 0xCC);

    EXPECT_EQ(device::drv_read_exchange(8192, dest.data(), c.n), c.n);

    const auto reads = accesses_of(Kind::Read);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].file, "CARTLINK.DMP");
    EXPECT_EQ(reads[0].offset, 8192u);
    EXPECT_EQ(reads[0].size, c.asked);
    // The info block may be shorter than the count, so only the overlap is compared.
    const size_t compared = std::min<size_t>(c.n, expected.size());
    EXPECT_TRUE(std::equal(dest.begin(), dest.begin() + compared, expected.begin()));
    for (size_t i = c.n; i < dest.size(); ++i)
        ASSERT_EQ(dest[i], 0xCC) << "byte " << i << " beyond the count was written";
}

// Two cases on each side of 1024: 8 and 1023 are raised to 1024, while 1024 and 1025 pass through
// unchanged.
INSTANTIATE_TEST_SUITE_P(Sizes, ReadRuleTest,
                         ::testing::Values(ReadRuleCase{8, 1024}, ReadRuleCase{1023, 1024},
                                           ReadRuleCase{1024, 1024}, ReadRuleCase{1025, 1025}));

class PlainDriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&device::g_device, 0, sizeof device::g_device);
        drives_.add_plain_drive(u"/sim/F/");
        device::copy_text(device::g_device.open_root, device::kRootUnits, u"/sim/F/");
    }
    // Declared before guard_, so the drives are built first and outlive the installed backend.
    sim::SimDrives drives_;
    sim::ScopedDriveBackend guard_{drives_};
};

TEST_F(PlainDriveTest, SmallReadOfAShortFileCopiesItsFirstBytes)
{
    std::vector<uint8_t> file(1024);
    std::iota(file.begin(), file.end(), uint8_t{1});
    drives_.put_file(u"/sim/F/", "CARTLINK.DMP", file);
    uint8_t dest[8] = {};
    // Eight bytes take the 1024-byte path, which this 1024-byte file fills, and only the first 8
    // reach dest.
    EXPECT_EQ(device::drv_read_exchange(0, dest, 8), 8u);
    EXPECT_TRUE(std::equal(dest, dest + 8, file.begin()));
}

TEST_F(PlainDriveTest, DirectReadNearTheEndReturnsWhatTheFileStillHolds)
{
    drives_.put_file(u"/sim/F/", "DUMP.ROM", std::vector<uint8_t>(3000, 0x42));
    std::vector<uint8_t> dest(2048, 0);
    // 3000 bytes less the offset of 2000 leaves 1000 of the 2048 asked for; dest[1000] stays 0.
    EXPECT_EQ(device::drv_read_dump_file(2000, dest.data(), 2048), 1000u);
    EXPECT_EQ(dest[999], 0x42);
    EXPECT_EQ(dest[1000], 0);
}

TEST_F(PlainDriveTest, ShortFileShowsWhichPathARead1023Or1024Takes)
{
    drives_.put_file(u"/sim/F/", "CARTLINK.DMP", std::vector<uint8_t>(1500, 0x42));
    std::vector<uint8_t> dest(1024, 0xCC);

    // Below 1024: one 1024-byte read into a zeroed area; the whole count is
    // reported once anything arrived.
    EXPECT_EQ(device::drv_read_exchange(1000, dest.data(), 1023), 1023u);
    // 1500 bytes from offset 1000 leave 500 real bytes, so bytes 500 to 1022 come from the zeroed
    // area, and dest[1023] lies past the count.
    EXPECT_EQ(dest[499], 0x42);
    EXPECT_EQ(dest[500], 0x00);
    EXPECT_EQ(dest[1023], 0xCC);

    // From 1024 on: straight into dest, reporting what the file held.
    std::fill(dest.begin(), dest.end(), 0xCC);
    EXPECT_EQ(device::drv_read_exchange(1000, dest.data(), 1024), 500u);
    EXPECT_EQ(dest[499], 0x42);
    EXPECT_EQ(dest[500], 0xCC);
}

TEST_F(PlainDriveTest, MissingFileReadsNothing)
{
    std::vector<uint8_t> dest(2048, 0xCC);
    // The count of 2048 takes the direct path.
    EXPECT_EQ(device::drv_read_exchange(0, dest.data(), 2048), 0u);
    EXPECT_EQ(dest, std::vector<uint8_t>(2048, 0xCC)) << "a direct read leaves dest untouched";

    EXPECT_EQ(device::drv_read_exchange(0, dest.data(), 16), 0u);
    EXPECT_EQ(std::vector<uint8_t>(dest.begin(), dest.begin() + 16), std::vector<uint8_t>(16, 0))
        << "a small read copies its zeroed area";
    // A missing file gives 0 even with a null destination.
    EXPECT_EQ(device::drv_read_direct(u"/sim/F/CARTLINK.DMP", nullptr, 16, 0), 0u);
}

}  // namespace
