// What the simulated device sees of a cartridge: the CPU bus from 0x0000 to
// 0xFFFF. The device's firmware reaches it in three ways, which a flash
// cartridge tells apart: register writes, flash command bytes, and data bytes
// (which the firmware programs into flash).
#pragma once

#include <cstdint>

namespace sim {

class Cartridge {
public:
    virtual ~Cartridge() = default;
    virtual uint8_t read(uint16_t address) = 0;
    // A register write (command 0x05).
    virtual void write(uint16_t address, uint8_t value) = 0;
    // A flash command byte (command 0x06); a plain bus write by default.
    virtual void flash_command(uint16_t address, uint8_t value) { write(address, value); }
    // One byte of a data write (command 0x09); a plain bus write by default.
    virtual void write_data(uint16_t address, uint8_t value) { write(address, value); }
};

}  // namespace sim
