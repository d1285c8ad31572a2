/*
 * Builds the dump job's cartridge: eight made-up 16 KiB banks filled from a seeded generator, with
 * the bank-select bytes placed in bank 7 and four bytes of each bank solved by force_crc32 so that
 * its CRC-32 equals kBankCrc. The banks are built once per process, and each KnownCartridge copies
 * them, so faults set on one cartridge leave the others untouched. read and write share the
 * selected bank and the corruption flag: a read of 0x8000 opens a bank read that may be corrupted,
 * and any write closes it.
 */
#include "sim/known_cartridge.h"

#include "device/checksum.h"

namespace sim {

const std::array<uint32_t, 8> KnownCartridge::kBankCrc{{
    0x15B94B55, 0x3177C9C6, 0x7BC8A4BE, 0x23347AA0,
    0x468291BE, 0x46613D07, 0x680E2D5E, 0xE2670EEA,
}};

// At each of these addresses the fixed bank's byte i holds i, so a write of i there survives the
// AND with the ROM byte; they sit at bank offsets 0x2E00 to 0x2F00.
const std::array<uint16_t, 7> KnownCartridge::kBankSelectAddress{{
    0xEE00, 0xEECE, 0xEED8, 0xEEE2, 0xEEEC, 0xEEF6, 0xEF00,
}};

namespace {

constexpr int kFixedBank = 7;
constexpr uint16_t kFixedBase = 0xC000;

uint32_t crc_of(const std::vector<uint8_t>& data)
{
    return device::crc32_compute(data.data(), static_cast<uint32_t>(data.size()));
}

void put_word(std::vector<uint8_t>& data, size_t at, uint32_t x)
{
    for (int k = 0; k < 4; ++k)
        data[at + k] = static_cast<uint8_t>(x >> (8 * k));
}

// splitmix64: a fixed seed gives the same made-up bank contents on every run.
uint64_t next_random(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::array<std::vector<uint8_t>, 8> make_banks()
{
    std::array<std::vector<uint8_t>, 8> banks;
    uint64_t state = 0x426F7276616E2131ull;
    for (int i = 0; i < 8; ++i) {
        auto& bank = banks[i];
        bank.resize(KnownCartridge::kBankSize);
        // kBankSize is a multiple of 8, so each random word fills eight whole bytes, low byte
        // first.
        for (size_t at = 0; at < bank.size(); at += 8) {
            const uint64_t r = next_random(state);
            for (int k = 0; k < 8; ++k)
                bank[at + k] = static_cast<uint8_t>(r >> (8 * k));
        }
    }
    auto& fixed = banks[kFixedBank];
    for (size_t i = 0; i < KnownCartridge::kBankSelectAddress.size(); ++i)
        fixed[KnownCartridge::kBankSelectAddress[i] - kFixedBase] = static_cast<uint8_t>(i);
    // The CRCs are forced last, because placing the select bytes afterwards would change bank 7's
    // CRC again.
    for (int i = 0; i < 8; ++i)
        force_crc32(banks[i], KnownCartridge::kSolvedOffset, KnownCartridge::kBankCrc[i]);
    return banks;
}

// Solving takes 33 CRC-32 runs per bank: do it once per process.
const std::array<std::vector<uint8_t>, 8>& pristine_banks()
{
    // A function-local static is initialised only once, even when several threads make the first
    // call at the same time.
    static const std::array<std::vector<uint8_t>, 8> banks = make_banks();
    return banks;
}

}  // namespace

bool force_crc32(std::vector<uint8_t>& data, size_t at, uint32_t crc)
{
    // The check is written as a subtraction so that a large at cannot overflow at + 4.
    if (at > data.size() || data.size() - at < 4)
        return false;
    const std::vector<uint8_t> original(data.begin() + at, data.begin() + at + 4);

    // CRC-32 is affine over GF(2): crc(x) = crc(0) ^ L(x) for the 32 bits x at
    // `at`. Column j of L is the change that flipping bit j alone makes.
    put_word(data, at, 0);
    const uint32_t base = crc_of(data);
    uint32_t column[32];
    for (int j = 0; j < 32; ++j) {
        put_word(data, at, uint32_t(1) << j);
        column[j] = crc_of(data) ^ base;
    }

    // Rows of the augmented system L x = crc ^ base: bit j is the coefficient
    // of x_j, bit 32 the right-hand side.
    const uint32_t target = crc ^ base;
    uint64_t row[32];
    for (int r = 0; r < 32; ++r) {
        uint64_t v = uint64_t((target >> r) & 1) << 32;
        for (int j = 0; j < 32; ++j)
            v |= uint64_t((column[j] >> r) & 1) << j;
        row[r] = v;
    }
    // This is Gauss-Jordan elimination over GF(2): the pivot row is XORed into every other row
    // that has bit j set, above and below, so at the end row j holds only x_j, with its value in
    // bit 32.
    for (int j = 0; j < 32; ++j) {
        int pivot = -1;
        for (int r = j; r < 32; ++r) {
            if ((row[r] >> j) & 1) {
                pivot = r;
                break;
            }
        }
        // No pivot means L is singular for this position, so the original four bytes are put back
        // and data ends unchanged.
        if (pivot < 0) {
            for (int k = 0; k < 4; ++k)
                data[at + k] = original[k];
            return false;
        }
        const uint64_t p = row[pivot];
        row[pivot] = row[j];
        row[j] = p;
        for (int r = 0; r < 32; ++r) {
            if (r != j && ((row[r] >> j) & 1))
                row[r] ^= p;
        }
    }
    uint32_t x = 0;
    for (int j = 0; j < 32; ++j)
        x |= uint32_t((row[j] >> 32) & 1) << j;
    // This overwrites the last probe pattern (bit 31) that the column loop left in place.
    put_word(data, at, x);
    return true;
}

KnownCartridge::KnownCartridge() : banks_(pristine_banks()) {}

uint8_t KnownCartridge::read(uint16_t address)
{
    if (address < 0x8000)
        return kOpenBus;
    if (address >= kFixedBase)
        return banks_[kFixedBank][address - kFixedBase];
    if (address == 0x8000) {
        // Each read of 0x8000 starts a new bank read and uses up one failure of the failing bank.
        // Fixed-bank reads return earlier, so they neither start nor end a corrupted read.
        corrupt_current_read_ = false;
        if (selected_ == failing_bank_ && failures_left_ > 0) {
            --failures_left_;
            corrupt_current_read_ = true;
        }
    }
    const uint8_t value = banks_[selected_][address - 0x8000];
    return corrupt_current_read_ ? static_cast<uint8_t>(~value) : value;
}

void KnownCartridge::write(uint16_t address, uint8_t value)
{
    // Any write, even one below 0x8000, ends a corrupted read.
    corrupt_current_read_ = false;
    if (address < 0x8000)
        return;
    // The ROM drives the data bus too: the board latches the AND of both.
    const uint8_t rom = address >= kFixedBase ? banks_[kFixedBank][address - kFixedBase]
                                              : banks_[selected_][address - 0x8000];
    // Example: writing 0xFF to 0xEECE is ANDed with the ROM byte 1 there and selects bank 1; the
    // final & 7 keeps the bank number in 0 to 7.
    selected_ = (value & rom) & 7;
}

void KnownCartridge::fail_bank_reads(int bank, int times)
{
    failing_bank_ = bank;
    failures_left_ = times;
}

void KnownCartridge::set_fixed_bank_crc(uint32_t crc)
{
    // Only the four solved bytes change; the result can be ignored because kSolvedOffset lies well
    // inside the bank.
    force_crc32(banks_[kFixedBank], kSolvedOffset, crc);
}

}  // namespace sim
