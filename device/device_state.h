// The device link's one global record of the open device, and the two shared
// buffers of the jobs. All are zero at program start.
#pragma once

#include "device/blowfish.h"

#include <cstddef>
#include <cstdint>

namespace device {

constexpr size_t kRootUnits = 260;  // a mount path is longer than a drive letter
constexpr size_t kTextUnits = 64;   // identity texts: at most 63 characters

struct DeviceState {
    uint8_t hid_found;
    uint8_t boot_mode;
    uint8_t boot_record;
    uint8_t transport;  // 1 USB HID, 2 removable drive
    char16_t open_root[kRootUnits];
    char16_t device_id[kTextUnits];
    char16_t volume_label[kTextUnits];
    char16_t boot_id[kTextUnits];
    uint32_t info_word0;
    uint32_t info_word1;
    BlowfishSchedule cipher_schedule;
    int32_t firmware_number;  // below 403: old protocol
};

constexpr uint8_t kTransportHid = 1;
constexpr uint8_t kTransportDrive = 2;

extern DeviceState g_device;

constexpr size_t kImageBufferSize = 128u * 1024 * 1024;
constexpr size_t kScratchBufferSize = 1024u * 1024;

// Buffers that drive reads land in start on a sector of any drive, so that a
// read of whole sectors goes straight into them.
constexpr size_t kDriveBufferAlign = 4096;

// Never cleared: each job overwrites only what it builds or loads.
alignas(kDriveBufferAlign) extern uint8_t ImageBuffer[kImageBufferSize];
alignas(kDriveBufferAlign) extern uint8_t ScratchBuffer[kScratchBufferSize];

// Length of a zero-terminated UTF-16 text within a buffer of cap units.
size_t text_length(const char16_t* text, size_t cap);

// Copies src (zero-terminated) into dest of cap units, cut to cap - 1 units and
// terminated; the rest of dest is zeroed.
void copy_text(char16_t* dest, size_t cap, const char16_t* src);

}  // namespace device
