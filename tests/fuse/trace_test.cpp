// The device acts on a command file once, when it is closed, and on the whole
// of it: devsim's trace must show every command once, in order, with the full
// length of the file it came in.
#include "fuse_test_support.h"

#include "device/cart_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace fusetest {
namespace {

std::string line(unsigned cls, unsigned code, unsigned address, unsigned length,
                 unsigned file_length)
{
    char text[96];
    std::snprintf(text, sizeof text,
                  "class=0x%02X code=0x%02X address=0x%04X length=%u file_length=%u", cls, code,
                  address, length, file_length);
    return text;
}

std::vector<std::string> lines_after(const DevsimMount& m, size_t skip)
{
    const std::vector<std::string> all = m.trace_lines();
    return skip >= all.size() ? std::vector<std::string>()
                              : std::vector<std::string>(all.begin() + static_cast<long>(skip),
                                                         all.end());
}

TEST(Trace, EachCommandOnceInOrderWithTheWholeFileLength)
{
    auto m = mount_devsim({"--firmware", "402"});
    ASSERT_TRUE(m);
    ASSERT_TRUE(open_device(*m));
    device::cmd_reset();
    device::cmd_write_register(0xEECE, 1);
    std::vector<uint8_t> buffer(4096, 0);
    device::cmd_read(0x8000, buffer.data(), 4096);
    const std::vector<uint8_t> data(600, 0x5C);
    device::cmd_write_data(0x8000, data.data(), 600);
    device::cmd_flash_write_byte(0x8AAA, 0xAA);
    device::cmd_send_four_words(0xA000, 0x8AAA, 0xA555, 0x8AAA);

    // The information query of the open carries the information block's bytes
    // 4-5 and 8-9 ("IV" and "2_" of the identity) as its address and length.
    const std::vector<std::string> expected{
        line(0xF0, 0x04, 0x5649, 0x5F32, 512),  // the open's information query
        line(0x0E, 0x01, 0, 0, 512),            // reset
        line(0x0E, 0x05, 0xEECE, 1, 512),       // register write
        line(0x0E, 0x04, 0x8000, 2048, 512),    // read, first chunk
        line(0x0E, 0x04, 0x8800, 2048, 512),    // read, second chunk
        line(0x0E, 0x09, 0x8000, 498, 1024),    // data write: two sectors, one file
        line(0x0E, 0x09, 0x81F2, 102, 1024),
        line(0x0E, 0x06, 0x8AAA, 1, 512),       // flash command byte
        line(0x0E, 0x0B, 0, 0, 512),            // four words
    };
    EXPECT_EQ(m->trace_lines(), expected);
}

TEST(Trace, ALargeCommandFileIsCarriedOutWhole)
{
    auto m = mount_devsim({"--firmware", "403"});
    ASSERT_TRUE(m);
    ASSERT_TRUE(open_device(*m));
    device::cmd_reset();
    const size_t before = m->trace_lines().size();
    const std::vector<uint8_t> data(32768, 0x3C);
    device::cmd_write_data(0x8000, data.data(), 32768);

    const std::vector<std::string> lines = lines_after(*m, before);
    ASSERT_EQ(lines.size(), 66u);
    for (unsigned k = 0; k < 66; ++k)
        EXPECT_EQ(lines[k], line(0x0E, 0x09, 0x8000 + 498 * k, k < 65 ? 498 : 398, 33792))
            << "sector " << k;
}

TEST(Trace, WritesGatheredUntilTheCloseAndActedOnOnce)
{
    auto m = mount_devsim({"--firmware", "403"});
    ASSERT_TRUE(m);
    const std::vector<uint8_t> first = command_sector(0x0E, 0x05, 0x5000, 1, 7);
    const std::vector<uint8_t> second = command_sector(0x0E, 0x05, 0x5100, 1, 9);

    // Two writes, then a second descriptor for the same open file: the file is
    // acted on at the first close, and the second close adds nothing.
    const int fd = ::open(m->path("CMD.CMD").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, first.data(), 512), 512);
    EXPECT_TRUE(m->trace_lines().empty()) << "acted on before the close";
    EXPECT_EQ(::write(fd, second.data(), 512), 512);
    EXPECT_EQ(::fsync(fd), 0);
    EXPECT_TRUE(m->trace_lines().empty()) << "acted on at fsync, before the close";
    const int twin = ::dup(fd);
    ASSERT_GE(twin, 0);
    EXPECT_EQ(::close(fd), 0);
    const std::vector<std::string> expected{line(0x0E, 0x05, 0x5000, 1, 1024),
                                            line(0x0E, 0x05, 0x5100, 1, 1024)};
    EXPECT_EQ(m->trace_lines(), expected);
    EXPECT_EQ(::close(twin), 0);
    EXPECT_EQ(m->trace_lines(), expected);

    // Opened for writing and closed unchanged: no new command file.
    const int again = ::open(m->path("CMD.CMD").c_str(), O_WRONLY);
    ASSERT_GE(again, 0);
    EXPECT_EQ(::close(again), 0);
    EXPECT_EQ(m->trace_lines(), expected);

    // The file reads back as written.
    std::vector<uint8_t> both(first);
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(read_buffered(m->path("CMD.CMD"), 2048, 0), both);

    EXPECT_EQ(m->stop(), 0) << "devsim should end cleanly when unmounted";
}

}  // namespace
}  // namespace fusetest
