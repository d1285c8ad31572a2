// The dump job against the simulated device: the signal sequence, the saved
// file, the identity test, CRC failures and retries, Cancel, and the save.
#include "jobs/dump_thread.h"
#include "jobs/job_steps.h"

#include "device/cart_commands.h"
#include "device/checksum.h"
#include "device/device_state.h"
#include "tests/jobs/job_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

using jobs_test::SignalLog;
using jobs_test::SimDevice;

constexpr uint32_t kBankSize = 16384;
constexpr int kDumpFileSize = 131088;
const uint32_t kTableCrc[8] = {0x15B94B55, 0x3177C9C6, 0x7BC8A4BE, 0x23347AA0,
                               0x468291BE, 0x46613D07, 0x680E2D5E, 0xE2670EEA};

const QString kRootText = QString::fromUtf16(SimDevice::kRoot);

QStringList success_lines(const QString& identity)
{
    QStringList lines{"ok:DumpThread.", "msg:open device ok: " + kRootText,
                      "msg:open device : " + identity};
    for (int n = 1; n <= 7; ++n)
        lines << "ok:Dump bank ok:" + QString::number(n);
    lines << "msg:Save dumped rom file\n"
          << "set_progress:1,1"
          << "error:1";
    return lines;
}

int count_commands(const sim::DeviceModel& model, uint8_t code)
{
    int n = 0;
    for (const sim::TraceEntry& e : model.trace())
        n += e.command_class == device::kClassCartridge && e.command_code == code;
    return n;
}

class DumpJob : public ::testing::Test {
protected:
    void prepare(DumpThread& worker, const char16_t* root, const QString& path)
    {
        device::copy_text(worker.drive_root, jobs::kDriveRootUnits, root);
        worker.file_path = path;
        log.attach(&worker);
    }

    QString out_path(const QString& name = "out.nes") const { return dir.filePath(name); }

    QTemporaryDir dir;
    SignalLog log;
};

// The image in the file: the header, banks 0 to 6, the fixed bank, each bank
// as the cartridge holds it and with its table CRC-32.
void expect_dump_file(const QByteArray& file, const sim::KnownCartridge& cart)
{
    ASSERT_EQ(file.size(), kDumpFileSize);
    const uint8_t header[16] = {0x4E, 0x45, 0x53, 0x1A, 0x08, 0x00, 0x21, 0x00};
    EXPECT_EQ(0, std::memcmp(file.constData(), header, 16));
    for (int i = 0; i < 8; ++i) {
        const char* bank = file.constData() + 16 + i * kBankSize;
        EXPECT_EQ(device::crc32_compute(bank, kBankSize), kTableCrc[i]) << "bank " << i;
        EXPECT_EQ(0, std::memcmp(bank, cart.bank(i).data(), kBankSize)) << "bank " << i;
    }
}

TEST_F(DumpJob, SavesTheKnownCartridgeOnBothFirmwareGenerations)
{
    struct Case {
        int firmware;
        bool read_commands;  // the old protocol asks for each chunk
    };
    for (const Case& c : {Case{402, true}, Case{403, false}}) {
        SCOPED_TRACE(c.firmware);
        log.clear();
        SimDevice sim(SimDevice::firmware(c.firmware));
        DumpThread worker;
        const QString path = out_path(QString("fw%1.nes").arg(c.firmware));
        prepare(worker, SimDevice::kRoot, path);

        ASSERT_TRUE(jobs_test::run_job(worker));

        EXPECT_EQ(log.lines(), success_lines("DOZ_IVA02_RA" + QString::number(c.firmware)));
        expect_dump_file(jobs_test::read_file(path), *sim.cartridge);
        EXPECT_EQ(device::g_device.firmware_number, c.firmware);
        EXPECT_EQ(count_commands(*sim.model, device::CMD_READ) > 0, c.read_commands);
        // Seven bank selections, each with its bank's number at its address.
        EXPECT_EQ(count_commands(*sim.model, device::CMD_WRITE_REGISTER), 7);
    }
}

TEST_F(DumpJob, IdentityMustBeginWithTheModelText)
{
    struct Case {
        const char* identity;
        bool known;
    };
    const Case cases[] = {
        {"DOZ_IVA02_RA402", true},
        {"DOZ_IVA02_RA", true},
        {"DOZ_IVA02_RA402 rev B, any text", true},
        {"DOZ_IVA02_R", false},       // 11 characters
        {"DOZ_IVA02_rA402", false},   // another letter case
        {"DOZ_iVA02_RA402", false},
        {"DOZ-IVA02_RA402", false},   // a replaced character
        {"DOZ_IVA02_RB402", false},
        {"EOZ_IVA02_RA402", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        log.clear();
        // Firmware 402 on the device: without a number after the model text
        // the client also takes the old protocol.
        SimDevice sim(SimDevice::firmware(402, c.identity));
        DumpThread worker;
        const QString path = out_path("identity.nes");
        QFile::remove(path);
        prepare(worker, SimDevice::kRoot, path);

        ASSERT_TRUE(jobs_test::run_job(worker));

        const QString shown = QString::fromLatin1(c.identity);
        if (c.known) {
            EXPECT_EQ(log.lines(), success_lines(shown));
            expect_dump_file(jobs_test::read_file(path), *sim.cartridge);
        } else {
            EXPECT_EQ(log.lines(),
                      (QStringList{"ok:DumpThread.", "msg:open device ok: " + kRootText,
                                   "msg:open device : " + shown, "err:Unknow device.",
                                   "set_progress:1,1", "error:0"}));
            EXPECT_EQ(count_commands(*sim.model, device::CMD_RESET), 0);
            EXPECT_FALSE(QFile::exists(path));
        }
    }
}

// The device open takes only a block whose first byte is a capital letter, so
// an empty identity never comes back from the drive; the test itself must
// still refuse it, and a 0 unit inside the model text.
TEST(DumpIdentity, EmptyOrCutTextIsRefused)
{
    const char16_t empty[64] = {};
    const char16_t cut[64] = u"DOZ_IVA\0_RA402";
    const char16_t whole[64] = u"DOZ_IVA02_RA";
    EXPECT_FALSE(jobs::identity_is_known(empty));
    EXPECT_FALSE(jobs::identity_is_known(cut));
    EXPECT_TRUE(jobs::identity_is_known(whole));
}

TEST_F(DumpJob, WrongFixedBankNamesItsCrc)
{
    SimDevice sim;
    sim.cartridge->set_fixed_bank_crc(0x0000ABCD);
    DumpThread worker;
    prepare(worker, SimDevice::kRoot, out_path());

    ASSERT_TRUE(jobs_test::run_job(worker));

    EXPECT_EQ(log.lines(),
              (QStringList{"ok:DumpThread.", "msg:open device ok: " + kRootText,
                           "msg:open device : DOZ_IVA02_RA403",
                           "err:Not Ginga no Sannin cartridge\nabcd", "set_progress:1,1",
                           "error:0"}));
    EXPECT_EQ(count_commands(*sim.model, device::CMD_WRITE_REGISTER), 0);
    EXPECT_FALSE(QFile::exists(out_path()));
}

TEST_F(DumpJob, BankThatReadsWrongTwiceIsReadAgain)
{
    for (int bank : {0, 3, 6}) {
        for (int firmware : {402, 403}) {
            SCOPED_TRACE(testing::Message() << "bank " << bank << " firmware " << firmware);
            log.clear();
            SimDevice sim(SimDevice::firmware(firmware));
            sim.cartridge->fail_bank_reads(bank, 2);
            DumpThread worker;
            const QString path = out_path("retry.nes");
            prepare(worker, SimDevice::kRoot, path);

            ASSERT_TRUE(jobs_test::run_job(worker));

            QStringList expected = success_lines("DOZ_IVA02_RA" + QString::number(firmware));
            const int ok_line = expected.indexOf("ok:Dump bank ok:" + QString::number(bank + 1));
            ASSERT_GE(ok_line, 0);
            expected.insert(ok_line, "err:Error crc, try again\n");
            expected.insert(ok_line, "err:Error crc, try again\n");
            EXPECT_EQ(log.lines(), expected);
            // The bad reads never reach the image: the file holds the cartridge.
            expect_dump_file(jobs_test::read_file(path), *sim.cartridge);
            // Every attempt selects its bank again.
            EXPECT_EQ(count_commands(*sim.model, device::CMD_WRITE_REGISTER), 9);
        }
    }
}

TEST_F(DumpJob, CancelEndsTheRunAtTheNextFailedAttempt)
{
    SimDevice sim;
    sim.cartridge->fail_bank_reads(2, INT_MAX);
    DumpThread worker;
    prepare(worker, SimDevice::kRoot, out_path());
    // Cancel raised as soon as bank 1 is in: from then on only the failing
    // bank 2 is tried, and its first failed attempt must end the run.
    QObject::connect(
        &worker, &DumpThread::ok, &worker,
        [&worker](const QString& t) {
            if (t == "Dump bank ok:2")
                worker.canceled();
        },
        Qt::DirectConnection);

    ASSERT_TRUE(jobs_test::run_job(worker));

    QStringList expected{"ok:DumpThread.", "msg:open device ok: " + kRootText,
                         "msg:open device : DOZ_IVA02_RA403", "ok:Dump bank ok:1",
                         "ok:Dump bank ok:2", "err:Error crc, try again\n", "set_progress:1,1",
                         "error:0"};
    EXPECT_EQ(log.lines(), expected);
    EXPECT_FALSE(QFile::exists(out_path()));
}

TEST_F(DumpJob, CancelFromTheWindowStopsABankThatNeverMatches)
{
    SimDevice sim;
    sim.cartridge->fail_bank_reads(4, INT_MAX);
    DumpThread worker;
    prepare(worker, SimDevice::kRoot, out_path());
    const QString retry = "err:Error crc, try again\n";

    worker.start();
    // The click comes while the job is retrying, as the window sees it.
    const bool retrying = jobs_test::wait_until([&] { return log.count(retry) >= 3; });
    worker.canceled();
    ASSERT_TRUE(worker.wait(QDeadlineTimer(60000)));
    QCoreApplication::sendPostedEvents();

    ASSERT_TRUE(retrying);
    const QStringList& lines = log.lines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.mid(lines.size() - 3), (QStringList{retry, "set_progress:1,1", "error:0"}));
    EXPECT_TRUE(lines.contains("ok:Dump bank ok:4"));
    EXPECT_FALSE(lines.contains("ok:Dump bank ok:5"));
    EXPECT_FALSE(QFile::exists(out_path()));
}

TEST_F(DumpJob, CancelWhileEveryBankMatchesChangesNothing)
{
    SimDevice sim;
    DumpThread worker;
    prepare(worker, SimDevice::kRoot, out_path());
    QObject::connect(
        &worker, &DumpThread::ok, &worker, [&worker](const QString&) { worker.canceled(); },
        Qt::DirectConnection);

    ASSERT_TRUE(jobs_test::run_job(worker));

    EXPECT_EQ(log.lines(), success_lines("DOZ_IVA02_RA403"));
    EXPECT_EQ(worker.stop_flag.load(), 1);
    expect_dump_file(jobs_test::read_file(out_path()), *sim.cartridge);
}

TEST_F(DumpJob, CancelBeforeTheStartDoesNotCutTheRunShort)
{
    SimDevice sim;
    // A bank that fails twice: a flag left raised would end the run at its
    // first failed attempt.
    sim.cartridge->fail_bank_reads(1, 2);
    DumpThread worker;
    prepare(worker, SimDevice::kRoot, out_path());
    worker.canceled();

    ASSERT_TRUE(jobs_test::run_job(worker));

    EXPECT_EQ(log.count("err:Error crc, try again\n"), 2);
    EXPECT_EQ(log.lines().mid(log.lines().size() - 2), (QStringList{"set_progress:1,1", "error:1"}));
    expect_dump_file(jobs_test::read_file(out_path()), *sim.cartridge);
}

TEST_F(DumpJob, SecondRunOfTheSameWorkerStartsAfresh)
{
    SimDevice sim;
    sim.cartridge->fail_bank_reads(5, INT_MAX);
    DumpThread worker;
    prepare(worker, SimDevice::kRoot, out_path("first.nes"));
    QObject::connect(
        &worker, &DumpThread::err, &worker, [&worker](const QString&) { worker.canceled(); },
        Qt::DirectConnection);
    ASSERT_TRUE(jobs_test::run_job(worker));
    ASSERT_EQ(log.lines().last(), "error:0");

    // The window starts the same object again after a cancelled run.
    QObject::disconnect(&worker, &DumpThread::err, &worker, nullptr);
    sim.cartridge->fail_bank_reads(5, 0);
    log.clear();
    worker.file_path = out_path("second.nes");
    ASSERT_TRUE(jobs_test::run_job(worker));

    EXPECT_EQ(log.lines(), success_lines("DOZ_IVA02_RA403"));
    expect_dump_file(jobs_test::read_file(out_path("second.nes")), *sim.cartridge);
    EXPECT_FALSE(QFile::exists(out_path("first.nes")));
}

TEST_F(DumpJob, OpenFailureStillLeavesTheHeader)
{
    SimDevice sim;
    std::memset(device::ImageBuffer, 0xEE, 16);
    DumpThread worker;
    const char16_t* other_root = u"/media/usb1/";
    sim.drives.add_plain_drive(other_root);  // a removable drive without the device
    prepare(worker, other_root, out_path());

    ASSERT_TRUE(jobs_test::run_job(worker));

    EXPECT_EQ(log.lines(),
              (QStringList{"ok:DumpThread.", "err:open device error: /media/usb1/",
                           "set_progress:1,1", "error:0"}));
    const uint8_t header[16] = {0x4E, 0x45, 0x53, 0x1A, 0x08, 0x00, 0x21, 0x00};
    EXPECT_EQ(0, std::memcmp(device::ImageBuffer, header, 16));
    EXPECT_FALSE(sim.drives.touched(SimDevice::kRoot));
    EXPECT_FALSE(QFile::exists(out_path()));
}

TEST_F(DumpJob, OpenFailureOnARootThatIsNoDrive)
{
    SimDevice sim;
    DumpThread worker;
    prepare(worker, u"", out_path());

    ASSERT_TRUE(jobs_test::run_job(worker));

    EXPECT_EQ(log.lines(), (QStringList{"ok:DumpThread.", "err:open device error: ",
                                        "set_progress:1,1", "error:0"}));
}

// A file that cannot be created or written whole is a failure, never success.
TEST_F(DumpJob, SaveFailureEndsAsFailure)
{
    const QString folder = dir.filePath("a folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    // A path of 300 units in a folder that exists: longer than the 259 units
    // the job can pass on, so a cut would save under another name.
    const QString deep = dir.filePath(QString(150, QChar('d')));
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString too_long = deep + "/" + QString(299 - deep.size(), QChar('n'));
    ASSERT_EQ(too_long.size(), 300);
    const QString paths[] = {
        dir.filePath("missing/out.nes"),  // a folder that does not exist
        folder,                           // a path that names a folder
        "/dev/full",                      // every write fails: the disk is full
        too_long,
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        log.clear();
        SimDevice sim;
        DumpThread worker;
        prepare(worker, SimDevice::kRoot, path);

        ASSERT_TRUE(jobs_test::run_job(worker));

        QStringList expected = success_lines("DOZ_IVA02_RA403").mid(0, 10);
        expected << "err:Save dumped rom file error: " + path << "set_progress:1,1"
                 << "error:0";
        EXPECT_EQ(log.lines(), expected);
        EXPECT_EQ(log.count("error:1"), 0);
    }
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QDir(deep).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(DumpJob, PathOfTheLongestLengthIsSaved)
{
    SimDevice sim;
    DumpThread worker;
    const QString path = dir.filePath(QString(258 - dir.path().size(), QChar('l')));
    ASSERT_EQ(path.size(), 259);
    prepare(worker, SimDevice::kRoot, path);

    ASSERT_TRUE(jobs_test::run_job(worker));

    EXPECT_EQ(log.lines(), success_lines("DOZ_IVA02_RA403"));
    expect_dump_file(jobs_test::read_file(path), *sim.cartridge);
}

// A failed bank attempt reads into the area beyond the image, so neither the
// header nor an accepted bank is touched.
TEST_F(DumpJob, FailedAttemptsNeverTouchTheImage)
{
    SimDevice sim;
    sim.cartridge->fail_bank_reads(6, 3);
    DumpThread worker;
    prepare(worker, SimDevice::kRoot, out_path());
    std::memset(device::ImageBuffer + kDumpFileSize, 0x5C, 0x40010 - kDumpFileSize);

    ASSERT_TRUE(jobs_test::run_job(worker));

    EXPECT_EQ(log.count("err:Error crc, try again\n"), 3);
    const QByteArray file = jobs_test::read_file(out_path());
    expect_dump_file(file, *sim.cartridge);
    EXPECT_EQ(0, std::memcmp(device::ImageBuffer, file.constData(), kDumpFileSize));
    // The bytes between the image and the read area stay as they were.
    for (size_t at = kDumpFileSize; at < 0x40010; ++at)
        ASSERT_EQ(device::ImageBuffer[at], 0x5C) << at;
    EXPECT_EQ(0, std::memcmp(device::ImageBuffer + 0x40010, sim.cartridge->bank(6).data(), kBankSize));
}

}  // namespace
