// Placeholder until the USB HID transport lands: no HID device is ever listed.
#include "device/hid_transport.h"

namespace device {

bool dev_open_hid()
{
    return false;
}

}  // namespace device
