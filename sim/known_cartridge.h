// The one cartridge the dump job knows: eight 16 KiB banks, bank 7 fixed at
// 0xC000, banks 0-6 switched into 0x8000 by a write of the bank number to an
// address whose ROM byte holds that number (the write is ANDed with the ROM
// byte there, as on the real board). The bank contents are made up, with four
// bytes of each solved so that every bank has its known CRC-32.
#pragma once

#include "sim/cartridge.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class KnownCartridge : public Cartridge {
public:
    static constexpr uint32_t kBankSize = 16384;
    static const std::array<uint32_t, 8> kBankCrc;          // bank 7 is the fixed bank
    static const std::array<uint16_t, 7> kBankSelectAddress;  // in the fixed bank's window
    // Offset within each bank of the four bytes solved for its CRC-32; well
    // away from the bank-select bytes at 0x2E00-0x2F00 of the fixed bank.
    static constexpr size_t kSolvedOffset = 0x1000;
    // What a read outside 0x8000-0xFFFF delivers (open bus).
    static constexpr uint8_t kOpenBus = 0xFF;

    KnownCartridge();

    // 0x8000-0xBFFF: the selected bank; 0xC000-0xFFFF: bank 7; else open bus.
    uint8_t read(uint16_t address) override;
    // A write of v to 0x8000-0xFFFF selects bank (v AND the ROM byte at that
    // address) & 7; writes elsewhere do nothing.
    void write(uint16_t address, uint8_t value) override;

    // The bytes of bank i (0 to 7) as the cartridge holds them.
    const std::vector<uint8_t>& bank(int i) const { return banks_[i]; }
    int selected_bank() const { return selected_; }

    // Fault: the next `times` reads of bank i through the switched window
    // deliver corrupted bytes. A "read of a bank" starts with a read of address
    // 0x8000 (the first byte of a bank read in either protocol) while bank i is
    // selected; every byte of 0x8000-0xBFFF read after it, up to the next read
    // of 0x8000 or the next write, comes back inverted. Later reads are sound.
    void fail_bank_reads(int bank, int times);
    // Fault: the fixed bank's content is changed to have this CRC-32 (the
    // bank-select bytes stay in place, so bank switching still works).
    void set_fixed_bank_crc(uint32_t crc);

private:
    std::array<std::vector<uint8_t>, 8> banks_;
    int selected_ = 0;
    int failing_bank_ = -1;
    int failures_left_ = 0;
    bool corrupt_current_read_ = false;
};

// Changes the four bytes of data at `at` so that the CRC-32 of the whole of
// data becomes `crc`. False (data unchanged) when the four bytes do not lie
// within data.
bool force_crc32(std::vector<uint8_t>& data, size_t at, uint32_t crc);

}  // namespace sim
