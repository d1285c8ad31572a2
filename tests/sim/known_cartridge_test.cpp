#include "sim/known_cartridge.h"

#include "device/checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The dump job's table of the known cartridge, written out again here so that
// a slip in either copy shows.
const uint32_t kExpectedCrc[8] = {0x15B94B55, 0x3177C9C6, 0x7BC8A4BE, 0x23347AA0,
                                  0x468291BE, 0x46613D07, 0x680E2D5E, 0xE2670EEA};
const uint16_t kSelect[7] = {0xEE00, 0xEECE, 0xEED8, 0xEEE2, 0xEEEC, 0xEEF6, 0xEF00};

uint32_t crc(const std::vector<uint8_t>& bytes)
{
    return device::crc32_compute(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// 16 KiB read over the cartridge bus from `base` on.
std::vector<uint8_t> read_bank(sim::KnownCartridge& cart, uint16_t base)
{
    std::vector<uint8_t> out(sim::KnownCartridge::kBankSize);
    for (uint32_t i = 0; i < out.size(); ++i)
        out[i] = cart.read(static_cast<uint16_t>(base + i));
    return out;
}

TEST(KnownCartridge, EveryBankHasItsKnownCrc)
{
    sim::KnownCartridge cart;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(cart.bank(i).size(), 16384u);
        EXPECT_EQ(crc(cart.bank(i)), kExpectedCrc[i]) << "bank " << i;
    }
}

TEST(KnownCartridge, BanksAreDistinctMadeUpData)
{
    sim::KnownCartridge cart;
    for (int i = 0; i < 8; ++i) {
        for (int j = i + 1; j < 8; ++j)
            EXPECT_NE(cart.bank(i), cart.bank(j)) << i << " " << j;
    }
    // Not a constant fill: a made-up bank uses most byte values.
    std::vector<bool> seen(256, false);
    for (uint8_t b : cart.bank(3))
        seen[b] = true;
    EXPECT_GT(std::count(seen.begin(), seen.end(), true), 250);
}

TEST(KnownCartridge, FixedBankHoldsTheBankNumbersAtTheSelectAddresses)
{
    sim::KnownCartridge cart;
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(cart.bank(7)[kSelect[i] - 0xC000], i);
        EXPECT_EQ(cart.read(kSelect[i]), i);
    }
}

TEST(KnownCartridge, BusShowsSelectedBankFixedBankAndOpenBus)
{
    sim::KnownCartridge cart;
    EXPECT_EQ(read_bank(cart, 0xC000), cart.bank(7));
    EXPECT_EQ(read_bank(cart, 0x8000), cart.bank(cart.selected_bank()));
    for (uint16_t a : {0x0000, 0x5000, 0x6000, 0x7FFF})
        EXPECT_EQ(cart.read(a), 0xFF) << std::hex << a;
}

TEST(KnownCartridge, EachSelectAddressSwitchesItsBankIn)
{
    sim::KnownCartridge cart;
    // From the last bank down, so that no step starts on the bank it selects.
    for (int i = 6; i >= 0; --i) {
        cart.write(kSelect[i], static_cast<uint8_t>(i));
        EXPECT_EQ(cart.selected_bank(), i);
        EXPECT_EQ(crc(read_bank(cart, 0x8000)), kExpectedCrc[i]) << "bank " << i;
        EXPECT_EQ(crc(read_bank(cart, 0xC000)), kExpectedCrc[7]);
    }
}

// The board latches the written value ANDed with the ROM byte at the address.
TEST(KnownCartridge, BankSelectIsTheWrittenValueAndTheRomByte)
{
    struct Case {
        uint16_t address;
        uint8_t value;
        int expected;
    };
    const Case cases[] = {
        {0xEEE2, 0xFF, 3},  // ROM 3: any value with those bits set gives 3
        {0xEEF6, 0x03, 1},  // ROM 5 AND 3
        {0xEE00, 0x06, 0},  // ROM 0 masks everything
        {0xEF00, 0x06, 6},
        {0xEF00, 0x0E, 6},  // bits above the bank number are dropped
        {0xEED8, 0x05, 0},  // ROM 2 AND 5
    };
    for (const Case& c : cases) {
        sim::KnownCartridge cart;
        cart.write(kSelect[4], 4);  // start from a known bank other than the expected ones
        ASSERT_EQ(cart.selected_bank(), 4);
        cart.write(c.address, c.value);
        EXPECT_EQ(cart.selected_bank(), c.expected)
            << std::hex << c.address << " <- " << int(c.value);
    }
}

TEST(KnownCartridge, WritesBelowTheRomDoNotSwitch)
{
    sim::KnownCartridge cart;
    cart.write(kSelect[5], 5);
    for (uint16_t a : {0x0000, 0x5000, 0x5100, 0x7FFF})
        cart.write(a, 2);
    EXPECT_EQ(cart.selected_bank(), 5);
}

TEST(KnownCartridge, WriteIntoTheSwitchedWindowUsesThatBanksByte)
{
    sim::KnownCartridge cart;
    cart.write(kSelect[6], 6);
    // Find a byte of bank 6 whose low three bits name bank 2 or more.
    const std::vector<uint8_t>& b6 = cart.bank(6);
    size_t at = 0;
    while ((b6[at] & 7) < 2)
        ++at;
    cart.write(static_cast<uint16_t>(0x8000 + at), 0xFF);
    EXPECT_EQ(cart.selected_bank(), b6[at] & 7);
}

TEST(KnownCartridge, FailingBankReadsWrongForTheGivenNumberOfReads)
{
    sim::KnownCartridge cart;
    cart.fail_bank_reads(2, 2);

    // Another bank is unaffected while bank 2 still has failures to give.
    cart.write(kSelect[3], 3);
    EXPECT_EQ(crc(read_bank(cart, 0x8000)), kExpectedCrc[3]);
    cart.write(kSelect[2], 2);
    EXPECT_NE(crc(read_bank(cart, 0x8000)), kExpectedCrc[2]);
    // The fixed bank stays sound, and a re-selection between reads is the
    // dump job's pattern.
    EXPECT_EQ(crc(read_bank(cart, 0xC000)), kExpectedCrc[7]);
    cart.write(kSelect[2], 2);
    EXPECT_NE(crc(read_bank(cart, 0x8000)), kExpectedCrc[2]);
    cart.write(kSelect[2], 2);
    EXPECT_EQ(crc(read_bank(cart, 0x8000)), kExpectedCrc[2]);
    EXPECT_EQ(crc(read_bank(cart, 0x8000)), kExpectedCrc[2]);
    EXPECT_EQ(cart.bank(2).size(), 16384u);
    EXPECT_EQ(crc(cart.bank(2)), kExpectedCrc[2]);  // the ROM itself is untouched
}

TEST(KnownCartridge, FailingBankReadIsCorruptInEveryChunkOfAChunkedRead)
{
    // The old protocol reads a bank in chunks of 2048 bytes, of which only the
    // first starts at 0x8000: the whole bank read must still come back wrong.
    sim::KnownCartridge cart;
    cart.write(kSelect[1], 1);
    cart.fail_bank_reads(1, 1);
    std::vector<uint8_t> bank = read_bank(cart, 0x8000);
    for (size_t at = 0; at < bank.size(); at += 2048)
        EXPECT_NE(bank[at + 100], cart.bank(1)[at + 100]) << at;

    // The next selection ends the failed read, even for a read that does not
    // start at 0x8000.
    cart.fail_bank_reads(1, 1);
    EXPECT_NE(cart.read(0x8000), cart.bank(1)[0]);
    cart.write(kSelect[1], 1);
    EXPECT_EQ(cart.read(0x8001), cart.bank(1)[1]);
}

TEST(KnownCartridge, WrongFixedBankHasThatCrcAndStillSwitches)
{
    sim::KnownCartridge cart;
    cart.set_fixed_bank_crc(0x0000ABCD);
    EXPECT_EQ(crc(cart.bank(7)), 0x0000ABCDu);
    EXPECT_EQ(crc(read_bank(cart, 0xC000)), 0x0000ABCDu);
    for (int i = 0; i < 7; ++i) {
        cart.write(kSelect[i], static_cast<uint8_t>(i));
        EXPECT_EQ(crc(read_bank(cart, 0x8000)), kExpectedCrc[i]);
    }
    // A fresh cartridge is not affected by another's fault.
    sim::KnownCartridge other;
    EXPECT_EQ(crc(other.bank(7)), kExpectedCrc[7]);
}

TEST(ForceCrc32, ReachesTheTargetChangingOnlyTheFourBytes)
{
    struct Case {
        size_t size;
        size_t at;
        uint32_t target;
    };
    const Case cases[] = {
        {4, 0, 0x00000000},          {4, 0, 0xFFFFFFFF},      {100, 0, 0xE2670EEA},
        {100, 96, 0x12345678},       {16384, 0x1000, 0x15B94B55}, {16384, 7, 0xDEADBEEF},
        {1000, 333, 0x80000001},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(c.size);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 37 + 11);
        const std::vector<uint8_t> before = data;
        ASSERT_TRUE(sim::force_crc32(data, c.at, c.target)) << c.size << "@" << c.at;
        EXPECT_EQ(crc(data), c.target) << c.size << "@" << c.at;
        for (size_t i = 0; i < data.size(); ++i) {
            if (i < c.at || i >= c.at + 4) {
                ASSERT_EQ(data[i], before[i]) << "byte " << i;
            }
        }
    }
}

TEST(ForceCrc32, RefusesBytesOutsideTheData)
{
    for (size_t at : {size_t(7), size_t(10), size_t(1000)}) {
        std::vector<uint8_t> data(10, 0x42);
        EXPECT_FALSE(sim::force_crc32(data, at, 0x12345678)) << at;
        EXPECT_EQ(data, std::vector<uint8_t>(10, 0x42));
    }
    std::vector<uint8_t> small(3, 1);
    EXPECT_FALSE(sim::force_crc32(small, 0, 0));
}

}  // namespace
