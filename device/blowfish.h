// Blowfish (16 rounds, electronic codebook). Only encipherment is needed here.
#pragma once

#include <cstdint>

namespace device {

extern const uint32_t bf_initial_p[18];
extern const uint32_t bf_initial_s[4][256];

// P-array, then S-boxes 0 to 3.
struct BlowfishSchedule {
    uint32_t p[18];
    uint32_t s[4][256];
};

// The round function F, and the little-endian half order of buffers: the
// pieces a decipherment of the same blocks needs too.
uint32_t bf_round_function(const BlowfishSchedule& schedule, uint32_t x);
uint32_t bf_load_le32(const uint8_t* bytes);
void bf_store_le32(uint8_t* bytes, uint32_t value);

void bf_encipher_block(const BlowfishSchedule& schedule, uint32_t& left, uint32_t& right);

// key_length is at least 1; the key is read cyclically.
void bf_init_schedule(BlowfishSchedule& schedule, const uint8_t* key, uint32_t key_length);

// Builds the device key schedule (DeviceState::cipher_schedule) from 8 bytes.
void bf_set_device_key(const uint8_t key[8]);

// Enciphers ceil(length / 8) blocks of buffer in place with the device key
// schedule; each 4-byte half is read and written little-endian. The buffer
// must extend to the next multiple of 8.
void bf_encipher_buffer(uint8_t* buffer, uint32_t length);

}  // namespace device
