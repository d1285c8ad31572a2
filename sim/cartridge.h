// What the simulated device sees of a cartridge: the CPU bus from 0x0000 to
// 0xFFFF, read and written one byte at a time.
#pragma once

#include <cstdint>

namespace sim {

class Cartridge {
public:
    virtual ~Cartridge() = default;
    virtual uint8_t read(uint16_t address) = 0;
    // A register write, a flash command byte or a data byte: the cartridge
    // decides by address what it means.
    virtual void write(uint16_t address, uint8_t value) = 0;
};

}  // namespace sim
