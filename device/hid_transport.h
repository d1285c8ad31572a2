// The USB HID transport: a list of open HID devices made by an enumeration
// with filters, one report at a time to or from a listed device with a
// time-out, and the HID route of the device open without a drive root.
#pragma once

#include "platform/hid_backend.h"

#include <cstdint>
#include <memory>

namespace device {

// One open HID interface. Nodes are made and freed only by hid_open_devices.
struct HidDeviceNode {
    std::unique_ptr<platform::HidDevice> handle;  // destroying it closes the device
    int32_t is_open = 0;  // 1 when made; a transfer refuses a node whose flag is 0
    HidDeviceNode* prev = nullptr;
    HidDeviceNode* next = nullptr;
};

// The listed devices in the order the enumeration found them; the device index
// of a transfer is the 0-based position in this list.
struct HidDeviceList {
    HidDeviceNode* head = nullptr;
    HidDeviceNode* tail = nullptr;
};

extern HidDeviceList hid_device_list;

// A report is the report number (byte 0) and then the caller's bytes.
constexpr int kHidReportBufferSize = 516;
constexpr int kHidMaxLength = kHidReportBufferSize - 1;

// What the device open asks for and how.
constexpr int kHidVendorId = 0x0483;
constexpr int kHidProductId = 0x5750;
constexpr int kHidRequestLength = 64;
constexpr uint32_t kHidTimeoutMs = 100;
constexpr uint8_t HID_REQ_INFO = 0x10;
constexpr uint8_t HID_REQ_IDENTITY = 0x11;

// Closes and forgets every listed device, then (for max >= 1) lists the
// present interfaces that pass the filters, opened, up to max of them. A filter
// of 0 or less is off. Returns the number listed.
int hid_open_devices(int max, int vendor_id, int product_id, int usage_page, int usage);

// Sends length bytes (0 to 515) after report number 0 to the device at index
// (0 or less: the first). Returns the bytes written without the report number,
// 0 on time-out, -1 on error.
int hid_write_report(int index, const uint8_t* source, int length, uint32_t timeout_ms);

// Receives one report and copies at most length bytes after its number to
// destination. Returns the bytes copied, 0 on time-out, -1 on error; on a
// time-out or an error destination is not touched.
int hid_read_report(int index, uint8_t* destination, int length, uint32_t timeout_ms);

// Prints "err <code>: <text>\n" for the calling thread's last HID error to
// standard output.
void hid_report_last_error();

// The HID route of dev_open: enumerates the device over USB HID (two tries)
// and, when one is listed, asks it for its identity and information words and
// fills DeviceState. False when no HID device was listed.
bool dev_open_hid();

}  // namespace device
