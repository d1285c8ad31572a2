/*
 * Holds the helpers the FUSE tests share: mount devsim and record a gtest failure on error, open
 * the device link on a mount's root, take a bank's CRC-32 through device commands, read a file
 * through the page cache, and build a stamped command sector.
 */
#include "fuse_test_support.h"

#include "device/cart_commands.h"
#include "device/checksum.h"
#include "device/device_open.h"
#include "tests/sim/sector_builder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace fusetest {

std::string firmware_test_name(const testing::TestParamInfo<int>& info)
{
    // For example, 402 gives "Old402" and 403 gives "New403".
    return (info.param < 403 ? "Old" : "New") + std::to_string(info.param);
}

std::unique_ptr<DevsimMount> mount_devsim(const std::vector<std::string>& args,
                                          MountSettings settings)
{
    std::string error;
    std::unique_ptr<DevsimMount> m = DevsimMount::start(args, error, settings);
    // ADD_FAILURE is non-fatal, so callers still need ASSERT_TRUE on the result.
    if (!m)
        ADD_FAILURE() << "devsim did not mount: " << error;
    return m;
}

bool open_device(const DevsimMount& m)
{
    const std::u16string root = m.root();
    return device::dev_open(root.c_str());
}

uint32_t read_bank_crc(int bank)
{
    std::vector<uint8_t> data(kBankSize, 0);
    // Banks 0 to 6 need a select write and are read through the 0x8000 window. Bank 7 is read at
    // 0xC000 with no select. The bank must be 0 to 7.
    if (bank < 7) {
        device::cmd_write_register(kBankSelect[static_cast<size_t>(bank)],
                                   static_cast<uint32_t>(bank));
        device::cmd_read(0x8000, data.data(), kBankSize);
    } else {
        device::cmd_read(0xC000, data.data(), kBankSize);
    }
    return device::crc32_compute(data.data(), kBankSize);
}

std::vector<uint8_t> read_buffered(const std::string& path, size_t n, long offset)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::vector<uint8_t> data(n, 0);
    const ssize_t got = ::pread(fd, data.data(), n, offset);
    ::close(fd);
    // A short read shrinks the vector. EOF or an error (-1) leaves it empty.
    data.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return data;
}

std::vector<uint8_t> command_sector(uint8_t command_class, uint8_t code, uint16_t address,
                                    uint16_t length, uint8_t value)
{
    // The value is the only payload byte. stamp runs after the sector is built, so the CRC covers
    // its final bytes.
    std::vector<uint8_t> s = simtest::sector(command_class, code, address, length, {value});
    simtest::stamp(s);
    return s;
}

}  // namespace fusetest
