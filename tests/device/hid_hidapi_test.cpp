// The hidapi backend, as far as it can be tried without a HID device.
#include "device/hid_transport.h"
#include "platform/hid_backend.h"

#include "hid_fake_backend.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

// Codes the system has no text for, negative codes and LONG_MAX all give an empty string.
TEST(HidapiBackend, ErrorTextIsTheSystemsTextForTheCode)
{
    struct Case {
        long code;
        std::string text;
    };
    const Case cases[] = {
        {EIO, "Input/output error"},
        {ENOENT, "No such file or directory"},
        {ENODEV, "No such device"},
        {ETIMEDOUT, "Connection timed out"},
        {99999, ""},            // no text for it
        {-1, ""},
        {LONG_MAX, ""},         // beyond what the system knows at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.text, platform::hid_error_text(c.code));
    }
}

// Items are walked rather than bytes searched: 0x85 counts only where an item's prefix would
// stand, and a long item is skipped by the data length in its second byte.
TEST(HidapiBackend, ReportIdsAreFoundOnlyAsAnItemOfTheirOwn)
{
    // A vendor page device with one 64-byte input and one 64-byte output
    // report, the reader's kind of descriptor.
    const std::vector<uint8_t> plain = {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  // usage page, usage, collection
        0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02,
        0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x91, 0x02,
        0xC0};
    std::vector<uint8_t> numbered = plain;
    // Two bytes go straight after the first seven bytes, the usage page, usage and collection
    // items.
    numbered.insert(numbered.begin() + 7, {0x85, 0x01});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ids;
    };
    const Case cases[] = {
        {"no report id", plain, false},
        {"report id item", numbered, true},
        {"0x85 as a logical maximum's data", {0x26, 0x85, 0x00, 0x81, 0x02}, false},
        {"0x85 as a four-byte item's data", {0x27, 0x00, 0x85, 0x01, 0x00, 0xC0}, false},
        {"0x85 inside a long item", {0xFE, 0x02, 0x10, 0x85, 0x01, 0xC0}, false},
        {"report id after a long item", {0xFE, 0x01, 0x10, 0x00, 0x85, 0x02}, true},
        {"cut short in an item", {0x06, 0x00}, false},
        {"cut short in a long item", {0xFE}, false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.ids, platform::hid_descriptor_uses_report_ids(c.bytes.data(), c.bytes.size()));
    }
}

// Only "hidraw" followed by digits and nothing more, with or without /dev/, maps to its file under
// /sys/class/hidraw; any other input gives an empty string.
TEST(HidapiBackend, DescriptorFileOfAHidrawNode)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/hidraw3", "/sys/class/hidraw/hidraw3/device/report_descriptor"},
        {"/dev/hidraw12", "/sys/class/hidraw/hidraw12/device/report_descriptor"},
        {"hidraw0", "/sys/class/hidraw/hidraw0/device/report_descriptor"},
        {"/dev/hidraw", ""},
        {"/dev/hidraw3x", ""},
        {"/dev/sda", ""},
        {"/dev/hidraw1/../sda", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(c.second, platform::hidraw_descriptor_file(c.first));
    }
}

// Values up to INT_MAX pass unchanged and larger ones are clamped to INT_MAX, except 0xFFFFFFFF,
// which becomes -1.
TEST(HidapiBackend, TimeOutAsHidapiTakesIt)
{
    const std::pair<uint32_t, int> cases[] = {
        {0, 0},
        {100, 100},
        {static_cast<uint32_t>(INT_MAX), INT_MAX},
        {static_cast<uint32_t>(INT_MAX) + 1, INT_MAX},
        {0xFFFFFFFEu, INT_MAX},
        {0xFFFFFFFFu, -1},  // for ever
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(c.second, platform::hidapi_timeout(c.first));
    }
}

// hidapi 0.13 crashes when its open is handed a file that opens but is no
// hidraw node; such paths must be refused before they reach it.
TEST(HidapiBackend, OnlyHidrawNodesAreOpened)
{
    char dir_template[] = "/tmp/hid_backend_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir_template));
    const std::string dir = dir_template;
    // Named hidraw0, so the name alone cannot get it accepted.
    const std::string plain_file = dir + "/hidraw0";
    std::ofstream(plain_file) << "not a device";

    struct Case {
        std::string path;
        long code;
    };
    // A regular file, a directory and two character devices all get ENOTTY, so refusal rests on
    // the node itself rather than its name.
    const Case cases[] = {
        {dir + "/missing", ENOENT},
        {plain_file, ENOTTY},
        {dir, ENOTTY},
        {"/dev/null", ENOTTY},
        {"/dev/full", ENOTTY},
    };
    platform::HidBackend& hidapi = platform::hid_backend();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(nullptr, hidapi.open(c.path));
        const platform::HidError e = hidapi.last_error();
        EXPECT_EQ(c.code, e.code);
        // The stored text must match hid_error_text for the code and must not be empty.
        EXPECT_EQ(platform::hid_error_text(c.code), e.text);
        EXPECT_FALSE(e.text.empty());
    }
    std::filesystem::remove_all(dir);
}

// The transport over the hidapi backend, fed paths that do not open: nothing
// is listed and nothing is printed.
TEST(HidapiBackend, TransportListsNothingThatWillNotOpen)
{
    platform::HidBackend& hidapi = platform::hid_backend();
    // Lists two fixed entries that carry the reader's ids and forwards each open to the real
    // backend.
    struct Listing : platform::HidBackend {
        explicit Listing(platform::HidBackend& real) : real(real) {}
        std::vector<platform::HidInterfaceInfo> enumerate() override
        {
            return {{"/dev/null", 0x0483, 0x5750, 0xFF00, 1},
                    {"/nonexistent/hidraw9", 0x0483, 0x5750, 0xFF00, 1}};
        }
        std::unique_ptr<platform::HidDevice> open(const std::string& path) override
        {
            return real.open(path);
        }
        platform::HidError last_error() override { return real.last_error(); }
        platform::HidBackend& real;
    } listing(hidapi);
    hidtest::ScopedHidBackend installed(listing);

    testing::internal::CaptureStdout();
    EXPECT_EQ(0, device::hid_open_devices(8, -1, -1, -1, -1));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // ENOENT is the error of the second path, so both entries were tried, and the error of the
    // last one remains.
    EXPECT_EQ(ENOENT, listing.last_error().code);
}

TEST(HidapiBackend, EnumerationWithoutHidrawNodesListsNothing)
{
    std::error_code ec;
    if (std::filesystem::exists("/sys/class/hidraw", ec) &&
        !std::filesystem::is_empty("/sys/class/hidraw", ec))
        GTEST_SKIP() << "this machine has hidraw nodes";
    EXPECT_TRUE(platform::hid_backend().enumerate().empty());
    EXPECT_EQ(0, device::hid_open_devices(1, -1, -1, -1, -1));
    // Nothing listed leaves the device list head null.
    EXPECT_EQ(nullptr, device::hid_device_list.head);
}

TEST(HidapiBackend, InstalledBackendAndBack)
{
    platform::HidBackend* const hidapi = &platform::hid_backend();
    hidtest::FakeHidBackend fake;
    platform::set_hid_backend(&fake);
    EXPECT_EQ(&fake, &platform::hid_backend());
    platform::set_hid_backend(nullptr);
    // Passing nullptr brings back the same hidapi backend object rather than leaving none
    // installed.
    EXPECT_EQ(hidapi, &platform::hid_backend());
}

}  // namespace
