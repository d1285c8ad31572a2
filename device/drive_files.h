// The three files on the device's drive: the command file "CMD.CMD", the
// exchange file "CARTLINK.DMP" and the data file "DUMP.ROM"; and the two
// operations on the user's own files. Every call opens and closes its file.
#pragma once

#include <cstdint>
#include <string>

namespace device {

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kPayloadSize = 498;
constexpr uint8_t kSectorMarker = 0x5A;

// CommandSector byte offsets.
constexpr uint32_t kSectorMarkerAt = 0;
constexpr uint32_t kSectorClassAt = 1;
constexpr uint32_t kSectorCodeAt = 2;
constexpr uint32_t kSectorAddressAt = 4;  // 16 bits, little-endian
constexpr uint32_t kSectorLengthAt = 8;   // 16 bits, little-endian
constexpr uint32_t kSectorPayloadAt = 12;
constexpr uint32_t kSectorCrcAt = 510;    // 16 bits, big-endian

// The file name: open_root followed directly by name, in a 260-unit buffer
// (cut to 259 units).
std::u16string drive_file_name(const char16_t* name);

// Stamps each sector with its marker and CRC-16 (in place), then writes all
// byte_count bytes as the command file. Returns the count written, 0 when the
// file cannot be created.
uint32_t drv_write_command_file(uint8_t* sectors, uint32_t byte_count);
uint32_t cmd_send_sectors(uint8_t* sectors, uint32_t byte_count);

// Unbuffered reads of the exchange and data files by the 1024-byte rule.
uint32_t drv_read_exchange(uint32_t offset, void* dest, uint32_t n);
uint32_t drv_read_dump_file(uint32_t offset, void* dest, uint32_t n);

// One unbuffered read of n bytes at offset; 0 when dest is null or the file
// cannot be opened (dest untouched then).
uint32_t drv_read_direct(const std::u16string& file_name, void* dest, uint32_t n, uint32_t offset);

// The user's files (see platform/user_files.h).
uint32_t file_read_at(const std::u16string& file_name, void* dest, uint32_t n, uint32_t offset);
uint32_t file_write_all(const std::u16string& file_name, const void* data, uint32_t n);

}  // namespace device
