// A device that goes away in the middle of a dump: every bank attempt then
// fails at once and says "try again". This runs the dump against a window
// stand-in (a rich-text log fed exactly as the window feeds its console) and
// measures whether the window keeps up and how soon a Cancel click ends the
// run: once with the retries paced as shipped, once without a pause.
// Figures are printed; only bounded behaviour is asserted.
#include "jobs/dump_thread.h"

#include "device/device_state.h"
#include "tests/jobs/job_test_support.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>

namespace {

using jobs_test::SimDevice;

// How long the user watches the flood before clicking Cancel.
constexpr int kClickAfterMs = 1000;
// A run that somehow never sees the click is stopped from the worker's side
// after this many attempts, so the measurement itself stays bounded.
constexpr long kAttemptCap = 100000;

long resident_kb()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Flood {
    long attempts_at_click = 0;   // "try again" lines the job had emitted by the click
    long attempts_total = 0;
    long peak_backlog = 0;        // lines emitted but not yet shown, at its worst
    qint64 flood_ms = 0;          // first "try again" shown to the click
    qint64 click_late_ms = 0;     // how much later than meant the click got through
    qint64 click_to_end_ms = 0;   // click to the window's receipt of error
    long memory_growth_kb = 0;
    bool ended = false;
    QStringList lines;
};

Flood run_flood(unsigned retry_pause_ms)
{
    Flood f;
    QTemporaryDir dir;
    SimDevice sim;
    // Gone after the open's query, the reset and three bank selections: banks
    // 0 and 1 come in, then bank 2 fails for good.
    sim.model->set_gone_after_commands(5);

    DumpThread worker(nullptr, retry_pause_ms);
    device::copy_text(worker.drive_root, jobs::kDriveRootUnits, SimDevice::kRoot);
    worker.file_path = dir.filePath("gone.nes");

    std::atomic<long> emitted{0};
    QObject::connect(
        &worker, &DumpThread::err, &worker,
        [&](const QString&) {
            if (++emitted == kAttemptCap)
                worker.canceled();
        },
        Qt::DirectConnection);

    // The window: each line becomes a rich-text paragraph, then the view
    // jumps to the end, as the log console does.
    QTextEdit console;
    console.setReadOnly(true);
    console.show();
    auto show = [&](const char* colour, const QString& text) {
        console.append(QString("<span style=\"color:%1;\">").arg(colour) + text + "</span></p>");
        QTextCursor cursor = console.textCursor();
        cursor.movePosition(QTextCursor::End);
        console.setTextCursor(cursor);
    };

    QElapsedTimer clock;
    QEventLoop loop;
    long shown_errors = 0;
    qint64 first_error_at = -1, click_due = -1, click_at = -1;
    long peak_kb = resident_kb();
    const long start_kb = peak_kb;

    QObject::connect(&worker, &DumpThread::msg, &console, [&](QString t) {
        show("#ffffff", t);
        f.lines << "msg:" + t;
    });
    QObject::connect(&worker, &DumpThread::ok, &console, [&](QString t) {
        show("#00ff00", t);
        f.lines << "ok:" + t;
    });
    QObject::connect(&worker, &DumpThread::err, &console, [&](QString t) {
        show("#ff0000", t);
        ++shown_errors;
        f.peak_backlog = std::max(f.peak_backlog, emitted.load() - shown_errors);
        if (f.lines.isEmpty() || f.lines.last() != "err:" + t)
            f.lines << "err:" + t;  // a run of equal lines is kept as one
        if (first_error_at < 0) {
            first_error_at = clock.elapsed();
            click_due = first_error_at + kClickAfterMs;
            QTimer::singleShot(kClickAfterMs, Qt::PreciseTimer, &console, [&] {
                click_at = clock.elapsed();
                worker.canceled();
                f.attempts_at_click = emitted.load();
            });
        }
    });
    QObject::connect(&worker, &DumpThread::set_progress, &console,
                     [&](int ile, int max) { f.lines << QString("set_progress:%1,%2").arg(ile).arg(max); });
    QObject::connect(&worker, &DumpThread::error, &console, [&](int e) {
        f.lines << QString("error:%1").arg(e);
        f.ended = true;
        f.click_to_end_ms = click_at < 0 ? -1 : clock.elapsed() - click_at;
        loop.quit();
    });
    QTimer memory;
    QObject::connect(&memory, &QTimer::timeout, [&] { peak_kb = std::max(peak_kb, resident_kb()); });
    memory.start(20);
    // A bound on the whole measurement; the run ends long before on any machine.
    QTimer::singleShot(600000, &loop, [&] { loop.quit(); });

    clock.start();
    worker.start();
    loop.exec();
    worker.canceled();
    worker.wait();
    QCoreApplication::sendPostedEvents();
    peak_kb = std::max(peak_kb, resident_kb());

    f.attempts_total = emitted.load();
    f.flood_ms = click_at < 0 ? -1 : click_at - first_error_at;
    f.click_late_ms = click_at < 0 ? -1 : click_at - click_due;
    f.memory_growth_kb = peak_kb - start_kb;
    EXPECT_FALSE(QFile::exists(worker.file_path));
    return f;
}

void print(const char* name, const Flood& f)
{
    std::printf("%-10s attempts/s %8.0f  attempts %7ld  peak backlog %7ld  click late %6lld ms  "
                "click to end %6lld ms  memory growth %7ld kB\n",
                name, f.flood_ms > 0 ? f.attempts_at_click * 1000.0 / f.flood_ms : 0.0,
                f.attempts_total, f.peak_backlog, static_cast<long long>(f.click_late_ms),
                static_cast<long long>(f.click_to_end_ms), f.memory_growth_kb);
    std::fflush(stdout);
}

void expect_cancelled_after_bank_2(const Flood& f)
{
    ASSERT_TRUE(f.ended);
    const QStringList expected{"ok:DumpThread.", "msg:open device ok: " + QString::fromUtf16(SimDevice::kRoot),
                               "msg:open device : DOZ_IVA02_RA403", "ok:Dump bank ok:1",
                               "ok:Dump bank ok:2", "err:Error crc, try again\n",
                               "set_progress:1,1", "error:0"};
    EXPECT_EQ(f.lines, expected);
    // The flag is read after every failed attempt: at most the attempt under
    // way when the click came runs on.
    EXPECT_LE(f.attempts_total - f.attempts_at_click, 1);
    EXPECT_GE(f.attempts_total, 1);
}

TEST(DumpFlood, DeviceGoneMidDumpStaysCancellable)
{
    const Flood paced = run_flood(DumpThread::kRetryPauseMs);
    const Flood unpaced = run_flood(0);
    print("paced", paced);
    print("unpaced", unpaced);
    if (paced.attempts_at_click > 0)
        std::printf("unpaced/paced attempts before the click: %.0fx\n",
                    double(unpaced.attempts_at_click) / paced.attempts_at_click);

    expect_cancelled_after_bank_2(paced);
    expect_cancelled_after_bank_2(unpaced);
    // Paced, the window is never more than a handful of lines behind; the
    // bound leaves room for a machine that stalls for many seconds.
    EXPECT_LT(paced.peak_backlog, 1000);
}

}  // namespace
