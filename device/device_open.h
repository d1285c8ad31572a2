// Finding the device and filling DeviceState.
#pragma once

#include <cstdint>

namespace device {

constexpr uint32_t kInfoBlockOffset = 8192;
constexpr uint32_t kInfoBlockSize = 1024;

// The information block: the kInfoBlockSize bytes at kInfoBlockOffset of the
// exchange file, identity record first. Narrow, zero-terminated texts.
using InfoBlock = uint8_t[kInfoBlockSize];

// root: a zero-terminated drive root, or nullptr for "no root" (USB HID first,
// then every drive).
bool dev_open(const char16_t* root);
bool dev_find_drive(const char16_t* root);
bool dev_probe_drive(const char16_t* root);

// The text rule: the narrow text at src up to its first zero byte (at most
// max_bytes looked at), widened and stored with at most 63 characters.
void set_text_from_block(char16_t* dest, const uint8_t* src, uint32_t max_bytes);

}  // namespace device
