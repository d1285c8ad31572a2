// A device that goes away in the middle of a dump: every bank attempt then
// fails at once and says "try again". This runs the dump against a window
// stand-in (a rich-text log fed exactly as the window feeds its console) and
// measures whether the window keeps up and how soon a Cancel click ends the
// run: once with the retries paced as shipped, once without a pause. It also
// measures how fast the log grows while nobody clicks, with a fixed pause and
// with the shipped pacing. Figures are printed; only bounded behaviour is
// asserted.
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
#include <utility>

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

// The window: each line becomes a rich-text paragraph, then the view jumps to
// the end, as the log console does.
struct WindowLog {
    WindowLog()
    {
        console.setReadOnly(true);
        console.show();
    }

    void show(const char* colour, const QString& text)
    {
        console.append(QString("<span style=\"color:%1;\">").arg(colour) + text + "</span></p>");
        QTextCursor cursor = console.textCursor();
        cursor.movePosition(QTextCursor::End);
        console.setTextCursor(cursor);
    }

    QTextEdit console;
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

    WindowLog window;
    QTextEdit& console = window.console;
    auto show = [&](const char* colour, const QString& text) { window.show(colour, text); };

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

// The log a gone device leaves behind while nobody clicks Cancel: lines and
// bytes of rich text (the log as the window holds it, UTF-8) a second, over a
// window that starts once the pacing has settled.
struct LogGrowth {
    double lines_per_s = 0;
    double bytes_per_s = 0;
    long attempts = 0;      // "try again" lines emitted up to the click
    qint64 running_ms = 0;  // start to the click
    long attempts_after_click = 0;
};

LogGrowth measure_log_growth(DumpThread& worker, int settle_ms, int window_ms)
{
    QTemporaryDir dir;
    SimDevice sim;
    sim.model->set_gone_after_commands(5);
    device::copy_text(worker.drive_root, jobs::kDriveRootUnits, SimDevice::kRoot);
    worker.file_path = dir.filePath("gone.nes");
    std::atomic<long> emitted{0};
    QObject::connect(
        &worker, &DumpThread::err, &worker, [&](const QString&) { ++emitted; }, Qt::DirectConnection);

    WindowLog window;
    long shown = 0;
    QTextEdit* const console = &window.console;
    QObject::connect(&worker, &DumpThread::msg, console, [&](QString t) { window.show("#ffffff", t); });
    QObject::connect(&worker, &DumpThread::ok, console, [&](QString t) { window.show("#00ff00", t); });
    QObject::connect(&worker, &DumpThread::err, console, [&](QString t) {
        window.show("#ff0000", t);
        ++shown;
    });
    auto log_bytes = [&] { return window.console.toHtml().toUtf8().size(); };

    QElapsedTimer clock;
    clock.start();
    worker.start();
    jobs_test::wait_until([&] { return clock.elapsed() >= settle_ms; });
    const long lines_before = shown;
    const qint64 bytes_before = log_bytes();
    const qint64 from = clock.elapsed();
    jobs_test::wait_until([&] { return clock.elapsed() >= settle_ms + window_ms; });
    const long lines_after = shown;
    const qint64 bytes_after = log_bytes();
    const double seconds = (clock.elapsed() - from) / 1000.0;

    LogGrowth g;
    g.attempts = emitted.load();
    g.running_ms = clock.elapsed();
    worker.canceled();
    worker.wait();
    QCoreApplication::sendPostedEvents();
    g.attempts_after_click = emitted.load() - g.attempts;
    g.lines_per_s = (lines_after - lines_before) / seconds;
    g.bytes_per_s = (bytes_after - bytes_before) / seconds;
    return g;
}

// The most attempts the shipped pacing lets start within ms, from the figures
// of the schedule itself: after the failures in a row the pauses are 20, 20,
// 40, 80, 160, 320 and 640 ms, then 1000 ms each. Every pause lasts at least
// as long as asked, so a loaded machine only makes fewer.
long shipped_attempts_within(qint64 ms)
{
    // Each attempt's earliest start, from the first; a second apart after these.
    constexpr qint64 kStartsMs[] = {0, 20, 40, 80, 160, 320, 640, 1280};
    long attempts = 0;
    for (const qint64 at : kStartsMs)
        attempts += at <= ms ? 1 : 0;
    if (ms >= 1280)
        attempts += static_cast<long>((ms - 1280) / 1000);
    return attempts;
}

TEST(DumpFlood, GoneDeviceLogGrowsByAboutALineASecond)
{
    // Before: the fixed 20 ms pause. After: the shipped pacing, measured once
    // its pauses have reached the limit (2.28 s after the first failure).
    DumpThread fixed(nullptr, [](unsigned) { return DumpThread::kRetryPauseMs; });
    DumpThread shipped;
    const LogGrowth before = measure_log_growth(fixed, 500, 1500);
    const LogGrowth after = measure_log_growth(shipped, 2500, 3000);
    for (const auto& [name, g] : {std::pair{"fixed 20 ms", before}, std::pair{"shipped", after}})
        std::printf("gone device, %-12s log %6.1f lines/s %9.0f bytes/s  (%ld attempts in %lld ms)\n",
                    name, g.lines_per_s, g.bytes_per_s, g.attempts, static_cast<long long>(g.running_ms));
    std::fflush(stdout);

    EXPECT_LE(after.attempts, shipped_attempts_within(after.running_ms));
    EXPECT_GE(after.attempts, 3);
    EXPECT_LE(after.attempts_after_click, 1);
}

}  // namespace
