// The simulated cartridge reader: the three files on its drive and what its
// firmware does with a command file. Both firmware generations are modelled:
// below 403 data sectors arrive enciphered and reads are answered at offset 0
// of the exchange file; from 403 on data is in clear, read commands are
// ignored and "DUMP.ROM" shows the cartridge live at the CPU address.
//
// Files (bare names):
//   "CARTLINK.DMP"  exchange_size bytes: answers at offset 0 (read data in the
//                   old protocol, the two information words of the query), the
//                   1024-byte information block at 8192 (as much of it as fits).
//   "DUMP.ROM"      65536 bytes, firmware 403 and above only: byte a is
//                   cartridge.read(a), produced when it is read.
//   "CMD.CMD"       exists once written; holds the last command file.
// A read past the end of a file delivers the smaller count.
//
// Information block: the identity text at byte 0 (cut to 255 bytes, then a
// zero byte), the 8-byte device key at 64-71 (written after the identity, so
// a longer identity is overwritten there), and, with boot_record, the text
// boot_identity at 256 and info_word0/info_word1 little-endian at 512/516.
//
// Commands: a command file whose size is not a multiple of 512, or that holds
// any sector with a marker other than 0x5A or a CRC-16 over its 512 bytes other
// than 0, is dropped whole: nothing is carried out and nothing traced. Else the
// sectors are carried out in order (class 0x0E):
//   0x01 reset: publishes the information block again.
//   0x04 read: below 403, `length` bytes from `address` on (16-bit wrap) at
//        exchange offset 0, at most up to the information block; from 403 on
//        ignored.
//   0x05 register write: cartridge.write(address, byte 12).
//   0x06 flash command byte: cartridge.flash_command(address, byte 12).
//   0x09 data write: below 403 payload bytes 12-19 are first deciphered with the
//        device key; then `length` (at most 498) payload bytes go to
//        cartridge.write_data at address, address + 1, ... (16-bit wrap).
//   0x0B four words: recorded in the trace only.
// Class 0xF0 code 0x04 is the information query: info_word0 and info_word1
// little-endian at exchange offset 0. Anything else is traced and ignored.
//
// Faults (each a switch, off by default):
//   set_gone(true)              the device is unplugged: no file exists, every
//                               read and write fails.
//   set_gone_after_commands(k)  the device is carried on for k more command
//                               files (dropped ones count), then gone.
//   DeviceConfig::identity      any identity text.
//   DeviceConfig::exchange_size a short exchange file (one that ends before the
//                               end of the information block fails the open).
//   The cartridge's own faults: KnownCartridge::fail_bank_reads and
//   set_fixed_bank_crc, and those of the flash cartridge.
//
// Thread-safety: file access, command files and the fault switches take an
// internal lock, so a job may drive the device from its worker thread. The
// references that trace(), command_file() and cartridge() return are for
// looking at while no job runs (after it ended).
#pragma once

#include "device/blowfish.h"
#include "sim/cartridge.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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
    static constexpr uint32_t kInfoBlockSize = 1024;
    static constexpr uint32_t kKeyOffset = 64;       // in the information block
    static constexpr uint32_t kBootRecordOffset = 256;
    static constexpr uint32_t kInfoWordsOffset = 512;
    static constexpr int kNewProtocolFirmware = 403;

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
    void clear_trace();
    // The command file as last written.
    const std::vector<uint8_t>& command_file() const { return command_file_; }
    // Count of command files dropped for a bad size, marker or CRC-16.
    int dropped_files() const;
    // Count of command files received while present (dropped ones included).
    int command_files_received() const;

    Cartridge& cartridge() { return *cartridge_; }
    const DeviceConfig& config() const { return config_; }

    // Faults.
    void set_gone(bool gone);                     // every file vanishes
    void set_gone_after_commands(int commands);   // vanishes after that many more command files
    bool gone() const;

    // The information block as the device currently publishes it.
    std::vector<uint8_t> info_block() const;

private:
    bool new_protocol() const { return config_.firmware >= kNewProtocolFirmware; }
    void publish_info_block();
    // Bytes at the start of the exchange file that answers may fill.
    size_t answer_area() const;
    void place_answer(uint32_t offset, const uint8_t* bytes, size_t n);
    void carry_out(const uint8_t* sector, uint32_t file_length, uint32_t index);

    mutable std::mutex mutex_;
    DeviceConfig config_;
    std::unique_ptr<Cartridge> cartridge_;
    device::BlowfishSchedule schedule_;
    std::vector<uint8_t> exchange_;
    std::vector<uint8_t> command_file_;
    std::vector<TraceEntry> trace_;
    bool command_file_exists_ = false;
    bool gone_ = false;
    int gone_after_ = -1;
    int dropped_ = 0;
    int received_ = 0;
};

}  // namespace sim
