// Dump pressed on the real tab, with the simulated reader as the only drive:
// the save dialog, the job run to its end, the report, the buttons and the
// file.
#include "app/console.h"
#include "app/main_tab.h"
#include "app/settings.h"
#include "jobs/dump_thread.h"
#include "tests/app/log_reading.h"
#include "tests/app/sim_rig.h"

#include <QComboBox>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr int kGenerousMs = 60000;

class DumpFromTheTab : public ::testing::Test {
protected:
    QTemporaryDir folder;
    SimRig rig;
    std::unique_ptr<MainTab> tab{new MainTab};
    std::vector<FileDialogRequest> requests;

    void TearDown() override
    {
        // Never leave a job running past its tab and simulator: a raised flag
        // ends it at its next failed attempt.
        tab->dump_thread->canceled();
        tab->dump_thread->wait();
    }

    void answer_dialog_with(const QString& path)
    {
        tab->set_file_dialog([this, path](const FileDialogRequest& request) {
            requests.push_back(request);
            return path;
        });
    }

    QStringList log_lines() const { return ::log_lines(tab->console); }

    // Presses Dump and waits until the window is idle again after the job.
    bool dump_and_wait()
    {
        QSignalSpy ended(tab->dump_thread, &DumpThread::error);
        QTest::mouseClick(tab->dump_button, Qt::LeftButton);
        if (!tab->dump_thread->isRunning() && ended.isEmpty())
            return false;
        return QTest::qWaitFor([&] { return !ended.isEmpty() && tab->dump_button->isEnabled(); },
                               kGenerousMs);
    }

    std::vector<uint8_t> expected_file() const { return expected_dump_file(*rig.cartridge); }
};

}  // namespace

TEST_F(DumpFromTheTab, DumpRunsToSuccessAndWritesTheFile)
{
    const QString path = folder.filePath(QStringLiteral("game.nes"));
    answer_dialog_with(path);
    QSignalSpy progress(tab->dump_thread, &DumpThread::set_progress);
    const int before = tab->console->document()->blockCount();

    ASSERT_TRUE(dump_and_wait());

    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, FileDialogRequest::Save);
    EXPECT_EQ(requests[0].parent, tab.get());
    EXPECT_EQ(requests[0].caption, QStringLiteral("Read ROM to..."));
    EXPECT_EQ(requests[0].directory, QStringLiteral("."));
    EXPECT_EQ(requests[0].filter, QStringLiteral("FC Rom (*.nes)"));

    // The job got the path and the drive chosen in the settings box.
    EXPECT_EQ(tab->dump_thread->file_path, path);
    EXPECT_EQ(std::u16string(tab->dump_thread->drive_root), SimRig::kRoot);

    const QStringList lines = log_lines().mid(before);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.contains(QStringLiteral("open device ok: ") + QString::fromStdU16String(SimRig::kRoot)))
        << lines.join('\n').toStdString();
    const int success = lines.indexOf(QStringLiteral(">Success!"));
    ASSERT_GE(success, 0) << lines.join('\n').toStdString();
    EXPECT_EQ(line_colour(tab->console, before + success), QStringLiteral("#00ff00"));
    // The rule line closes the report: nothing but it follows the result.
    EXPECT_EQ(lines.mid(success + 1), rule_lines());
    EXPECT_FALSE(lines.contains(QStringLiteral(">Operation failure.")));

    // The job ended with a full bar; the report empties it.
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), (QList<QVariant>{1, 1}));
    EXPECT_EQ(tab->progress_bar->minimum(), 0);
    EXPECT_EQ(tab->progress_bar->maximum(), 1);
    EXPECT_EQ(tab->progress_bar->value(), 0);
    EXPECT_TRUE(tab->dump_button->isEnabled());
    EXPECT_FALSE(tab->cancel_button->isEnabled());

    const std::vector<uint8_t> written = read_all(path);
    EXPECT_EQ(written.size(), 131088u);
    EXPECT_TRUE(written == expected_file());
}

TEST_F(DumpFromTheTab, TheButtonsShowTheJobWhileItRuns)
{
    answer_dialog_with(folder.filePath(QStringLiteral("busy.nes")));
    // A bank that reads wrong a few times keeps the job going for a while.
    rig.cartridge->fail_bank_reads(2, 3);
    QSignalSpy ended(tab->dump_thread, &DumpThread::error);
    QTest::mouseClick(tab->dump_button, Qt::LeftButton);
    EXPECT_FALSE(tab->dump_button->isEnabled());
    EXPECT_TRUE(tab->cancel_button->isEnabled());
    // Dump is disabled while the job runs: a click starts nothing more.
    QTest::mouseClick(tab->dump_button, Qt::LeftButton);
    EXPECT_EQ(requests.size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty() && tab->dump_button->isEnabled(); },
                                kGenerousMs));
    EXPECT_EQ(ended.size(), 1);
    EXPECT_EQ(log_lines().count(QStringLiteral("Error crc, try again")), 3);
    EXPECT_EQ(read_all(folder.filePath(QStringLiteral("busy.nes"))).size(), 131088u);
}

TEST_F(DumpFromTheTab, CancellingTheSaveDialogChangesNothing)
{
    answer_dialog_with(QString());
    const QString html = tab->console->toHtml();
    QTest::mouseClick(tab->dump_button, Qt::LeftButton);
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_TRUE(tab->dump_button->isEnabled());
    EXPECT_FALSE(tab->cancel_button->isEnabled());
    EXPECT_FALSE(tab->dump_thread->isRunning());
    EXPECT_TRUE(tab->dump_thread->file_path.isEmpty());
    QTest::qWait(50);
    EXPECT_EQ(tab->console->toHtml(), html);
    EXPECT_TRUE(rig.device.trace().empty());
}

TEST_F(DumpFromTheTab, CancelEndsAJobStuckOnABank)
{
    const QString path = folder.filePath(QStringLiteral("stuck.nes"));
    answer_dialog_with(path);
    rig.cartridge->fail_bank_reads(4, 1 << 30);
    QSignalSpy ended(tab->dump_thread, &DumpThread::error);
    QTest::mouseClick(tab->dump_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log_lines().contains(QStringLiteral("Error crc, try again")); }, kGenerousMs));
    QTest::mouseClick(tab->cancel_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty() && tab->dump_button->isEnabled(); },
                                kGenerousMs));
    EXPECT_EQ(ended.first().first().toInt(), 0);
    EXPECT_TRUE(log_lines().contains(QStringLiteral(">Operation failure.")));
    EXPECT_FALSE(tab->cancel_button->isEnabled());
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(DumpFromTheTab, WithNoDriveTheJobStillRunsAndFails)
{
    tab->settings->device_combo->clear();
    const QString path = folder.filePath(QStringLiteral("none.nes"));
    answer_dialog_with(path);
    ASSERT_TRUE(dump_and_wait());
    EXPECT_EQ(tab->dump_thread->drive_root[0], 0);
    const QStringList lines = log_lines();
    EXPECT_TRUE(lines.contains(QStringLiteral(">Operation failure."))) << lines.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(path));
}
