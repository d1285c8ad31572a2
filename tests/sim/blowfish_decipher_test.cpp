/*
 * Checks sim::bf_decipher_block and sim::bf_decipher_buffer against known Blowfish vectors and
 * against device::bf_encipher_buffer, the enciphering side. Each schedule comes from
 * device::bf_init_schedule with an 8-byte key. The buffer test also sets that key as the device
 * key, so both sides use the same key. The last test fixes the byte order: a buffer holds each
 * 32-bit half lowest byte first.
 */
#include "sim/blowfish_decipher.h"

#include "device/blowfish.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Published Blowfish test vectors (key, clear text, cipher text), big-endian
// halves as published.
struct Vector {
    uint8_t key[8];
    // Each half is a 32-bit value, left then right, as the vectors are listed.
    uint32_t clear_left, clear_right, cipher_left, cipher_right;
};
const Vector kVectors[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0}, 0x00000000, 0x00000000, 0x4EF99745, 0x6198DD78},
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF, 0xFFFFFFFF, 0x51866FD5, 0xB85ECB8A},
    {{0x30, 0, 0, 0, 0, 0, 0, 0}, 0x10000000, 0x00000001, 0x7D856F9A, 0x613063F2},
    {{0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}, 0x01234567, 0x89ABCDEF, 0x0ACEAB0F, 0xC6A0A28D},
};

TEST(BlowfishDecipher, PublishedVectorsDecipherToTheirClearText)
{
    for (const Vector& v : kVectors) {
        device::BlowfishSchedule schedule;
        // The whole 8-byte key builds the schedule, matching the vector's key length.
        device::bf_init_schedule(schedule, v.key, 8);
        uint32_t left = v.cipher_left;
        uint32_t right = v.cipher_right;
        // Deciphers in place through the two references, so left and right end up holding the
        // clear halves.
        sim::bf_decipher_block(schedule, left, right);
        EXPECT_EQ(left, v.clear_left) << std::hex << v.cipher_left;
        EXPECT_EQ(right, v.clear_right) << std::hex << v.cipher_right;
    }
}

TEST(BlowfishDecipher, BufferUndoesTheDeviceLinksEncipherment)
{
    const uint8_t key[8] = {0x3A, 0x91, 0x5C, 0x07, 0xE2, 0x48, 0xB6, 0x1D};
    // bf_encipher_buffer takes its key from this global setting, while deciphering uses the
    // schedule built from the same bytes; a mismatch would leave the round trip unequal.
    device::bf_set_device_key(key);
    device::BlowfishSchedule schedule;
    device::bf_init_schedule(schedule, key, 8);

    std::vector<uint8_t> clear(24);
    for (size_t i = 0; i < clear.size(); ++i)
        clear[i] = static_cast<uint8_t>(i * 13 + 5);
    std::vector<uint8_t> buffer = clear;
    device::bf_encipher_buffer(buffer.data(), 20);  // three blocks, the last one partly past 20
    ASSERT_NE(buffer, clear);
    sim::bf_decipher_buffer(schedule, buffer.data(), 20);
    EXPECT_EQ(buffer, clear);

    // Length 8 touches the first block only; length 0 nothing.
    buffer = clear;
    device::bf_encipher_buffer(buffer.data(), 8);
    sim::bf_decipher_buffer(schedule, buffer.data(), 8);
    EXPECT_EQ(buffer, clear);
    // A length of 0 must leave every byte as it was.
    sim::bf_decipher_buffer(schedule, buffer.data(), 0);
    EXPECT_EQ(buffer, clear);
}

TEST(BlowfishDecipher, HalvesAreLittleEndianInBuffers)
{
    // Deciphering the byte-reversed published cipher text as a buffer gives
    // the byte-reversed clear text.
    const Vector& v = kVectors[3];
    device::BlowfishSchedule schedule;
    device::bf_init_schedule(schedule, v.key, 8);
    uint8_t buffer[8];
    // Stores each half lowest byte first, so cipher_left 0x0ACEAB0F becomes 0F AB CE 0A.
    for (int k = 0; k < 4; ++k) {
        buffer[k] = static_cast<uint8_t>(v.cipher_left >> (8 * k));
        buffer[4 + k] = static_cast<uint8_t>(v.cipher_right >> (8 * k));
    }
    sim::bf_decipher_buffer(schedule, buffer, 8);
    // clear_left 0x01234567 and clear_right 0x89ABCDEF, each with its bytes reversed.
    const uint8_t expected[8] = {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89};
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), std::vector<uint8_t>(expected, expected + 8));
}

}  // namespace
