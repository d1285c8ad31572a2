// The flash job and its erase steps against the simulated flash cartridge:
// the commands each erase step sends, its polls, waits and progress, and whole
// runs read back from the chip afterwards.
#include "jobs/flash_thread.h"

#include "device/cart_commands.h"
#include "device/device_open.h"
#include "device/device_state.h"
#include "job_test_support.h"
#include "sim/device_model.h"
#include "sim/flash_cartridge.h"
#include "sim/sim_drives.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

using jobs_test::SignalLog;

// The removable drive root on which every FlashDevice puts its device.
constexpr const char16_t* kRoot = u"/media/borvan/";
const QString kRootText = QString::fromUtf16(kRoot);
constexpr uint32_t k8MiB = 8u * 1024 * 1024;
constexpr uint32_t k512KiB = 512u * 1024;

// A simulated device holding a flash cartridge, on the removable drive kRoot
// of an in-process drive backend installed for the fixture's lifetime.
struct FlashDevice {
    // Builds the cartridge, hands it to a device model with the given firmware and identity, and
    // adds the model as the drive at kRoot; 403 and an empty identity are what the successful runs
    // use.
    explicit FlashDevice(sim::FlashChipConfig chip, int firmware = 403, std::string identity = {})
    {
        auto cart = std::make_unique<sim::FlashCartridge>(chip);
        // The raw pointer is taken before ownership moves into the model, which keeps the
        // cartridge alive for as long as this pointer is used.
        cartridge = cart.get();
        sim::DeviceConfig config;
        config.firmware = firmware;
        config.identity = std::move(identity);
        model = std::make_unique<sim::DeviceModel>(std::move(config), std::move(cart));
        drives.add_device_drive(kRoot, model.get());
    }

    // The register writes and flash command bytes the device carried out.
    QStringList bus_writes() const
    {
        // Keeps only cartridge-class commands that carry data, writing each register write as "reg
        // address=byte" and each flash byte write as "flash address=byte", with the address in hex
        // padded to four places and the byte as two hex digits; other commands are dropped.
        QStringList lines;
        for (const sim::TraceEntry& e : model->trace()) {
            if (e.command_class != device::kClassCartridge || e.data.empty())
                continue;
            if (e.command_code == device::CMD_WRITE_REGISTER)
                lines << QString("reg %1=%2").arg(uint{e.address}, 4, 16).arg(uint{e.data[0]}, 2, 16, QChar('0'));
            else if (e.command_code == device::CMD_FLASH_WRITE_BYTE)
                lines << QString("flash %1=%2").arg(uint{e.address}, 4, 16).arg(uint{e.data[0]}, 2, 16, QChar('0'));
        }
        return lines;
    }

    // Counts reads of DUMP.ROM on kRoot; in the erase tests these are the status polls, while
    // whole runs also count their 32 KiB read-backs.
    int polls() const { return drives.count(sim::DriveAccess::Read, kRoot, "DUMP.ROM"); }

    // The offsets of the cartridge's erases, in the order they happened.
    std::vector<uint32_t> erased_offsets() const
    {
        std::vector<uint32_t> offsets;
        for (const auto& e : cartridge->erases())
            offsets.push_back(e.offset);
        return offsets;
    }

    sim::FlashCartridge* cartridge = nullptr;
    std::unique_ptr<sim::DeviceModel> model;
    sim::SimDrives drives;
    // Members are destroyed in reverse order, so the backend is uninstalled first and the drives,
    // which hold model.get(), go before the model itself.
    sim::ScopedDriveBackend installed{drives};
};

// busy_polls is how many polls read not yet erased before an erase completes; chips built here
// start filled with 0x00, so erased bytes are told apart by reading 0xFF.
sim::FlashChipConfig chip_29gl(uint32_t size, int busy_polls, uint8_t fill = 0x00)
{
    sim::FlashChipConfig c = sim::flash_29gl_config(size);
    c.erase_busy_polls = busy_polls;
    c.initial_fill = fill;  // an old image: a byte left unerased reads back wrong
    return c;
}

// The erase steps called straight from the test thread, as the job calls them
// from its own: the device opened and reset, the waits recorded with the count
// of polls made before each.
struct EraseBench {
    // The device is opened and reset first, then the trace and drive accesses are cleared, so the
    // tests see only what the erase step itself sends and polls.
    explicit EraseBench(sim::FlashChipConfig chip) : dev(chip)
    {
        EXPECT_TRUE(device::dev_open(kRoot));
        device::cmd_reset();
        log.attach(&worker);
        dev.model->clear_trace();
        dev.drives.clear_accesses();
    }

    FlashDevice dev;
    std::vector<std::pair<unsigned, int>> waits;  // (milliseconds, polls before it)
    // Each wait the step asks for is recorded with the polls made so far; worker is declared after
    // dev and waits, so both exist by the time it is built.
    FlashThread worker{nullptr, [this](unsigned ms) { waits.emplace_back(ms, dev.polls()); }};
    SignalLog log;
};

// The six flash writes every erase sends before its last command byte; only that last write
// differs between the block and chip erases.
QStringList erase_setup(const QString& last)
{
    return {"flash 8aaa=f0", "flash 8aaa=aa", "flash 8555=55", "flash 8aaa=80",
            "flash 8aaa=aa", "flash 8555=55", last};
}

// The bank registers take the block offset: 0x5000 gets offset >> 22 and 0x5100 gets (offset >>
// 14) & 0xFF, and the erase goes to 0x8000 | (offset & 0x7FFF). For example, 0x1F48000 gives 07,
// d2 and 8000, and the simulated 128 MiB chip erases the sector at 0x1F40000.
TEST(FlashEraseBlock, SelectsTheBankAndErasesAtTheWindowAddress)
{
    struct Case {
        uint32_t offset;
        const char* reg5000;
        const char* reg5100;
        const char* window;
        uint32_t sector;  // on a 128 MiB chip
    };
    const Case cases[] = {
        {0x0000, "00", "00", "8000", 0x0000},         {0x2000, "00", "00", "a000", 0x2000},
        {0x4000, "00", "01", "c000", 0x4000},         {0x6000, "00", "01", "e000", 0x6000},
        {0x8000, "00", "02", "8000", 0x8000},         {0xA000, "00", "02", "a000", 0xA000},
        {0xC000, "00", "03", "c000", 0xC000},         {0xE000, "00", "03", "e000", 0xE000},
        {0x18000, "00", "06", "8000", 0x10000},       {0x3F8000, "00", "fe", "8000", 0x3F0000},
        {0x408000, "01", "02", "8000", 0x400000},     {0x1F48000, "07", "d2", "8000", 0x1F40000},
        {0x7FF8000, "1f", "fe", "8000", 0x7FF8000},   {0x7FFA000, "1f", "fe", "a000", 0x7FFA000},
        {0x7FFC000, "1f", "ff", "c000", 0x7FFC000},   {0x7FFE000, "1f", "ff", "e000", 0x7FFE000},
    };
    EraseBench bench(chip_29gl(128u << 20, 0));
    // Written once before all the cases, because the block erase writes only the two bank
    // registers itself.
    device::cmd_write_register(0x5200, 0x03);  // the 32 KiB window of the block erase
    for (const auto& c : cases) {
        // Trace and erases are cleared for each case so that each comparison holds only that
        // offset's writes and erase.
        bench.dev.model->clear_trace();
        bench.dev.cartridge->clear_erases();
        EXPECT_EQ(bench.worker.erase_fc_block(c.offset), 1) << std::hex << c.offset;

        QStringList expected{QString("reg 5000=") + c.reg5000, QString("reg 5100=") + c.reg5100};
        expected << erase_setup(QString("flash %1=30").arg(c.window));
        EXPECT_EQ(bench.dev.bus_writes(), expected) << std::hex << c.offset;
        EXPECT_EQ(bench.dev.erased_offsets(), std::vector<uint32_t>{c.sector}) << std::hex << c.offset;
    }
    EXPECT_TRUE(bench.log.lines().isEmpty());  // a block erase reports nothing itself
}

// A poll that reads erased returns 1 at once; the step gives up after 30 polls, so 29 busy polls
// still succeed on the 30th, while 30 busy polls or a stuck sector return 0 after 30 polls.
TEST(FlashEraseBlock, PollsAtMostThirtyTimesWithAWaitAfterEachBusyPoll)
{
    struct Case {
        const char* name;
        int busy_polls;
        bool stuck;
        uchar result;
        int polls;
    };
    const Case cases[] = {
        {"erased at the first poll", 0, false, 1, 1},
        {"busy for two polls", 2, false, 1, 3},
        {"busy for 29 polls", 29, false, 1, 30},
        {"busy for 30 polls", 30, false, 0, 30},
        {"never erased", 1, true, 0, 30},
    };
    for (const auto& c : cases) {
        sim::FlashChipConfig chip = chip_29gl(k8MiB, c.busy_polls);
        // A stuck sector never reads erased, however many polls are made.
        if (c.stuck)
            chip.stuck_sector = 0x2000;
        EraseBench bench(chip);
        device::cmd_write_register(0x5200, 0x03);
        EXPECT_EQ(bench.worker.erase_fc_block(0x2000), c.result) << c.name;
        EXPECT_EQ(bench.dev.polls(), c.polls) << c.name;

        // The first poll follows the erase command at once; each poll that
        // does not read erased is followed by 100 ms.
        std::vector<std::pair<unsigned, int>> expected;
        // On success the last poll is not followed by a wait; on failure all 30 are, including the
        // last, so a failed block erase waits 3000 ms in all.
        const int busy = c.result ? c.polls - 1 : c.polls;
        for (int i = 1; i <= busy; ++i)
            expected.emplace_back(100u, i);
        EXPECT_EQ(bench.waits, expected) << c.name;
    }
}

// One call of a block erase step: block_size is the used part of the image, total the progress
// maximum expected, and erased_below the first offset left unerased, which must still hold the
// chip's 0x00 fill.
struct BlockEraseCase {
    const char* name;
    uint32_t block_size;
    int total;
    std::vector<uint32_t> middle;  // sectors erased between the bottom and the top
    uint32_t erased_below;
};

// The eight 8 KiB sectors at the bottom of the chip, erased in every case.
const std::vector<uint32_t> kBottomBlocks{0x0000, 0x2000, 0x4000, 0x6000,
                                          0x8000, 0xA000, 0xC000, 0xE000};
// The top 32 KiB of an 8 MiB chip, where the tail block goes in whole runs, erased in every case.
const std::vector<uint32_t> kTopBlocks{0x7F8000, 0x7FA000, 0x7FC000, 0x7FE000};  // 8 MiB chip

// Every case erases the bottom eight sectors first, then the middle sectors, then the top four;
// the middle list grows with block_size, so a 0x38000 block, whose data ends inside the sector at
// 0x30000, erases up to 0x40000.
TEST(FlashEraseBlock29wft, ErasesBottomTopAndEverySectorBelowTheBlockSize)
{
    const BlockEraseCase cases[] = {
        {"nothing in use", 0, 12, {}, 0x10000},
        {"half a sector", 0x8000, 12, {0x8000}, 0x10000},
        {"one sector", 0x10000, 13, {0x8000}, 0x10000},
        {"two sectors", 0x20000, 14, {0x8000, 0x10000}, 0x20000},
        // 256 KiB image: its data ends in the first half of the sector at
        // 0x30000, which must be erased too.
        {"ends inside a sector", 0x38000, 15, {0x8000, 0x10000, 0x20000, 0x30000}, 0x40000},
    };
    for (const auto& c : cases) {
        EraseBench bench(chip_29gl(k8MiB, 1));
        EXPECT_EQ(bench.worker.erase_block_29wft(c.block_size, k8MiB), 1) << c.name;

        std::vector<uint32_t> expected_erases = kBottomBlocks;
        expected_erases.insert(expected_erases.end(), c.middle.begin(), c.middle.end());
        expected_erases.insert(expected_erases.end(), kTopBlocks.begin(), kTopBlocks.end());
        EXPECT_EQ(bench.dev.erased_offsets(), expected_erases) << c.name;

        // Every progress line is reported against the case's total, which the cases set apart from
        // the number of erases.
        const QString of_total = QString(",%1").arg(c.total);
        QStringList expected_log{"ok:Erase cartridge , please wait...", "set_progress:0" + of_total,
                                 "msg:Erase block m29w640ft/29gl."};
        // One progress line per erase, numbered from zero, followed by one at the total.
        for (size_t i = 0; i < expected_erases.size(); ++i)
            expected_log << QString("set_progress:%1").arg(i) + of_total;
        expected_log << QString("set_progress:%1").arg(c.total) + of_total;
        EXPECT_EQ(bench.log.lines(), expected_log) << c.name;

        const QStringList writes = bench.dev.bus_writes();
        // The step sets up the bank and window registers itself before its first erase.
        EXPECT_EQ(writes.mid(0, 4),
                  (QStringList{"reg 5000=00", "reg 5100=00", "reg 5600=07", "reg 5200=03"}))
            << c.name;

        const auto& flash = bench.dev.cartridge->flash();
        // The erased part is exactly 0xFF up to erased_below, and the byte there still holds the
        // fill, so no erase reached past the expected extent.
        for (uint32_t i = 0; i < c.erased_below; ++i)
            ASSERT_EQ(flash[i], 0xFF) << c.name << " at " << std::hex << i;
        EXPECT_EQ(flash[c.erased_below], 0x00) << c.name;
        // Only the top 32 KiB is erased at the top end; the byte just below it keeps the fill.
        for (uint32_t i = k8MiB - 0x8000; i < k8MiB; ++i)
            ASSERT_EQ(flash[i], 0xFF) << c.name << " at " << std::hex << i;
        EXPECT_EQ(flash[k8MiB - 0x8001], 0x00) << c.name;
    }
}

// The fourth bottom sector is stuck, so the step stops there and returns 0: three progress lines
// for the blocks erased before it, then an error ending that the step logs itself, unlike the
// block erase.
TEST(FlashEraseBlock29wft, StuckSectorEndsTheEraseThere)
{
    sim::FlashChipConfig chip = chip_29gl(k8MiB, 1);
    chip.stuck_sector = 0x6000;
    EraseBench bench(chip);
    EXPECT_EQ(bench.worker.erase_block_29wft(0x38000, k8MiB), 0);

    EXPECT_EQ(bench.dev.erased_offsets(), (std::vector<uint32_t>{0x0000, 0x2000, 0x4000, 0x6000}));
    EXPECT_EQ(bench.log.lines(),
              (QStringList{"ok:Erase cartridge , please wait...", "set_progress:0,15",
                           "msg:Erase block m29w640ft/29gl.", "set_progress:0,15",
                           "set_progress:1,15", "set_progress:2,15", "err:Erase error.",
                           "set_progress:1,1", "error:0"}));
    // Three blocks of two polls each, then thirty on the stuck one.
    EXPECT_EQ(bench.dev.polls(), 3 * 2 + 30);
}

// The 29GL step must behave exactly like the 29wft one in result, bus writes, log, erases, polls,
// waits and final flash contents; both benches start from the same chip config and so from the
// same fill.
TEST(FlashEraseBlock29gl, DoesWhatThe29wftStepDoes)
{
    struct Case {
        const char* name;
        uint32_t block_size;
        // Signed and 64-bit so that -1 can mean no stuck sector.
        int64_t stuck;
    };
    const Case cases[] = {
        {"nothing in use", 0, -1},
        {"ends inside a sector", 0x38000, -1},
        {"large", 0x2A0000, -1},
        {"stuck in the middle", 0x38000, 0x25000},
        {"stuck at the top", 0x10000, 0x7FFE000},
    };
    for (const auto& c : cases) {
        sim::FlashChipConfig chip = chip_29gl(k8MiB, 2);
        chip.stuck_sector = c.stuck;
        EraseBench wft(chip);
        const uchar wft_result = wft.worker.erase_block_29wft(c.block_size, k8MiB);
        const QStringList wft_writes = wft.dev.bus_writes();
        const QStringList wft_log = wft.log.lines();
        const auto wft_erases = wft.dev.erased_offsets();
        const int wft_polls = wft.dev.polls();
        const auto wft_waits = wft.waits;
        // auto drops the reference, so this keeps a copy of the flash contents before the second
        // bench is built.
        const auto wft_flash = wft.dev.cartridge->flash();

        EraseBench gl(chip);
        EXPECT_EQ(gl.worker.erase_block_29gl(c.block_size, k8MiB), wft_result) << c.name;
        EXPECT_EQ(gl.dev.bus_writes(), wft_writes) << c.name;
        EXPECT_EQ(gl.log.lines(), wft_log) << c.name;
        EXPECT_EQ(gl.dev.erased_offsets(), wft_erases) << c.name;
        EXPECT_EQ(gl.dev.polls(), wft_polls) << c.name;
        EXPECT_EQ(gl.waits, wft_waits) << c.name;
        EXPECT_TRUE(gl.dev.cartridge->flash() == wft_flash) << c.name;
        // Each case fails exactly when a stuck sector is set, so both steps are compared on
        // success and on failure.
        EXPECT_EQ(wft_result, c.stuck < 0 ? 1 : 0) << c.name;
    }
}

TEST(FlashEraseChip, ErasedAtTheFirstPoll)
{
    // The registers are set beforehand so that the check can show the chip erase writes none of
    // its own.
    EraseBench bench(chip_29gl(k8MiB, 0));
    for (uint16_t reg : {0x5000, 0x5100})
        device::cmd_write_register(reg, 0x00);
    device::cmd_write_register(0x5200, 0x1F);
    bench.dev.model->clear_trace();

    // A chip erase logs a progress maximum of 128, ends its command sequence with 8aaa=10, and
    // waits a whole second before its first poll; this chip reads erased at that poll.
    EXPECT_EQ(bench.worker.erase_chip(k8MiB), 1);
    EXPECT_EQ(bench.log.lines(), (QStringList{"ok:Erase cartridge , please wait...",
                                              "set_progress:0,128", "msg:Erase chip."}));
    EXPECT_EQ(bench.dev.bus_writes(), erase_setup("flash 8aaa=10"));  // no register written
    EXPECT_EQ(bench.dev.polls(), 1);
    // One second before the first poll.
    EXPECT_EQ(bench.waits, (std::vector<std::pair<unsigned, int>>{{1000u, 0}}));
    ASSERT_EQ(bench.dev.cartridge->erases().size(), 1u);
    EXPECT_TRUE(bench.dev.cartridge->erases()[0].chip);
    for (uint8_t b : bench.dev.cartridge->flash())
        ASSERT_EQ(b, 0xFF);
}

// A stuck sector keeps the chip erase from ever reading erased: 129 polls, each after a 1000 ms
// wait, and one progress step after each of the first 128, then the error ending.
TEST(FlashEraseChip, NeverErasedFailsAfterThe129thPoll)
{
    sim::FlashChipConfig chip = chip_29gl(k8MiB, 0);
    chip.stuck_sector = 0x123456;
    EraseBench bench(chip);
    device::cmd_write_register(0x5200, 0x1F);

    EXPECT_EQ(bench.worker.erase_chip(k8MiB), 0);
    QStringList expected{"ok:Erase cartridge , please wait...", "set_progress:0,128", "msg:Erase chip."};
    for (int t = 1; t <= 128; ++t)
        expected << QString("set_progress:%1,128").arg(t);
    expected << "err:Erase error." << "set_progress:1,1" << "error:0";
    EXPECT_EQ(bench.log.lines(), expected);
    EXPECT_EQ(bench.dev.polls(), 129);
    std::vector<std::pair<unsigned, int>> waits;
    for (int i = 0; i < 129; ++i)
        waits.emplace_back(1000u, i);
    EXPECT_EQ(bench.waits, waits);
}

// The bank selection alone: 0x7FF8000 gives 0x1f and 0xfe, 0 gives zeros, and 0x1F48000 gives 0x07
// and 0xd2, with 0x5000 written before 0x5100 each time.
TEST(FlashSelectBank, WritesHighThenLowByte)
{
    FlashDevice dev(chip_29gl(k8MiB, 0));
    ASSERT_TRUE(device::dev_open(kRoot));
    dev.model->clear_trace();
    flash_select_bank(0x7FF8000);
    flash_select_bank(0);
    flash_select_bank(0x1F48000);
    EXPECT_EQ(dev.bus_writes(), (QStringList{"reg 5000=1f", "reg 5100=fe", "reg 5000=00",
                                             "reg 5100=00", "reg 5000=07", "reg 5100=d2"}));
}

// ---- whole runs ----

// A ROM image: data bytes (never a whole blank chunk) below data_end, 0xFF up
// to the tail block, a tail block of data ending in the six vector bytes.
std::vector<uint8_t> make_image(uint32_t n, uint32_t data_end, uint32_t seed)
{
    // The image starts as all 0xFF so that everything between data_end and the tail stays blank.
    std::vector<uint8_t> image(n, 0xFF);
    uint32_t x = seed;
    // A linear congruential generator that returns the top byte of its state, so the same seed
    // always gives the same image.
    auto next = [&x]() {
        x = x * 1664525u + 1013904223u;
        return static_cast<uint8_t>(x >> 24);
    };
    for (uint32_t i = 0; i < data_end; ++i)
        image[i] = next();
    // The last 32 KiB is the tail block and gets data of its own even when data_end is zero.
    for (uint32_t i = n - 32768; i < n; ++i)
        image[i] = next();
    // The six vector bytes close the image, as the image tests require.
    const uint8_t vectors[6] = {0x22, 0xD2, 0x20, 0xD1, 0xD1, 0xD2};
    std::memcpy(image.data() + n - 6, vectors, 6);
    return image;
}

class FlashRun : public ::testing::Test {
protected:
    // Every run writes to the same file, image.bin, replacing the image of the case before.
    QString write_image(const std::vector<uint8_t>& image)
    {
        const QString path = dir.filePath("image.bin");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_EQ(f.write(reinterpret_cast<const char*>(image.data()), qint64(image.size())),
                  qint64(image.size()));
        return path;
    }

    // Runs the job on the image against the installed device; true when the thread ended in time.
    bool run(const std::vector<uint8_t>& image, const char16_t* root = kRoot)
    {
        path = write_image(image);
        FlashThread worker(nullptr, [](unsigned) {});
        device::copy_text(worker.drive_root, jobs::kDriveRootUnits, root);
        worker.file_path = path;
        log.attach(&worker);
        return jobs_test::run_job(worker, 120000);
    }

    // The last five lines of a successful run, ending with the error:1 signal.
    QStringList success_end() const
    {
        return {"msg:Check finish.", "ok:" + kRootText, "ok:" + path, "set_progress:1,1", "error:1"};
    }

    QStringList tail(int n) const { return log.lines().mid(log.lines().size() - n); }

    QTemporaryDir dir;
    QString path;
    SignalLog log;
};

// used_size is what flash_used_size should find for the image, and chip_erase whether the first
// erase should be of the whole chip.
struct RunCase {
    const char* name;
    sim::FlashChipConfig chip;
    int firmware;
    uint32_t n;
    uint32_t data_end;
    std::pair<uint32_t, uint32_t> hole;  // a blank stretch cut into the data
    uint32_t used_size;
    bool chip_erase;
};

TEST_F(FlashRun, WritesTheImageAndItsTailBlock)
{
    // The whole-chip erase is chosen only when used_size + 32 KiB is more than half the chip:
    // 0x58000 + 0x8000 = 384 KiB on a 512 KiB chip erases the chip. An image larger than the chip
    // passes as long as its used part and tail fit.
    const RunCase cases[] = {
        {"32 KiB on 29GL", chip_29gl(k8MiB, 2), 403, 32768, 0, {}, 0, false},
        {"32 KiB on M29W640FT", sim::flash_m29w640ft_config(), 403, 32768, 0, {}, 0, false},
        {"256 KiB on 29GL", chip_29gl(k8MiB, 2), 403, 262144, 0x38000, {}, 0x38000, false},
        {"256 KiB on 29GL, firmware 402", chip_29gl(k8MiB, 2), 402, 262144, 0x38000, {}, 0x38000,
         false},
        {"256 KiB on M29W640FT", sim::flash_m29w640ft_config(), 402, 262144, 0x38000, {}, 0x38000,
         false},
        {"1 MiB padded on 29GL", chip_29gl(k8MiB, 2), 403, 1048576, 600 * 1024, {}, 0xA0000, false},
        {"1 MiB padded on M29W640FT, firmware 402", sim::flash_m29w640ft_config(), 402, 1048576,
         600 * 1024, {}, 0xA0000, false},
        {"384 KiB on 512 KiB", chip_29gl(k512KiB, 2), 403, 393216, 0x58000, {}, 0x58000, true},
        // used_size + 32 KiB exactly half the chip: still the block erase.
        {"256 KiB on 512 KiB", chip_29gl(k512KiB, 2), 403, 262144, 0x38000, {}, 0x38000, false},
        {"blank 64 KiB in the middle", chip_29gl(k8MiB, 2), 403, 524288, 0x78000,
         {0x20000, 0x30000}, 0x78000, false},
        {"blank 64 KiB in the middle, firmware 402", chip_29gl(k8MiB, 2), 402, 524288, 0x78000,
         {0x10000, 0x20000}, 0x78000, false},
        {"1 MiB image on a 512 KiB chip", chip_29gl(k512KiB, 2), 403, 1048576, 0x20000, {}, 0x20000,
         false},
        {"1 MiB image, 320 KiB used, on a 512 KiB chip", chip_29gl(k512KiB, 2), 403, 1048576,
         0x50000, {}, 0x50000, true},
    };
    for (const auto& c : cases) {
        sim::FlashChipConfig chip = c.chip;
        // The chip starts filled with 0x00 so that any byte left unwritten or unerased shows up.
        chip.initial_fill = 0x00;
        FlashDevice dev(chip, c.firmware);
        // The seed differs between most cases, so a chunk written to the wrong place would not
        // match by chance.
        std::vector<uint8_t> image = make_image(c.n, c.data_end, c.n + c.data_end);
        // The hole is blanked after the data is made, so its chunks count as blank; an empty hole
        // covers nothing.
        std::fill(image.begin() + c.hole.first, image.begin() + c.hole.second, uint8_t{0xFF});
        log.clear();
        ASSERT_TRUE(run(image)) << c.name;
        ASSERT_EQ(tail(5), success_end()) << c.name << ": " << log.lines().join(" | ").toStdString();

        const auto& flash = dev.cartridge->flash();
        const uint32_t size = static_cast<uint32_t>(flash.size());
        // The hole lies inside the used part and must read 0xFF from the erase alone, since its
        // chunks are not written.
        ASSERT_TRUE(std::equal(image.begin(), image.begin() + c.used_size, flash.begin())) << c.name;
        // The tail goes to 0x7FF8000 masked by the chip size, which assumes a power of two:
        // 0x7F8000 on 8 MiB, 0x78000 on 512 KiB.
        const uint32_t tail_at = 0x7FF8000u & (size - 1);
        ASSERT_TRUE(std::equal(image.end() - 32768, image.end(), flash.begin() + tail_at)) << c.name;

        ASSERT_FALSE(dev.cartridge->erases().empty()) << c.name;
        EXPECT_EQ(dev.cartridge->erases()[0].chip, c.chip_erase) << c.name;
        // Every chunk with data goes out once, blank ones not at all: the
        // tail and the used chunks that hold data.
        uint32_t chunks = 1;
        for (uint32_t off = 0; off < c.used_size; off += 32768) {
            bool blank = true;
            for (uint32_t i = off; i < off + 32768 && blank; ++i)
                blank = image[i] == 0xFF;
            chunks += blank ? 0 : 1;
        }
        EXPECT_EQ(dev.cartridge->programmed_bytes(), uint64_t{chunks} * 32768) << c.name;

        // The chip is named by the first byte of its id, 0x20 for the M29W640FT.
        const QString id = QString::fromUtf8(c.chip.id[0] == 0x20 ? "msg:Flash ID:200ed22"
                                                                  : "msg:Flash ID:107e22");
        EXPECT_TRUE(log.lines().contains(id)) << c.name;
        // The chip size appears in its own "Bytes." line.
        EXPECT_TRUE(log.lines().contains(QString("msg:%1 Bytes.").arg(size))) << c.name;
    }
}

TEST_F(FlashRun, FullSignalSequenceOfASuccessfulRun)
{
    FlashDevice dev(chip_29gl(k8MiB, 2));
    ASSERT_TRUE(run(make_image(262144, 0x38000, 7)));

    // For a 256 KiB image on an 8 MiB chip, the erase reports against 15, while flashing and
    // checking each report eight steps: seven used chunks plus the tail.
    QStringList expected{QString::fromUtf8("ok:开始烧录:") + path,
                         "msg:Load rom file : " + path,
                         "msg:262144 Bytes.",
                         "msg:open device ok: " + kRootText,
                         "msg:open device : DOZ_IVA02_RA403",
                         "msg:Flash ID:107e22",
                         "msg:Flash chip is 29GL.",
                         "msg:Flash chip size:",
                         "msg:8388608 Bytes.",
                         "ok:Erase cartridge , please wait...",
                         "set_progress:0,15",
                         "msg:Erase block m29w640ft/29gl."};
    for (int i = 0; i <= 15; ++i)
        expected << QString("set_progress:%1,15").arg(i);
    expected << "set_progress:15,15"
             << "ok:Erase finish."
             << "set_progress:1,1"
             << "ok:Flash cartridge , please wait...";
    for (int k = 0; k <= 7; ++k)
        expected << QString("set_progress:%1,8").arg(k);
    expected << "set_progress:1,1"
             << "msg:Flash finish."
             << "ok:Check cartridge , please wait...";
    for (int k = 0; k <= 7; ++k)
        expected << QString("set_progress:%1,8").arg(k);
    expected << "set_progress:1,1" << success_end();
    EXPECT_EQ(log.lines(), expected);

    // The four words go out before the reset; the flash registers follow it.
    const auto& trace = dev.model->trace();
    // Finds the first four-words command and the first reset in the full trace.
    int four_words = -1, reset = -1;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].command_code == device::CMD_FOUR_WORDS && four_words < 0)
            four_words = int(i);
        if (trace[i].command_code == device::CMD_RESET && reset < 0)
            reset = int(i);
    }
    ASSERT_GE(four_words, 0);
    EXPECT_EQ(trace[four_words].data,
              (std::vector<uint8_t>{0x00, 0xA0, 0xAA, 0x8A, 0x55, 0xA5, 0xAA, 0x8A}));
    // The four words must already have gone out when the reset is sent.
    EXPECT_GT(reset, four_words);
}

TEST_F(FlashRun, M29w640ftIsNamed)
{
    FlashDevice dev(sim::flash_m29w640ft_config());
    ASSERT_TRUE(run(make_image(32768, 0, 3)));
    // The M29W640FT id must lead to its own message and never to the 29GL one.
    EXPECT_TRUE(log.lines().contains("msg:Flash chip is M29W640FT."));
    EXPECT_FALSE(log.lines().contains("msg:Flash chip is 29GL."));
    EXPECT_EQ(tail(5), success_end());
}

TEST_F(FlashRun, FailureEndings)
{
    struct Case {
        const char* name;
        sim::FlashChipConfig chip;
        std::string identity;
        const char16_t* root;
        uint32_t n;
        uint32_t data_end;
        QString text;
        int endings;      // failure endings in the log
        bool erases;      // did the chip see an erase
    };
    // A chip that ignores program commands makes the read-back check fail; CFI exponents 29 and 18
    // are out of range, so the size reads as zero and the cartridge is unknown.
    sim::FlashChipConfig no_program = chip_29gl(k8MiB, 2);
    no_program.programs = false;
    sim::FlashChipConfig no_size = chip_29gl(k8MiB, 2);
    no_size.cfi_size_exponent = 29;
    sim::FlashChipConfig small_size = chip_29gl(k8MiB, 2);
    small_size.cfi_size_exponent = 18;
    sim::FlashChipConfig stuck = chip_29gl(k8MiB, 2);
    stuck.stuck_sector = 0x10000;
    // A 384 KiB image on this 512 KiB chip takes the chip erase, which the stuck sector makes
    // fail.
    sim::FlashChipConfig stuck_chip = chip_29gl(k512KiB, 2);
    stuck_chip.stuck_sector = 0x40000;

    const Case cases[] = {
        {"chip does not program", no_program, {}, kRoot, 262144, 0x38000, "Check error.", 1, true},
        {"tail does not program", no_program, {}, kRoot, 32768, 0, "Check error.", 1, true},
        {"CFI exponent 29", no_size, {}, kRoot, 262144, 0x38000, "Unknow flash cartridge.", 1, false},
        {"CFI exponent 18", small_size, {}, kRoot, 262144, 0x38000, "Unknow flash cartridge.", 1,
         false},
        {"image needs more than the chip", chip_29gl(k512KiB, 2), {}, kRoot, 1048576, 0x80000,
         "ROM size can not bigger than flash chip size.", 1, false},
        {"block erase fails", stuck, {}, kRoot, 262144, 0x38000, "Erase error.", 2, true},
        {"chip erase fails", stuck_chip, {}, kRoot, 393216, 0x58000, "Erase error.", 2, true},
        {"unknown device", chip_29gl(k8MiB, 2), "DOZ_IVA02_RB403", kRoot, 32768, 0,
         "Unknow device.", 1, false},
        {"no device on the drive", chip_29gl(k8MiB, 2), {}, u"/media/other/", 32768, 0,
         "open device error: /media/other/", 1, false},
    };
    for (const auto& c : cases) {
        FlashDevice dev(c.chip, 403, c.identity);
        log.clear();
        ASSERT_TRUE(run(make_image(c.n, c.data_end, 11), c.root)) << c.name;
        QStringList ending;
        for (int i = 0; i < c.endings; ++i)
            ending << "err:" + c.text << "set_progress:1,1" << "error:0";
        // The last 3 × endings lines must be the repeated error endings, with nothing logged after
        // them.
        EXPECT_EQ(tail(3 * c.endings), ending) << c.name << ": " << log.lines().join(" | ").toStdString();
        EXPECT_EQ(log.count("error:0"), c.endings) << c.name;
        EXPECT_FALSE(log.lines().contains("error:1")) << c.name;
        // Only failures after the erase has started leave an erase on the chip; refusals before it
        // leave the chip untouched.
        EXPECT_EQ(!dev.cartridge->erases().empty(), c.erases) << c.name;
    }
}

// With a chip that does not program, the first chunk's read-back fails, the run ends there, and
// the tail is never read back.
TEST_F(FlashRun, CheckErrorInTheFirstChunkSkipsTheTailCheck)
{
    sim::FlashChipConfig chip = chip_29gl(k8MiB, 2);
    chip.programs = false;
    FlashDevice dev(chip);
    ASSERT_TRUE(run(make_image(262144, 0x38000, 5)));
    // One chunk read back (the first), none of the tail.
    const auto& accesses = dev.drives.accesses();
    int chunk_reads = 0;
    for (const auto& a : accesses)
        chunk_reads += a.file == "DUMP.ROM" && a.size == 32768;
    EXPECT_EQ(chunk_reads, 1);
    // Flashing finished, so the failure comes from the check alone.
    EXPECT_TRUE(log.lines().contains("msg:Flash finish."));
    EXPECT_FALSE(log.lines().contains("msg:Check finish."));
}

}  // namespace
