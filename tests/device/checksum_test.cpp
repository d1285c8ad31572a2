#include "device/checksum.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using device::crc16_compute;
using device::crc32_compute;

// Bit-at-a-time forms of both CRCs, written from the polynomials alone, to
// check the table-driven code on every byte value.
uint32_t crc32_bitwise(const std::vector<uint8_t>& data)
{
    uint32_t reg = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        reg ^= b;
        for (int i = 0; i < 8; ++i)
            reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
    }
    return ~reg;
}

uint16_t crc16_bitwise(const std::vector<uint8_t>& data)
{
    uint16_t reg = 0;
    for (uint8_t b : data) {
        for (int i = 7; i >= 0; --i) {
            const bool top = ((reg >> 15) ^ (b >> i)) & 1u;
            reg = static_cast<uint16_t>(reg << 1);
            if (top)
                reg ^= 0x1021u;
        }
    }
    return reg;
}

struct CrcVector {
    const char* text;
    uint32_t crc32;
    uint16_t crc16;
};

TEST(Checksum, KnownValues)
{
    const CrcVector cases[] = {
        {"", 0x00000000u, 0x0000u},
        {"a", 0xE8B7BE43u, 0x7C87u},
        {"abc", 0x352441C2u, 0x9DD6u},
        {"123456789", 0xCBF43926u, 0x31C3u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u, 0xF0C8u},
    };
    for (const CrcVector& c : cases) {
        SCOPED_TRACE(std::string("input \"") + c.text + "\"");
        const uint32_t n = static_cast<uint32_t>(std::strlen(c.text));
        EXPECT_EQ(crc32_compute(c.text, n), c.crc32);
        EXPECT_EQ(crc16_compute(c.text, n), c.crc16);
    }
}

TEST(Checksum, EmptyInputReadsNothing)
{
    EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
    EXPECT_EQ(crc16_compute(nullptr, 0), 0u);
}

TEST(Checksum, EveryByteValueMatchesBitwiseForm)
{
    // Each byte value meets the register in many states, so every table entry
    // is used, not only those that a short text reaches.
    std::vector<uint8_t> data;
    for (int round = 0; round < 3; ++round)
        for (int v = 0; v < 256; ++v)
            data.push_back(static_cast<uint8_t>(v * (2 * round + 1) + round));
    const uint32_t n = static_cast<uint32_t>(data.size());
    EXPECT_EQ(crc32_compute(data.data(), n), crc32_bitwise(data));
    EXPECT_EQ(crc16_compute(data.data(), n), crc16_bitwise(data));
    for (int v = 0; v < 256; ++v) {
        const std::vector<uint8_t> one{static_cast<uint8_t>(v)};
        ASSERT_EQ(crc32_compute(one.data(), 1), crc32_bitwise(one)) << "byte " << v;
        ASSERT_EQ(crc16_compute(one.data(), 1), crc16_bitwise(one)) << "byte " << v;
    }
}

// A command sector as the drive layer finishes it: marker, contents, and the
// CRC-16 of bytes 0 to 509 stored high byte first at 510 and 511.
std::array<uint8_t, 512> stamped_sector(uint8_t seed)
{
    std::array<uint8_t, 512> s{};
    s[0] = 0x5A;
    for (size_t i = 1; i < 510; ++i)
        s[i] = static_cast<uint8_t>(i * 7 + seed);
    const uint16_t crc = crc16_compute(s.data(), 510);
    s[510] = static_cast<uint8_t>(crc >> 8);
    s[511] = static_cast<uint8_t>(crc & 0xFF);
    return s;
}

TEST(Checksum, StampedSectorChecksToZero)
{
    for (uint8_t seed : {0, 1, 0x5A, 0xFF}) {
        SCOPED_TRACE(testing::Message() << "seed " << int(seed));
        std::array<uint8_t, 512> s = stamped_sector(seed);
        EXPECT_EQ(crc16_compute(s.data(), 512), 0u);

        // Swapping the stored bytes must be caught; it can only be when they differ.
        ASSERT_NE(s[510], s[511]);
        std::swap(s[510], s[511]);
        EXPECT_NE(crc16_compute(s.data(), 512), 0u);
    }
}

TEST(Checksum, StampedSectorDetectsAFlippedBit)
{
    const std::array<uint8_t, 512> good = stamped_sector(3);
    for (size_t at : {size_t(0), size_t(1), size_t(255), size_t(509), size_t(510), size_t(511)}) {
        std::array<uint8_t, 512> s = good;
        s[at] ^= 0x10;
        EXPECT_NE(crc16_compute(s.data(), 512), 0u) << "byte " << at;
    }
}

}  // namespace
