// The simulated cartridge reader: the three files on its drive and what its
// firmware does with a command file. Both firmware generations are modelled:
// below 403 data sectors arrive enciphered and reads are answered at offset 0
// of the exchange file; from 403 on data is in clear, read commands are
// ignored and "DUMP.ROM" shows the cartridge live at the CPU address.
#pragma once

#include "sim/cartridge.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct DeviceConfig {
    int firmware = 403;
    // Identity text at block byte 0; empty means "DOZ_IVA02_RA" followed by the
    // firmware number in decimal.
    std::string identity;
    // When set, the information block holds a second record "BOOT..." at byte
    // 256 (boot_identity) with the two information words at 512 and 516.
    bool boot_record = false;
    std::string boot_identity = "BOOT_IVA02";
    uint32_t info_word0 = 0x12345678;
    uint32_t info_word1 = 0x9ABCDEF0;
    // The device key, at information block bytes 64 to 71.
    std::array<uint8_t, 8> key{{0x3A, 0x91, 0x5C, 0x07, 0xE2, 0x48, 0xB6, 0x1D}};
    // Size of "CARTLINK.DMP" (a short one makes a device that does not pass the
    // open).
    uint32_t exchange_size = 16384;
};

// One command the device carried out (a command file with a bad sector is
// dropped whole and leaves no entry).
struct TraceEntry {
    uint8_t command_class = 0;
    uint8_t command_code = 0;
    uint16_t address = 0;
    uint16_t length = 0;
    uint32_t file_length = 0;       // length of the command file it came in
    uint32_t sector_index = 0;      // position of its sector in that file
    std::vector<uint8_t> data;      // data write: the payload bytes after deciphering;
                                    // register and flash writes: the one value byte;
                                    // four words: the 8 bytes of the four words
};

class DeviceModel {
public:
    static constexpr uint32_t kExchangeSize = 16384;
    static constexpr uint32_t kDumpFileSize = 65536;
    static constexpr uint32_t kInfoBlockOffset = 8192;

    DeviceModel(DeviceConfig config, std::unique_ptr<Cartridge> cartridge);

    // File access by bare name ("CMD.CMD", "CARTLINK.DMP", "DUMP.ROM").
    bool has_file(const std::string& name) const;
    uint64_t file_size(const std::string& name) const;
    // Reads up to n bytes at offset; false when the file does not exist (device
    // gone, or never written). `count` receives the bytes delivered.
    bool read_file(const std::string& name, uint64_t offset, void* dest, uint32_t n,
                   uint32_t& count);
    // The command file was written and closed: check every sector, then carry
    // the commands out in order. False when the device is gone.
    bool write_command_file(const uint8_t* data, size_t size);

    const std::vector<TraceEntry>& trace() const { return trace_; }
    void clear_trace() { trace_.clear(); }
    // The command file as last written.
    const std::vector<uint8_t>& command_file() const { return command_file_; }
    // Count of command files dropped for a bad marker or CRC-16.
    int dropped_files() const { return dropped_; }

    Cartridge& cartridge() { return *cartridge_; }
    const DeviceConfig& config() const { return config_; }

    // Faults.
    void set_gone(bool gone);                     // every file vanishes
    void set_gone_after_commands(int commands);   // vanishes after that many more command files

    // The information block as the device currently publishes it.
    std::vector<uint8_t> info_block() const;

private:
    // Private members may change with the implementation.
    DeviceConfig config_;
    std::unique_ptr<Cartridge> cartridge_;
    std::vector<uint8_t> exchange_;
    std::vector<uint8_t> command_file_;
    std::vector<TraceEntry> trace_;
    bool command_file_exists_ = false;
    bool gone_ = false;
    int gone_after_ = -1;
    int dropped_ = 0;
};

}  // namespace sim
