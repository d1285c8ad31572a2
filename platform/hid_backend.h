// The USB HID interface: what the device link needs of the operating system's
// HID devices. The hidapi (hidraw) implementation sits in hid_hidapi.cpp; tests
// install a fake one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One present HID interface (one top-level collection) as the system lists it.
struct HidInterfaceInfo {
    std::string path;  // what open() takes; one path may be listed once per collection
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint16_t usage_page = 0;
    uint16_t usage = 0;
};

enum class HidStatus {
    Done,      // the report moved; count tells how many bytes
    TimedOut,  // nothing moved within the time-out, and nothing is left pending
    Failed,    // the platform refused the transfer; last_error() tells why
};

struct HidTransfer {
    HidStatus status = HidStatus::Failed;
    size_t count = 0;  // bytes moved, report number included
};

// The platform's code and text of the last failed HID call of this thread.
struct HidError {
    long code = 0;
    std::string text;  // empty when the platform has no text for the code
};

// One open HID interface; destroying it closes it.
class HidDevice {
public:
    virtual ~HidDevice() = default;

    // Sends one report of n bytes, report[0] being the report number. Whatever
    // the outcome, the transfer is over when the call returns: a transfer that
    // times out is cancelled, so the caller's buffer is free again.
    virtual HidTransfer write_report(const uint8_t* report, size_t n, uint32_t timeout_ms) = 0;

    // Receives one report into report (room for n bytes), report number first:
    // 0 for a device whose reports carry no number. Same rule for time-outs.
    virtual HidTransfer read_report(uint8_t* report, size_t n, uint32_t timeout_ms) = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;

    // The present HID interfaces in the system's order; empty when there are
    // none or they cannot be listed.
    virtual std::vector<HidInterfaceInfo> enumerate() = 0;

    // Opens an interface for reading and writing; nullptr on failure.
    virtual std::unique_ptr<HidDevice> open(const std::string& path) = 0;

    // The last error of a failed open or transfer on the calling thread.
    virtual HidError last_error() = 0;
};

// The backend in use; the hidapi one unless a test installed another.
HidBackend& hid_backend();

// Installs a backend (nullptr restores the hidapi one). The caller keeps
// ownership and keeps it alive while it is installed.
void set_hid_backend(HidBackend* backend);

// Pieces of the hidapi backend that need no device.

// The system's text for an errno code; empty for a code it has no text for.
std::string hid_error_text(long code);

// True when a HID report descriptor declares report IDs, i.e. the device's
// reports carry a number in their first byte.
bool hid_descriptor_uses_report_ids(const uint8_t* descriptor, size_t size);

// The sysfs file holding the report descriptor of a hidraw node such as
// "/dev/hidraw3"; empty when the path names no hidraw node.
std::string hidraw_descriptor_file(const std::string& devnode);

// The time-out as hidapi takes it: 0xFFFFFFFF (wait for ever) becomes -1,
// anything beyond INT_MAX is cut to INT_MAX.
int hidapi_timeout(uint32_t timeout_ms);

}  // namespace platform
