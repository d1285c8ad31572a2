/*
 * Checks how the cartridge commands look to a simulated device. Each test either sets the client's
 * firmware number or builds a device from a config, then calls one device::cmd_* function. It then
 * inspects three things: the command file the model received (cut into 512-byte sectors by
 * sectors_of), the model's trace of decoded commands, and the drive accesses recorded by kind.
 * Firmware 402 and negative numbers exercise the old protocol, with enciphered data heads and
 * chunked reads through a dump file; 403 exercises the new one, with data in clear and direct
 * reads of the data file.
 */
#include "device/blowfish.h"
#include "device/cart_commands.h"
#include "device/checksum.h"
#include "device/device_state.h"
#include "device_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <numeric>
#include <vector>

namespace {

using device_test::SectorView;
using device_test::SimDeviceTest;
using device_test::sectors_of;
using Kind = sim::DriveAccess::Kind;

// Byte i is seed + 7*i + i/256, cut to 8 bits. The i>>8 term stops the sequence repeating every
// 256 bytes: with seed 1, byte 0 is 1 but byte 256 is 1 + 1792 + 1 = 1794, which is 2 mod 256. A
// shifted or misordered copy therefore fails the comparison.
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

// One-sector commands: the whole sector is fixed by the command and its arguments.
struct LayoutCase {
    const char* name;
    // Issues the command under test; it runs after the client firmware is set to 402.
    std::function<void()> send;
    // Expected command_code of the single sector.
    uint8_t code;
    uint16_t address;
    uint16_t length;
    // Keys are sector byte offsets; the loop below treats any offset missing from the map as an
    // expected zero.
    std::map<size_t, uint8_t> payload;  // every other byte from 12 to 509 is 0
};

class SectorLayoutTest : public SimDeviceTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(SectorLayoutTest, SectorCarriesExactlyItsFields)
{
    const LayoutCase& c = GetParam();
    set_firmware(402);
    c.send();

    const std::vector<uint8_t>& file = model_->command_file();
    // Every command in this table must fit in exactly one 512-byte sector.
    ASSERT_EQ(file.size(), 512u);
    const SectorView s = sectors_of(file)[0];
    EXPECT_EQ(s.marker, 0x5A);
    EXPECT_EQ(s.command_class, 0x0E);
    EXPECT_EQ(s.command_code, c.code);
    EXPECT_EQ(s.bytes[3], 0);
    EXPECT_EQ(s.address, c.address);
    // These bytes carry no field in any case here, so argument bits cut off by the 16-bit address
    // and length must not appear in them.
    EXPECT_EQ(s.bytes[6] | s.bytes[7] | s.bytes[10] | s.bytes[11], 0);
    EXPECT_EQ(s.length, c.length);
    for (size_t i = 12; i < 510; ++i) {
        const auto it = c.payload.find(i);
        ASSERT_EQ(s.bytes[i], it == c.payload.end() ? 0 : it->second) << "payload byte " << i;
    }
    // The drive layer stores the CRC-16 high byte first at 510 and 511, so the CRC over all 512
    // bytes is zero only when that trailer matches the contents.
    EXPECT_EQ(device::crc16_compute(s.bytes, 512), 0);
    // A dropped file would mean the model rejected the sector, for example over a bad marker or
    // CRC.
    EXPECT_EQ(model_->dropped_files(), 0);
}

// The cases show how arguments are cut. A register value of 0x1FE keeps only 0xFE, and address
// 0x12345 becomes 0x2345. FourWords stores each argument low byte first at offsets 12, 16, 20 and
// 24, so 0x18AAA keeps only 0xAA, 0x8A. A 1024-byte read fits one chunk, so it is one command
// whose length field is 1024 and whose payload stays empty.
INSTANTIATE_TEST_SUITE_P(
    Commands, SectorLayoutTest,
    ::testing::Values(
        LayoutCase{"Reset", [] { device::cmd_reset(); }, 0x01, 0, 0, {}},
        LayoutCase{"RegisterCutToItsLowByte", [] { device::cmd_write_register(0x5100, 0x1FE); },
                   0x05, 0x5100, 1, {{12, 0xFE}}},
        LayoutCase{"Register", [] { device::cmd_write_register(0x5000, 7); }, 0x05, 0x5000, 1,
                   {{12, 0x07}}},
        LayoutCase{"RegisterAddressCutTo16Bits", [] { device::cmd_write_register(0x12345, 1); },
                   0x05, 0x2345, 1, {{12, 0x01}}},
        LayoutCase{"FlashByte", [] { device::cmd_flash_write_byte(0x8AAA, 0x1AA); }, 0x06, 0x8AAA,
                   1, {{12, 0xAA}}},
        LayoutCase{"FourWords",
                   [] { device::cmd_send_four_words(0xA000, 0x8AAA, 0xA555, 0x18AAA); }, 0x0B, 0, 0,
                   {{12, 0x00}, {13, 0xA0}, {16, 0xAA}, {17, 0x8A}, {20, 0x55}, {21, 0xA5},
                    {24, 0xAA}, {25, 0x8A}}},
        LayoutCase{"ReadOfOneChunk",
                   [] {
                       static uint8_t dest[1024];
                       device::cmd_read(0x8000, dest, 1024);
                   },
                   0x04, 0x8000, 1024, {}}),
    [](const auto& info) { return info.param.name; });

// Data writes: how the count is cut into sectors (new protocol: data in clear).
struct SplitCase {
    const char* name;
    uint32_t address;
    uint32_t count;
    // Only these leading sectors are checked for address and length; the remaining sectors are
    // checked through payload continuity.
    std::vector<std::pair<uint16_t, uint16_t>> first_sectors;  // (address, length) from the start
    size_t sectors;
    uint16_t last_length;
};

class DataSplitTest : public SimDeviceTest, public ::testing::WithParamInterface<SplitCase> {};

// Each sector carries 510 - 12 = 498 payload bytes between its 12-byte head and its CRC.
TEST_P(DataSplitTest, CountIsCutInto498ByteSectorsOfOneCommandFile)
{
    const SplitCase& c = GetParam();
    set_firmware(403);
    // 70000 bytes is enough for the largest count in the table, so every case reads real data.
    const std::vector<uint8_t> data = pattern(70000);

    device::cmd_write_data(c.address, data.data(), c.count);

    // However many sectors there are, the whole write goes out as a single command file.
    ASSERT_EQ(accesses_of(Kind::WriteCommand).size(), 1u);
    const std::vector<uint8_t>& file = model_->command_file();
    ASSERT_EQ(file.size(), c.sectors * 512);
    const auto sectors = sectors_of(file);
    for (size_t k = 0; k < c.first_sectors.size(); ++k) {
        EXPECT_EQ(sectors[k].address, c.first_sectors[k].first) << "sector " << k;
        EXPECT_EQ(sectors[k].length, c.first_sectors[k].second) << "sector " << k;
    }
    // With no sectors there is no back() to inspect.
    if (c.sectors == 0)
        return;
    EXPECT_EQ(sectors.back().length, c.last_length);
    size_t offset = 0;
    for (const SectorView& s : sectors) {
        ASSERT_EQ(s.command_code, 0x09);
        ASSERT_TRUE(std::equal(s.bytes + 12, s.bytes + 12 + s.length, data.begin() + offset));
        // Bytes past the sector's length up to the CRC must be zero-filled.
        for (size_t i = 12u + s.length; i < 510; ++i)
            ASSERT_EQ(s.bytes[i], 0);
        offset += s.length;
    }
    // The count is cut to 16 bits. For 70000 & 0xFFFF = 4464 = 8*498 + 480, that gives 9 sectors
    // with 480 bytes in the last one.
    EXPECT_EQ(offset, c.count & 0xFFFF);
    EXPECT_EQ(model_->dropped_files(), 0);
}

// The numbers trace through. For 32768 = 65*498 + 398, there are 66 sectors. The second sector
// starts at 0x8000 + 498 = 0x81F2. From 0xFF00 that sum is 0x100F2, which wraps to 0x00F2 and
// leaves 600 - 498 = 102 bytes. A count of 65536 cuts to 0, so no file is written at all.
INSTANTIATE_TEST_SUITE_P(
    Counts, DataSplitTest,
    ::testing::Values(SplitCase{"OneFullSector", 0x8000, 498, {{0x8000, 498}}, 1, 498},
                      SplitCase{"OneMore", 0x8000, 499, {{0x8000, 498}, {0x81F2, 1}}, 2, 1},
                      SplitCase{"Chunk32K", 0x8000, 32768, {{0x8000, 498}, {0x81F2, 498}}, 66, 398},
                      SplitCase{"AddressWraps", 0xFF00, 600, {{0xFF00, 498}, {0x00F2, 102}}, 2, 102},
                      SplitCase{"Count65536IsNothing", 0x8000, 65536, {}, 0, 0},
                      SplitCase{"Count70000Is4464", 0x8000, 70000, {{0x8000, 498}}, 9, 480}),
    [](const auto& info) { return info.param.name; });

class DataCipherTest : public SimDeviceTest {};

TEST_F(DataCipherTest, OldProtocolEnciphersTheFirst8PayloadBytesOfEachSector)
{
    sim::DeviceConfig config;
    config.firmware = 402;
    make_device(config);
    // The reset reads firmware 402 from the device and, as an old device, sets the cipher key the
    // test then relies on.
    device::cmd_reset();
    ASSERT_EQ(device::g_device.firmware_number, 402);

    // 500 bytes split into 498 + 2, so the second sector has fewer than 8 payload bytes.
    const std::vector<uint8_t> data = pattern(500, 9);
    device::cmd_write_data(0x8000, data.data(), 500);

    const auto sectors = sectors_of(model_->command_file());
    ASSERT_EQ(sectors.size(), 2u);
    EXPECT_EQ(sectors[1].length, 2);
    size_t offset = 0;
    for (const SectorView& s : sectors) {
        // The first min(8, length) bytes are zero-padded to a full 8-byte block before
        // enciphering. Even the 2-byte sector therefore carries 8 enciphered bytes.
        uint8_t expected[8] = {};
        std::copy(data.begin() + offset, data.begin() + offset + std::min<size_t>(8, s.length),
                  expected);
        device::bf_encipher_buffer(expected, 8);
        EXPECT_TRUE(std::equal(expected, expected + 8, s.bytes + 12));
        // Only the first 8 payload bytes are enciphered; the rest of the sector is sent as is.
        if (s.length > 8) {
            EXPECT_TRUE(std::equal(s.bytes + 20, s.bytes + 12 + s.length, data.begin() + offset + 8));
        }
        offset += s.length;
    }
    // The device deciphers with the key it published and sees the data.
    ASSERT_EQ(model_->dropped_files(), 0);
    // Joining the model's deciphered 0x09 payloads must give back exactly the 500 input bytes, so
    // the padding in the short sector is not counted as data.
    std::vector<uint8_t> seen;
    for (const sim::TraceEntry& e : model_->trace())
        if (e.command_code == 0x09)
            seen.insert(seen.end(), e.data.begin(), e.data.end());
    EXPECT_EQ(seen, data);
}

TEST_F(DataCipherTest, NewProtocolSendsDataInClear)
{
    set_firmware(403);
    const std::vector<uint8_t> data = pattern(16, 3);
    device::cmd_write_data(0x8000, data.data(), 16);
    const SectorView s = sectors_of(model_->command_file())[0];
    EXPECT_TRUE(std::equal(s.bytes + 12, s.bytes + 28, data.begin()));
}

// The reset and the firmware number it reads from the information block.
struct ResetCase {
    const char* name;
    // Text the simulated device reports as its identity; the reset parses its firmware number from
    // it.
    std::string identity;
    int32_t firmware_after;
    // Whether the reset must have built the cipher schedule from the device key; otherwise the
    // schedule must stay all zero bytes.
    bool key_set;
};

class ResetTest : public SimDeviceTest, public ::testing::WithParamInterface<ResetCase> {};

// Set before the reset, so an unchanged number shows the reset did not take a number from the
// identity.
constexpr int32_t kEarlierFirmware = 77;

TEST_P(ResetTest, ModelTextDecidesFirmwareAndKey)
{
    const ResetCase& c = GetParam();
    sim::DeviceConfig config;
    config.identity = c.identity;
    make_device(config);
    set_firmware(kEarlierFirmware);

    device::cmd_reset();

    EXPECT_EQ(device::g_device.firmware_number, c.firmware_after);
    // Value-initialised to zero; memcmp then needs the live schedule to match byte for byte,
    // either the one built from the first 8 key bytes or all zeros.
    device::BlowfishSchedule expected{};
    if (c.key_set)
        device::bf_init_schedule(expected, config.key.data(), 8);
    EXPECT_EQ(std::memcmp(&expected, &device::g_device.cipher_schedule, sizeof expected), 0)
        << (c.key_set ? "the device key was not set" : "the key schedule was touched");
    // The reset command must be the first thing the model saw.
    EXPECT_EQ(model_->trace().front().command_code, 0x01);
}

// A missing digit parses as 0. The parse clamps to the int32 range, so twelve digits give
// INT32_MAX or INT32_MIN. The lower-case identity leaves the number at kEarlierFirmware and the
// schedule untouched. The key is set in exactly the cases whose result is 402, 0 or negative.
INSTANTIATE_TEST_SUITE_P(
    Identities, ResetTest,
    ::testing::Values(ResetCase{"Old", "DOZ_IVA02_RA402", 402, true},
                      ResetCase{"New", "DOZ_IVA02_RA403", 403, false},
                      ResetCase{"NoDigit", "DOZ_IVA02_RA", 0, true},
                      ResetCase{"Negative", "DOZ_IVA02_RA -12", -12, true},
                      ResetCase{"LowerCase", "doz_iva02_ra402", kEarlierFirmware, false},
                      ResetCase{"TwelveDigitsSaturate", "DOZ_IVA02_RA999999999999", INT32_MAX, false},
                      ResetCase{"TwelveDigitsNegative", "DOZ_IVA02_RA-999999999999", INT32_MIN,
                                true}),
    [](const auto& info) { return info.param.name; });

TEST_F(ResetTest, MissingBlockChangesNothing)
{
    sim::SimDrives drives;
    // A drive with no device behind it gives the reset no information block to read.
    drives.add_plain_drive(u"/sim/E/");
    guard_.reset();
    sim::ScopedDriveBackend guard(drives);
    set_firmware(kEarlierFirmware);
    device::cmd_reset();
    EXPECT_EQ(device::g_device.firmware_number, kEarlierFirmware);
}

// The parse reads only the given number of bytes. Over " 4029" with 4 bytes it skips the space and
// stops before the 9, giving 402. Zero bytes give 0. A value one past INT32_MAX clamps to
// INT32_MAX.
TEST(FirmwareNumberTest, ParseStaysWithinItsBytes)
{
    const uint8_t digits[] = {' ', '4', '0', '2', '9'};
    EXPECT_EQ(device::parse_firmware_number(digits, 4), 402);
    EXPECT_EQ(device::parse_firmware_number(digits, 0), 0);
    const uint8_t limit[] = {'2', '1', '4', '7', '4', '8', '3', '6', '4', '7'};
    EXPECT_EQ(device::parse_firmware_number(limit, sizeof limit), INT32_MAX);
    const uint8_t above[] = {'2', '1', '4', '7', '4', '8', '3', '6', '4', '8'};
    EXPECT_EQ(device::parse_firmware_number(above, sizeof above), INT32_MAX);
}

// Reads by both protocols.
class ReadTest : public SimDeviceTest {
protected:
    // A device of the old generation, and the client on its protocol.
    void use_old_device(int32_t client_firmware)
    {
        // The device is always of the old generation; the client firmware is set separately, so it
        // alone picks the protocol the client uses.
        sim::DeviceConfig config;
        config.firmware = 402;
        make_device(config);
        set_firmware(client_firmware);
    }

    // Expected contents of one cartridge bank.
    std::vector<uint8_t> bank_bytes(int bank) const { return cart_->bank(bank); }
};

// 16384 bytes from 0x8000 split into 8 commands of 2048 bytes at 0x8000 + 0x800*k. Each answer is
// read from offset 0 of the dump file.
TEST_F(ReadTest, OldProtocolReadsOneChunkPerCommandInAddressOrder)
{
    use_old_device(402);
    std::vector<uint8_t> dest(16384, 0);
    device::cmd_read(0x8000, dest.data(), 16384);

    EXPECT_EQ(dest, bank_bytes(0));
    ASSERT_EQ(model_->trace().size(), 8u);
    const auto reads = accesses_of(Kind::Read);
    ASSERT_EQ(reads.size(), 8u);
    for (size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(model_->trace()[k].command_code, 0x04);
        EXPECT_EQ(model_->trace()[k].address, 0x8000 + 0x800 * k);
        EXPECT_EQ(model_->trace()[k].length, 2048);
        EXPECT_EQ(reads[k].file, "CARTLINK.DMP");
        EXPECT_EQ(reads[k].offset, 0u);
        EXPECT_EQ(reads[k].size, 2048u);
    }
    const auto writes = accesses_of(Kind::WriteCommand);
    ASSERT_EQ(writes.size(), 8u);
    // Each command file is followed by its read before the next command.
    for (size_t i = 0; i + 1 < drives_->accesses().size(); ++i) {
        if (drives_->accesses()[i].kind == Kind::WriteCommand) {
            EXPECT_EQ(drives_->accesses()[i + 1].kind, Kind::Read);
        }
    }
}

TEST_F(ReadTest, NewProtocolReadsTheDataFileAtTheAddress)
{
    set_firmware(403);
    std::vector<uint8_t> dest(16384, 0);
    device::cmd_read(0xC000, dest.data(), 16384);

    // The new protocol sends no command and reads the data file at a file offset equal to the
    // address.
    EXPECT_EQ(dest, bank_bytes(7));
    EXPECT_TRUE(accesses_of(Kind::WriteCommand).empty());
    const auto reads = accesses_of(Kind::Read);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].file, "DUMP.ROM");
    EXPECT_EQ(reads[0].offset, 0xC000u);
    EXPECT_EQ(reads[0].size, 16384u);
}

struct ChunkCase {
    uint32_t length;
    std::vector<uint16_t> chunks;
};

class ReadChunkTest : public ReadTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ReadChunkTest, OldProtocolChunksOfAtMost2048)
{
    const ChunkCase& c = GetParam();
    // The guard of 8 extra 0xCC bytes catches any write past the requested length.
    use_old_device(-1);  // a negative number counts as old
    std::vector<uint8_t> dest(c.length + 8, 0xCC);
    device::cmd_read(0x8000, dest.data(), c.length);

    std::vector<uint16_t> lengths;
    for (const auto& e : model_->trace())
        lengths.push_back(e.length);
    EXPECT_EQ(lengths, c.chunks);
    const std::vector<uint8_t> bank = bank_bytes(0);
    const size_t n = c.length & 0xFFFF;
    EXPECT_TRUE(std::equal(dest.begin(), dest.begin() + n, bank.begin()));
    for (size_t i = n; i < dest.size(); ++i)
        ASSERT_EQ(dest[i], 0xCC);
}

// 3000 = 2048 + 952. A length of 65536 is cut to 16 bits and becomes 0, so like 0 it issues no
// command and leaves dest untouched.
INSTANTIATE_TEST_SUITE_P(Lengths, ReadChunkTest,
                         ::testing::Values(ChunkCase{3000, {2048, 952}}, ChunkCase{1024, {1024}},
                                           ChunkCase{0, {}}, ChunkCase{65536, {}}));

TEST_F(ReadTest, ZeroLengthInTheNewProtocolLeavesTheDestination)
{
    set_firmware(403);
    std::vector<uint8_t> dest(64, 0xCC);
    // 0x10000 is cut to 0, so nothing is read, no command is written, and dest keeps its fill.
    device::cmd_read(0x8000, dest.data(), 0x10000);
    EXPECT_EQ(dest, std::vector<uint8_t>(64, 0xCC));
    EXPECT_TRUE(accesses_of(Kind::WriteCommand).empty());
}

}  // namespace
