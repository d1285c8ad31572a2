/*
 * Builds command sectors and sends them through cmd_send_sectors; each carries a class, a code, a
 * 16-bit little-endian address and length, and a payload. cmd_reset reads the information block,
 * checks the model text, stores the parsed firmware number in g_device and, below
 * kNewProtocolFirmware, installs the device key. The other commands choose their protocol from
 * that number: new firmware reads the dump file directly and writes plain payloads, while older
 * firmware reads in kReadChunk pieces through the exchange file and enciphers the first 8 payload
 * bytes of each write sector. cmd_reset therefore belongs before any read or write.
 */
#include "device/cart_commands.h"

#include "device/blowfish.h"
#include "device/device_open.h"
#include "device/device_state.h"
#include "device/drive_files.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace device {

const char kModelText[13] = "DOZ_IVA02_RA";

namespace {

constexpr uint32_t kModelTextLength = 12;

bool new_protocol()
{
    // firmware_number is the value cmd_reset stored, or whatever g_device held before.
    return g_device.firmware_number >= kNewProtocolFirmware;
}

void put_le16(uint8_t* p, uint32_t value)
{
    // Only the low 16 bits are stored: 0x12345 goes out as 0x45, 0x23.
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Fills the header fields of a zeroed sector.
void fill_sector(uint8_t* sector, uint8_t code, uint32_t address, uint32_t length)
{
    sector[kSectorClassAt] = kClassCartridge;
    sector[kSectorCodeAt] = code;
    put_le16(sector + kSectorAddressAt, address);
    put_le16(sector + kSectorLengthAt, length);
}

void send_one_byte_command(uint8_t code, uint32_t address, uint32_t value)
{
    // Zeroed so unused header and payload bytes are sent as 0.
    uint8_t sector[kSectorSize] = {};
    fill_sector(sector, code, address, 1);
    sector[kSectorPayloadAt] = static_cast<uint8_t>(value & 0xFF);
    cmd_send_sectors(sector, kSectorSize);
}

bool is_space(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int32_t parse_firmware_number(const uint8_t* text, uint32_t len)
{
    uint32_t i = 0;
    while (i < len && is_space(text[i]))
        ++i;
    bool negative = false;
    if (i < len && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate in 64 bits and stop growing once past the 32-bit range.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    int64_t value = 0;
    while (i < len && text[i] >= '0' && text[i] <= '9') {
        if (value <= limit)
            value = value * 10 + (text[i] - '0');
        ++i;
    }
    value = std::min(value, limit);
    // Clamped before negating, so "-99999999999" yields INT32_MIN and "99999999999" INT32_MAX.
    return static_cast<int32_t>(negative ? -value : value);
}

void cmd_reset()
{
    uint8_t sector[kSectorSize] = {};
    fill_sector(sector, CMD_RESET, 0, 0);
    cmd_send_sectors(sector, kSectorSize);

    alignas(kDriveBufferAlign) InfoBlock block = {};
    drv_read_exchange(kInfoBlockOffset, block, kInfoBlockSize);
    // On a mismatch the firmware number and device key keep their earlier values.
    if (std::memcmp(block, kModelText, kModelTextLength) != 0)
        return;
    const int32_t firmware =
        parse_firmware_number(block + kModelTextLength, kInfoBlockSize - kModelTextLength);
    g_device.firmware_number = firmware;
    if (firmware < kNewProtocolFirmware)
        bf_set_device_key(block + 64);  // the device key: block bytes 64 to 71
}

void cmd_read(int32_t address, uint8_t* dest, uint32_t length)
{
    // Lengths are masked to 16 bits: 0x10005 reads 5 bytes.
    const uint32_t n = length & 0xFFFF;
    const uint32_t start = static_cast<uint32_t>(address);
    if (new_protocol()) {
        drv_read_dump_file(start & 0xFFFF, dest, n);
        return;
    }
    // For n = 5000 the chunks are 2048, 2048 and 904, each sector addressed at start plus the
    // bytes already done.
    for (uint32_t done = 0; done < n; done += kReadChunk) {
        const uint32_t chunk = std::min(kReadChunk, n - done);
        uint8_t sector[kSectorSize] = {};
        fill_sector(sector, CMD_READ, start + done, chunk);
        cmd_send_sectors(sector, kSectorSize);
        drv_read_exchange(0, dest + done, chunk);
    }
}

void cmd_write_register(uint32_t address, uint32_t value)
{
    send_one_byte_command(CMD_WRITE_REGISTER, address, value);
}

void cmd_flash_write_byte(uint32_t address, uint32_t value)
{
    send_one_byte_command(CMD_FLASH_WRITE_BYTE, address, value);
}

void cmd_write_data(uint32_t address, const uint8_t* data, uint32_t count)
{
    const uint32_t n = count & 0xFFFF;
    // Rounds up; a count of 0 makes no sectors and sends an empty buffer.
    const uint32_t sectors = (n + kPayloadSize - 1) / kPayloadSize;
    std::vector<uint8_t> buffer(static_cast<size_t>(sectors) * kSectorSize, 0);
    const bool encipher = !new_protocol();
    for (uint32_t k = 0; k < sectors; ++k) {
        uint8_t* sector = buffer.data() + static_cast<size_t>(k) * kSectorSize;
        const uint32_t offset = kPayloadSize * k;
        // The last sector may be shorter; its remaining payload bytes stay zero.
        const uint32_t c = std::min(kPayloadSize, n - offset);
        fill_sector(sector, CMD_WRITE_DATA, address + offset, c);
        std::memcpy(sector + kSectorPayloadAt, data + offset, c);
        if (encipher)
            bf_encipher_buffer(sector + kSectorPayloadAt, 8);
    }
    cmd_send_sectors(buffer.data(), static_cast<uint32_t>(buffer.size()));
}

void cmd_send_four_words(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    uint8_t sector[kSectorSize] = {};
    fill_sector(sector, CMD_FOUR_WORDS, 0, 0);
    // Each word has a 4-byte slot but only its low 16 bits are written; the upper two bytes stay
    // zero.
    put_le16(sector + kSectorPayloadAt, w0);
    put_le16(sector + kSectorPayloadAt + 4, w1);
    put_le16(sector + kSectorPayloadAt + 8, w2);
    put_le16(sector + kSectorPayloadAt + 12, w3);
    cmd_send_sectors(sector, kSectorSize);
}

}  // namespace device
