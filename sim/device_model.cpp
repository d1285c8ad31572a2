/*
 * Holds the simulated reader's state behind one mutex: the exchange file, the last command file,
 * the trace and the fault counters. The host side sees the drive through has_file, file_size and
 * read_file, and delivers commands through write_command_file. That call checks every sector and,
 * only if all of them pass, runs carry_out on each in order. carry_out drives the cartridge,
 * places answers in the exchange file and appends a TraceEntry. The private helpers take no lock
 * of their own and rely on their caller holding it.
 */
#include "sim/device_model.h"

#include "device/checksum.h"
#include "sim/blowfish_decipher.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sim {

namespace {

const char kExchangeName[] = "CARTLINK.DMP";
const char kDumpName[] = "DUMP.ROM";
const char kCommandName[] = "CMD.CMD";

constexpr size_t kSector = 512;
constexpr size_t kPayloadAt = 12;
// 12 + 498 = 510, so the payload ends two bytes before the end of the sector.
constexpr size_t kPayloadSize = 498;
constexpr uint8_t kMarker = 0x5A;
constexpr uint8_t kCartridgeClass = 0x0E;
constexpr uint8_t kQueryClass = 0xF0;
constexpr uint8_t kQueryCode = 0x04;

enum : uint8_t {
    kReset = 0x01,
    kRead = 0x04,
    kWriteRegister = 0x05,
    kFlashCommand = 0x06,
    kWriteData = 0x09,
    kFourWords = 0x0B,
};

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void put_le32(uint8_t* p, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<uint8_t>(v >> (8 * k));
}

// Copies text into the record at `at` of `room` bytes, cut to leave a zero byte.
void put_text(std::vector<uint8_t>& block, size_t at, size_t room, const std::string& text)
{
    // room must be at least 1. An identity of 300 characters with room 256 copies 255 bytes and
    // puts the zero byte at 255.
    const size_t n = std::min(text.size(), room - 1);
    std::memcpy(block.data() + at, text.data(), n);
    block[at + n] = 0;
}

bool sector_sound(const uint8_t* sector)
{
    // The CRC-16 runs over all 512 bytes, so a sector passes only if its whole content comes out
    // to 0.
    return sector[0] == kMarker && device::crc16_compute(sector, kSector) == 0;
}

}  // namespace

DeviceModel::DeviceModel(DeviceConfig config, std::unique_ptr<Cartridge> cartridge)
    : config_(std::move(config)), cartridge_(std::move(cartridge)), exchange_(config_.exchange_size, 0)
{
    // Firmware 403, for example, gives "DOZ_IVA02_RA403".
    if (config_.identity.empty())
        config_.identity = "DOZ_IVA02_RA" + std::to_string(config_.firmware);
    // Keyed once from the device key; the schedule serves every old-protocol data write.
    device::bf_init_schedule(schedule_, config_.key.data(), static_cast<uint32_t>(config_.key.size()));
    publish_info_block();
}

std::vector<uint8_t> DeviceModel::info_block() const
{
    std::vector<uint8_t> block(kInfoBlockSize, 0);
    put_text(block, 0, kBootRecordOffset, config_.identity);
    std::copy(config_.key.begin(), config_.key.end(), block.begin() + kKeyOffset);
    if (config_.boot_record) {
        put_text(block, kBootRecordOffset, kInfoWordsOffset - kBootRecordOffset,
                 config_.boot_identity);
        put_le32(block.data() + kInfoWordsOffset, config_.info_word0);
        put_le32(block.data() + kInfoWordsOffset + 4, config_.info_word1);
    }
    return block;
}

void DeviceModel::publish_info_block()
{
    const std::vector<uint8_t> block = info_block();
    // An exchange file of 8192 bytes or fewer has no room for the block, so nothing is published.
    if (exchange_.size() <= kInfoBlockOffset)
        return;
    // With an exchange file of 8704 bytes, only the first 512 bytes of the block are copied.
    const size_t n = std::min<size_t>(block.size(), exchange_.size() - kInfoBlockOffset);
    std::copy(block.begin(), block.begin() + n, exchange_.begin() + kInfoBlockOffset);
}

// Answers go at the start of the exchange file and never into the
// information block.
size_t DeviceModel::answer_area() const
{
    // A 16384-byte exchange file gives an 8192-byte area; a 4000-byte file gives 4000.
    return std::min<size_t>(exchange_.size(), kInfoBlockOffset);
}

void DeviceModel::place_answer(uint32_t offset, const uint8_t* bytes, size_t n)
{
    const size_t area = answer_area();
    if (offset >= area)
        return;
    // Answers are clipped to the area. Offset 0 with n = 10000 and an 8192-byte area copies 8192
    // bytes.
    n = std::min(n, area - offset);
    std::copy(bytes, bytes + n, exchange_.begin() + offset);
}

bool DeviceModel::has_file(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_)
        return false;
    if (name == kExchangeName)
        return true;
    if (name == kDumpName)
        return new_protocol();
    if (name == kCommandName)
        return command_file_exists_;
    return false;
}

uint64_t DeviceModel::file_size(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_)
        return 0;
    if (name == kExchangeName)
        return exchange_.size();
    if (name == kDumpName)
        return new_protocol() ? kDumpFileSize : 0;
    if (name == kCommandName)
        return command_file_.size();
    return 0;
}

bool DeviceModel::read_file(const std::string& name, uint64_t offset, void* dest, uint32_t n,
                            uint32_t& count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    count = 0;
    if (gone_)
        return false;
    auto* out = static_cast<uint8_t*>(dest);
    if (name == kExchangeName || (name == kCommandName && command_file_exists_)) {
        const std::vector<uint8_t>& file = name == kExchangeName ? exchange_ : command_file_;
        if (offset < file.size()) {
            // A 16384-byte file read at offset 16000 for 4096 bytes delivers 384.
            count = static_cast<uint32_t>(std::min<uint64_t>(n, file.size() - offset));
            std::copy(file.begin() + offset, file.begin() + offset + count, out);
        }
        // An offset at or past the end still returns true with count 0. That is end of file, not a
        // missing file.
        return true;
    }
    if (name == kDumpName && new_protocol()) {
        if (offset < kDumpFileSize) {
            count = static_cast<uint32_t>(std::min<uint64_t>(n, kDumpFileSize - offset));
            // Each byte comes live from the cartridge. offset + i stays below 65536, so the 16-bit
            // cast loses nothing.
            for (uint32_t i = 0; i < count; ++i)
                out[i] = cartridge_->read(static_cast<uint16_t>(offset + i));
        }
        return true;
    }
    return false;
}

bool DeviceModel::write_command_file(const uint8_t* data, size_t size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_)
        return false;
    command_file_.assign(data, data + size);
    command_file_exists_ = true;
    // Counted before the check, so dropped files are included in the received count.
    ++received_;

    // A file of size 0 passes the size test and runs no sectors. It counts as received, not
    // dropped, and carries nothing out.
    bool sound = size % kSector == 0;
    for (size_t at = 0; sound && at < size; at += kSector)
        sound = sector_sound(data + at);
    if (!sound) {
        ++dropped_;
    } else {
        for (size_t at = 0; at < size; at += kSector)
            carry_out(data + at, static_cast<uint32_t>(size), static_cast<uint32_t>(at / kSector));
    }

    // gone_after_ of -1 means no countdown. A value of 1 reaches 0 here, so this file is still
    // carried out and true is returned, but the device is gone afterwards.
    if (gone_after_ > 0 && --gone_after_ == 0) {
        gone_ = true;
        // Disarms the countdown so it cannot fire again.
        gone_after_ = -1;
    }
    return true;
}

void DeviceModel::carry_out(const uint8_t* sector, uint32_t file_length, uint32_t index)
{
    TraceEntry entry;
    entry.command_class = sector[1];
    entry.command_code = sector[2];
    // Address is read from sector bytes 4 and 5, length from bytes 8 and 9, both little-endian.
    entry.address = le16(sector + 4);
    entry.length = le16(sector + 8);
    entry.file_length = file_length;
    entry.sector_index = index;
    const uint8_t* payload = sector + kPayloadAt;

    if (entry.command_class == kQueryClass && entry.command_code == kQueryCode) {
        uint8_t answer[8];
        put_le32(answer, config_.info_word0);
        put_le32(answer + 4, config_.info_word1);
        // Overwrites the first 8 bytes of the exchange file.
        place_answer(0, answer, sizeof answer);
    } else if (entry.command_class == kCartridgeClass) {
        switch (entry.command_code) {
        case kReset:
            publish_info_block();
            break;
        case kRead:
            if (!new_protocol()) {
                // Only what fits the answer area is read from the cartridge.
                std::vector<uint8_t> bytes(std::min<size_t>(entry.length, answer_area()));
                for (size_t i = 0; i < bytes.size(); ++i)
                    bytes[i] = cartridge_->read(static_cast<uint16_t>(entry.address + i));
                place_answer(0, bytes.data(), bytes.size());
            }
            break;
        case kWriteRegister:
            entry.data.assign(payload, payload + 1);
            cartridge_->write(entry.address, payload[0]);
            break;
        case kFlashCommand:
            entry.data.assign(payload, payload + 1);
            cartridge_->flash_command(entry.address, payload[0]);
            break;
        case kWriteData: {
            // The sector is const, so deciphering works on a copy. The call with length 8
            // deciphers exactly one block.
            uint8_t clear[kPayloadSize];
            std::memcpy(clear, payload, kPayloadSize);
            if (!new_protocol())
                bf_decipher_buffer(schedule_, clear, 8);
            // A length of 600 is cut to 498.
            const size_t n = std::min<size_t>(entry.length, kPayloadSize);
            entry.data.assign(clear, clear + n);
            for (size_t i = 0; i < n; ++i)
                cartridge_->write_data(static_cast<uint16_t>(entry.address + i), clear[i]);
            break;
        }
        case kFourWords:
            // Takes the first two bytes of each 4-byte slot: payload bytes 0-1, 4-5, 8-9 and
            // 12-13.
            for (size_t w = 0; w < 4; ++w) {
                entry.data.push_back(payload[4 * w]);
                entry.data.push_back(payload[4 * w + 1]);
            }
            break;
        default:
            break;
        }
    }
    // Every carried-out sector is traced, including queries and any unknown class or code.
    trace_.push_back(std::move(entry));
}

void DeviceModel::clear_trace()
{
    std::lock_guard<std::mutex> lock(mutex_);
    trace_.clear();
}

int DeviceModel::dropped_files() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

int DeviceModel::command_files_received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void DeviceModel::set_gone(bool gone)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Also cancels any countdown; set_gone(false) brings the device back.
    gone_ = gone;
    gone_after_ = -1;
}

void DeviceModel::set_gone_after_commands(int commands)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A count of zero or less makes the device gone at once.
    if (commands <= 0) {
        gone_ = true;
        gone_after_ = -1;
    } else {
        // Replaces any earlier countdown but does not clear gone_ if the device is already gone.
        gone_after_ = commands;
    }
}

bool DeviceModel::gone() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return gone_;
}

}  // namespace sim
