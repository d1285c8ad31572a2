/*
 * Simulates a cartridge whose flash chip is seen through a bank-switched window: register writes
 * choose which part of the flash appears at 0x8000-0xFFFF, and window_offset turns window
 * addresses into flash offsets. flash_command drives an unlock state machine in cycle_ and mode_
 * that switches reads between the array, id bytes and query data and starts programs and erases.
 * An erase clears its bytes at once, is logged in erases_, then makes reads return busy status for
 * a set number of polls, or for good on a stuck sector.
 */
#include "sim/flash_cartridge.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint16_t kWindowStart = 0x8000;
constexpr uint32_t kSmallSector = 0x2000;
constexpr uint32_t kLargeSector = 0x10000;
constexpr uint32_t kSmallSectorZone = 0x10000;  // at the bottom and at the top

// The chip decodes only the low address bits of a command cycle.
constexpr uint32_t kCommandAddressMask = 0xFFF;
constexpr uint32_t kUnlockAddress1 = 0xAAA;
constexpr uint32_t kUnlockAddress2 = 0x555;
constexpr uint32_t kQueryEntryAddress = 0x0AA;

// Status polls read at 8 KiB-aligned window addresses; a read there is one poll.
constexpr uint16_t kPollAlignMask = 0x1FFF;

// Busy status: DQ7 low (the erased data would read high), DQ3 set (erase
// started), DQ6 toggling from read to read.
constexpr uint8_t kStatusBase = 0x08;
constexpr uint8_t kStatusToggle = 0x40;

int size_exponent(uint32_t size)
{
    int e = 0;
    // Smallest e with 2^e at least size: 8 MiB gives 23, and a size that is not a power of two
    // rounds up.
    while ((uint64_t{1} << e) < size)
        ++e;
    return e;
}

}  // namespace

FlashChipConfig flash_29gl_config(uint32_t size)
{
    FlashChipConfig config;
    config.size = size;
    config.id = {{0x01, 0x00, 0x7E, 0x22}};
    return config;
}

FlashChipConfig flash_m29w640ft_config()
{
    FlashChipConfig config;
    config.size = 8u * 1024 * 1024;
    config.id = {{0x20, 0x00, 0xED, 0x22}};
    return config;
}

// Offsets are later masked with size - 1, so the chip size is expected to be a power of two, as
// the size option enforces.
FlashCartridge::FlashCartridge(FlashChipConfig config)
    : config_(config), flash_(config.size, config.initial_fill)
{
}

uint32_t FlashCartridge::window_offset(uint16_t address) const
{
    // 16 KiB per bank. Example: bank_high_ 0x01 and bank_low_ 0x02 give bank 0x102, base 0x408000;
    // with mode_register_ 0x1F and chunk_ 3 the region is 0x400000 + 3 * 0x8000 = 0x418000,
    // otherwise 0x408000 itself.
    const uint32_t bank = (uint32_t{bank_high_} << 8) | bank_low_;
    const uint32_t base = bank * 0x4000u;
    uint32_t region;
    if (mode_register_ == 0x1F)
        region = (base & ~uint32_t{0x7FFFF}) + (chunk_ & 0x0Fu) * 0x8000u;
    else
        region = base & ~uint32_t{0x7FFF};
    // The 32 KiB window maps onto one 32 KiB region: address 0x9234 adds 0x1234; offsets past the
    // chip then wrap to its start.
    const uint32_t within = static_cast<uint32_t>(address - kWindowStart) & 0x7FFFu;
    return (region + within) & (config_.size - 1);
}

uint8_t FlashCartridge::read(uint16_t address)
{
    if (address < kWindowStart)
        return 0;
    // Reads at 0x8000, 0xA000, 0xC000 and 0xE000 start a poll. A stuck erase sets busy_polls_left_
    // to -1, which is never counted down, so it stays busy.
    if ((address & kPollAlignMask) == 0) {
        // A new poll: it reads status while the erase still runs, and the
        // whole poll does, also when the erase ends with it.
        status_poll_ = busy_polls_left_ != 0;
        if (busy_polls_left_ > 0)
            --busy_polls_left_;
    }
    if (status_poll_ || busy_polls_left_ != 0) {
        toggle_ = !toggle_;
        return kStatusBase | (toggle_ ? kStatusToggle : 0);
    }
    const uint32_t offset = window_offset(address);
    switch (mode_) {
    case Mode::Autoselect: {
        // The low byte of the offset indexes the id bytes; past them it reads 0.
        const uint32_t k = offset & 0xFF;
        return k < config_.id.size() ? config_.id[k] : 0;
    }
    case Mode::Cfi:
        return query_byte(offset);
    case Mode::Array:
        break;
    }
    return flash_[offset];
}

uint8_t FlashCartridge::query_byte(uint32_t offset) const
{
    // Query addresses are doubled on the byte-wide bus; odd bytes read 0.
    const uint32_t k = offset & 0xFF;
    // Example: offset 0x20 is query index 0x10 and reads 'Q'; offset 0x21 reads 0.
    if (k & 1)
        return 0;
    const int exponent =
        config_.cfi_size_exponent >= 0 ? config_.cfi_size_exponent : size_exponent(config_.size);
    switch (k / 2) {
    case 0x10: return 'Q';
    case 0x11: return 'R';
    case 0x12: return 'Y';
    case 0x13: return 0x02;  // primary command set: AMD
    case 0x27: return static_cast<uint8_t>(exponent);
    case 0x28: return 0x02;  // interface: x8/x16
    default: return 0;
    }
}

void FlashCartridge::write(uint16_t address, uint8_t value)
{
    // A register write ends a lingering poll, so once the erase has finished the next reads return
    // data.
    status_poll_ = false;
    switch (address) {
    case 0x5000: bank_high_ = value; break;
    case 0x5100: bank_low_ = value; break;
    case 0x5200: mode_register_ = value; break;
    case 0x5600: reg_5600_ = value; break;
    case 0x8000: reg_8000_ = value; break;
    case 0x8001: chunk_ = value; break;
    default: break;
    }
}

uint8_t FlashCartridge::register_value(uint16_t address) const
{
    switch (address) {
    case 0x5000: return bank_high_;
    case 0x5100: return bank_low_;
    case 0x5200: return mode_register_;
    case 0x5600: return reg_5600_;
    case 0x8000: return reg_8000_;
    case 0x8001: return chunk_;
    default: return 0;
    }
}

void FlashCartridge::flash_command(uint16_t address, uint8_t value)
{
    if (address < kWindowStart)
        return;
    status_poll_ = false;
    chip_command(window_offset(address), value);
}

void FlashCartridge::write_data(uint16_t address, uint8_t value)
{
    // The firmware programs each data byte itself; the chip is still busy
    // with an erase or refuses to program, the byte is lost.
    if (address < kWindowStart || busy_polls_left_ != 0)
        return;
    status_poll_ = false;
    program(window_offset(address), value);
}

void FlashCartridge::program(uint32_t offset, uint8_t value)
{
    if (!config_.programs)
        return;
    // Example: erased 0xFF programmed with 0x5A gives 0x5A, but 0x0F over 0xF0 gives 0x00.
    // programmed_ counts every program that gets here, even one changing no bit.
    flash_[offset] &= value;  // programming only clears bits
    ++programmed_;
}

void FlashCartridge::chip_command(uint32_t offset, uint8_t value)
{
    if (busy_polls_left_ != 0)
        return;  // an erase in progress ignores every command
    // Only the low 12 bits are compared, so the unlock addresses match in any region the window
    // shows.
    const uint32_t a = offset & kCommandAddressMask;
    if (value == 0xF0) {
        mode_ = Mode::Array;
        cycle_ = Cycle::Idle;
        return;
    }
    switch (cycle_) {
    case Cycle::Idle:
        if (value == 0xAA && a == kUnlockAddress1) {
            cycle_ = Cycle::Unlock1;
            return;
        }
        if (value == 0x98 && a == kQueryEntryAddress) {
            mode_ = Mode::Cfi;
            return;
        }
        break;
    case Cycle::Unlock1:
        if (value == 0x55 && a == kUnlockAddress2) {
            cycle_ = Cycle::Unlock2;
            return;
        }
        break;
    case Cycle::Unlock2:
        if (a == kUnlockAddress1) {
            if (value == 0x90) {
                mode_ = Mode::Autoselect;
                cycle_ = Cycle::Idle;
                return;
            }
            if (value == 0x80) {
                cycle_ = Cycle::EraseSetup;
                return;
            }
            if (value == 0xA0) {
                cycle_ = Cycle::Program;
                return;
            }
        }
        break;
    case Cycle::EraseSetup:
        if (value == 0xAA && a == kUnlockAddress1) {
            cycle_ = Cycle::EraseUnlock1;
            return;
        }
        break;
    case Cycle::EraseUnlock1:
        if (value == 0x55 && a == kUnlockAddress2) {
            cycle_ = Cycle::EraseUnlock2;
            return;
        }
        break;
    case Cycle::EraseUnlock2:
        // Sector erase takes any address, and the full offset picks the sector.
        if (value == 0x30) {
            cycle_ = Cycle::Idle;
            start_erase(false, offset);
            return;
        }
        if (value == 0x10 && a == kUnlockAddress1) {
            cycle_ = Cycle::Idle;
            start_erase(true, 0);
            return;
        }
        break;
    case Cycle::Program:
        cycle_ = Cycle::Idle;
        program(offset, value);
        return;
    }
    // A cycle out of sequence drops the chip back to reading its array.
    cycle_ = Cycle::Idle;
    mode_ = Mode::Array;
}

uint32_t FlashCartridge::sector_start(uint32_t offset) const
{
    offset &= config_.size - 1;
    return offset & ~(sector_size(offset) - 1);
}

uint32_t FlashCartridge::sector_size(uint32_t offset) const
{
    offset &= config_.size - 1;
    // 8 KiB sectors in the lowest and highest 64 KiB, 64 KiB ones between: with 8 MiB, 0x7F2345
    // lies in the sector at 0x7F2000, 0x123456 in the one at 0x120000.
    if (offset < kSmallSectorZone || offset >= config_.size - kSmallSectorZone)
        return kSmallSector;
    return kLargeSector;
}

void FlashCartridge::start_erase(bool chip, uint32_t offset)
{
    FlashErase erase;
    erase.chip = chip;
    erase.offset = chip ? 0 : sector_start(offset);
    erase.size = chip ? config_.size : sector_size(offset);
    // Logged before the stuck check, so a stuck erase is still recorded.
    erases_.push_back(erase);
    mode_ = Mode::Array;

    if (config_.stuck_sector >= 0) {
        const uint64_t stuck = static_cast<uint64_t>(config_.stuck_sector) & (config_.size - 1);
        if (stuck >= erase.offset && stuck < uint64_t{erase.offset} + erase.size) {
            busy_polls_left_ = -1;
            return;
        }
    }
    std::fill_n(flash_.begin() + erase.offset, erase.size, uint8_t{0xFF});
    // A negative poll count clamps to 0, so the erase ends at once.
    busy_polls_left_ = std::max(0, config_.erase_busy_polls);
}

void FlashCartridge::load(uint64_t offset, const std::vector<uint8_t>& bytes)
{
    // Copies straight into the array with wraparound, without programming's bit-clearing and
    // without an erase record.
    for (size_t i = 0; i < bytes.size(); ++i)
        flash_[(offset + i) & (config_.size - 1)] = bytes[i];
}

}  // namespace sim
