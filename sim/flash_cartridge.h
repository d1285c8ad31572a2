// A rewritable cartridge: bank registers that place a part of an AMD-style
// flash chip (used byte-wide) in the CPU window 0x8000-0xFFFF, and the chip
// itself with its command set, status polling and two faults.
//
// Registers: 0x5000/0x5100 hold the 16 KiB bank number (high, low byte);
// 0x5200 is the mode. With mode 0x1F the window shows the 512 KiB region that
// holds the bank's offset plus the 32 KiB chunk of register 0x8001 (low 4
// bits); with any other mode it shows the 32 KiB region that holds the bank's
// offset. Flash offsets wrap at the chip size.
#pragma once

#include "sim/cartridge.h"

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

struct FlashChipConfig {
    uint32_t size = 8u * 1024 * 1024;  // a power of two, 512 KiB to 128 MiB
    // Autoselect identification: chip bytes 0 to 3.
    std::array<uint8_t, 4> id{{0x01, 0x00, 0x7E, 0x22}};
    // The device-size exponent the CFI query reports; -1: log2 of size.
    int cfi_size_exponent = -1;
    // How many status polls an erase stays busy for (0: done at the first).
    // A poll is a read run that starts at an 8 KiB-aligned window address.
    int erase_busy_polls = 2;
    // Fault: an erase that touches the sector holding this flash offset never
    // finishes (and erases nothing). -1: none.
    int64_t stuck_sector = -1;
    // Fault: data writes leave the flash as it was.
    bool programs = true;
    // What the chip holds before the first erase.
    uint8_t initial_fill = 0xFF;
};

// Identification bytes of the two chip families the flash job knows.
FlashChipConfig flash_29gl_config(uint32_t size = 8u * 1024 * 1024);
FlashChipConfig flash_m29w640ft_config();

struct FlashErase {
    bool chip = false;     // a chip erase; otherwise one sector
    uint32_t offset = 0;   // first byte of the sector (0 for the chip)
    uint32_t size = 0;     // bytes the erase covers
};

class FlashCartridge : public Cartridge {
public:
    explicit FlashCartridge(FlashChipConfig config = {});

    uint8_t read(uint16_t address) override;
    void write(uint16_t address, uint8_t value) override;
    void flash_command(uint16_t address, uint8_t value) override;
    void write_data(uint16_t address, uint8_t value) override;

    // The flash offset a window address (0x8000-0xFFFF) reaches now.
    uint32_t window_offset(uint16_t address) const;

    // The chip's bytes; offsets wrap at the chip size.
    const std::vector<uint8_t>& flash() const { return flash_; }
    uint8_t flash_at(uint64_t offset) const { return flash_[offset & (flash_.size() - 1)]; }
    // Puts bytes into the chip directly (offsets wrap), bypassing the commands.
    void load(uint64_t offset, const std::vector<uint8_t>& bytes);

    // The sector that holds offset: its first byte and its size.
    uint32_t sector_start(uint32_t offset) const;
    uint32_t sector_size(uint32_t offset) const;

    // Every erase the chip started, in order (stuck ones included).
    const std::vector<FlashErase>& erases() const { return erases_; }
    void clear_erases() { erases_.clear(); }
    // True while an erase is running.
    bool busy() const { return busy_polls_left_ != 0; }
    // Count of data bytes programmed (a byte that the chip ignored is not counted).
    uint64_t programmed_bytes() const { return programmed_; }

    uint8_t register_value(uint16_t address) const;
    const FlashChipConfig& config() const { return config_; }

private:
    enum class Mode { Array, Autoselect, Cfi };
    enum class Cycle { Idle, Unlock1, Unlock2, EraseSetup, EraseUnlock1, EraseUnlock2, Program };

    void chip_command(uint32_t offset, uint8_t value);
    void start_erase(bool chip, uint32_t offset);
    void program(uint32_t offset, uint8_t value);
    uint8_t query_byte(uint32_t offset) const;

    FlashChipConfig config_;
    std::vector<uint8_t> flash_;
    uint8_t bank_high_ = 0;
    uint8_t bank_low_ = 0;
    uint8_t mode_register_ = 0;
    uint8_t reg_5600_ = 0;
    uint8_t reg_8000_ = 0;
    uint8_t chunk_ = 0;
    Mode mode_ = Mode::Array;
    Cycle cycle_ = Cycle::Idle;
    int busy_polls_left_ = 0;  // -1: never finishes
    bool status_poll_ = false;  // the poll under way reads status
    bool toggle_ = false;
    std::vector<FlashErase> erases_;
    uint64_t programmed_ = 0;
};

}  // namespace sim
