/*
 * Reverses the device's Blowfish encipherment by running the schedule's P-array in descending
 * order. The buffer form applies the same step block by block, with each 32-bit half loaded
 * little-endian.
 */
#include "sim/blowfish_decipher.h"

#include <cstddef>

namespace sim {

void bf_decipher_block(const device::BlowfishSchedule& schedule, uint32_t& left, uint32_t& right)
{
    uint32_t l = left;
    uint32_t r = right;
    // Sixteen rounds, keyed by P[17] down to P[2], each followed by a swap of the halves.
    for (int i = 17; i >= 2; --i) {
        l ^= schedule.p[i];
        r ^= device::bf_round_function(schedule, l);
        const uint32_t t = l;
        l = r;
        r = t;
    }
    // Undo the last swap, then the two outer whitening words.
    const uint32_t t = l;
    l = r;
    r = t;
    r ^= schedule.p[1];
    l ^= schedule.p[0];
    left = l;
    right = r;
}

void bf_decipher_buffer(const device::BlowfishSchedule& schedule, uint8_t* buffer,
                        uint32_t length)
{
    // Rounds up to whole blocks. A length of 8 gives 1 block; a length of 9 gives 2 blocks, so 7
    // bytes past length are read and rewritten.
    const uint32_t blocks = length / 8 + (length % 8 != 0 ? 1 : 0);
    for (uint32_t b = 0; b < blocks; ++b) {
        uint8_t* block = buffer + 8 * std::size_t(b);
        uint32_t left = device::bf_load_le32(block);
        uint32_t right = device::bf_load_le32(block + 4);
        bf_decipher_block(schedule, left, right);
        device::bf_store_le32(block, left);
        device::bf_store_le32(block + 4, right);
    }
}

}  // namespace sim
