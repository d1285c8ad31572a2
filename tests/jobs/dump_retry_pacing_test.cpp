// How the dump job paces the attempts on a bank that keeps failing: the pause
// by the failures in a row, counted for each bank on its own, and a Cancel
// that cuts a pause short.
#include "jobs/dump_thread.h"
#include "jobs/retry_pacing.h"

#include "device/device_state.h"
#include "tests/jobs/job_test_support.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <vector>

namespace {

using jobs_test::SignalLog;
using jobs_test::SimDevice;

const QString kRetry = "err:Error crc, try again\n";

TEST(RetryPause, GrowsWithTheFailuresInARowUpToTheLimit)
{
    constexpr unsigned first = DumpThread::kRetryPauseMs;
    constexpr unsigned limit = DumpThread::kRetryPauseLimitMs;
    struct Case {
        unsigned failed_in_row, first_ms, limit_ms, pause_ms;
    };
    const Case cases[] = {
        // As shipped: the first two failures are read again at once.
        {1, first, limit, 20},
        {2, first, limit, 20},
        {3, first, limit, 40},
        {4, first, limit, 80},
        {7, first, limit, 640},
        {8, first, limit, 1000},
        {9, first, limit, 1000},
        {UINT_MAX, first, limit, 1000},
        // No pacing at all stays none, however long the run.
        {1, 0, limit, 0},
        {UINT_MAX, 0, limit, 0},
        // The limit holds also where doubling would step over it.
        {3, 30, 50, 50},
        {1, 5000, 1000, 1000},
        {40, 1u << 31, UINT_MAX, UINT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.failed_in_row << " failed, first " << c.first_ms
                                        << " ms, limit " << c.limit_ms << " ms");
        EXPECT_EQ(jobs::retry_pause_ms(c.failed_in_row, c.first_ms, c.limit_ms), c.pause_ms);
    }
}

// A device that is gone fails every attempt: over a minute the shipped pacing
// lets it add about one line a second, where a fixed 20 ms pause gave 3000.
TEST(RetryPause, AGoneDeviceSettlesAtAboutOneAttemptASecond)
{
    unsigned long long at_ms = 0;
    unsigned attempts = 0;
    for (unsigned failed = 1; at_ms < 60000; ++failed) {
        ++attempts;
        at_ms += jobs::retry_pause_ms(failed, DumpThread::kRetryPauseMs, DumpThread::kRetryPauseLimitMs);
    }
    EXPECT_GE(attempts, 60u);
    EXPECT_LE(attempts, 70u);
}

class DumpRetry : public ::testing::Test {
protected:
    void prepare(DumpThread& worker)
    {
        device::copy_text(worker.drive_root, jobs::kDriveRootUnits, SimDevice::kRoot);
        worker.file_path = dir.filePath("out.nes");
        log.attach(&worker);
    }

    QTemporaryDir dir;
    SimDevice sim;
    SignalLog log;
};

TEST_F(DumpRetry, EachBankCountsItsOwnFailuresInARow)
{
    sim.cartridge->fail_bank_reads(1, 3);
    std::vector<unsigned> asked;
    // Called in the job's thread between attempts, where the simulated
    // cartridge is used too: once bank 1 has failed three times, bank 4 is
    // made to fail twice.
    DumpThread worker(nullptr, [&](unsigned failed_in_row) {
        asked.push_back(failed_in_row);
        if (asked.size() == 3)
            sim.cartridge->fail_bank_reads(4, 2);
        return 0u;
    });
    prepare(worker);

    ASSERT_TRUE(jobs_test::run_job(worker));

    EXPECT_EQ(asked, (std::vector<unsigned>{1, 2, 3, 1, 2}));
    EXPECT_EQ(log.count(kRetry), 5);
    EXPECT_EQ(log.lines().last(), "error:1");
    // The retry lines sit before their own bank's line.
    const QStringList& lines = log.lines();
    EXPECT_EQ(lines.mid(lines.indexOf("ok:Dump bank ok:1") + 1, 4),
              (QStringList{kRetry, kRetry, kRetry, "ok:Dump bank ok:2"}));
    EXPECT_EQ(lines.mid(lines.indexOf("ok:Dump bank ok:4") + 1, 3),
              (QStringList{kRetry, kRetry, "ok:Dump bank ok:5"}));
}

TEST_F(DumpRetry, CancelCutsALongPauseShort)
{
    constexpr unsigned kPauseMs = 120000;
    sim.cartridge->fail_bank_reads(3, INT_MAX);
    DumpThread worker(nullptr, [](unsigned) { return kPauseMs; });
    prepare(worker);

    worker.start();
    ASSERT_TRUE(jobs_test::wait_until([&] { return log.count(kRetry) >= 1; }));
    // The job now waits out its first pause: Cancel must end it far sooner.
    QElapsedTimer clock;
    clock.start();
    worker.canceled();
    const bool ended = worker.wait(QDeadlineTimer(kPauseMs / 4));
    const qint64 cancel_to_end_ms = clock.elapsed();
    if (!ended)
        worker.wait();
    QCoreApplication::sendPostedEvents();

    ASSERT_TRUE(ended) << "still running " << cancel_to_end_ms << " ms after Cancel";
    std::printf("Cancel during a %u ms pause: the run ended %lld ms later\n", kPauseMs,
                static_cast<long long>(cancel_to_end_ms));
    // The pause held until the click; then one more failed attempt ends the
    // run (none, when the click came before the job looked at the flag).
    const QStringList& lines = log.lines();
    EXPECT_LE(log.count(kRetry), 2);
    EXPECT_EQ(lines.mid(lines.size() - 3), (QStringList{kRetry, "set_progress:1,1", "error:0"}));
    EXPECT_FALSE(QFile::exists(worker.file_path));
}

}  // namespace
