// The USB HID transport of the device open without a drive root.
#pragma once

namespace device {

// The HID route of dev_open: enumerates the device over USB HID (two tries)
// and, when one is listed, asks it for its identity and information words and
// fills DeviceState. False when no HID device was listed.
bool dev_open_hid();

}  // namespace device
