// The cartridge commands, each one command file on the device's drive.
#pragma once

#include <cstdint>

namespace device {

constexpr uint8_t kClassCartridge = 0x0E;
constexpr uint8_t kClassQuery = 0xF0;

constexpr uint8_t CMD_RESET = 0x01;
constexpr uint8_t CMD_READ = 0x04;
constexpr uint8_t CMD_WRITE_REGISTER = 0x05;
constexpr uint8_t CMD_FLASH_WRITE_BYTE = 0x06;
constexpr uint8_t CMD_WRITE_DATA = 0x09;
constexpr uint8_t CMD_FOUR_WORDS = 0x0B;
constexpr uint8_t CMD_QUERY_INFO = 0x04;  // under kClassQuery

constexpr int32_t kNewProtocolFirmware = 403;
constexpr uint32_t kReadChunk = 2048;

// The model text that the information block must begin with.
extern const char kModelText[13];  // "DOZ_IVA02_RA"

void cmd_reset();
void cmd_read(int32_t address, uint8_t* dest, uint32_t length);
void cmd_write_register(uint32_t address, uint32_t value);
void cmd_flash_write_byte(uint32_t address, uint32_t value);
void cmd_write_data(uint32_t address, const uint8_t* data, uint32_t count);
void cmd_send_four_words(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3);

// Parses the firmware number at text (within len bytes): white space, one
// optional sign, digits; 0 without digits; saturates beyond the 32-bit range.
int32_t parse_firmware_number(const uint8_t* text, uint32_t len);

}  // namespace device
