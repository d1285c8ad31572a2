// The one cartridge the dump job knows: eight 16 KiB banks, bank 7 fixed at
// 0xC000, banks 0-6 switched into 0x8000 by a write of the bank number to an
// address whose ROM byte holds that number (the write is ANDed with the ROM
// byte there, as on the real board). The bank contents are made up, with four
// bytes of each solved so that every bank has its known CRC-32.
#pragma once

#include "sim/cartridge.h"

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

class KnownCartridge : public Cartridge {
public:
    static constexpr uint32_t kBankSize = 16384;
    static const std::array<uint32_t, 8> kBankCrc;          // bank 7 is the fixed bank
    static const std::array<uint16_t, 7> kBankSelectAddress;  // in the fixed bank's window

    KnownCartridge();

    uint8_t read(uint16_t address) override;
    void write(uint16_t address, uint8_t value) override;

    // The bytes of bank i (0 to 7) as the cartridge holds them.
    const std::vector<uint8_t>& bank(int i) const { return banks_[i]; }
    int selected_bank() const { return selected_; }

    // Fault: the next `times` reads of bank i through the switched window
    // deliver corrupted bytes. A "read of a bank" is a read of address 0x8000
    // (the first byte of a bank read in either protocol).
    void fail_bank_reads(int bank, int times);
    // Fault: the fixed bank's content is changed to have this CRC-32 (the
    // bank-select bytes stay in place).
    void set_fixed_bank_crc(uint32_t crc);

private:
    std::vector<uint8_t> banks_[8];
    int selected_ = 0;
    int failing_bank_ = -1;
    int failures_left_ = 0;
    bool corrupt_current_read_ = false;
};

// Changes four bytes of data at `at` so that its CRC-32 becomes `crc`.
void force_crc32(std::vector<uint8_t>& data, size_t at, uint32_t crc);

}  // namespace sim
