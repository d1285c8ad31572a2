/*
 * Exercises sim::DeviceModel, which presents a device as files. The exchange file carries an
 * information block at offset 8192. A dump file exists on firmware 403 but not on 402. A command
 * file is written by the client. Most tests build the model around a RecordingCartridge, keep a
 * raw pointer to it, and send command files built by simtest::command_file and sector. They then
 * compare the cartridge log, the model's trace and what read_file returns. Others use
 * sim::KnownCartridge to check read answers and bank switching against its banks. Fault tests
 * cover dropped command files, an unplugged device and a bank that reads wrong once.
 */
#include "sim/device_model.h"

#include "device/blowfish.h"
#include "device/checksum.h"
#include "sim/known_cartridge.h"
#include "tests/sim/sector_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using simtest::command_file;
using simtest::sector;

const char kExchange[] = "CARTLINK.DMP";
const char kDump[] = "DUMP.ROM";
const char kCommand[] = "CMD.CMD";

// A cartridge that remembers how it was reached.
struct RecordingCartridge : sim::Cartridge {
    struct Access {
        char kind;  // 'w' register write, 'f' flash command, 'd' data byte
        uint16_t address;
        uint8_t value;
        bool operator==(const Access& o) const
        {
            return kind == o.kind && address == o.address && value == o.value;
        }
    };
    std::vector<Access> log;
    // Each address read, in order; one test counts these to see how far a read went.
    std::vector<uint16_t> reads;

    uint8_t read(uint16_t address) override
    {
        reads.push_back(address);
        // Example: address 0x1234 gives 0x1234 ^ 0x0012 = 0x1226, cut to 0x26.
        return static_cast<uint8_t>(address ^ (address >> 8));
    }
    void write(uint16_t address, uint8_t value) override { log.push_back({'w', address, value}); }
    void flash_command(uint16_t address, uint8_t value) override
    {
        log.push_back({'f', address, value});
    }
    void write_data(uint16_t address, uint8_t value) override { log.push_back({'d', address, value}); }
};

struct Recorded {
    // Owned by model; it stays valid only while model lives.
    RecordingCartridge* cart;
    std::unique_ptr<sim::DeviceModel> model;
};

Recorded recorded_device(sim::DeviceConfig config = {})
{
    auto cart = std::make_unique<RecordingCartridge>();
    // The raw pointer is taken before the move, because the unique_ptr is empty afterwards.
    RecordingCartridge* raw = cart.get();
    return {raw, std::make_unique<sim::DeviceModel>(std::move(config), std::move(cart))};
}

sim::DeviceConfig firmware(int number)
{
    sim::DeviceConfig config;
    config.firmware = number;
    return config;
}

std::vector<uint8_t> read_all(sim::DeviceModel& model, const std::string& name, uint64_t offset,
                              uint32_t n)
{
    // Filled with 0xEE and cut to count, so the result holds only what read_file delivered. A
    // failed read also fails the calling test.
    std::vector<uint8_t> out(n, 0xEE);
    uint32_t count = 0;
    EXPECT_TRUE(model.read_file(name, offset, out.data(), n, count)) << name;
    out.resize(count);
    return out;
}

bool send(sim::DeviceModel& model, const std::vector<uint8_t>& file)
{
    return model.write_command_file(file.data(), file.size());
}

// Reads up to the first zero byte, so the block must hold a terminator at or after at.
std::string text_at(const std::vector<uint8_t>& block, size_t at)
{
    return std::string(reinterpret_cast<const char*>(block.data() + at));
}

// Little-endian: the bytes 04 03 02 01 give 0x01020304.
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// ---- files and the information block ----

TEST(DeviceModelFiles, SizesAndPresenceByFirmware)
{
    auto newer = recorded_device(firmware(403));
    EXPECT_TRUE(newer.model->has_file(kExchange));
    // The exchange file is 16384 bytes; the dump file on 403 is 65536.
    EXPECT_EQ(newer.model->file_size(kExchange), 16384u);
    EXPECT_TRUE(newer.model->has_file(kDump));
    EXPECT_EQ(newer.model->file_size(kDump), 65536u);
    EXPECT_FALSE(newer.model->has_file(kCommand));  // not yet written
    EXPECT_FALSE(newer.model->has_file("OTHER.TXT"));
    uint32_t count = 7;
    uint8_t byte = 0;
    // A file that does not exist fails the read and resets count from 7 to 0.
    EXPECT_FALSE(newer.model->read_file(kCommand, 0, &byte, 1, count));
    EXPECT_EQ(count, 0u);

    // The old firmware has no data file, so a client that reads it by mistake
    // gets nothing.
    auto older = recorded_device(firmware(402));
    EXPECT_TRUE(older.model->has_file(kExchange));
    EXPECT_FALSE(older.model->has_file(kDump));
    EXPECT_FALSE(older.model->read_file(kDump, 0, &byte, 1, count));
}

TEST(DeviceModelFiles, ReadsNearTheEndDeliverTheSmallerCount)
{
    sim::DeviceConfig config;
    config.exchange_size = 9000;  // ends inside the information block
    auto dev = recorded_device(config);
    // The block starts at 8192, so only 9000 - 8192 = 808 bytes are left to read.
    EXPECT_EQ(read_all(*dev.model, kExchange, 8192, 1024).size(), 808u);
    // An offset equal to the size, or past it, yields 0 bytes, not a failure.
    EXPECT_EQ(read_all(*dev.model, kExchange, 9000, 1024).size(), 0u);
    EXPECT_EQ(read_all(*dev.model, kExchange, 1u << 20, 16).size(), 0u);
    EXPECT_EQ(read_all(*dev.model, kDump, 65536 - 100, 1024).size(), 100u);
    // What fits of the block is published.
    EXPECT_EQ(text_at(read_all(*dev.model, kExchange, 8192, 808), 0), "DOZ_IVA02_RA403");
}

TEST(DeviceModelInfoBlock, DefaultIdentityKeyAndNoBootRecord)
{
    sim::DeviceConfig config;
    config.firmware = 402;
    config.key = {{1, 2, 3, 4, 5, 6, 7, 8}};
    auto dev = recorded_device(config);
    const std::vector<uint8_t> block = read_all(*dev.model, kExchange, 8192, 1024);
    ASSERT_EQ(block.size(), 1024u);
    EXPECT_EQ(block, dev.model->info_block());
    // The identity record's first 16 bytes, including its terminating zero.
    EXPECT_EQ(std::memcmp(block.data(), "DOZ_IVA02_RA402\0", 16), 0);
    // The key's 8 bytes sit at offset 64, inside the first record.
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 64, block.begin() + 72),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // No second record: its first bytes are not "BOOT", and no words at 512.
    EXPECT_EQ(text_at(block, 256), "");
    // The two information words at 512 and 516 stay zero when there is no boot record.
    EXPECT_EQ(le32(block, 512), 0u);
    EXPECT_EQ(le32(block, 516), 0u);
}

TEST(DeviceModelInfoBlock, BootRecordWithInformationWords)
{
    sim::DeviceConfig config;
    config.boot_record = true;
    config.boot_identity = "BOOT_IVA02_X";
    // These words are written little-endian at 512 and 516, so 0x01020304 appears as 04 03 02 01.
    config.info_word0 = 0x01020304;
    config.info_word1 = 0xA0B0C0D0;
    auto dev = recorded_device(config);
    const std::vector<uint8_t> block = read_all(*dev.model, kExchange, 8192, 1024);
    ASSERT_EQ(block.size(), 1024u);
    EXPECT_EQ(text_at(block, 0), "DOZ_IVA02_RA403");
    EXPECT_EQ(text_at(block, 256), "BOOT_IVA02_X");
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 512, block.begin() + 520),
              (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0}));
}

TEST(DeviceModelInfoBlock, IdentityOfChoiceIsCutToItsRecord)
{
    sim::DeviceConfig config;
    config.identity = "doz_iva02_ra403";
    auto lower = recorded_device(config);
    EXPECT_EQ(text_at(lower.model->info_block(), 0), "doz_iva02_ra403");

    // The 300 characters fill the first 255 bytes of the record except the key at 64..71: 64 + 183
    // = 247 of them are kept, and byte 255 stays zero.
    config.identity = std::string(300, 'Q');
    auto longer = recorded_device(config);
    const std::vector<uint8_t> block = longer.model->info_block();
    EXPECT_EQ(std::string(block.begin(), block.begin() + 64), std::string(64, 'Q'));
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 64, block.begin() + 72),
              std::vector<uint8_t>(config.key.begin(), config.key.end()));
    EXPECT_EQ(std::string(block.begin() + 72, block.begin() + 255), std::string(183, 'Q'));
    EXPECT_EQ(block[255], 0);  // the record keeps its terminator
    EXPECT_EQ(block[256], 0);  // and the second record stays empty
}

// ---- command files ----

TEST(DeviceModelCommands, InformationQueryAnswersTheWordsAtOffsetZero)
{
    sim::DeviceConfig config;
    config.info_word0 = 0xCAFEF00D;
    config.info_word1 = 0x00C0FFEE;
    auto dev = recorded_device(config);
    // The query is made from the block's first 512 bytes, so its address and
    // length fields hold identity characters.
    std::vector<uint8_t> query = dev.model->info_block();
    // One sector's worth. The class goes at byte 1 and the code at byte 2, and stamp is applied
    // last, since the "payload byte after stamping" case below shows that a later change gets the
    // file dropped.
    query.resize(512);
    query[1] = 0xF0;
    query[2] = 0x04;
    simtest::stamp(query);
    ASSERT_TRUE(send(*dev.model, query));
    const std::vector<uint8_t> answer = read_all(*dev.model, kExchange, 0, 8);
    // word0 0xCAFEF00D then word1 0x00C0FFEE, each lowest byte first.
    EXPECT_EQ(answer, (std::vector<uint8_t>{0x0D, 0xF0, 0xFE, 0xCA, 0xEE, 0xFF, 0xC0, 0x00}));
    ASSERT_EQ(dev.model->trace().size(), 1u);
    EXPECT_EQ(dev.model->trace()[0].command_class, 0xF0);
    EXPECT_EQ(dev.model->trace()[0].command_code, 0x04);
    // The block itself is not disturbed by the answer.
    EXPECT_EQ(read_all(*dev.model, kExchange, 8192, 1024), dev.model->info_block());
}

TEST(DeviceModelCommands, BadMarkerCrcOrSizeDropsTheWholeFile)
{
    struct Case {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&);
    };
    const Case cases[] = {
        {"marker of the first sector", [](std::vector<uint8_t>& f) { f[0] = 0x5B; }},
        {"marker of the second sector", [](std::vector<uint8_t>& f) { f[512] = 0x00; }},
        {"payload byte after stamping", [](std::vector<uint8_t>& f) { f[512 + 40] ^= 0x01; }},
        {"CRC bytes swapped", [](std::vector<uint8_t>& f) { std::swap(f[510], f[511]); }},
        {"CRC low byte", [](std::vector<uint8_t>& f) { f[1023] ^= 0x80; }},
        {"one byte too long", [](std::vector<uint8_t>& f) { f.push_back(0); }},
        {"one byte short", [](std::vector<uint8_t>& f) { f.pop_back(); }},
    };
    for (const Case& c : cases) {
        auto dev = recorded_device();
        // Two sectors make a 1024-byte file: a register write and a flash command.
        std::vector<uint8_t> file = command_file(
            {sector(0x0E, 0x05, 0x5000, 1, {0x07}), sector(0x0E, 0x06, 0x8AAA, 1, {0xAA})});
        // Makes sure that swapping the two CRC bytes really changes the file.
        ASSERT_NE(file[510], file[511]);
        c.spoil(file);
        EXPECT_TRUE(send(*dev.model, file)) << c.what;  // written, but not acted on
        EXPECT_EQ(dev.model->dropped_files(), 1) << c.what;
        EXPECT_TRUE(dev.model->trace().empty()) << c.what;
        EXPECT_TRUE(dev.cart->log.empty()) << c.what;  // not even the sound first sector
        // The dropped file is still stored as written, spoiled bytes included.
        EXPECT_EQ(dev.model->command_file(), file) << c.what;
    }
}

TEST(DeviceModelCommands, SoundFileAfterADroppedOneIsCarriedOut)
{
    auto dev = recorded_device();
    std::vector<uint8_t> bad = command_file({sector(0x0E, 0x05, 0x5000, 1, {0x01})});
    bad[300] ^= 0xFF;
    send(*dev.model, bad);
    // Only this second file reaches the cartridge, which shows that the dropped one left no state
    // behind.
    send(*dev.model, command_file({sector(0x0E, 0x05, 0x5100, 1, {0x02})}));
    EXPECT_EQ(dev.model->dropped_files(), 1);
    ASSERT_EQ(dev.cart->log.size(), 1u);
    EXPECT_EQ(dev.cart->log[0], (RecordingCartridge::Access{'w', 0x5100, 0x02}));
}

TEST(DeviceModelCommands, EmptyCommandFileIsKeptAndDoesNothing)
{
    auto dev = recorded_device();
    // A null pointer with length 0 still creates the command file, with size 0.
    EXPECT_TRUE(dev.model->write_command_file(nullptr, 0));
    EXPECT_TRUE(dev.model->has_file(kCommand));
    EXPECT_EQ(dev.model->file_size(kCommand), 0u);
    EXPECT_EQ(dev.model->dropped_files(), 0);
    EXPECT_TRUE(dev.model->trace().empty());
}

TEST(DeviceModelCommands, RegisterFlashAndFourWordCommandsReachTheirPlaces)
{
    auto dev = recorded_device();
    // The fourth payload has 14 bytes in four-byte groups. The trace keeps the first two bytes of
    // each group, giving the 8 bytes checked below.
    const std::vector<uint8_t> file = command_file({
        sector(0x0E, 0x05, 0x5000, 1, {0x07}),
        sector(0x0E, 0x06, 0x8AAA, 1, {0xAA}),
        sector(0x0E, 0x0B, 0, 0, {0x00, 0xA0, 0, 0, 0xAA, 0x8A, 0, 0, 0x55, 0xA5, 0, 0, 0xAA, 0x8A}),
        sector(0x0E, 0x77, 0x1234, 9, {0x42}),  // unknown: traced, ignored
        sector(0x0E, 0x01),
    });
    ASSERT_TRUE(send(*dev.model, file));
    EXPECT_EQ(dev.model->command_file(), file);
    EXPECT_EQ(dev.model->file_size(kCommand), file.size());
    EXPECT_EQ(read_all(*dev.model, kCommand, 0, 4096), file);

    // Only the register write (0x05) and the flash command (0x06) reach the cartridge. Codes 0x0B,
    // 0x77 and 0x01 are traced but touch nothing.
    const std::vector<RecordingCartridge::Access> expected = {{'w', 0x5000, 0x07},
                                                              {'f', 0x8AAA, 0xAA}};
    EXPECT_EQ(dev.cart->log, expected);

    const auto& trace = dev.model->trace();
    ASSERT_EQ(trace.size(), 5u);
    const uint8_t codes[] = {0x05, 0x06, 0x0B, 0x77, 0x01};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(trace[i].command_class, 0x0E);
        EXPECT_EQ(trace[i].command_code, codes[i]);
        EXPECT_EQ(trace[i].sector_index, i);
        // Five 512-byte sectors make 2560 bytes, and every sector's trace carries the length of
        // the whole file.
        EXPECT_EQ(trace[i].file_length, 2560u);
    }
    EXPECT_EQ(trace[0].address, 0x5000);
    EXPECT_EQ(trace[0].length, 1);
    EXPECT_EQ(trace[0].data, std::vector<uint8_t>{0x07});
    EXPECT_EQ(trace[1].data, std::vector<uint8_t>{0xAA});
    EXPECT_EQ(trace[2].data,
              (std::vector<uint8_t>{0x00, 0xA0, 0xAA, 0x8A, 0x55, 0xA5, 0xAA, 0x8A}));
    EXPECT_EQ(trace[3].address, 0x1234);
    EXPECT_EQ(trace[3].length, 9);

    dev.model->clear_trace();
    EXPECT_TRUE(dev.model->trace().empty());
}

TEST(DeviceModelCommands, OldFirmwareAnswersAReadAtExchangeOffsetZero)
{
    auto dev = std::make_unique<sim::DeviceModel>(firmware(402),
                                                  std::make_unique<sim::KnownCartridge>());
    // cartridge() returns the base type; the cast holds because a KnownCartridge was passed in.
    auto& cart = static_cast<sim::KnownCartridge&>(dev->cartridge());
    // The old firmware answers a 0x04 read at exchange offset 0. 0xC800 lies in the window showing
    // bank 7, hence bytes 0x800 to 0xFFF of bank 7.
    send(*dev, command_file({sector(0x0E, 0x04, 0xC800, 2048)}));
    const std::vector<uint8_t> bank7 = cart.bank(7);
    EXPECT_EQ(read_all(*dev, kExchange, 0, 2048),
              std::vector<uint8_t>(bank7.begin() + 0x800, bank7.begin() + 0x1000));
    ASSERT_EQ(dev->trace().size(), 1u);
    EXPECT_EQ(dev->trace()[0].address, 0xC800);
    EXPECT_EQ(dev->trace()[0].length, 2048);

    // A register write then a read of the switched window: bank 3.
    send(*dev, command_file({sector(0x0E, 0x05, 0xEEE2, 1, {3})}));
    send(*dev, command_file({sector(0x0E, 0x04, 0x8000, 2048)}));
    EXPECT_EQ(read_all(*dev, kExchange, 0, 2048),
              std::vector<uint8_t>(cart.bank(3).begin(), cart.bank(3).begin() + 2048));

    // The address wraps at 16 bits: the last 16 bytes of the fixed bank, then
    // open bus from 0x0000 on.
    send(*dev, command_file({sector(0x0E, 0x04, 0xFFF0, 32)}));
    const std::vector<uint8_t> wrapped = read_all(*dev, kExchange, 0, 32);
    EXPECT_EQ(std::vector<uint8_t>(wrapped.begin(), wrapped.begin() + 16),
              std::vector<uint8_t>(bank7.end() - 16, bank7.end()));
    EXPECT_EQ(std::vector<uint8_t>(wrapped.begin() + 16, wrapped.end()),
              std::vector<uint8_t>(16, 0xFF));
}

TEST(DeviceModelCommands, OldFirmwareReadNeverOverwritesTheInformationBlock)
{
    auto dev = recorded_device(firmware(402));
    // Asks for 0xFFFF bytes, but only 8192 are read, so the answer stops short of the block at
    // 8192.
    send(*dev.model, command_file({sector(0x0E, 0x04, 0x0000, 0xFFFF)}));
    EXPECT_EQ(read_all(*dev.model, kExchange, 8192, 1024), dev.model->info_block());
    EXPECT_EQ(dev.cart->reads.size(), 8192u);
}

TEST(DeviceModelCommands, NewFirmwareIgnoresReadsAndShowsTheCartridgeLive)
{
    auto dev = std::make_unique<sim::DeviceModel>(firmware(403),
                                                  std::make_unique<sim::KnownCartridge>());
    auto& cart = static_cast<sim::KnownCartridge&>(dev->cartridge());
    send(*dev, command_file({sector(0x0E, 0x04, 0xC000, 2048)}));
    // Firmware 403 leaves the exchange answer area at zeros for a 0x04 read.
    EXPECT_EQ(read_all(*dev, kExchange, 0, 2048), std::vector<uint8_t>(2048, 0));
    EXPECT_EQ(dev->trace().size(), 1u);  // traced all the same

    // Offsets in the dump file are CPU addresses: 0xC000 to 0xFFFF shows bank 7.
    EXPECT_EQ(read_all(*dev, kDump, 0xC000, 16384), cart.bank(7));
    for (int bank : {5, 0, 6}) {
        // Indexed by bank number; each address is the register that switches in that bank when it
        // is written.
        const uint16_t select[] = {0xEE00, 0xEECE, 0xEED8, 0xEEE2, 0xEEEC, 0xEEF6, 0xEF00};
        send(*dev, command_file({sector(0x0E, 0x05, select[bank], 1, {uint8_t(bank)})}));
        EXPECT_EQ(read_all(*dev, kDump, 0x8000, 16384), cart.bank(bank)) << bank;
    }
    // Below the ROM the file shows the open bus, like the cartridge does.
    EXPECT_EQ(read_all(*dev, kDump, 0x6000, 16), std::vector<uint8_t>(16, 0xFF));
}

// ---- data writes ----

// One data sector as the device link sends it; in the old protocol its first 8
// payload bytes enciphered with the device key.
std::vector<uint8_t> data_sector(uint16_t address, const std::vector<uint8_t>& data, bool encipher)
{
    // The payload starts at byte 12 of the sector, after its header, so only those 8 bytes are
    // enciphered.
    std::vector<uint8_t> s = sector(0x0E, 0x09, address, static_cast<uint16_t>(data.size()), data);
    if (encipher)
        device::bf_encipher_buffer(s.data() + 12, 8);
    return s;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 29 + (i >> 3));
    return out;
}

// The 'd' accesses that data should cause; the uint16_t cast makes the addresses wrap past 0xFFFF.
std::vector<RecordingCartridge::Access> data_bytes(uint16_t address, const std::vector<uint8_t>& data)
{
    std::vector<RecordingCartridge::Access> out;
    for (size_t i = 0; i < data.size(); ++i)
        out.push_back({'d', static_cast<uint16_t>(address + i), data[i]});
    return out;
}

TEST(DeviceModelDataWrite, OldFirmwareDeciphersWhatTheClientEnciphered)
{
    sim::DeviceConfig config = firmware(402);
    config.key = {{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};
    device::bf_set_device_key(config.key.data());

    struct Case {
        uint16_t address;
        size_t count;  // bytes in this sector
    };
    // 498 fills a sector between its 12-byte header and the CRC at 510. 0x81F2 is 0x8000 + 498.
    // 0xFFFC with 8 wraps past 0xFFFF. Counts 1 and 9 test fewer than, and just over, the 8
    // enciphered bytes.
    const Case cases[] = {{0x8000, 498}, {0x81F2, 2}, {0xFFFC, 8}, {0x9000, 1}, {0xA000, 9}};
    for (const Case& c : cases) {
        auto dev = recorded_device(config);
        const std::vector<uint8_t> data = pattern(c.count, static_cast<uint8_t>(c.count));
        const std::vector<uint8_t> s = data_sector(c.address, data, true);
        // The bytes on the wire really are enciphered.
        ASSERT_NE(std::vector<uint8_t>(s.begin() + 12, s.begin() + 20),
                  std::vector<uint8_t>(data.begin(), data.begin() + std::min<size_t>(8, c.count)));
        send(*dev.model, command_file({s}));
        EXPECT_EQ(dev.cart->log, data_bytes(c.address, data)) << c.count;
        ASSERT_EQ(dev.model->trace().size(), 1u);
        EXPECT_EQ(dev.model->trace()[0].data, data) << c.count;
    }
}

TEST(DeviceModelDataWrite, SeveralSectorsInOneFileGoOutInOrder)
{
    // Firmware 400 also uses the enciphered payload, with the default key.
    sim::DeviceConfig config = firmware(400);
    device::bf_set_device_key(config.key.data());
    auto dev = recorded_device(config);
    const std::vector<uint8_t> data = pattern(500, 3);
    const std::vector<uint8_t> first(data.begin(), data.begin() + 498);
    const std::vector<uint8_t> second(data.begin() + 498, data.end());
    // The second sector starts where the first ends, so the log is one run of 500 bytes from
    // 0x8000.
    send(*dev.model, command_file({data_sector(0x8000, first, true), data_sector(0x81F2, second, true)}));
    EXPECT_EQ(dev.cart->log, data_bytes(0x8000, data));
    ASSERT_EQ(dev.model->trace().size(), 2u);
    EXPECT_EQ(dev.model->trace()[1].sector_index, 1u);
    EXPECT_EQ(dev.model->trace()[1].file_length, 1024u);
}

TEST(DeviceModelDataWrite, AWrongKeyGivesOtherBytes)
{
    sim::DeviceConfig config = firmware(402);
    auto dev = recorded_device(config);
    const uint8_t other_key[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // The client enciphers with a key other than config.key, so the model's deciphering gives
    // other bytes.
    device::bf_set_device_key(other_key);
    const std::vector<uint8_t> data = pattern(16, 1);
    send(*dev.model, command_file({data_sector(0x8000, data, true)}));
    ASSERT_EQ(dev.cart->log.size(), 16u);
    const auto expected = data_bytes(0x8000, data);
    EXPECT_NE(std::vector<RecordingCartridge::Access>(dev.cart->log.begin(), dev.cart->log.begin() + 8),
              std::vector<RecordingCartridge::Access>(expected.begin(), expected.begin() + 8));
    // Only the first 8 payload bytes are enciphered.
    EXPECT_EQ(std::vector<RecordingCartridge::Access>(dev.cart->log.begin() + 8, dev.cart->log.end()),
              std::vector<RecordingCartridge::Access>(expected.begin() + 8, expected.end()));
}

TEST(DeviceModelDataWrite, NewFirmwareTakesThePayloadInClear)
{
    auto dev = recorded_device(firmware(403));
    const std::vector<uint8_t> data = pattern(40, 9);
    send(*dev.model, command_file({data_sector(0xFFF0, data, false)}));
    EXPECT_EQ(dev.cart->log, data_bytes(0xFFF0, data));  // wraps to 0x0000 after 0xFFFF
    // 0xFFF0 + 16 wraps, so the 17th byte goes to 0x0000.
    EXPECT_EQ(dev.cart->log[16].address, 0x0000);
}

TEST(DeviceModelDataWrite, LengthBeyondOneSectorIsCutToThePayload)
{
    auto dev = recorded_device(firmware(403));
    // The length field says 600, but only the 498 payload bytes a sector holds are written.
    std::vector<uint8_t> s = sector(0x0E, 0x09, 0x8000, 600, pattern(498, 1));
    send(*dev.model, command_file({s}));
    EXPECT_EQ(dev.cart->log.size(), 498u);
}

// ---- faults ----

TEST(DeviceModelFaults, GoneDeviceHasNoFilesAndTakesNoCommands)
{
    auto dev = recorded_device();
    // Traced before the device goes away; that trace entry must survive.
    send(*dev.model, command_file({sector(0x0E, 0x01)}));
    dev.model->set_gone(true);
    EXPECT_TRUE(dev.model->gone());
    for (const char* name : {kExchange, kDump, kCommand}) {
        EXPECT_FALSE(dev.model->has_file(name)) << name;
        uint8_t buffer[16];
        uint32_t count = 99;
        EXPECT_FALSE(dev.model->read_file(name, 0, buffer, sizeof buffer, count)) << name;
        EXPECT_EQ(count, 0u);
    }
    EXPECT_FALSE(send(*dev.model, command_file({sector(0x0E, 0x05, 0x5000, 1, {1})})));
    EXPECT_TRUE(dev.cart->log.empty());
    // The refused file adds nothing to the trace.
    EXPECT_EQ(dev.model->trace().size(), 1u);

    dev.model->set_gone(false);  // plugged in again
    EXPECT_TRUE(dev.model->has_file(kExchange));
    EXPECT_TRUE(send(*dev.model, command_file({sector(0x0E, 0x05, 0x5000, 1, {1})})));
    EXPECT_EQ(dev.cart->log.size(), 1u);
}

TEST(DeviceModelFaults, GoneAfterSomeMoreCommandFiles)
{
    auto dev = recorded_device();
    // After three more command files the device counts as gone; dropped files count too.
    dev.model->set_gone_after_commands(3);
    const std::vector<uint8_t> reg = command_file({sector(0x0E, 0x05, 0x5000, 1, {1})});
    std::vector<uint8_t> bad = reg;
    bad[0] = 0;
    EXPECT_TRUE(send(*dev.model, reg));
    EXPECT_TRUE(send(*dev.model, bad));  // a dropped file counts too
    EXPECT_TRUE(dev.model->has_file(kExchange));
    EXPECT_TRUE(send(*dev.model, reg));  // the last one is still carried out
    EXPECT_TRUE(dev.model->gone());
    EXPECT_FALSE(dev.model->has_file(kExchange));
    EXPECT_FALSE(send(*dev.model, reg));
    // The first and third files wrote to the cartridge; the second was dropped.
    EXPECT_EQ(dev.cart->log.size(), 2u);
    EXPECT_EQ(dev.model->command_files_received(), 3);

    auto at_once = recorded_device();
    // A count of 0 makes the device gone at once.
    at_once.model->set_gone_after_commands(0);
    EXPECT_TRUE(at_once.model->gone());
}

TEST(DeviceModelFaults, BankThatReadsWrongThroughEitherProtocol)
{
    for (int fw : {402, 403}) {
        auto cart = std::make_unique<sim::KnownCartridge>();
        // With this setting, the first of the two reads of bank 4 below gives a different CRC and
        // the second gives the expected one.
        cart->fail_bank_reads(4, 1);
        sim::DeviceModel dev(firmware(fw), std::move(cart));
        auto& known = static_cast<sim::KnownCartridge&>(dev.cartridge());
        // Read bank 4 the way the client does, twice.
        for (int attempt = 0; attempt < 2; ++attempt) {
            send(dev, command_file({sector(0x0E, 0x05, 0xEEEC, 1, {4})}));
            std::vector<uint8_t> bank;
            if (fw >= 403) {
                bank = read_all(dev, kDump, 0x8000, 16384);
            } else {
                // The old protocol reads the 16 KiB bank as eight 2048-byte reads, each answered
                // at exchange offset 0.
                for (uint16_t at = 0; at < 16384; at += 2048) {
                    send(dev, command_file({sector(0x0E, 0x04, uint16_t(0x8000 + at), 2048)}));
                    const std::vector<uint8_t> chunk = read_all(dev, kExchange, 0, 2048);
                    bank.insert(bank.end(), chunk.begin(), chunk.end());
                }
            }
            const uint32_t crc = device::crc32_compute(bank.data(), 16384);
            if (attempt == 0)
                EXPECT_NE(crc, 0x468291BEu) << fw;
            else
                EXPECT_EQ(crc, 0x468291BEu) << fw;
        }
        // Reading the bank does not change which bank is selected.
        EXPECT_EQ(known.selected_bank(), 4);
    }
}

}  // namespace
