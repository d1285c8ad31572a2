// The simulated flash cartridge: how the bank registers place the chip in the
// CPU window, and how the chip answers its command set.
#include "sim/flash_cartridge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using sim::FlashCartridge;
using sim::FlashChipConfig;

// Sizes of the two chips the window cases use; offsets past the chip size wrap inside it.
constexpr uint32_t k8MiB = 8u * 1024 * 1024;
constexpr uint32_t k512KiB = 512u * 1024;

// Gives the bank offset to the registers in 16 KiB units: 0x5000 takes the bits from 22 up, 0x5100
// bits 14 to 21 (the cast keeps the low 8), 0x5200 the mode, and 0x8001 the chunk. For 0x458000
// that is 0x01 and 0x16.
void select(FlashCartridge& cart, uint32_t offset, uint8_t mode, uint8_t chunk = 0)
{
    cart.write(0x5000, static_cast<uint8_t>(offset >> 22));
    cart.write(0x5100, static_cast<uint8_t>(offset >> 14));
    cart.write(0x5200, mode);
    cart.write(0x8001, chunk);
}

void unlock(FlashCartridge& cart)
{
    cart.flash_command(0x8AAA, 0xAA);
    cart.flash_command(0x8555, 0x55);
}

// Starts with a reset byte so the sequence begins in read mode, then unlock, the 0x80 set-up,
// unlock again, and 0x30 at a window address inside the sector to erase.
void sector_erase(FlashCartridge& cart, uint16_t window_address)
{
    cart.flash_command(0x8AAA, 0xF0);
    unlock(cart);
    cart.flash_command(0x8AAA, 0x80);
    unlock(cart);
    cart.flash_command(window_address, 0x30);
}

void chip_erase(FlashCartridge& cart)
{
    cart.flash_command(0x8AAA, 0xF0);
    unlock(cart);
    cart.flash_command(0x8AAA, 0x80);
    unlock(cart);
    cart.flash_command(0x8AAA, 0x10);
}

// One status poll as the erase steps make it: 1024 bytes from address on.
std::vector<uint8_t> poll(FlashCartridge& cart, uint16_t address)
{
    // Reads go through the cast, so a poll starting near 0xFFFF wraps back to 0x0000.
    std::vector<uint8_t> bytes(1024);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = cart.read(static_cast<uint16_t>(address + i));
    return bytes;
}

// Only the first two bytes are checked: both 0xFF means the erase has ended and the array reads as
// erased.
bool poll_erased(FlashCartridge& cart, uint16_t address)
{
    const auto bytes = poll(cart, address);
    return bytes[0] == 0xFF && bytes[1] == 0xFF;
}

// The default fill of 0x00 keeps erased bytes (0xFF) apart from untouched ones. With zero busy
// polls the erase shows in flash_at right away, as SmallSectorsAtBothEnds relies on.
FlashChipConfig chip(uint32_t size, uint8_t fill = 0x00, int busy_polls = 0)
{
    FlashChipConfig c = sim::flash_29gl_config(size);
    c.initial_fill = fill;
    c.erase_busy_polls = busy_polls;
    return c;
}

struct WindowCase {
    const char* name;
    uint32_t chip_size;
    uint32_t bank_offset;  // what 0x5000/0x5100 are given, as a flash offset
    uint8_t mode;
    uint8_t chunk;
    uint16_t address;
    // Flash offset that address must map to.
    uint32_t expected;
};

TEST(FlashCartridgeWindow, RegistersPlaceTheChipInTheWindow)
{
    // In modes 0x03 and 0x01 the offset is the bank offset aligned down to 32 KiB plus the
    // address's low 15 bits: 0x4000 aligns to 0, so 0xC000 gives 0x4000. In mode 0x1F it is the
    // bank aligned down to 512 KiB, plus (chunk & 0x0F) * 0x8000, plus the low bits: chunk 0x13
    // counts as 3. 0x7FF8000 wraps to 0x7F8000 on 8 MiB and to 0x78000 on 512 KiB.
    const WindowCase cases[] = {
        // 32 KiB regions: the bank's offset aligned down.
        {"bank 1 at 0xC000", k8MiB, 0x4000, 0x03, 0, 0xC000, 0x4000},
        {"bank 1 at 0x8000", k8MiB, 0x4000, 0x03, 0, 0x8000, 0x0000},
        {"bank 2 at 0xA000", k8MiB, 0x8000, 0x03, 0, 0xA000, 0xA000},
        {"bank 3 at 0xE000", k8MiB, 0xC000, 0x03, 0, 0xE000, 0xE000},
        {"chunk ignored", k8MiB, 0x8000, 0x01, 5, 0x8000, 0x8000},
        {"high byte", k8MiB, 0x458000, 0x03, 0, 0x8123, 0x458123},
        {"top wraps", k8MiB, 0x7FF8000, 0x01, 0, 0x8000, 0x7F8000},
        {"top wraps 512K", k512KiB, 0x7FF8000, 0x01, 0, 0xFFFF, 0x7FFFF},
        // 512 KiB regions plus the chunk of 0x8001.
        {"0x1F chunk 0", k8MiB, 0, 0x1F, 0, 0x8000, 0},
        {"0x1F chunk 15", k8MiB, 0, 0x1F, 15, 0x8001, 15 * 0x8000 + 1},
        {"0x1F chunk low bits", k8MiB, 0x80000, 0x1F, 0x13, 0x8000, 0x80000 + 3 * 0x8000},
        {"0x1F bank aligned down", k8MiB, 0x4000, 0x1F, 2, 0x8000, 0x10000},
        {"0x1F wraps", k512KiB, 0x80000, 0x1F, 1, 0x8000, 0x8000},
    };
    // Each case gets a fresh cartridge, so no register or marker carries over.
    for (const auto& c : cases) {
        FlashCartridge cart(chip(c.chip_size));
        select(cart, c.bank_offset, c.mode, c.chunk);
        EXPECT_EQ(cart.window_offset(c.address), c.expected) << c.name;

        // Reads and data writes reach that offset.
        std::vector<uint8_t> marker{0xA5};
        // A marker at the expected offset, read back through the window, shows that read() uses
        // the same mapping as window_offset().
        cart.load(c.expected, marker);
        EXPECT_EQ(cart.read(c.address), 0xA5) << c.name;
    }
}

TEST(FlashCartridgeWindow, DataWritesProgramByClearingBits)
{
    FlashCartridge cart(chip(k8MiB, 0xF0));
    // Region 0x80000 plus chunk 2 puts window 0x8000 at flash 0x90000.
    select(cart, 0x80000, 0x1F, 2);
    cart.write_data(0x8010, 0x3C);
    // 0xF0 AND 0x3C is 0x30: programming can only clear bits.
    EXPECT_EQ(cart.flash_at(0x80000 + 2 * 0x8000 + 0x10), 0x30);  // old AND new
    EXPECT_EQ(cart.flash_at(0x80000 + 2 * 0x8000 + 0x11), 0xF0);
    EXPECT_EQ(cart.programmed_bytes(), 1u);

    // The AMD program command does the same through flash command bytes.
    unlock(cart);
    cart.flash_command(0x8AAA, 0xA0);
    cart.flash_command(0x8011, 0x0F);
    // 0xF0 AND 0x0F leaves 0x00.
    EXPECT_EQ(cart.flash_at(0x80000 + 2 * 0x8000 + 0x11), 0x00);
}

TEST(FlashCartridgeWindow, ChipThatDoesNotProgramKeepsItsBytes)
{
    FlashChipConfig config = chip(k8MiB, 0xFF);
    // With programs false the byte keeps its fill and the counter stays at zero.
    config.programs = false;
    FlashCartridge cart(config);
    select(cart, 0, 0x1F);
    cart.write_data(0x8000, 0x12);
    EXPECT_EQ(cart.flash_at(0), 0xFF);
    EXPECT_EQ(cart.programmed_bytes(), 0u);
}

TEST(FlashCartridgeChip, AutoselectGivesTheIdentificationBytes)
{
    const FlashChipConfig configs[] = {sim::flash_29gl_config(), sim::flash_m29w640ft_config()};
    const std::vector<uint8_t> expected[] = {{0x01, 0x00, 0x7E, 0x22}, {0x20, 0x00, 0xED, 0x22}};
    for (int i = 0; i < 2; ++i) {
        FlashCartridge cart(configs[i]);
        select(cart, 0, 0x1F);
        unlock(cart);
        // Autoselect needs the unlock cycles; its reply starts at the bottom of the window.
        cart.flash_command(0x8AAA, 0x90);
        const auto reply = poll(cart, 0x8000);
        EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + 4), expected[i]);

        // Reset: the array again (erased, so 0xFF).
        cart.flash_command(0x8AAA, 0xF0);
        EXPECT_EQ(cart.read(0x8000), 0xFF);
        EXPECT_EQ(cart.read(0x8002), 0xFF);
    }
}

TEST(FlashCartridgeChip, CfiQueryAtDoubledAddresses)
{
    struct Case {
        uint32_t size;
        int exponent_override;
        uint8_t expected_exponent;
    };
    const Case cases[] = {{k512KiB, -1, 19}, {k8MiB, -1, 23}, {128u << 20, -1, 27}, {k8MiB, 29, 29}};
    for (const auto& c : cases) {
        FlashChipConfig config = chip(c.size, 0xFF);
        config.cfi_size_exponent = c.exponent_override;
        FlashCartridge cart(config);
        select(cart, 0, 0x1F);
        // The CFI query is one cycle with no unlock.
        cart.flash_command(0x80AA, 0x98);
        const auto reply = poll(cart, 0x8000);
        // Replies sit at doubled addresses: CFI address 0x10 is byte 32, and the odd bytes between
        // are zero.
        EXPECT_EQ(reply[32], 'Q');
        EXPECT_EQ(reply[34], 'R');
        EXPECT_EQ(reply[36], 'Y');
        EXPECT_EQ(reply[33], 0);
        // Byte 78 is CFI address 0x27, the size as a power of two: 2^19 is 512 KiB and 2^23 is 8
        // MiB. An override wins over the size; -1 derives it from the size.
        EXPECT_EQ(reply[78], c.expected_exponent) << c.size;
        cart.flash_command(0x8AAA, 0xF0);
        EXPECT_EQ(cart.read(0x8000 + 32), 0xFF);
    }
}

TEST(FlashCartridgeChip, SectorLayout)
{
    FlashCartridge big(chip(k8MiB));
    FlashCartridge small(chip(k512KiB));
    struct Case {
        FlashCartridge* cart;
        uint32_t offset, start, size;
    };
    // 64 KiB sectors, with the first and last 64 KiB split into 8 KiB sectors. Offsets past the
    // chip wrap first, so 0x7FFE123 on 512 KiB is 0x7E123, in the sector at 0x7E000.
    const Case cases[] = {
        {&big, 0x0000, 0x0000, 0x2000},     {&big, 0x9FFF, 0x8000, 0x2000},
        {&big, 0xFFFF, 0xE000, 0x2000},     {&big, 0x10000, 0x10000, 0x10000},
        {&big, 0x3ABCD, 0x30000, 0x10000},  {&big, 0x7EFFFF, 0x7E0000, 0x10000},
        {&big, 0x7F0000, 0x7F0000, 0x2000}, {&big, 0x7FF8000, 0x7F8000, 0x2000},
        {&small, 0x6FFFF, 0x60000, 0x10000}, {&small, 0x70000, 0x70000, 0x2000},
        {&small, 0x7FFE123, 0x7E000, 0x2000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.cart->sector_start(c.offset), c.start) << std::hex << c.offset;
        EXPECT_EQ(c.cart->sector_size(c.offset), c.size) << std::hex << c.offset;
    }
}

TEST(FlashCartridgeChip, SectorEraseClearsOnlyItsSectorAndIsBusyForItsPolls)
{
    FlashCartridge cart(chip(k8MiB, 0x00, 3));
    // 0x18000 aligns down to 0x10000, so window 0x8000 lands at the start of that sector.
    select(cart, 0x18000, 0x03);  // 64 KiB sector 0x10000
    sector_erase(cart, 0x8000);

    ASSERT_EQ(cart.erases().size(), 1u);
    EXPECT_FALSE(cart.erases()[0].chip);
    EXPECT_EQ(cart.erases()[0].offset, 0x10000u);
    EXPECT_EQ(cart.erases()[0].size, 0x10000u);

    // Three polls read status bytes, none of them 0xFF.
    for (int i = 0; i < 3; ++i) {
        const auto status = poll(cart, 0x8000);
        for (uint8_t b : status)
            ASSERT_NE(b, 0xFF) << "poll " << i;
    }
    EXPECT_TRUE(poll_erased(cart, 0x8000));
    EXPECT_FALSE(cart.busy());

    // Bytes just outside the sector keep their fill.
    EXPECT_EQ(cart.flash_at(0xFFFF), 0x00);
    EXPECT_EQ(cart.flash_at(0x10000), 0xFF);
    EXPECT_EQ(cart.flash_at(0x1FFFF), 0xFF);
    EXPECT_EQ(cart.flash_at(0x20000), 0x00);
}

TEST(FlashCartridgeChip, SmallSectorsAtBothEnds)
{
    FlashCartridge cart(chip(k8MiB, 0x00));
    // Base 0 plus 0xC000's low bits is 0x4000, the 8 KiB sector 0x4000 to 0x5FFF.
    select(cart, 0x4000, 0x03);
    sector_erase(cart, 0xC000);  // offset 0x4000
    // 0x7FFC000 aligns down to 0x7FF8000, which wraps to 0x7F8000; window 0xE000 adds 0x6000.
    select(cart, 0x7FFC000, 0x03);
    sector_erase(cart, 0xE000);  // offset 0x7FE000 after the wrap

    EXPECT_EQ(cart.flash_at(0x3FFF), 0x00);
    EXPECT_EQ(cart.flash_at(0x4000), 0xFF);
    EXPECT_EQ(cart.flash_at(0x5FFF), 0xFF);
    EXPECT_EQ(cart.flash_at(0x6000), 0x00);
    EXPECT_EQ(cart.flash_at(0x7FDFFF), 0x00);
    EXPECT_EQ(cart.flash_at(0x7FE000), 0xFF);
    EXPECT_EQ(cart.flash_at(0x7FFFFF), 0xFF);
}

TEST(FlashCartridgeChip, ChipEraseClearsEverything)
{
    FlashCartridge cart(chip(k512KiB, 0x00, 1));
    select(cart, 0, 0x1F);
    chip_erase(cart);
    ASSERT_EQ(cart.erases().size(), 1u);
    EXPECT_TRUE(cart.erases()[0].chip);
    // One busy poll, then erased.
    EXPECT_FALSE(poll_erased(cart, 0x8000));
    EXPECT_TRUE(poll_erased(cart, 0x8000));
    for (uint8_t b : cart.flash())
        ASSERT_EQ(b, 0xFF);
}

TEST(FlashCartridgeChip, CommandsOutOfSequenceEraseNothing)
{
    // No reset separates the bad sequences, so after each wrong step the chip must drop back to
    // reading rather than carry the step into the next sequence.
    FlashCartridge cart(chip(k8MiB, 0x00));
    select(cart, 0, 0x1F);
    // Wrong unlock address, a missing second unlock, a wrong set-up byte.
    cart.flash_command(0x8AAB, 0xAA);
    cart.flash_command(0x8555, 0x55);
    cart.flash_command(0x8AAA, 0x80);
    unlock(cart);
    // A chip-erase byte with no 0x80 set-up before it.
    cart.flash_command(0x8AAA, 0x10);
    unlock(cart);
    cart.flash_command(0x8AAA, 0x80);
    // The second unlock lacks its 0xAA cycle.
    cart.flash_command(0x8555, 0x55);
    cart.flash_command(0x8000, 0x30);
    unlock(cart);
    // A set-up byte other than 0x80.
    cart.flash_command(0x8AAA, 0x81);
    unlock(cart);
    cart.flash_command(0x8000, 0x30);
    EXPECT_TRUE(cart.erases().empty());
    EXPECT_EQ(cart.flash_at(0), 0x00);
}

TEST(FlashCartridgeChip, BusyChipIgnoresCommandsAndData)
{
    // Two busy polls; nothing written until they are used up may start, stop or program anything.
    FlashCartridge cart(chip(k8MiB, 0x00, 2));
    select(cart, 0x20000, 0x03);
    sector_erase(cart, 0x8000);
    cart.flash_command(0x8AAA, 0xF0);  // reset does not end an erase
    cart.write_data(0x8000, 0x00);     // nor is data programmed meanwhile
    sector_erase(cart, 0x8000);        // nor does a second erase start
    EXPECT_EQ(cart.erases().size(), 1u);
    EXPECT_FALSE(poll_erased(cart, 0x8000));
    EXPECT_FALSE(poll_erased(cart, 0x8000));
    EXPECT_TRUE(poll_erased(cart, 0x8000));
    EXPECT_EQ(cart.flash_at(0x20000), 0xFF);
}

TEST(FlashCartridgeChip, StuckSectorNeverFinishes)
{
    FlashChipConfig config = chip(k8MiB, 0x00, 1);
    // 0x7FF9000 wraps to 0x7F9000, inside the 8 KiB sector at 0x7F8000.
    config.stuck_sector = 0x7FF9000;  // the top 8 KiB sector at 0x7F8000
    {
        FlashCartridge cart(config);
        select(cart, 0x7FF8000, 0x03);
        // Window 0x9000 on base 0x7F8000 reaches 0x7F9000, the stuck sector itself.
        sector_erase(cart, 0x9000);
        for (int i = 0; i < 200; ++i)
            ASSERT_FALSE(poll_erased(cart, 0x8000)) << i;
        EXPECT_TRUE(cart.busy());
        EXPECT_EQ(cart.flash_at(0x7F8000), 0x00);
    }
    {
        // A neighbouring sector erases as usual; a chip erase never ends.
        FlashCartridge cart(config);
        // Window 0xA000 on the same base reaches 0x7FA000, the next 8 KiB sector, which erases
        // after its one busy poll.
        select(cart, 0x7FFA000, 0x03);
        sector_erase(cart, 0xA000);
        EXPECT_FALSE(poll_erased(cart, 0xA000));
        EXPECT_TRUE(poll_erased(cart, 0xA000));
        // A chip erase covers the stuck sector, so it never ends.
        chip_erase(cart);
        for (int i = 0; i < 200; ++i)
            ASSERT_FALSE(poll_erased(cart, 0x8000)) << i;
    }
}

}  // namespace
