// CRC-32 (IEEE 802.3, as zlib) and CRC-16/XMODEM, table-driven from constant data.
#pragma once

#include <cstdint>

namespace device {

extern const uint32_t crc32_table[256];
extern const uint16_t crc16_table[256];

uint32_t crc32_compute(const void* data, uint32_t length);

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
uint16_t crc16_compute(const void* data, uint32_t length);

}  // namespace device
