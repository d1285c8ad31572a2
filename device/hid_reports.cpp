// One report to or from a listed HID device, and the error line.
#include "device/hid_transport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace device {

namespace {

// A read and a write may run at once on two threads; two reads, or two
// writes, wait for each other for the whole transfer.
std::mutex hid_rx_lock;
std::mutex hid_tx_lock;

bool length_fits(int length)
{
    return length >= 0 && length <= kHidMaxLength;  // written so that INT_MAX cannot overflow
}

// The node at index (0 or less: the head); null when the list ends first or
// the node is not open.
HidDeviceNode* node_at(int index)
{
    HidDeviceNode* node = hid_device_list.head;
    for (int i = 0; node && i < index; ++i)
        node = node->next;
    if (!node || node->is_open == 0 || !node->handle)
        return nullptr;
    return node;
}

// A transfer that did not move a report: 0 on a time-out, -1 on an error (the
// error line printed) or when nothing moved; false when the report moved.
bool transfer_failed(const platform::HidTransfer& t, int& result)
{
    if (t.status == platform::HidStatus::TimedOut) {
        result = 0;
        return true;
    }
    if (t.status == platform::HidStatus::Failed) {
        hid_report_last_error();
        result = -1;
        return true;
    }
    if (t.count == 0) {
        result = -1;
        return true;
    }
    return false;
}

}  // namespace

int hid_write_report(int index, const uint8_t* source, int length, uint32_t timeout_ms)
{
    if (!length_fits(length))
        return -1;
    HidDeviceNode* node = node_at(index);
    if (!node)
        return -1;

    std::lock_guard<std::mutex> hold(hid_tx_lock);
    uint8_t report[kHidReportBufferSize] = {};  // report number 0
    if (length > 0)
        std::memcpy(report + 1, source, static_cast<size_t>(length));
    const platform::HidTransfer t =
        node->handle->write_report(report, static_cast<size_t>(length) + 1, timeout_ms);
    int result = 0;
    if (transfer_failed(t, result))
        return result;
    const size_t written = std::min(t.count, static_cast<size_t>(length) + 1) - 1;
    return static_cast<int>(written);
}

int hid_read_report(int index, uint8_t* destination, int length, uint32_t timeout_ms)
{
    if (!length_fits(length))
        return -1;
    HidDeviceNode* node = node_at(index);
    if (!node)
        return -1;

    std::lock_guard<std::mutex> hold(hid_rx_lock);
    uint8_t report[kHidReportBufferSize] = {};
    const platform::HidTransfer t =
        node->handle->read_report(report, static_cast<size_t>(length) + 1, timeout_ms);
    int result = 0;
    if (transfer_failed(t, result))
        return result;
    const size_t copied = std::min(t.count - 1, static_cast<size_t>(length));
    if (copied > 0)
        std::memcpy(destination, report + 1, copied);  // the report number is dropped
    return static_cast<int>(copied);
}

void hid_report_last_error()
{
    const platform::HidError e = platform::hid_backend().last_error();
    std::printf("err %ld: %s\n", e.code, e.text.c_str());
    std::fflush(stdout);
}

}  // namespace device
