// The jobs' own files through the real Linux layer: a dump saves whole or not
// at all and reports success only once the file is in place; a FIFO as the
// dump's output or the flash image ends the job at once with its failure.
#include "jobs/dump_thread.h"
#include "jobs/flash_thread.h"
#include "jobs/job_steps.h"

#include "device/device_state.h"
#include "sim/sim_drives.h"
#include "tests/jobs/job_test_support.h"
#include "tests/platform/fifo_watchdog.h"
#include "tests/platform/private_mounts.h"
#include "tests/platform/test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using jobs_test::SignalLog;
using jobs_test::SimDevice;
using platform_test::TempDir;
using platform_test::mode_of;
using platform_test::names_in;
using namespace std::chrono_literals;

constexpr int kDumpFileSize = 131088;
const QString kSaveFailure = "err:Save dumped rom file error: ";
const QString kSaved = "msg:Save dumped rom file\n";
// Far beyond what a job takes on a loaded machine (milliseconds), yet a job
// stuck on a FIFO fails its test within seconds.
constexpr auto kFifoGrace = 10s;

void prepare(DumpThread& worker, SignalLog& log, const std::string& path)
{
    device::copy_text(worker.drive_root, jobs::kDriveRootUnits, SimDevice::kRoot);
    worker.file_path = QString::fromStdString(path);
    log.attach(&worker);
}

std::string shown(const SignalLog& log)
{
    return log.lines().join(" | ").toStdString();
}

QStringList last_lines(const SignalLog& log, int n)
{
    return log.lines().mid(log.lines().size() - n);
}

QStringList failure_ending(const QString& err_line)
{
    return {err_line, "set_progress:1,1", "error:0"};
}

// A file system too small for the dump, holding an older file of the chosen
// name: the job ends in its save failure and the older file stays as it was,
// with no temporary file beside it.
TEST(DumpSave, FullFileSystemKeepsTheOlderFile)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string mount_point = dir / "small";
    ASSERT_EQ(::mkdir(mount_point.c_str(), 0755), 0);
    platform_test::VirtualMount tmpfs;
    const std::string reason = tmpfs.make("tmpfs", mount_point, "size=64k");
    if (!reason.empty())
        GTEST_SKIP() << reason;
    const std::string path = mount_point + "/game.nes";
    const std::vector<uint8_t> older = platform_test::pattern(40000, 3);
    ASSERT_TRUE(platform_test::write_file(path, older));

    SimDevice sim;
    DumpThread worker;
    SignalLog log;
    prepare(worker, log, path);
    ASSERT_TRUE(jobs_test::run_job(worker));

    EXPECT_EQ(log.count("ok:Dump bank ok:7"), 1) << shown(log);
    EXPECT_EQ(last_lines(log, 3), failure_ending(kSaveFailure + QString::fromStdString(path)))
        << shown(log);
    EXPECT_EQ(log.count(kSaved), 0);
    EXPECT_EQ(platform_test::read_file(path), older);
    EXPECT_EQ(names_in(mount_point), std::set<std::string>{"game.nes"});
}

// A save over an older file, named directly or through a symbolic link: the
// dump takes the older file's place (the link stays), and the success line
// comes when the whole file is already there under its name.
TEST(DumpSave, ReplacesAnOlderFileBeforeItsSuccessLine)
{
    for (const bool through_link : {false, true}) {
        SCOPED_TRACE(through_link ? "through a link" : "named directly");
        TempDir dir;
        ASSERT_TRUE(dir.ok());
        const std::string file = dir / "game.nes";
        ASSERT_TRUE(platform_test::write_file(file, platform_test::pattern(300000, 4)));
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        const std::string chosen = through_link ? dir / "chosen.nes" : file;
        if (through_link) {
            ASSERT_EQ(::symlink("game.nes", chosen.c_str()), 0);
        }
        const std::set<std::string> before = names_in(dir.path());

        SimDevice sim;
        DumpThread worker;
        SignalLog log;
        prepare(worker, log, chosen);
        // Looked at in the job's own thread, as the line is emitted.
        int size_at_the_line = -1;
        QObject::connect(
            &worker, &DumpThread::msg, &worker,
            [&](const QString& text) {
                if (text == kSaved.mid(4))
                    size_at_the_line = int(platform_test::read_file(file).size());
            },
            Qt::DirectConnection);
        ASSERT_TRUE(jobs_test::run_job(worker));

        EXPECT_EQ(last_lines(log, 3), (QStringList{kSaved, "set_progress:1,1", "error:1"}))
            << shown(log);
        EXPECT_EQ(size_at_the_line, kDumpFileSize);
        const std::vector<uint8_t> saved = platform_test::read_file(file);
        ASSERT_EQ(saved.size(), size_t(kDumpFileSize));
        EXPECT_EQ(0, std::memcmp(saved.data(), device::ImageBuffer, kDumpFileSize));
        EXPECT_EQ(mode_of(file), S_IFREG | 0640);
        if (through_link) {
            EXPECT_TRUE(S_ISLNK(mode_of(chosen)));
        }
        EXPECT_EQ(names_in(dir.path()), before);
    }
}

// A FIFO as the dump's output: the save refuses it at once (nobody reads
// it), the job ends in its save failure, and the FIFO stays.
TEST(DumpSave, FifoAsOutputEndsTheJobAtOnce)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string fifo = dir / "out.nes";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

    SimDevice sim;
    DumpThread worker;
    SignalLog log;
    prepare(worker, log, fifo);
    platform_test::FifoWatchdog watchdog(fifo, kFifoGrace);
    const bool finished = jobs_test::run_job(worker);
    EXPECT_FALSE(watchdog.done()) << "the job waited on the FIFO";
    ASSERT_TRUE(finished);

    EXPECT_EQ(last_lines(log, 3), failure_ending(kSaveFailure + QString::fromStdString(fifo)))
        << shown(log);
    EXPECT_EQ(log.count(kSaved), 0);
    EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.nes"});
}

// A FIFO as the flash image loads nothing, at once, and is refused as any
// image of 0 bytes is.
TEST(FlashLoad, FifoAsImageEndsTheJobAtOnce)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string fifo = dir / "image.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const QString path = QString::fromStdString(fifo);
    // No stale iNES magic at the buffer's start, so the refusal is the format's.
    std::memset(device::ImageBuffer, 0, 4);
    sim::SimDrives drives;
    sim::ScopedDriveBackend installed(drives);

    FlashThread worker(nullptr, [](unsigned) {});
    device::copy_text(worker.drive_root, jobs::kDriveRootUnits, u"/media/none/");
    worker.file_path = path;
    SignalLog log;
    log.attach(&worker);
    platform_test::FifoWatchdog watchdog(fifo, kFifoGrace);
    const bool finished = jobs_test::run_job(worker);
    EXPECT_FALSE(watchdog.done()) << "the job waited on the FIFO";
    ASSERT_TRUE(finished);

    EXPECT_EQ(log.lines(), (QStringList{QString::fromUtf8("ok:开始烧录:") + path,
                                        "msg:Load rom file : " + path, "msg:0 Bytes.",
                                        "err:Unknow rom format.", "set_progress:1,1", "error:0"}))
        << shown(log);
    EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
}

}  // namespace
