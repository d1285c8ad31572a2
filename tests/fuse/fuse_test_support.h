// What the FUSE tests share: the known cartridge's table, bank reads through
// the device link, plain page-cache reads, and command sectors made by hand.
#pragma once

#include "devsim_process.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fusetest {

// The dump job's table: CRC-32 of banks 0 to 6 and of the fixed bank 7, and the
// addresses whose write selects banks 0 to 6.
constexpr std::array<uint32_t, 8> kBankCrc{{0x15B94B55, 0x3177C9C6, 0x7BC8A4BE, 0x23347AA0,
                                            0x468291BE, 0x46613D07, 0x680E2D5E, 0xE2670EEA}};
constexpr std::array<uint16_t, 7> kBankSelect{{0xEE00, 0xEECE, 0xEED8, 0xEEE2, 0xEEEC, 0xEEF6,
                                               0xEF00}};
constexpr uint32_t kBankSize = 16384;

// The name of a test that runs once per firmware: "Old402", "New403".
std::string firmware_test_name(const testing::TestParamInfo<int>& info);

// Mounts devsim for a test; adds a test failure and returns null when it does
// not mount.
std::unique_ptr<DevsimMount> mount_devsim(const std::vector<std::string>& args,
                                          MountSettings settings = {});

// device::dev_open on the mount's root.
bool open_device(const DevsimMount& m);

// Bank 0 to 6: selects it and reads it at 0x8000; bank 7: reads 0xC000. The
// CRC-32 of the 16384 bytes read.
uint32_t read_bank_crc(int bank);

// A read through the page cache (no O_DIRECT): open, pread, close. Empty when
// the file cannot be opened.
std::vector<uint8_t> read_buffered(const std::string& path, size_t n, long offset);

// One command sector with its marker and a correct CRC-16; byte 12 = value.
std::vector<uint8_t> command_sector(uint8_t command_class, uint8_t code, uint16_t address,
                                    uint16_t length, uint8_t value);

}  // namespace fusetest
