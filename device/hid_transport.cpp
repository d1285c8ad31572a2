// The HID route of the device open: no drive root, so look for the device on
// USB HID and ask it for its identity and information words.
#include "device/hid_transport.h"

#include "device/device_open.h"
#include "device/device_state.h"

#include <cstring>

namespace device {

namespace {

uint32_t read_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One request and its reply. The results are not looked at: a reply that
// never comes leaves the reply body zero.
void ask(uint8_t request_byte, uint8_t (&reply)[kHidRequestLength])
{
    uint8_t request[kHidRequestLength] = {};
    request[0] = request_byte;
    std::memset(reply, 0, sizeof reply);
    hid_write_report(0, request, kHidRequestLength, kHidTimeoutMs);
    hid_read_report(0, reply, kHidRequestLength, kHidTimeoutMs);
}

}  // namespace

bool dev_open_hid()
{
    if (hid_open_devices(1, kHidVendorId, kHidProductId, -1, -1) < 1 &&
        hid_open_devices(1, kHidVendorId, kHidProductId, -1, -1) < 1)
        return false;

    g_device.transport = kTransportHid;
    g_device.hid_found = 1;

    uint8_t reply[kHidRequestLength];
    ask(HID_REQ_IDENTITY, reply);
    g_device.boot_mode = std::memcmp(reply, "BOOT", 4) == 0 ? 1 : 0;
    set_text_from_block(g_device.device_id, reply, kHidRequestLength);

    ask(HID_REQ_INFO, reply);
    g_device.info_word0 = read_le32(reply);
    g_device.info_word1 = read_le32(reply + 4);
    return true;
}

}  // namespace device
