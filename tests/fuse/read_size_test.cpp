// What the device is asked per read, as the kernel passes the reads on to the
// drive: the bytes the protocol reads (1024 for the information block and for
// answers below 1024 bytes, 2048 per old-protocol chunk, the whole count of a
// larger read) and no more, with each read opened and closed on its own.
#include "fuse_test_support.h"

#include "device/cart_commands.h"
#include "device/checksum.h"
#include "device/device_state.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fusetest {
namespace {

// The dump job reads each bank into the image buffer at this offset.
constexpr size_t kDumpReadArea = 0x40010;

std::vector<std::string> reads_in(const std::vector<std::string>& requests)
{
    std::vector<std::string> reads;
    for (const std::string& r : requests)
        if (r.rfind("read ", 0) == 0)
            reads.push_back(r);
    return reads;
}

size_t count_of(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

std::string read_line(const char* file, unsigned offset, unsigned size)
{
    return std::string("read /") + file + " offset=" + std::to_string(offset) +
           " size=" + std::to_string(size);
}

std::vector<std::string> repeated(const std::string& line, size_t times)
{
    return std::vector<std::string>(times, line);
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

class ReadSize : public testing::TestWithParam<int> {};

TEST_P(ReadSize, EachReadAsksTheDriveForExactlyTheProtocolsBytes)
{
    const int firmware = GetParam();
    const bool old_protocol = firmware < 403;
    auto m = mount_devsim({"--firmware", std::to_string(firmware)});
    ASSERT_TRUE(m);
    ASSERT_TRUE(open_device(*m));
    device::cmd_reset();
    ASSERT_EQ(device::g_device.firmware_number, firmware);

    // The fixed bank and bank 1 into the dump job's own read area, which is
    // not aligned to any sector; then a read whose last chunk is below 1024.
    uint8_t* const area = device::ImageBuffer + kDumpReadArea;
    device::cmd_read(0xC000, area, kBankSize);
    EXPECT_EQ(device::crc32_compute(area, kBankSize), kBankCrc[7]);
    device::cmd_write_register(kBankSelect[1], 1);
    device::cmd_read(0x8000, area, kBankSize);
    EXPECT_EQ(device::crc32_compute(area, kBankSize), kBankCrc[1]);
    std::vector<uint8_t> odd(3000, 0);
    device::cmd_read(0x8000, odd.data(), 3000);
    EXPECT_TRUE(std::equal(odd.begin(), odd.end(), area));

    // The open's information block and its query's answer, the reset's block.
    std::vector<std::string> expected{read_line("CARTLINK.DMP", 8192, 1024),
                                      read_line("CARTLINK.DMP", 0, 1024),
                                      read_line("CARTLINK.DMP", 8192, 1024)};
    if (old_protocol) {
        append(expected, repeated(read_line("CARTLINK.DMP", 0, 2048), 2 * 8));
        append(expected, {read_line("CARTLINK.DMP", 0, 2048), read_line("CARTLINK.DMP", 0, 1024)});
    } else {
        append(expected, {read_line("DUMP.ROM", 0xC000, kBankSize),
                          read_line("DUMP.ROM", 0x8000, kBankSize),
                          read_line("DUMP.ROM", 0x8000, 3000)});
    }
    const std::vector<std::string> requests = m->request_lines();
    EXPECT_EQ(reads_in(requests), expected);

    // Each read opens and closes its file once (a close reaches the drive as
    // a flush before close() returns; the release may come later).
    for (const char* name : {"/CARTLINK.DMP", "/DUMP.ROM"}) {
        SCOPED_TRACE(name);
        const std::string file(name);
        const size_t reads = static_cast<size_t>(
            std::count_if(expected.begin(), expected.end(), [&](const std::string& r) {
                return r.rfind("read " + file + " ", 0) == 0;
            }));
        EXPECT_EQ(count_of(requests, "open " + file), reads);
        EXPECT_EQ(count_of(requests, "flush " + file), reads);
    }
}

INSTANTIATE_TEST_SUITE_P(Firmware, ReadSize, testing::Values(402, 403), firmware_test_name);

}  // namespace
}  // namespace fusetest
