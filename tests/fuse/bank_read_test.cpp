// The device link over the real drive layer and a devsim mount, in both
// protocols: the known cartridge's banks arrive with the table's CRC-32 values,
// and a command file the device drops shows up as a wrong CRC-32.
#include "fuse_test_support.h"

#include "device/cart_commands.h"
#include "device/checksum.h"
#include "device/device_state.h"
#include "platform/drive_backend.h"

#include <gtest/gtest.h>

namespace fusetest {
namespace {

// The parameter is the firmware number devsim simulates.
class BankRead : public testing::TestWithParam<int> {};

TEST_P(BankRead, EveryBankHasTheTableCrc)
{
    const int firmware = GetParam();
    auto m = mount_devsim({"--firmware", std::to_string(firmware)});
    ASSERT_TRUE(m);
    ASSERT_TRUE(open_device(*m));
    device::cmd_reset();
    // After the reset, the device state reports the firmware that was asked for.
    ASSERT_EQ(device::g_device.firmware_number, firmware);

    // Bank 7 is read first, before any bank switch.
    EXPECT_EQ(read_bank_crc(7), kBankCrc[7]) << "fixed bank";
    for (int bank = 0; bank < 7; ++bank)
        EXPECT_EQ(read_bank_crc(bank), kBankCrc[static_cast<size_t>(bank)]) << "bank " << bank;
    // Switching back works too: nothing depends on reading in table order.
    EXPECT_EQ(read_bank_crc(2), kBankCrc[2]);
}

TEST_P(BankRead, ACommandFileWithABadSectorIsDroppedAndShowsAsAWrongCrc)
{
    const int firmware = GetParam();
    auto m = mount_devsim({"--firmware", std::to_string(firmware)});
    ASSERT_TRUE(m);
    ASSERT_TRUE(open_device(*m));
    device::cmd_reset();
    // Starting from bank 1 means a dropped command leaves bank 1 selected, and that can be told
    // apart from a switch to bank 2.
    ASSERT_EQ(read_bank_crc(1), kBankCrc[1]);

    struct Case {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&);
        bool carried_out;
    };
    // Only the intact sector is carried out; each spoiled case alters a single byte.
    const Case cases[] = {
        {"intact", [](std::vector<uint8_t>&) {}, true},
        {"CRC-16 off by one bit", [](std::vector<uint8_t>& s) { s[511] ^= 0x01; }, false},
        {"payload changed after the CRC-16", [](std::vector<uint8_t>& s) { s[12] ^= 0x04; },
         false},
        {"marker not 0x5A", [](std::vector<uint8_t>& s) { s[0] = 0xA5; }, false},
    };
    for (const Case& c : cases) {
        // Back to bank 1, then a hand-made register write that selects bank 2.
        device::cmd_write_register(kBankSelect[1], 1);
        std::vector<uint8_t> sector = command_sector(0x0E, 0x05, kBankSelect[2], 1, 2);
        c.spoil(sector);
        // Only the trace lines added by this one write are compared.
        const size_t traced_before = m->trace_lines().size();
        const platform::WriteResult w = platform::drive_backend().write_command_file(
            m->root() + u"CMD.CMD", sector.data(), static_cast<uint32_t>(sector.size()));
        // Even a spoiled sector is written whole as a 512-byte file; the device drops the command
        // after the file is written.
        ASSERT_TRUE(w.created) << c.what;
        ASSERT_EQ(w.count, 512u) << c.what;
        const std::vector<std::string> trace = m->trace_lines();
        const std::vector<std::string> added(trace.begin() + static_cast<long>(traced_before),
                                             trace.end());
        if (c.carried_out)
            EXPECT_EQ(added, std::vector<std::string>{
                                 "class=0x0E code=0x05 address=0xEED8 length=1 file_length=512"})
                << c.what;
        else
            EXPECT_TRUE(added.empty()) << c.what;

        std::vector<uint8_t> data(kBankSize, 0);
        // Reads the whole bank through the window at 0x8000, so the CRC-32 shows which bank is
        // selected.
        device::cmd_read(0x8000, data.data(), kBankSize);
        const uint32_t crc = device::crc32_compute(data.data(), kBankSize);
        if (c.carried_out) {
            EXPECT_EQ(crc, kBankCrc[2]) << c.what;
        } else {
            EXPECT_NE(crc, kBankCrc[2]) << c.what;
            EXPECT_EQ(crc, kBankCrc[1]) << c.what << ": bank 1 should still be selected";
        }
    }
}

// Both tests run once for firmware 402 and once for 403.
INSTANTIATE_TEST_SUITE_P(Firmware, BankRead, testing::Values(402, 403), firmware_test_name);

}  // namespace
}  // namespace fusetest
