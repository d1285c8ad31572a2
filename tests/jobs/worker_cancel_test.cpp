// The Cancel slot shared by every worker: it raises the stop flag and does
// nothing else, whichever worker a click reaches.
#include "jobs/dump_thread.h"
#include "jobs/flash_thread.h"
#include "jobs/sram_thread.h"
#include "jobs/update_thread.h"
#include "tests/jobs/job_test_support.h"

#include <QObject>

#include <gtest/gtest.h>

namespace {

// Stands in for the Cancel button: one clicked signal bound to every worker.
class Button : public QObject {
    Q_OBJECT
signals:
    void clicked();
};

template <class Worker>
void expect_flag_raised_without_signals(Worker& worker)
{
    jobs_test::SignalLog log;
    log.attach(&worker);
    worker.stop_flag.store(0);
    worker.canceled();
    EXPECT_EQ(worker.stop_flag.load(), 1);
    worker.canceled();  // a second click leaves it raised
    EXPECT_EQ(worker.stop_flag.load(), 1);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_FALSE(worker.isRunning());
}

TEST(WorkerCancel, RaisesOnlyTheStopFlag)
{
    DumpThread dump;
    FlashThread flash;
    SRAMThread sram;
    UpdateThread update;
    expect_flag_raised_without_signals(dump);
    expect_flag_raised_without_signals(flash);
    expect_flag_raised_without_signals(sram);
    expect_flag_raised_without_signals(update);
}

TEST(WorkerCancel, OneClickReachesEveryBoundWorker)
{
    Button cancel;
    DumpThread dump;
    FlashThread flash;
    dump.stop_flag.store(0);
    flash.stop_flag.store(0);
    QObject::connect(&cancel, &Button::clicked, &dump, &DumpThread::canceled);
    QObject::connect(&cancel, &Button::clicked, &flash, &FlashThread::canceled);

    emit cancel.clicked();

    // Both live in this thread, so the click is a direct call.
    EXPECT_EQ(dump.stop_flag.load(), 1);
    EXPECT_EQ(flash.stop_flag.load(), 1);
}

TEST(WorkerRootText, StopsAtTheFirstZeroOrTheBufferEnd)
{
    const char16_t with_zero[8] = u"/m/\0x";
    const char16_t full[4] = {u'a', u'b', u'c', u'd'};  // no 0 unit at all
    EXPECT_EQ(jobs::root_text(with_zero, 8), "/m/");
    EXPECT_EQ(jobs::root_text(full, 4), "abcd");
}

}  // namespace

#include "worker_cancel_test.moc"
