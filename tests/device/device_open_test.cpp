/*
 * Checks device::dev_open on simulated drives. It is given either one root or nullptr, which scans
 * the drives in order. A drive passes only if it is removable, holds an exchange file of at least
 * 9216 bytes, and reports an identity whose first byte is a capital letter. A successful open
 * records in g_device the root, the identity, the volume label, the transport and two information
 * words. Those words come from the block read at offset 8192 when a boot record is present, and
 * otherwise from one query command. A failed open still records the probed root and clears the
 * texts, but keeps the transport, firmware number and key schedule from earlier.
 */
#include "device/cart_commands.h"
#include "device/device_open.h"
#include "device/device_state.h"
#include "device_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using device_test::SimDeviceTest;
using Kind = sim::DriveAccess::Kind;

// The length is bounded by kTextUnits, so an unterminated buffer still yields a bounded string.
std::u16string text(const char16_t* buffer)
{
    return std::u16string(buffer, device::text_length(buffer, device::kTextUnits));
}

// Each char becomes one UTF-16 unit, which is exact only for ASCII text such as the identities
// here.
std::u16string widen(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

class DeviceOpenTest : public SimDeviceTest {};

TEST_F(DeviceOpenTest, WithoutBootRecordAsksTheDeviceForItsInformationWords)
{
    // The fixture's default device has no boot record, so the words must be fetched by a command.
    ASSERT_TRUE(device::dev_open(kRoot));

    EXPECT_EQ(text(device::g_device.open_root), kRoot);
    EXPECT_EQ(text(device::g_device.device_id), u"DOZ_IVA02_RA403");
    EXPECT_EQ(device::g_device.transport, device::kTransportDrive);
    EXPECT_EQ(device::g_device.boot_record, 0);
    EXPECT_EQ(device::g_device.boot_mode, 0);
    EXPECT_EQ(device::g_device.info_word0, model_->config().info_word0);
    EXPECT_EQ(device::g_device.info_word1, model_->config().info_word1);
    EXPECT_EQ(text(device::g_device.volume_label), u"BORVAN");

    const auto writes = accesses_of(Kind::WriteCommand);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].size, 512u);
    const auto reads = accesses_of(Kind::Read);
    // The block is read at 8192 first; the read at offset 0 comes after the single command file.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].offset, 8192u);
    EXPECT_EQ(reads[1].offset, 0u);

    // The query is the block's own first 512 bytes with class 0xF0 and code 0x04.
    const auto sectors = device_test::sectors_of(model_->command_file());
    ASSERT_EQ(sectors.size(), 1u);
    EXPECT_EQ(sectors[0].command_class, 0xF0);
    EXPECT_EQ(sectors[0].command_code, 0x04);
    const std::vector<uint8_t> block = model_->info_block();
    EXPECT_TRUE(std::equal(sectors[0].bytes + 3, sectors[0].bytes + 510, block.begin() + 3));
    EXPECT_EQ(model_->dropped_files(), 0);
}

TEST_F(DeviceOpenTest, BootRecordGivesTheWordsWithoutAnyCommand)
{
    sim::DeviceConfig config;
    config.boot_record = true;
    config.boot_identity = "BOOT_LOADER_7";
    config.info_word0 = 0x01020304;
    config.info_word1 = 0xA0B0C0D0;
    // A boot record supplies its own identity and both words in the block.
    make_device(config);

    ASSERT_TRUE(device::dev_open(kRoot));

    EXPECT_EQ(device::g_device.boot_record, 1);
    EXPECT_EQ(text(device::g_device.boot_id), u"BOOT_LOADER_7");
    EXPECT_EQ(device::g_device.info_word0, 0x01020304u);
    EXPECT_EQ(device::g_device.info_word1, 0xA0B0C0D0u);
    // No command is written and only the block itself is read.
    EXPECT_TRUE(accesses_of(Kind::WriteCommand).empty());
    ASSERT_EQ(accesses_of(Kind::Read).size(), 1u);
    EXPECT_EQ(accesses_of(Kind::Read)[0].offset, 8192u);
}

// Identities that decide whether the drive is the device, and what is kept.
struct IdentityCase {
    const char* name;
    std::string identity;
    // Whether dev_open reports the drive as the device.
    bool opens;
    std::u16string device_id;
    // Expected value of g_device.boot_mode after the open.
    uint8_t boot_mode;
};

class IdentityTest : public SimDeviceTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityTest, FirstByteMustBeACapitalAndTheTextIsCutTo63)
{
    const IdentityCase& c = GetParam();
    sim::DeviceConfig config;
    config.identity = c.identity;
    make_device(config);

    EXPECT_EQ(device::dev_open(kRoot), c.opens);
    EXPECT_EQ(text(device::g_device.device_id), c.device_id);
    EXPECT_EQ(device::g_device.boot_mode, c.boot_mode);
    EXPECT_EQ(text(device::g_device.open_root), kRoot) << "the probed root stays, also on failure";
    if (!c.opens) {
        EXPECT_TRUE(accesses_of(Kind::WriteCommand).empty());
        // The fixture starts from transport 0, so any other value would mean the failed open wrote
        // it.
        EXPECT_EQ(device::g_device.transport, 0) << "a failed open changes nothing more";
    }
}

// A lower-case or digit first byte, or an empty text, fails the open and leaves device_id empty.
// "BOOTLOADER" opens with boot_mode 1. One hundred letters are kept as the first 63.
INSTANTIATE_TEST_SUITE_P(
    Identities, IdentityTest,
    ::testing::Values(
        IdentityCase{"Model", "DOZ_IVA02_RA402", true, u"DOZ_IVA02_RA402", 0},
        IdentityCase{"LowerCase", "doz_iva02_ra402", false, u"", 0},
        IdentityCase{"Digit", "4DOZ", false, u"", 0},
        IdentityCase{"Empty", std::string(1, '\0'), false, u"", 0},
        IdentityCase{"Boot", "BOOTLOADER", true, u"BOOTLOADER", 1},
        IdentityCase{"HundredLetters", std::string(100, 'Q'), true, widen(std::string(63, 'Q')), 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(DeviceOpenTest, ShortOrMissingExchangeFileIsNotTheDevice)
{
    sim::DeviceConfig config;
    // One byte short of the 9216 the exchange file needs.
    config.exchange_size = 9215;
    make_device(config);
    EXPECT_FALSE(device::dev_open(kRoot));

    config.exchange_size = 9216;
    make_device(config);
    EXPECT_TRUE(device::dev_open(kRoot));

    // A removable drive with no exchange file is also rejected.
    drives_->add_plain_drive(u"/sim/G/");
    EXPECT_FALSE(device::dev_open(u"/sim/G/"));
}

TEST_F(DeviceOpenTest, RootThatIsNotRemovableIsNeverRead)
{
    // The drive would pass if it were removable; the test shows removability is checked before
    // anything is read.
    drives_->add_device_drive(u"/sim/C/", model_.get(), /*removable=*/false);
    drives_->clear_accesses();
    EXPECT_FALSE(device::dev_open(u"/sim/C/"));
    EXPECT_TRUE(accesses_of(Kind::Read).empty());
    EXPECT_EQ(text(device::g_device.open_root), u"/sim/C/");
}

TEST_F(DeviceOpenTest, FailedOpenClearsTheTextsOfTheEarlierOne)
{
    ASSERT_TRUE(device::dev_open(kRoot));
    EXPECT_FALSE(device::dev_open(u"/sim/nothing/"));
    EXPECT_EQ(text(device::g_device.device_id), u"");
    EXPECT_EQ(text(device::g_device.volume_label), u"");
    // The texts are cleared on failure, but the transport from the successful open stays.
    EXPECT_EQ(device::g_device.transport, device::kTransportDrive) << "kept from the earlier open";
}

TEST_F(DeviceOpenTest, ScanTakesTheFirstDriveThatPassesAndTouchesNoLaterOne)
{
    sim::DeviceModel second(sim::DeviceConfig{}, std::make_unique<sim::KnownCartridge>());
    sim::SimDrives drives;
    drives.add_device_drive(u"/sim/A/", model_.get(), /*removable=*/false);
    drives.add_plain_drive(u"/sim/B/");  // removable, no exchange file
    // The scan order is A, B, C, D. A is fixed and must not be read, B has no exchange file, and C
    // is the first to pass, so D must never be touched.
    drives.add_device_drive(u"/sim/C/", model_.get());
    drives.add_device_drive(u"/sim/D/", &second);
    guard_.reset();
    sim::ScopedDriveBackend guard(drives);

    ASSERT_TRUE(device::dev_open(nullptr));

    EXPECT_EQ(text(device::g_device.open_root), u"/sim/C/");
    EXPECT_EQ(device::g_device.transport, device::kTransportDrive);
    EXPECT_FALSE(drives.touched(u"/sim/D/"));
    for (const auto& a : drives.accesses())
        EXPECT_FALSE(a.root == u"/sim/A/" && a.kind == Kind::Read) << "a fixed drive was read";
}

TEST_F(DeviceOpenTest, ScanWithNoDriveThatPassesFails)
{
    sim::SimDrives drives;
    drives.add_plain_drive(u"/sim/B/");
    guard_.reset();
    sim::ScopedDriveBackend guard(drives);
    EXPECT_FALSE(device::dev_open(nullptr));
    // After a failed scan, open_root holds the last drive that was tried.
    EXPECT_EQ(text(device::g_device.open_root), u"/sim/B/") << "the last drive tried";
}

// On a root of 248 units or more the exchange file's name would be cut: the
// scan passes such a drive by without touching it.
TEST_F(DeviceOpenTest, ScanPassesByRootsTooLongForTheFileNames)
{
    // "/sim/" plus the letters plus "/" gives 5 + 242 + 1 = 248 units for the rejected root and
    // 247 for the accepted one.
    const std::u16string too_long = u"/sim/" + std::u16string(242, u'a') + u"/";
    const std::u16string fits = u"/sim/" + std::u16string(241, u'b') + u"/";
    ASSERT_EQ(too_long.size(), 248u);
    ASSERT_EQ(fits.size(), 247u);
    sim::DeviceModel second(sim::DeviceConfig{}, std::make_unique<sim::KnownCartridge>());
    sim::SimDrives drives;
    // Added first so the scan reaches it first and must pass it by untouched.
    drives.add_device_drive(too_long, model_.get());  // first in the scan's order
    drives.add_device_drive(fits, &second);
    guard_.reset();
    sim::ScopedDriveBackend guard(drives);

    ASSERT_TRUE(device::dev_open(nullptr));

    EXPECT_EQ(std::u16string(device::g_device.open_root), fits);
    EXPECT_FALSE(drives.touched(too_long));
}

TEST_F(DeviceOpenTest, SecondOpenKeepsFirmwareNumberAndKeySchedule)
{
    sim::DeviceConfig config;
    config.firmware = 402;
    make_device(config);
    ASSERT_TRUE(device::dev_open(kRoot));
    device::cmd_reset();
    ASSERT_EQ(device::g_device.firmware_number, 402);
    // The schedule built by the reset is copied so the second open can be shown to keep it.
    const device::BlowfishSchedule schedule = device::g_device.cipher_schedule;

    ASSERT_TRUE(device::dev_open(kRoot));

    EXPECT_EQ(device::g_device.firmware_number, 402);
    EXPECT_EQ(std::memcmp(&schedule, &device::g_device.cipher_schedule, sizeof schedule), 0);
}

}  // namespace
