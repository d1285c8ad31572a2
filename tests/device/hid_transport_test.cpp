// The HID device list, the report transfers and the error line, over made-up
// devices.
#include "device/hid_transport.h"

#include "hid_fake_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace hidtest;
using device::hid_device_list;
using device::hid_open_devices;
using device::hid_read_report;
using device::hid_write_report;

// Upper bound for every wait in the concurrency test: long enough for a slow machine, but a lost
// wakeup or a deadlock still ends the test instead of hanging it.
constexpr auto kGenerous = std::chrono::seconds(20);

// The paths of the listed devices from head to tail; the back links must give
// the same order.
std::vector<std::string> listed_paths()
{
    std::vector<std::string> paths;
    const device::HidDeviceNode* prev = nullptr;
    // Walks the forward links and checks each node's back link against the node visited just
    // before, so a broken prev pointer fails at the node where it breaks.
    for (const device::HidDeviceNode* n = hid_device_list.head; n; n = n->next) {
        EXPECT_EQ(prev, n->prev);
        EXPECT_EQ(1, n->is_open);
        // A handle that is not a FakeHidDevice gives "?" as its path, so the comparison in the
        // caller fails instead of the cast crashing.
        const auto* fake = dynamic_cast<const FakeHidDevice*>(n->handle.get());
        paths.push_back(fake ? fake->state().info.path : "?");
        prev = n;
    }
    // After the walk, the tail must be the last node reached; on an empty list both are null.
    EXPECT_EQ(prev, hid_device_list.tail);
    return paths;
}

// A keyboard, the reader, a sibling product of the same maker, and a second
// reader that shows a different usage.
class HidListTest : public ::testing::Test {
protected:
    FakeHidBackend backend;
    // Arguments are path, vendor, product, usage page and usage, as the filter table below shows:
    // vendor 0x0483 passes the reader, the sibling and the second reader, and usage page 0x01
    // passes only the keyboard.
    std::shared_ptr<FakeDevice> keyboard = backend.add("/dev/hidraw0", 0x046D, 0xC52B, 0x01, 0x06);
    std::shared_ptr<FakeDevice> reader = backend.add("/dev/hidraw1", 0x0483, 0x5750, 0xFF00, 0x01);
    std::shared_ptr<FakeDevice> sibling = backend.add("/dev/hidraw2", 0x0483, 0x5751, 0xFF00, 0x01);
    std::shared_ptr<FakeDevice> second = backend.add("/dev/hidraw3", 0x0483, 0x5750, 0xFF00, 0x02);
    // Declared last, so it is built after the backend and the four devices and destroyed before
    // them, in reverse declaration order.
    ScopedHidBackend installed{backend};

    int live_devices() const
    {
        // Counts open handles across all four devices; comparing it with the listed count catches
        // a handle that was opened but never listed, or never closed.
        return keyboard->live() + reader->live() + sibling->live() + second->live();
    }
};

TEST_F(HidListTest, FiltersAndMaxDecideWhatIsOpenedAndListedInOrder)
{
    const std::string k = "/dev/hidraw0", r = "/dev/hidraw1", s = "/dev/hidraw2", t = "/dev/hidraw3";
    struct Case {
        const char* name;
        int max, vendor, product, usage_page, usage;
        std::vector<std::string> listed;
    };
    // Both -1 and 0 mean no filter. With max 1 and vendor 0x0483, the keyboard fails the filter,
    // the reader passes and is taken, and enumeration stops, so the sibling and the second reader
    // are never opened.
    const Case cases[] = {
        {"no filter", 8, -1, -1, -1, -1, {k, r, s, t}},
        {"0 is no filter either", 8, 0, 0, 0, 0, {k, r, s, t}},
        {"vendor 0x0483", 8, 0x0483, -1, -1, -1, {r, s, t}},
        {"vendor and product", 8, 0x0483, 0x5750, -1, -1, {r, t}},
        {"usage page", 8, -1, -1, 0x01, -1, {k}},
        {"usage", 8, -1, -1, -1, 0x02, {t}},
        {"max 1 stops at the first that passes", 1, 0x0483, -1, -1, -1, {r}},
        {"max 2", 2, -1, -1, -1, -1, {k, r}},
        {"nothing passes", 8, 0x1234, -1, -1, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each case so that only this call's open attempts are compared.
        backend.opened_paths.clear();
        const int n = hid_open_devices(c.max, c.vendor, c.product, c.usage_page, c.usage);
        EXPECT_EQ(static_cast<int>(c.listed.size()), n);
        EXPECT_EQ(c.listed, listed_paths());
        // Only what passed was opened: nothing after the last one taken.
        EXPECT_EQ(c.listed, backend.opened_paths);
        // Every listed node holds exactly one live handle, and the handles from the previous case
        // have all been closed.
        EXPECT_EQ(n, live_devices());
    }
}

TEST_F(HidListTest, MaxBelowOneClosesAndForgetsEveryDevice)
{
    // Zero and a negative max must both empty the list.
    for (int max : {0, -5}) {
        SCOPED_TRACE(max);
        // Fills the list first so that the call below has devices to close.
        ASSERT_EQ(4, hid_open_devices(8, -1, -1, -1, -1));
        const int enumerations = backend.enumerations;
        ASSERT_EQ(4, live_devices());

        EXPECT_EQ(0, hid_open_devices(max, -1, -1, -1, -1));
        EXPECT_EQ(0, live_devices());
        EXPECT_EQ(nullptr, hid_device_list.head);
        EXPECT_EQ(nullptr, hid_device_list.tail);
        // A max below one only closes; the enumeration count staying the same shows that no
        // listing was done.
        EXPECT_EQ(enumerations, backend.enumerations);  // nothing listed anew

        const uint8_t byte = 1;
        // With the list empty, even index 0 has no device and the write is refused with -1.
        EXPECT_EQ(-1, hid_write_report(0, &byte, 1, 100));
    }
}

TEST_F(HidListTest, EveryEnumerationClosesTheDevicesOfTheLastOne)
{
    ASSERT_EQ(4, hid_open_devices(8, -1, -1, -1, -1));
    // The earlier four are closed before this enumeration, even though the reader passes both
    // times.
    ASSERT_EQ(1, hid_open_devices(1, 0x0483, 0x5750, -1, -1));
    EXPECT_EQ(0, keyboard->live());
    EXPECT_EQ(0, sibling->live());
    EXPECT_EQ(0, second->live());
    // Opened once by each of the two enumerations.
    EXPECT_EQ(2, reader->opened);  // closed, then opened again
    EXPECT_EQ(1, reader->live());
}

TEST_F(HidListTest, AnInterfaceThatWillNotOpenIsSkippedAndNotCounted)
{
    reader->opens = false;
    // The reader fails to open and is not counted, so enumeration goes on to the second reader,
    // which passes the same vendor and product and meets max 1.
    EXPECT_EQ(1, hid_open_devices(1, 0x0483, 0x5750, -1, -1));
    EXPECT_EQ(std::vector<std::string>({"/dev/hidraw3"}), listed_paths());
    // opened_paths records each attempt, failed ones too, so the reader appears here although it
    // is not listed.
    EXPECT_EQ(std::vector<std::string>({"/dev/hidraw1", "/dev/hidraw3"}), backend.opened_paths);
}

TEST_F(HidListTest, IndexAddressesTheListInEnumerationOrder)
{
    // Lists the reader, the sibling and the second reader at indices 0, 1 and 2.
    ASSERT_EQ(3, hid_open_devices(8, 0x0483, -1, -1, -1));
    const uint8_t byte = 0x42;
    // Index 2 reaches the second reader, leaving the other two untouched.
    EXPECT_EQ(1, hid_write_report(2, &byte, 1, 100));
    EXPECT_EQ(1u, second->written.size());
    EXPECT_TRUE(reader->written.empty());
    EXPECT_TRUE(sibling->written.empty());
    EXPECT_EQ(1, hid_write_report(1, &byte, 1, 100));
    EXPECT_EQ(1u, sibling->written.size());
}

// hidraw lists one node once for each of its top-level collections.
TEST(HidList, ANodeListedForTwoCollectionsIsOpenedOnce)
{
    FakeHidBackend backend;
    auto first = backend.add("/dev/hidraw5", 0x0483, 0x5750, 0xFF00, 0x01);
    auto other = backend.add("/dev/hidraw5", 0x0483, 0x5750, 0xFF00, 0x02);
    ScopedHidBackend installed(backend);

    EXPECT_EQ(1, hid_open_devices(8, -1, -1, -1, -1));
    // The shared path is opened once, not once for each collection.
    EXPECT_EQ(1u, backend.opened_paths.size());
    // A filter that only the second collection passes still finds the node.
    EXPECT_EQ(1, hid_open_devices(8, -1, -1, -1, 0x02));
}

// One reader listed.
class HidTransferTest : public ::testing::Test {
protected:
    FakeHidBackend backend;
    std::shared_ptr<FakeDevice> reader = backend.add("/dev/hidraw1", 0x0483, 0x5750);
    ScopedHidBackend installed{backend};

    // Every transfer test starts with the reader open at index 0.
    void SetUp() override { ASSERT_EQ(1, hid_open_devices(1, 0x0483, 0x5750, -1, -1)); }

    // Byte i is seed + 7·i, truncated to eight bits; seed 0x31 gives 0x31, 0x38, 0x3F and so on.
    // Neighbouring bytes differ, so a copy shifted by one byte does not match.
    static Bytes pattern(size_t n, uint8_t seed)
    {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = static_cast<uint8_t>(seed + i * 7);
        return b;
    }
};

TEST_F(HidTransferTest, AWriteSendsReportNumberZeroThenTheBytes)
{
    // 515 is the longest length accepted; 516 is refused in a later test.
    for (int length : {0, 1, 64, 515}) {
        SCOPED_TRACE(length);
        reader->written.clear();
        const Bytes source = pattern(static_cast<size_t>(length), 0x31);
        EXPECT_EQ(length, hid_write_report(0, source.data(), length, 100));
        ASSERT_EQ(1u, reader->written.size());
        const Bytes& sent = reader->written[0];
        // One byte longer than the data, because a report number is put in front of it.
        ASSERT_EQ(static_cast<size_t>(length) + 1, sent.size());
        EXPECT_EQ(0, sent[0]);
        EXPECT_EQ(source, Bytes(sent.begin() + 1, sent.end()));
        // The caller's timeout reaches the device unchanged.
        EXPECT_EQ(100u, reader->write_timeouts.back());
    }
}

TEST_F(HidTransferTest, AReadDropsTheReportNumberAndCopiesAtMostLength)
{
    struct Case {
        const char* name;
        size_t report_size;
        int length;
        int copied;
    };
    // report_size counts the report-number byte, so copied is the smaller of report_size − 1 and
    // length: a 10-byte report read with length 64 gives 9, and a 65-byte report read with length
    // 10 gives 10.
    const Case cases[] = {
        {"65-byte report", 65, 64, 64},
        {"10-byte report", 10, 64, 9},
        {"report number only", 1, 64, 0},
        {"longest report", 516, 515, 515},
        {"report longer than asked", 65, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes report = pattern(c.report_size, 0x07);
        reader->reports.push_back(report);
        // Pre-filled with 0xEE and longer than any case, so a byte written past the copied count
        // shows up in the tail check.
        Bytes dest(600, 0xEE);
        EXPECT_EQ(c.copied, hid_read_report(0, dest.data(), c.length, 100));
        EXPECT_EQ(Bytes(report.begin() + 1, report.begin() + 1 + c.copied),
                  Bytes(dest.begin(), dest.begin() + c.copied));
        EXPECT_EQ(Bytes(dest.size() - c.copied, 0xEE), Bytes(dest.begin() + c.copied, dest.end()));
    }
}

TEST_F(HidTransferTest, RefusedWithoutTouchingTheDeviceOrPrinting)
{
    const Bytes source(600, 0x11);
    Bytes dest(600, 0xEE);
    struct Case {
        const char* name;
        int index;
        int length;
    };
    // The length cases are 516, just past the longest accepted; −1; and the largest int, for which
    // length + 1 does not fit in an int. The index cases point past the single listed device.
    const Case cases[] = {
        {"length 516", 0, 516},
        {"negative length", 0, -1},
        {"largest int length", 0, INT_MAX},
        {"index 1 with one device", 1, 64},
        {"index far beyond the list", 1000, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refusals must print nothing, unlike device failures, which print the error line.
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, hid_write_report(c.index, source.data(), c.length, 100));
        EXPECT_EQ(-1, hid_read_report(c.index, dest.data(), c.length, 100));
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
    }
    // The device saw no write, no timeout and no read, and the destination is still all 0xEE.
    EXPECT_TRUE(reader->written.empty());
    EXPECT_TRUE(reader->write_timeouts.empty());
    EXPECT_EQ(0, reader->reads);
    EXPECT_EQ(Bytes(600, 0xEE), dest);
}

TEST_F(HidTransferTest, IndexZeroOrBelowUsesTheFirstDevice)
{
    // Zero, a negative index and the most negative int all select the first node.
    for (int index : {0, -3, INT_MIN}) {
        SCOPED_TRACE(index);
        // One report is queued for each pass's read.
        reader->reports.push_back(pattern(65, 0x50));
        const Bytes source = pattern(64, 0x01);
        Bytes dest(64);
        EXPECT_EQ(64, hid_write_report(index, source.data(), 64, 100));
        EXPECT_EQ(64, hid_read_report(index, dest.data(), 64, 100));
    }
    // One write for each of the three indices, all to the same device.
    EXPECT_EQ(3u, reader->written.size());
}

TEST_F(HidTransferTest, ANodeThatIsNotOpenIsRefused)
{
    // Clearing the flag on the node directly shows that transfers check is_open, not merely
    // whether the node is listed.
    hid_device_list.head->is_open = 0;
    const Bytes source(64, 1);
    Bytes dest(64);
    EXPECT_EQ(-1, hid_write_report(0, source.data(), 64, 100));
    EXPECT_EQ(-1, hid_read_report(0, dest.data(), 64, 100));
    EXPECT_EQ(0, reader->reads);
    EXPECT_TRUE(reader->written.empty());
}

TEST_F(HidTransferTest, EmptyListIsRefused)
{
    // max 0 closes and forgets every device, as the list tests show.
    hid_open_devices(0, -1, -1, -1, -1);
    const Bytes source(64, 1);
    Bytes dest(64);
    EXPECT_EQ(-1, hid_write_report(0, source.data(), 64, 100));
    EXPECT_EQ(-1, hid_read_report(0, dest.data(), 64, 100));
}

TEST_F(HidTransferTest, ASilentDeviceTimesOutWithNothingLeftPending)
{
    Bytes dest(64, 0xEE);
    testing::internal::CaptureStdout();
    // With no report queued, the read times out and returns 0, not −1. It prints nothing and
    // leaves the destination untouched.
    EXPECT_EQ(0, hid_read_report(0, dest.data(), 64, 100));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(Bytes(64, 0xEE), dest);
    EXPECT_EQ(100u, reader->read_timeouts.back());

    // The timed-out read holds neither the lock nor a claim on the next
    // report: a report that arrives later goes whole to the next read.
    const Bytes late = pattern(65, 0x20);
    reader->reports.push_back(late);
    EXPECT_EQ(64, hid_read_report(0, dest.data(), 64, 100));
    EXPECT_EQ(Bytes(late.begin() + 1, late.end()), dest);

    // A write that times out also returns 0 silently.
    reader->write_result = platform::HidTransfer{platform::HidStatus::TimedOut, 0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, hid_write_report(0, dest.data(), 64, 100));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST_F(HidTransferTest, FailuresAndEmptyTransfers)
{
    using platform::HidStatus;
    using platform::HidTransfer;
    // The code and text that the error line prints on a failure.
    backend.error = {5, "Input/output error"};
    const std::string error_line = "err 5: Input/output error\n";
    struct Case {
        const char* name;
        bool write;
        HidTransfer result;
        int expected;
        std::string printed;
    };
    // Failed gives −1 and the error line. Done with nothing moved gives −1 silently. A write that
    // moved 33 bytes, the report number included, returns 32.
    const Case cases[] = {
        {"write refused", true, {HidStatus::Failed, 0}, -1, error_line},
        {"read refused", false, {HidStatus::Failed, 0}, -1, error_line},
        {"write moved nothing", true, {HidStatus::Done, 0}, -1, ""},
        {"read moved nothing", false, {HidStatus::Done, 0}, -1, ""},
        {"write moved part", true, {HidStatus::Done, 33}, 32, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both forced results are reset so that a previous case's forced result cannot carry over
        // into this one.
        reader->write_result.reset();
        reader->read_result.reset();
        (c.write ? reader->write_result : reader->read_result) = c.result;
        reader->reports.push_back(pattern(65, 0x60));  // never delivered: the result is forced
        const Bytes source(64, 0x33);
        Bytes dest(64, 0xEE);
        testing::internal::CaptureStdout();
        const int r = c.write ? hid_write_report(0, source.data(), 64, 100)
                              : hid_read_report(0, dest.data(), 64, 100);
        EXPECT_EQ(c.printed, testing::internal::GetCapturedStdout());
        EXPECT_EQ(c.expected, r);
        // No case, not even a read reported as Done, may write into the destination.
        EXPECT_EQ(Bytes(64, 0xEE), dest);
    }
}

TEST(HidErrorLine, CodeAsSignedDecimalThenThePlatformText)
{
    struct Case {
        platform::HidError error;
        std::string line;
    };
    // The code is printed in signed decimal, so −2 keeps its sign, and an empty text leaves
    // nothing after the colon and the space.
    const Case cases[] = {
        {{5, "Input/output error"}, "err 5: Input/output error\n"},
        {{110, "Connection timed out"}, "err 110: Connection timed out\n"},
        {{-2, ""}, "err -2: \n"},  // a code without text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh backend for each case, so each case's error is the only one installed.
        FakeHidBackend backend;
        backend.error = c.error;
        ScopedHidBackend installed(backend);
        testing::internal::CaptureStdout();
        device::hid_report_last_error();
        EXPECT_EQ(c.line, testing::internal::GetCapturedStdout());
    }
}

// Two reads wait for each other; a write does not wait for a read.
TEST_F(HidTransferTest, ReadsExcludeEachOtherButNotAWrite)
{
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int inside = 0, most_inside = 0, entered = 0;
    // Runs inside each device read. It counts entries, keeps the highest number of reads inside at
    // once, wakes the test and then blocks until release is set or kGenerous runs out.
    reader->during_read = [&] {
        std::unique_lock<std::mutex> hold(m);
        ++entered;
        most_inside = std::max(most_inside, ++inside);
        cv.notify_all();
        cv.wait_for(hold, kGenerous, [&] { return release; });
        --inside;
    };
    reader->reports.push_back(pattern(65, 1));
    reader->reports.push_back(pattern(65, 2));
    auto read = [] {
        uint8_t dest[64];
        return hid_read_report(0, dest, 64, 100);
    };

    // The first read stays blocked inside the hook until the test releases it.
    auto first = std::async(std::launch::async, read);
    {
        std::unique_lock<std::mutex> hold(m);
        // Waits until the first read is inside the device, so the write and the second read below
        // both start while it is still under way.
        ASSERT_TRUE(cv.wait_for(hold, kGenerous, [&] { return entered == 1; }));
    }
    // If writes shared the reads' exclusion, this write would block until release and the wait
    // below would time out.
    auto write = std::async(std::launch::async, [] {
        const uint8_t source[64] = {1};
        return hid_write_report(0, source, 64, 100);
    });
    const bool write_done = write.wait_for(kGenerous) == std::future_status::ready;
    EXPECT_TRUE(write_done) << "a write waited for a read";

    // Started while the first read is still held; exclusion must keep it out of the hook.
    auto second = std::async(std::launch::async, read);
    // Fifty milliseconds give the second read time to enter the hook if exclusion were missing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for the second to get in
    {
        std::lock_guard<std::mutex> hold(m);
        EXPECT_EQ(1, entered) << "a second read got in while the first was under way";
        release = true;
    }
    // Releasing the first read lets it finish; the second read then enters and passes straight
    // through, since release is already true.
    cv.notify_all();
    EXPECT_EQ(64, first.get());
    EXPECT_EQ(64, second.get());
    // A peak of one means that no two reads were ever inside the device at the same time.
    EXPECT_EQ(1, most_inside);
    // get() is called only on a finished write, because get() on a still-blocked future would
    // wait.
    if (write_done) {
        EXPECT_EQ(64, write.get());
    }
}

}  // namespace
