// The inverse of the device link's Blowfish encipherment: what the device's
// firmware does to the first 8 payload bytes of a data sector before it hands
// the data to the cartridge (old protocol only).
#pragma once

#include "device/blowfish.h"

#include <cstdint>

namespace sim {

// Deciphers one 64-bit block in place: the encipher rounds run backwards,
// P[17] down to P[0].
void bf_decipher_block(const device::BlowfishSchedule& schedule, uint32_t& left, uint32_t& right);

// Deciphers ceil(length / 8) blocks of buffer in place, each 4-byte half read
// and written little-endian, the same byte order as device::bf_encipher_buffer.
// The buffer must extend to the next multiple of 8.
void bf_decipher_buffer(const device::BlowfishSchedule& schedule, uint8_t* buffer,
                        uint32_t length);

}  // namespace sim
