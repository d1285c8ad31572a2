// The device open without a drive root: USB HID first, then every drive.
#include "device/device_open.h"
#include "device/device_state.h"
#include "device/hid_transport.h"
#include "sim/sim_drives.h"

#include "hid_fake_backend.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace hidtest;
using device::g_device;

// Builds a 64-byte reply body; longer text is cut at 64 bytes, so a 64-letter text carries no
// terminating zero.
Bytes text_body(const std::string& text)
{
    Bytes body(64, 0);
    std::copy(text.begin(), text.begin() + std::min<size_t>(text.size(), 64), body.begin());
    return body;
}

std::u16string id_text()
{
    // Only the units up to text_length are kept, so the result compares as plain text.
    return std::u16string(g_device.device_id, device::text_length(g_device.device_id, device::kTextUnits));
}

// An exchange file whose information block names the device and carries a
// BOOT record, so that the open needs no command.
Bytes exchange_file(const std::string& identity)
{
    // The information block starts at 8192, the same offset ReadRuleTest reads from; the BOOT
    // record sits 256 bytes into it and eight words follow at 512.
    Bytes file(16384, 0);
    std::copy(identity.begin(), identity.end(), file.begin() + 8192);
    const std::string boot = "BOOT_IVA02";
    std::copy(boot.begin(), boot.end(), file.begin() + 8192 + 256);
    const uint8_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::copy(words, words + 8, file.begin() + 8192 + 512);
    return file;
}

// Fields left over from an earlier open, so that the test sees which ones the
// open writes.
class HidOpenTest : public ::testing::Test {
protected:
    FakeHidBackend hid;
    ScopedHidBackend hid_installed{hid};
    sim::SimDrives drives;
    sim::ScopedDriveBackend drives_installed{drives};
    // g_device is global, so it is copied here and restored in TearDown.
    device::DeviceState saved{};

    void SetUp() override
    {
        // Each field is then set to a value an open would not produce, so every check shows
        // whether dev_open wrote that field.
        saved = g_device;
        g_device.transport = device::kTransportDrive;
        g_device.hid_found = 0;
        g_device.boot_mode = 1;
        g_device.boot_record = 1;
        g_device.info_word0 = 0xAAAAAAAA;
        g_device.info_word1 = 0xBBBBBBBB;
        g_device.firmware_number = 417;
        device::copy_text(g_device.open_root, device::kRootUnits, u"/media/old/");
        device::copy_text(g_device.device_id, device::kTextUnits, u"OLD");
    }
    void TearDown() override { g_device = saved; }

    std::shared_ptr<FakeDevice> add_reader(int from = 1)
    {
        // The path, ids and usage this file's tests treat as the reader's; `from` delays the first
        // enumeration that lists it.
        return hid.add("/dev/hidraw4", 0x0483, 0x5750, 0xFF00, 0x01, from);
    }
};

TEST_F(HidOpenTest, AListedReaderIsAskedForIdentityAndWords)
{
    drives.add_plain_drive(u"/media/dev/");
    drives.put_file(u"/media/dev/", "CARTLINK.DMP", exchange_file("DOZ_IVA02_RA401"));
    // Listed first, yet opened_paths later holds only the reader, so the other device is passed
    // over on its listing alone.
    hid.add("/dev/hidraw0", 0x046D, 0xC52B, 0x01, 0x06);  // not the reader
    auto reader = add_reader();
    reader->answers[device::HID_REQ_IDENTITY] = text_body("DOZ_IVA02_RA403");
    // Little-endian: bytes 78 56 34 12 become info_word0 0x12345678, and F0 DE BC 9A become
    // info_word1 0x9ABCDEF0.
    reader->answers[device::HID_REQ_INFO] = {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A};

    ASSERT_TRUE(device::dev_open(nullptr));

    EXPECT_EQ(device::kTransportHid, g_device.transport);
    EXPECT_EQ(1, g_device.hid_found);
    EXPECT_EQ(0, g_device.boot_mode);
    EXPECT_EQ(u"DOZ_IVA02_RA403", id_text());
    EXPECT_EQ(0x12345678u, g_device.info_word0);
    EXPECT_EQ(0x9ABCDEF0u, g_device.info_word1);
    EXPECT_EQ(0u, device::text_length(g_device.open_root, device::kRootUnits));
    EXPECT_EQ(1, g_device.boot_record);         // not the HID route's
    EXPECT_EQ(417, g_device.firmware_number);   // nor this
    EXPECT_EQ(1, hid.enumerations);
    EXPECT_EQ(std::vector<std::string>({"/dev/hidraw4"}), hid.opened_paths);
    // A drive with a valid exchange file is present, yet a HID success leaves it untouched.
    EXPECT_TRUE(drives.accesses().empty());  // the drive is never looked at

    // Reports are 65 bytes, with report number 0 in byte 0 and the request in byte 1: 0x11 for the
    // identity, then 0x10 for the info words, each with 100 ms write and read time-outs.
    Bytes identity_request(65, 0), info_request(65, 0);
    identity_request[1] = 0x11;
    info_request[1] = 0x10;
    EXPECT_EQ(std::vector<Bytes>({identity_request, info_request}), reader->written);
    EXPECT_EQ(std::vector<uint32_t>({100, 100}), reader->write_timeouts);
    EXPECT_EQ(std::vector<uint32_t>({100, 100}), reader->read_timeouts);
}

TEST_F(HidOpenTest, IdentityRepliesByTheTextRule)
{
    struct Case {
        const char* name;
        std::string reply;
        uint8_t boot_mode;
        std::u16string id;
    };
    // BOOT is matched as a case-sensitive prefix, four letters are enough, and 64 letters with no
    // zero are kept to 63 units.
    const Case cases[] = {
        {"boot mode", "BOOT_IVA02", 1, u"BOOT_IVA02"},
        {"just BOOT", "BOOT", 1, u"BOOT"},
        {"short of BOOT", "BOO", 0, u"BOO"},
        {"lower case", "boot_iva02", 0, u"boot_iva02"},
        {"64 letters without a zero", std::string(64, 'Q'), 0, std::u16string(63, u'Q')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh backend for each case, so no answers or counts carry over.
        FakeHidBackend backend;
        auto reader = backend.add("/dev/hidraw4", 0x0483, 0x5750);
        reader->answers[device::HID_REQ_IDENTITY] = text_body(c.reply);
        ScopedHidBackend installed(backend);
        // Set to the opposite of the expected value, so the check proves the open wrote it.
        g_device.boot_mode = c.boot_mode ? 0 : 1;

        ASSERT_TRUE(device::dev_open(nullptr));
        EXPECT_EQ(c.boot_mode, g_device.boot_mode);
        EXPECT_EQ(c.id, id_text());
    }
}

TEST_F(HidOpenTest, ASilentReaderStillOpensWithEmptyIdentityAndZeroWords)
{
    // No answers are queued, so every read times out.
    auto reader = add_reader();

    testing::internal::CaptureStdout();
    ASSERT_TRUE(device::dev_open(nullptr));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());  // time-outs print nothing

    EXPECT_EQ(device::kTransportHid, g_device.transport);
    EXPECT_EQ(1, g_device.hid_found);
    EXPECT_EQ(u"", id_text());
    EXPECT_EQ(0, g_device.boot_mode);
    EXPECT_EQ(0u, g_device.info_word0);
    EXPECT_EQ(0u, g_device.info_word1);
    // One read per request and no second try after a time-out.
    EXPECT_EQ(2, reader->reads);
    EXPECT_TRUE(drives.accesses().empty());
}

TEST_F(HidOpenTest, AReaderWhoseTransfersFailStillOpens)
{
    auto reader = add_reader();
    reader->write_result = platform::HidTransfer{platform::HidStatus::Failed, 0};
    reader->read_result = platform::HidTransfer{platform::HidStatus::Failed, 0};
    hid.error = {19, "No such device"};

    testing::internal::CaptureStdout();
    ASSERT_TRUE(device::dev_open(nullptr));
    const std::string line = "err 19: No such device\n";
    // The same line four times, each built from the code and text that last_error returns.
    EXPECT_EQ(line + line + line + line, testing::internal::GetCapturedStdout());
    EXPECT_EQ(u"", id_text());
    EXPECT_EQ(0u, g_device.info_word0);
    EXPECT_EQ(0u, g_device.info_word1);
}

TEST_F(HidOpenTest, AReaderListedOnlyOnTheSecondTryIsTaken)
{
    // The reader first appears on the second enumeration, which the open performs after an empty
    // first list.
    auto reader = add_reader(2);
    reader->answers[device::HID_REQ_IDENTITY] = text_body("DOZ_IVA02_RA403");

    ASSERT_TRUE(device::dev_open(nullptr));
    EXPECT_EQ(2, hid.enumerations);
    EXPECT_EQ(device::kTransportHid, g_device.transport);
    EXPECT_EQ(u"DOZ_IVA02_RA403", id_text());
}

TEST_F(HidOpenTest, NoReaderAndNoDriveFailsAfterTwoTriesAndTheScan)
{
    struct Case {
        const char* name;
        bool add_drive;
    };
    hid.add("/dev/hidraw0", 0x046D, 0xC52B, 0x01, 0x06);  // some other HID device
    for (const Case& c : {Case{"no drive at all", false}, Case{"one drive, not removable", true}}) {
        SCOPED_TRACE(c.name);
        sim::SimDrives machine;
        if (c.add_drive) {
            machine.add_plain_drive(u"/home/", false);
            machine.put_file(u"/home/", "CARTLINK.DMP", exchange_file("DOZ_IVA02_RA403"));
        }
        sim::ScopedDriveBackend installed(machine);
        // Reset for each case, so the expected count of 2 is this case's own.
        hid.enumerations = 0;
        g_device.transport = device::kTransportHid;  // from an earlier open over HID
        g_device.hid_found = 1;

        EXPECT_FALSE(device::dev_open(nullptr));
        EXPECT_EQ(2, hid.enumerations);
        EXPECT_TRUE(hid.opened_paths.empty());
        // The non-removable drive is looked at but not taken, even though it holds a valid
        // exchange file.
        EXPECT_EQ(c.add_drive, machine.touched(u"/home/"));
        EXPECT_EQ(device::kTransportHid, g_device.transport);  // only a success changes these
        EXPECT_EQ(1, g_device.hid_found);
        EXPECT_EQ(u"", id_text());
    }
}

TEST_F(HidOpenTest, NoReaderFallsBackToTheDriveScan)
{
    drives.add_plain_drive(u"/media/dev/");
    drives.put_file(u"/media/dev/", "CARTLINK.DMP", exchange_file("DOZ_IVA02_RA401"));
    g_device.transport = device::kTransportHid;
    g_device.hid_found = 1;

    // Two empty enumerations, then the drive scan; success switches the transport to the drive,
    // clears hid_found and takes the identity from the exchange file's block.
    ASSERT_TRUE(device::dev_open(nullptr));
    EXPECT_EQ(2, hid.enumerations);
    EXPECT_EQ(device::kTransportDrive, g_device.transport);
    EXPECT_EQ(0, g_device.hid_found);
    EXPECT_EQ(u"DOZ_IVA02_RA401", id_text());
}

TEST_F(HidOpenTest, AnOpenWithARootNeverLooksForAReader)
{
    add_reader();
    // A given root skips HID entirely, and the open fails because no drive sits at that root.
    EXPECT_FALSE(device::dev_open(u"/media/nothing/"));
    EXPECT_EQ(0, hid.enumerations);
    EXPECT_TRUE(hid.opened_paths.empty());
}

}  // namespace
