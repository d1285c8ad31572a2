/*
 * Builds a Blowfish key schedule and enciphers buffers with it in electronic codebook mode, using
 * the schedule kept in g_device. bf_init_schedule starts from the initial S-boxes and P-array,
 * folds the key into P, then replaces every P and S word by repeatedly enciphering a running
 * block. bf_encipher_buffer reads g_device.cipher_schedule, so bf_set_device_key has to run first.
 */
#include "device/blowfish.h"

#include "device/device_state.h"

#include <cstring>

namespace device {

uint32_t bf_round_function(const BlowfishSchedule& k, uint32_t x)
{
    // The top byte of x indexes S-box 0 and the bottom byte S-box 3.
    return ((k.s[0][x >> 24] + k.s[1][(x >> 16) & 0xFFu]) ^ k.s[2][(x >> 8) & 0xFFu]) + k.s[3][x & 0xFFu];
}

uint32_t bf_load_le32(const uint8_t* b)
{
    // Bytes 01 02 03 04 load as 0x04030201.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void bf_store_le32(uint8_t* b, uint32_t v)
{
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v >> 16);
    b[3] = uint8_t(v >> 24);
}

void bf_encipher_block(const BlowfishSchedule& schedule, uint32_t& left, uint32_t& right)
{
    uint32_t l = left;
    uint32_t r = right;
    for (int i = 0; i < 16; ++i) {
        l ^= schedule.p[i];
        r ^= bf_round_function(schedule, l);
        const uint32_t t = l;
        l = r;
        r = t;
    }
    // Undo the last swap, then whiten with the two remaining P words.
    const uint32_t t = l;
    l = r;
    r = t;
    r ^= schedule.p[16];
    l ^= schedule.p[17];
    left = l;
    right = r;
}

void bf_init_schedule(BlowfishSchedule& schedule, const uint8_t* key, uint32_t key_length)
{
    std::memcpy(schedule.s, bf_initial_s, sizeof schedule.s);

    uint32_t k = 0;
    for (int i = 0; i < 18; ++i) {
        uint32_t word = 0;
        for (int j = 0; j < 4; ++j) {
            // Key bytes are packed most significant first; with an 8-byte key, even P words take
            // bytes 0 to 3 and odd ones bytes 4 to 7.
            word = (word << 8) | key[k];
            k = (k + 1 == key_length) ? 0 : k + 1;
        }
        schedule.p[i] = bf_initial_p[i] ^ word;
    }

    // l and r carry on from the P loop into the S loops: 9 encipherments refill P and 512 refill
    // S, each using the words already replaced.
    uint32_t l = 0;
    uint32_t r = 0;
    for (int i = 0; i < 18; i += 2) {
        bf_encipher_block(schedule, l, r);
        schedule.p[i] = l;
        schedule.p[i + 1] = r;
    }
    for (int box = 0; box < 4; ++box) {
        for (int i = 0; i < 256; i += 2) {
            bf_encipher_block(schedule, l, r);
            schedule.s[box][i] = l;
            schedule.s[box][i + 1] = r;
        }
    }
}

void bf_set_device_key(const uint8_t key[8])
{
    bf_init_schedule(g_device.cipher_schedule, key, 8);
}

void bf_encipher_buffer(uint8_t* buffer, uint32_t length)
{
    // A partial last block is still enciphered whole: the caller's buffer
    // reaches the next multiple of 8.
    const uint32_t blocks = length / 8 + (length % 8 != 0 ? 1 : 0);
    for (uint32_t b = 0; b < blocks; ++b) {
        uint8_t* block = buffer + size_t(b) * 8;
        uint32_t left = bf_load_le32(block);
        uint32_t right = bf_load_le32(block + 4);
        bf_encipher_block(g_device.cipher_schedule, left, right);
        bf_store_le32(block, left);
        bf_store_le32(block + 4, right);
    }
}

}  // namespace device
