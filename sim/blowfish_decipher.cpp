#include "sim/blowfish_decipher.h"

#include <cstddef>

namespace sim {

namespace {

uint32_t round_function(const device::BlowfishSchedule& s, uint32_t x)
{
    return ((s.s[0][x >> 24] + s.s[1][(x >> 16) & 0xFF]) ^ s.s[2][(x >> 8) & 0xFF]) +
           s.s[3][x & 0xFF];
}

uint32_t load_le(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace

void bf_decipher_block(const device::BlowfishSchedule& schedule, uint32_t& left, uint32_t& right)
{
    uint32_t l = left;
    uint32_t r = right;
    for (int i = 17; i >= 2; --i) {
        l ^= schedule.p[i];
        r ^= round_function(schedule, l);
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
    const uint32_t blocks = length / 8 + (length % 8 != 0 ? 1 : 0);
    for (uint32_t b = 0; b < blocks; ++b) {
        uint8_t* block = buffer + 8 * std::size_t(b);
        uint32_t left = load_le(block);
        uint32_t right = load_le(block + 4);
        bf_decipher_block(schedule, left, right);
        store_le(block, left);
        store_le(block + 4, right);
    }
}

}  // namespace sim
