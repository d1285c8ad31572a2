// devsim's options reach the simulated device: identity, BOOT record, faults
// and the flash cartridge, each seen through the device link over the mount;
// and bad command lines are refused with a message.
#include "fuse_test_support.h"
#include "mount_namespace.h"

#include "device/cart_commands.h"
#include "device/checksum.h"
#include "device/device_state.h"
#include "platform/drive_backend.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

namespace fusetest {
namespace {

std::u16string identity()
{
    // Read from the device state that open_device fills in.
    return std::u16string(device::g_device.device_id);
}

struct OptionCase {
    const char* what;
    std::vector<std::string> args;
    // Runs against the live mount after devsim has started with args.
    std::function<void(const DevsimMount&)> check;
};

void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << c.what;
}

// "device gone" -> "DeviceGone", for test names.
std::string name_of(const char* what)
{
    // Drops each run of non-alphanumeric characters and upper-cases the character after it: "29GL,
    // 8 MiB" becomes "29GL8MiB". Letters already in upper case stay as they are.
    std::string name;
    bool upper = true;
    for (const char* p = what; *p != 0; ++p) {
        const char ch = *p;
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            name.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch)))
                                 : ch);
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

class DeviceOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(DeviceOptions, ReachTheDevice)
{
    const OptionCase& c = GetParam();
    // Mounted with only this case's options, so each check sees one option's effect.
    auto m = mount_devsim(c.args);
    ASSERT_TRUE(m);
    c.check(*m);
}

std::vector<uint8_t> read_exchange(const DevsimMount& m, uint32_t offset, uint32_t n)
{
    std::vector<uint8_t> data(n, 0);
    const platform::ReadResult r =
        platform::drive_backend().read_unbuffered(m.root() + u"CARTLINK.DMP", data.data(), n, offset);
    // Shrinks to the bytes actually read, so a short or failed read comes back as a shorter
    // vector.
    data.resize(r.count);
    return data;
}

const OptionCase kDeviceCases[] = {
    {"identity",
     {"--identity", "DOZ_IVA02_RA402 bench unit", "--firmware", "402"},
     [](const DevsimMount& m) {
         ASSERT_TRUE(open_device(m));
         EXPECT_EQ(identity(), u"DOZ_IVA02_RA402 bench unit");
         device::cmd_reset();
         EXPECT_EQ(device::g_device.firmware_number, 402);
         EXPECT_EQ(read_bank_crc(0), kBankCrc[0]);
     }},
    {"lower-case identity",
     {"--identity", "doz_iva02_ra403"},
     [](const DevsimMount& m) { EXPECT_FALSE(open_device(m)); }},
    {"BOOT record with its information words",
     {"--boot-record", "--boot-identity", "BOOT_TEST", "--info-word0", "0x11223344",
      "--info-word1", "287454020"},
     [](const DevsimMount& m) {
         // Opening reads the BOOT record's identity and information words.
         ASSERT_TRUE(open_device(m));
         EXPECT_EQ(device::g_device.boot_record, 1);
         EXPECT_EQ(std::u16string(device::g_device.boot_id), u"BOOT_TEST");
         EXPECT_EQ(device::g_device.info_word0, 0x11223344u);
         // 287454020 is 0x11223344 written in decimal, so this case checks that both notations
         // parse to the same word.
         EXPECT_EQ(device::g_device.info_word1, 287454020u);
         // An empty trace shows that no command file was carried out during the open.
         EXPECT_TRUE(m.trace_lines().empty()) << "no information query with a BOOT record";
     }},
    {"information words through the query",
     {"--info-word0", "0xCAFEF00D", "--info-word1", "7"},
     [](const DevsimMount& m) {
         ASSERT_TRUE(open_device(m));
         // Without a BOOT record, the words come from the information query instead.
         EXPECT_EQ(device::g_device.boot_record, 0);
         EXPECT_EQ(device::g_device.info_word0, 0xCAFEF00Du);
         EXPECT_EQ(device::g_device.info_word1, 7u);
     }},
    {"device key in the information block",
     {"--key", "0011223344556677"},
     [](const DevsimMount& m) {
         // Reads the exchange file raw, with no open_device; the eight key bytes are expected at
         // offset 8192 + 64.
         EXPECT_EQ(read_exchange(m, 8192 + 64, 8),
                   (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
     }},
    {"wrong fixed bank",
     {"--fixed-bank-crc", "0x12345678"},
     [](const DevsimMount& m) {
         ASSERT_TRUE(open_device(m));
         device::cmd_reset();
         // The override changes only the CRC-32 of bank 7.
         EXPECT_EQ(read_bank_crc(7), 0x12345678u);
         EXPECT_EQ(read_bank_crc(4), kBankCrc[4]) << "bank switching still works";
     }},
    {"bank that reads wrong twice",
     {"--firmware", "402", "--fail-bank", "3:2"},
     [](const DevsimMount& m) {
         ASSERT_TRUE(open_device(m));
         device::cmd_reset();
         // "3:2" makes bank 3 read wrong on its first two reads and correctly from then on.
         EXPECT_NE(read_bank_crc(3), kBankCrc[3]);
         EXPECT_NE(read_bank_crc(3), kBankCrc[3]);
         EXPECT_EQ(read_bank_crc(3), kBankCrc[3]);
         EXPECT_EQ(read_bank_crc(3), kBankCrc[3]);
     }},
    {"short exchange file",
     {"--exchange-size", "9215"},
     [](const DevsimMount& m) { EXPECT_FALSE(open_device(m)); }},
    {"exchange file just long enough",
     {"--exchange-size", "9216"},
     [](const DevsimMount& m) { EXPECT_TRUE(open_device(m)); }},
    {"device gone",
     {"--gone"},
     [](const DevsimMount& m) {
         // With the device gone, there is no exchange file, the open fails and a command file
         // cannot be created.
         EXPECT_FALSE(platform::drive_backend().file_exists(m.root() + u"CARTLINK.DMP"));
         EXPECT_FALSE(open_device(m));
         const std::vector<uint8_t> sector = command_sector(0x0E, 0x01, 0, 0, 0);
         EXPECT_FALSE(platform::drive_backend()
                          .write_command_file(m.root() + u"CMD.CMD", sector.data(), 512)
                          .created);
     }},
    {"device gone after three command files",
     {"--gone-after", "3", "--firmware", "401"},
     [](const DevsimMount& m) {
         ASSERT_TRUE(open_device(m));  // the information query: one
         device::cmd_reset();          // two, and the information block read back
         EXPECT_EQ(device::g_device.firmware_number, 401);
         EXPECT_TRUE(platform::drive_backend().file_exists(m.root() + u"CARTLINK.DMP"));
         device::cmd_write_register(0x5000, 1);  // three
         std::vector<uint8_t> data(16, 0);
         const platform::ReadResult r = platform::drive_backend().read_unbuffered(
             m.root() + u"CARTLINK.DMP", data.data(), 16, 0);
         // After the third command file, the exchange file can no longer be opened.
         EXPECT_FALSE(r.opened);
         EXPECT_FALSE(platform::drive_backend().file_exists(m.root() + u"CARTLINK.DMP"));
         EXPECT_FALSE(open_device(m));
     }},
};

INSTANTIATE_TEST_SUITE_P(Devsim, DeviceOptions, testing::ValuesIn(kDeviceCases),
                         [](const testing::TestParamInfo<OptionCase>& info) {
                             // Test names come from each case's description.
                             return name_of(info.param.what);
                         });

// The flash cartridge: its identification bytes in autoselect mode and the
// size exponent of its CFI query, read through the window at 0x8000.
struct FlashCase {
    const char* what;
    std::vector<std::string> args;
    std::vector<uint8_t> id;
    // The chip size is 2 to this power in bytes: 23 gives 8 MiB and 20 gives 1 MiB.
    uint8_t size_exponent;
};

void PrintTo(const FlashCase& c, std::ostream* os)
{
    *os << c.what;
}

class FlashOptions : public testing::TestWithParam<FlashCase> {};

TEST_P(FlashOptions, ChipAnswersAsChosen)
{
    const FlashCase& c = GetParam();
    auto m = mount_devsim(c.args);
    ASSERT_TRUE(m);
    ASSERT_TRUE(open_device(*m));
    device::cmd_reset();

    // The CFI-style AA, 55, 90 command sequence at offsets 0xAAA and 0x555 in the window puts the
    // chip into identification mode.
    device::cmd_flash_write_byte(0x8AAA, 0xAA);
    device::cmd_flash_write_byte(0x8555, 0x55);
    device::cmd_flash_write_byte(0x8AAA, 0x90);
    std::vector<uint8_t> id(4, 0);
    device::cmd_read(0x8000, id.data(), 4);
    EXPECT_EQ(id, c.id);

    // 0xF0 returns the chip to reading data, and 0x98 at offset 0xAA starts the CFI query.
    device::cmd_flash_write_byte(0x8000, 0xF0);
    device::cmd_flash_write_byte(0x80AA, 0x98);
    std::vector<uint8_t> query(80, 0);
    device::cmd_read(0x8000, query.data(), 80);
    // Each query value takes two bytes in the window, so CFI offsets 0x10–0x12 ("QRY") land at
    // bytes 32, 34 and 36, and offset 0x27, the size exponent, lands at byte 78.
    EXPECT_EQ(query[32], 'Q');
    EXPECT_EQ(query[34], 'R');
    EXPECT_EQ(query[36], 'Y');
    EXPECT_EQ(query[78], c.size_exponent);
}

INSTANTIATE_TEST_SUITE_P(
    Devsim, FlashOptions,
    testing::Values(FlashCase{"29GL, 8 MiB", {"--cartridge", "flash"}, {0x01, 0x00, 0x7E, 0x22}, 23},
                    FlashCase{"29GL, 1 MiB",
                              {"--cartridge", "flash", "--flash-size", "1048576"},
                              {0x01, 0x00, 0x7E, 0x22},
                              20},
                    FlashCase{"M29W640FT",
                              {"--cartridge", "flash", "--flash-chip", "m29w640ft"},
                              {0x20, 0x00, 0xED, 0x22},
                              23}),
    [](const testing::TestParamInfo<FlashCase>& info) { return name_of(info.param.what); });

TEST(DevsimCommandLine, HelpNamesEveryOption)
{
    // Help exits with status 0 and names each option on stdout.
    const RunResult r = run_devsim({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    for (const char* option :
         {"Usage:", "--firmware", "--cartridge", "--identity", "--boot-record", "--fail-bank",
          "--fixed-bank-crc", "--gone", "--gone-after", "--exchange-size", "--trace",
          "--request-log", "--kernel-cache"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST(DevsimCommandLine, BadCommandLinesAreRefused)
{
    // Only a real directory to pass as the mount point; every case below is expected to be refused
    // before any mount.
    const std::string mp = make_scratch_dir("unused");
    ASSERT_FALSE(mp.empty());
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // message is the substring expected on stderr; for some cases it is only the option's name.
    const Case cases[] = {
        {{}, "no mount point"},
        {{mp, mp}, "more than one mount point"},
        {{mp, "--bogus"}, "unknown option: --bogus"},
        {{mp, "-x"}, "unknown option: -x"},
        {{mp, "--firmware"}, "--firmware needs a value"},
        {{mp, "--firmware", "4o3"}, "--firmware"},
        {{mp, "--firmware", "99999999999"}, "--firmware"},
        {{mp, "--gone=yes"}, "--gone takes no value"},
        {{mp, "--fail-bank", "7:1"}, "--fail-bank"},
        {{mp, "--fail-bank", "3"}, "--fail-bank"},
        {{mp, "--exchange-size", "16385"}, "--exchange-size"},
        {{mp, "--key", "00112233"}, "--key"},
        {{mp, "--cartridge", "other"}, "--cartridge"},
        {{mp, "--cartridge", "flash", "--fail-bank", "1:1"}, "--cartridge known"},
        {{mp, "--stuck-sector", "0"}, "--cartridge flash"},
        {{mp, "--cartridge", "flash", "--flash-size", "1000000"}, "--flash-size"},
        {{mp, "--cartridge", "flash", "--flash-chip", "m29w640ft", "--flash-size", "1048576"},
         "--flash-chip 29gl"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_devsim(c.args);
        // Exit status 2 marks a bad command line, distinct from the 1 for a failed mount in the
        // next test.
        EXPECT_EQ(r.exit_code, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "stderr: " << r.err;
    }
}

TEST(DevsimCommandLine, AMountThatFailsEndsWithAnError)
{
    // A mount point that does not exist passes parsing but fails to mount.
    const RunResult r = run_devsim({world().scratch() + "/does-not-exist"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot mount"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace fusetest
