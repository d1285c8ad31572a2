// Command sectors built by hand for the simulator tests, so that they do not
// lean on the device link's own sector code.
#pragma once

#include "device/checksum.h"

#include <cstdint>
#include <vector>

namespace simtest {

constexpr size_t kSector = 512;

// A sector with its fields filled and zeros elsewhere; payload goes to byte 12.
inline std::vector<uint8_t> sector(uint8_t command_class, uint8_t code, uint16_t address = 0,
                                   uint16_t length = 0, const std::vector<uint8_t>& payload = {})
{
    std::vector<uint8_t> s(kSector, 0);
    s[1] = command_class;
    s[2] = code;
    s[4] = static_cast<uint8_t>(address);
    s[5] = static_cast<uint8_t>(address >> 8);
    s[8] = static_cast<uint8_t>(length);
    s[9] = static_cast<uint8_t>(length >> 8);
    for (size_t i = 0; i < payload.size() && 12 + i < 510; ++i)
        s[12 + i] = payload[i];
    return s;
}

// Marker at byte 0, CRC-16 of bytes 0-509 high byte first at 510.
inline void stamp(std::vector<uint8_t>& file)
{
    for (size_t at = 0; at + kSector <= file.size(); at += kSector) {
        file[at] = 0x5A;
        const uint16_t crc = device::crc16_compute(file.data() + at, 510);
        file[at + 510] = static_cast<uint8_t>(crc >> 8);
        file[at + 511] = static_cast<uint8_t>(crc);
    }
}

// The sectors back to back, stamped: one command file.
inline std::vector<uint8_t> command_file(const std::vector<std::vector<uint8_t>>& sectors)
{
    std::vector<uint8_t> file;
    for (const auto& s : sectors)
        file.insert(file.end(), s.begin(), s.end());
    stamp(file);
    return file;
}

}  // namespace simtest
