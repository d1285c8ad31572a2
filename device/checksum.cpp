#include "device/checksum.h"

namespace device {

namespace {

// Entry i of each table: the register after shifting the byte value i through
// eight steps of the polynomial. Evaluated only by the compiler (below).
constexpr uint32_t crc32_entry(uint32_t i)
{
    uint32_t reg = i;
    for (int step = 0; step < 8; ++step)
        reg = (reg & 1u) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    return reg;
}

constexpr uint16_t crc16_entry(uint32_t i)
{
    uint32_t reg = i << 8;
    for (int step = 0; step < 8; ++step)
        reg = (reg & 0x8000u) ? (reg << 1) ^ 0x1021u : reg << 1;
    return static_cast<uint16_t>(reg & 0xFFFFu);
}

static_assert(crc32_entry(1) == 0x77073096u && crc32_entry(255) == 0x2D02EF8Du,
              "reflected CRC-32 table");
static_assert(crc16_entry(1) == 0x1021u && crc16_entry(3) == 0x3063u && crc16_entry(255) == 0x1EF0u,
              "CRC-16 table");

}  // namespace

// The tables are plain constant arrays whose every entry is a constant
// expression, so they are constant-initialised into read-only data: nothing is
// computed when the program runs.
#define CRC_ROW4(f, n) f(n), f(n + 1), f(n + 2), f(n + 3)
#define CRC_ROW16(f, n) CRC_ROW4(f, n), CRC_ROW4(f, n + 4), CRC_ROW4(f, n + 8), CRC_ROW4(f, n + 12)
#define CRC_ROW64(f, n) CRC_ROW16(f, n), CRC_ROW16(f, n + 16), CRC_ROW16(f, n + 32), CRC_ROW16(f, n + 48)
#define CRC_ROW256(f) CRC_ROW64(f, 0u), CRC_ROW64(f, 64u), CRC_ROW64(f, 128u), CRC_ROW64(f, 192u)

extern const uint32_t crc32_table[256] = {CRC_ROW256(crc32_entry)};
extern const uint16_t crc16_table[256] = {CRC_ROW256(crc16_entry)};

#undef CRC_ROW256
#undef CRC_ROW64
#undef CRC_ROW16
#undef CRC_ROW4

uint32_t crc32_compute(const void* data, uint32_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t reg = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i)
        reg = (reg >> 8) ^ crc32_table[(reg ^ bytes[i]) & 0xFFu];
    return reg ^ 0xFFFFFFFFu;
}

uint16_t crc16_compute(const void* data, uint32_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t reg = 0;
    for (uint32_t i = 0; i < length; ++i)
        reg = ((reg << 8) ^ crc16_table[((reg >> 8) ^ bytes[i]) & 0xFFu]) & 0xFFFFu;
    return static_cast<uint16_t>(reg);
}

}  // namespace device
