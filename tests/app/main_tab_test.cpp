// The main tab: its widget tree, texts and start-up state, the wiring of the
// workers, and the slots that do not run a job.
#include "app/build_date.h"
#include "app/console.h"
#include "app/main_tab.h"
#include "app/settings.h"
#include "app/tab_about.h"
#include "jobs/dump_thread.h"
#include "jobs/flash_thread.h"
#include "tests/app/log_reading.h"
#include "tests/app/sim_rig.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Members are built in the order they are declared, so the simulated rig exists before MainTab is
// constructed and the settings box can find its drive. They are destroyed in reverse order, so the
// tab goes before the rig.
class MainTabTest : public ::testing::Test {
protected:
    SimRig rig;
    std::unique_ptr<MainTab> tab{new MainTab};

    QStringList log_lines() const { return ::log_lines(tab->console); }

    // The last paragraph of the log. After the start-up "\r\n" it is empty, so this gives "" until
    // something else is appended.
    QString last_line_colour() const
    {
        return line_colour(tab->console, tab->console->document()->blockCount() - 1);
    }

    // Idle and busy each need both buttons in the matching state. A mixed state, such as both
    // buttons enabled, counts as neither.
    bool idle() const { return tab->dump_button->isEnabled() && !tab->cancel_button->isEnabled(); }
    bool busy() const { return !tab->dump_button->isEnabled() && tab->cancel_button->isEnabled(); }
};

// The workers outlive their tab by design; these tests stop nothing, so the
// tab's own workers are simply left as the program leaves them.

}  // namespace

// Checks who owns each widget, the object names used by findChild, and how the layouts nest: two
// columns, with the left one split into three rows.
TEST_F(MainTabTest, WidgetTreeAndLayouts)
{
    EXPECT_EQ(tab->settings->parentWidget(), tab.get());
    EXPECT_EQ(tab->console->parentWidget(), tab.get());
    EXPECT_EQ(tab->progress_bar->parentWidget(), tab.get());
    EXPECT_EQ(tab->cancel_button->parentWidget(), tab.get());
    EXPECT_EQ(tab->rom_group->parentWidget(), tab.get());
    EXPECT_EQ(tab->dump_button->parentWidget(), tab->rom_group);

    // Found by name as well as through the fields.
    EXPECT_EQ(tab->findChild<QPushButton*>(QStringLiteral("dump_button")), tab->dump_button);
    EXPECT_EQ(tab->findChild<QPushButton*>(QStringLiteral("cancel_button")), tab->cancel_button);
    EXPECT_EQ(tab->findChild<QGroupBox*>(QStringLiteral("rom_group")), tab->rom_group);
    EXPECT_EQ(tab->findChild<QProgressBar*>(QStringLiteral("progress_bar")), tab->progress_bar);
    EXPECT_EQ(tab->findChild<Settings*>(QStringLiteral("settings")), tab->settings);
    EXPECT_EQ(tab->findChild<QTextEdit*>(QStringLiteral("console")), tab->console);

    // Index order inside each layout is the order widgets were added, so each itemAt index pins
    // down position as well as membership.
    EXPECT_EQ(tab->layout(), tab->main_layout);
    ASSERT_EQ(tab->main_layout->count(), 2);
    EXPECT_EQ(tab->main_layout->itemAt(0)->layout(), tab->left_column);
    EXPECT_EQ(tab->main_layout->itemAt(1)->layout(), tab->right_column);
    ASSERT_EQ(tab->left_column->count(), 3);
    EXPECT_EQ(tab->left_column->itemAt(0)->layout(), tab->settings_row);
    EXPECT_EQ(tab->left_column->itemAt(1)->layout(), tab->console_row);
    EXPECT_EQ(tab->left_column->itemAt(2)->layout(), tab->progress_row);
    ASSERT_EQ(tab->settings_row->count(), 1);
    EXPECT_EQ(tab->settings_row->itemAt(0)->widget(), tab->settings);
    ASSERT_EQ(tab->console_row->count(), 1);
    EXPECT_EQ(tab->console_row->itemAt(0)->widget(), tab->console);
    ASSERT_EQ(tab->progress_row->count(), 2);
    EXPECT_EQ(tab->progress_row->itemAt(0)->widget(), tab->progress_bar);
    EXPECT_EQ(tab->progress_row->itemAt(1)->widget(), tab->cancel_button);
    ASSERT_EQ(tab->right_column->count(), 1);
    EXPECT_EQ(tab->right_column->itemAt(0)->widget(), tab->rom_group);
    EXPECT_EQ(tab->rom_group->layout(), tab->rom_layout);
    ASSERT_EQ(tab->rom_layout->count(), 1);
    EXPECT_EQ(tab->rom_layout->itemAt(0)->widget(), tab->dump_button);

    // The workers belong to no widget, and the unused ones are never made.
    EXPECT_EQ(tab->dump_thread->parent(), nullptr);
    EXPECT_EQ(tab->flash_thread->parent(), nullptr);
    // These two workers stay null; only the dump and flash workers are created.
    EXPECT_EQ(tab->sram_thread, nullptr);
    EXPECT_EQ(tab->update_thread, nullptr);
    EXPECT_FALSE(tab->dump_thread->isRunning());
    EXPECT_FALSE(tab->flash_thread->isRunning());
    EXPECT_TRUE(tab->dump_thread->file_path.isEmpty());
    EXPECT_TRUE(tab->flash_thread->file_path.isEmpty());
}

TEST_F(MainTabTest, DumpKeepsItsHeightAtAnySize)
{
    // Layouts only take effect once the widget is shown, and processEvents lets the resize and the
    // layout pass run before the height is read.
    tab->show();
    // The sizes go small, then large, then back to the middle, so both shrinking and growing are
    // checked against the fixed 288.
    for (QSize size : {QSize(300, 200), QSize(1600, 1200), QSize(800, 600)}) {
        tab->resize(size);
        QApplication::processEvents();
        EXPECT_EQ(tab->dump_button->height(), 288);
    }
    EXPECT_EQ(tab->dump_button->minimumHeight(), 288);
    EXPECT_EQ(tab->dump_button->maximumHeight(), 288);
}

TEST_F(MainTabTest, TextsAndStartUpState)
{
    EXPECT_EQ(tab->cancel_button->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(tab->dump_button->text(), QStringLiteral("Dump"));
    EXPECT_EQ(tab->rom_group->title(), QStringLiteral("ROM"));

    // The title is the fixed product text followed by build_date(). The regex below then checks
    // the date's own form.
    EXPECT_EQ(tab->windowTitle(), QStringLiteral("Borvan NES 2021 build - ") + build_date());
    // "Oct  9 2021": English month, day right-aligned in two places, year.
    const QRegularExpression date_form(
        QStringLiteral("^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ( [1-9]|[12][0-9]|3[01]) 20[0-9]{2}$"));
    EXPECT_TRUE(date_form.match(build_date()).hasMatch()) << build_date().toStdString();

    EXPECT_TRUE(idle());
    EXPECT_EQ(tab->progress_bar->minimum(), 0);
    EXPECT_EQ(tab->progress_bar->maximum(), 1);
    EXPECT_EQ(tab->progress_bar->value(), 0);

    // The two start-up lines, exactly as the white writer makes them.
    Console expected;
    expected.append_msg(QStringLiteral("Borvan Driver Series started."));
    expected.append_msg(QStringLiteral("\r\n"));
    EXPECT_EQ(tab->console->toHtml(), expected.toHtml());
    // The "\r\n" message becomes a paragraph that is empty once trimmed, so the second line reads
    // "".
    EXPECT_EQ(log_lines(), (QStringList{"Borvan Driver Series started.", ""}));
    EXPECT_EQ(last_line_colour(), QString());
    EXPECT_EQ(line_colour(tab->console, 0), QStringLiteral("#ffffff"));

    // The simulated drive was found when the settings box was built.
    EXPECT_EQ(tab->settings->device_combo->currentText(), QString::fromStdU16String(SimRig::kRoot));
}

// methodOffset skips everything inherited from QWidget, so only MainTab's own meta-methods are
// counted. Exactly 13 means it declares no signals or other invokable methods besides these slots.
TEST_F(MainTabTest, SlotTableInOrder)
{
    const QMetaObject* meta = tab->metaObject();
    EXPECT_STREQ(meta->className(), "MainTab");
    EXPECT_EQ(meta->superClass(), &QWidget::staticMetaObject);
    const char* const expected_slots[] = {"push_info()",        "push_read_rom()",       "push_flash_rom()",
                                 "push_read_sram()",   "push_write_sram()",     "push_update()",
                                 "push_about()",       "msg(QString)",          "ok(QString)",
                                 "err(QString)",       "setProgress(int,int)",  "setEnabledButtons(bool)",
                                 "print_error(int)"};
    ASSERT_EQ(meta->methodCount() - meta->methodOffset(), 13);
    for (int i = 0; i < 13; ++i) {
        const QMetaMethod m = meta->method(meta->methodOffset() + i);
        EXPECT_EQ(m.methodSignature(), QByteArray(expected_slots[i])) << i;
        EXPECT_EQ(m.methodType(), QMetaMethod::Slot) << i;
        EXPECT_EQ(m.access(), QMetaMethod::Public) << i;
    }
}

// invokeMethod with a signal's name emits that signal on the worker. What reaches the tab's log
// and bar therefore comes only through the worker-to-tab connections. Both workers must give
// identical results.
TEST_F(MainTabTest, BothWorkersSignalsReachTheSameSlots)
{
    // Emitted from the GUI thread here, so the automatic connections call
    // straight through.
    QObject* workers[] = {tab->flash_thread, tab->dump_thread};
    for (QObject* worker : workers) {
        SCOPED_TRACE(worker->objectName().toStdString());
        const int lines = tab->console->document()->blockCount();
        QMetaObject::invokeMethod(worker, "msg", Q_ARG(QString, QStringLiteral("plain")));
        EXPECT_EQ(last_line_colour(), QStringLiteral("#ffffff"));
        QMetaObject::invokeMethod(worker, "ok", Q_ARG(QString, QStringLiteral("good")));
        EXPECT_EQ(last_line_colour(), QStringLiteral("#00ff00"));
        QMetaObject::invokeMethod(worker, "err", Q_ARG(QString, QStringLiteral("bad")));
        EXPECT_EQ(last_line_colour(), QStringLiteral("#ff0000"));
        EXPECT_EQ(tab->console->document()->blockCount(), lines + 3);
        EXPECT_EQ(log_lines().mid(lines), (QStringList{"plain", "good", "bad"}));

        // The arguments are (3, 8) and land as value 3 and maximum 8. The same order holds for
        // setProgress below.
        QMetaObject::invokeMethod(worker, "set_progress", Q_ARG(int, 3), Q_ARG(int, 8));
        EXPECT_EQ(tab->progress_bar->maximum(), 8);
        EXPECT_EQ(tab->progress_bar->value(), 3);

        // The tab is made busy first, so the return to idle after error(1) can only come from
        // print_error.
        tab->setEnabledButtons(false);
        QMetaObject::invokeMethod(worker, "error", Q_ARG(int, 1));
        // The result line sits just after the three coloured messages. Later paragraphs are the
        // rule line.
        EXPECT_EQ(log_lines().mid(lines + 3, 1), QStringList{">Success!"});
        EXPECT_TRUE(idle());
        EXPECT_EQ(tab->progress_bar->value(), 0);
    }
}

TEST_F(MainTabTest, OneCancelClickReachesBothWorkers)
{
    // Both flags are cleared first, so a 1 afterwards can only have been set by the click.
    tab->dump_thread->stop_flag = 0;
    tab->flash_thread->stop_flag = 0;
    tab->setEnabledButtons(false);
    QTest::mouseClick(tab->cancel_button, Qt::LeftButton);
    EXPECT_EQ(tab->dump_thread->stop_flag.load(), 1);
    EXPECT_EQ(tab->flash_thread->stop_flag.load(), 1);
    // Cancel only reaches the workers: the buttons stay as they were.
    EXPECT_TRUE(busy());

    // A disabled Cancel reaches nobody.
    tab->dump_thread->stop_flag = 0;
    tab->flash_thread->stop_flag = 0;
    // With the buttons idle, Cancel is disabled and QTest's click on it emits nothing.
    tab->setEnabledButtons(true);
    QTest::mouseClick(tab->cancel_button, Qt::LeftButton);
    EXPECT_EQ(tab->dump_thread->stop_flag.load(), 0);
    EXPECT_EQ(tab->flash_thread->stop_flag.load(), 0);
}

// print_error writes a red failure line for 0 and a green success line for 1. Any other code
// writes no result line. In every case it appends the rule paragraphs, empties the bar and
// re-enables Dump.
TEST_F(MainTabTest, PrintErrorReportsAndReturnsToIdle)
{
    struct Case {
        int err;
        const char* line;    // nullptr: no result line
        const char* colour;
    };
    const Case cases[] = {
        {0, ">Operation failure.", "#ff0000"},
        {1, ">Success!", "#00ff00"},
        {2, nullptr, nullptr},
        {-1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        // Each case starts busy with a full bar (1 of 1), so the reset to 0 of 1 and the return to
        // idle are both visible.
        tab->setEnabledButtons(false);
        tab->setProgress(1, 1);
        const int before = tab->console->document()->blockCount();
        tab->print_error(c.err);

        QStringList expected;
        if (c.line)
            expected.append(QString::fromUtf8(c.line));
        expected += rule_lines();  // then the rule line, always
        EXPECT_EQ(log_lines().mid(before), expected);
        if (c.line) {
            // before is the index of the first new paragraph, which is the result line when there
            // is one.
            EXPECT_EQ(line_colour(tab->console, before), QString::fromUtf8(c.colour));
        }

        EXPECT_EQ(tab->progress_bar->minimum(), 0);
        EXPECT_EQ(tab->progress_bar->maximum(), 1);
        EXPECT_EQ(tab->progress_bar->value(), 0);
        EXPECT_TRUE(idle());
    }
}

TEST_F(MainTabTest, SetProgressAndSetEnabledButtons)
{
    // Value 3 of maximum 8, with the minimum staying 0.
    tab->setProgress(3, 8);
    EXPECT_EQ(tab->progress_bar->minimum(), 0);
    EXPECT_EQ(tab->progress_bar->maximum(), 8);
    EXPECT_EQ(tab->progress_bar->value(), 3);
    tab->setProgress(1, 1);
    EXPECT_EQ(tab->progress_bar->maximum(), 1);
    EXPECT_EQ(tab->progress_bar->value(), 1);
    // print_error(1) keeps maximum 1 but sets the value back to 0, the same empty bar as at
    // start-up.
    tab->print_error(1);
    EXPECT_EQ(tab->progress_bar->value(), 0);

    tab->setEnabledButtons(false);
    EXPECT_TRUE(busy());
    tab->setEnabledButtons(true);
    EXPECT_TRUE(idle());
}

// push_info writes one fixed line three times: green, then red, then white. The colours are
// checked by paragraph index from before.
TEST_F(MainTabTest, PushInfoWritesTheTestLineInThreeColours)
{
    const int before = tab->console->document()->blockCount();
    tab->push_info();
    const QString text = QString::fromUtf8("测试,函数使用正常");
    EXPECT_EQ(log_lines().mid(before), (QStringList{text, text, text}));
    EXPECT_EQ(line_colour(tab->console, before), QStringLiteral("#00ff00"));
    EXPECT_EQ(line_colour(tab->console, before + 1), QStringLiteral("#ff0000"));
    EXPECT_EQ(line_colour(tab->console, before + 2), QStringLiteral("#ffffff"));
}

// These three slots only log their white line and switch the buttons to busy. Neither existing
// worker starts, and the null workers stay null.
TEST_F(MainTabTest, SlotsWithoutAWorkerLogAndTurnBusyButStartNothing)
{
    struct Case {
        // Pointer to a no-argument MainTab slot. It is called below through ->* on the raw tab
        // pointer.
        void (MainTab::*slot)();
        const char* line;
    };
    const Case cases[] = {
        {&MainTab::push_read_sram, "Read sram button pressed."},
        {&MainTab::push_write_sram, "Write sram button pressed."},
        {&MainTab::push_update, "Update button pressed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Reset to idle on each pass, so the busy state checked afterwards comes from this slot
        // alone.
        tab->setEnabledButtons(true);
        const int before = tab->console->document()->blockCount();
        (tab.get()->*c.slot)();
        EXPECT_EQ(log_lines().mid(before), QStringList{QString::fromUtf8(c.line)});
        EXPECT_EQ(last_line_colour(), QStringLiteral("#ffffff"));
        EXPECT_TRUE(busy());
        EXPECT_FALSE(tab->dump_thread->isRunning());
        EXPECT_FALSE(tab->flash_thread->isRunning());
        EXPECT_EQ(tab->sram_thread, nullptr);
        EXPECT_EQ(tab->update_thread, nullptr);
    }
}

// push_about blocks while its dialog runs modally. A zero-delay timer queued just before each call
// therefore fires inside the dialog's event loop: it records what it finds there, then rejects the
// dialog so the call can return.
TEST_F(MainTabTest, PushAboutLogsThenShowsTheDialogModally)
{
    const int before = tab->console->document()->blockCount();
    std::vector<QString> seen;  // what the open dialog found, per call
    auto close_when_open = [&] {
        // The inner lambda captures seen, tab and before by reference. The timer fires within the
        // push_about call that follows, while those locals still exist.
        QTimer::singleShot(0, [&] {
            TabAbout* about = tab->findChild<TabAbout*>();
            // Open, modal, and the log line is already written.
            const bool modal = about && QApplication::activeModalWidget() == about;
            // The entry is the dialog title plus the number of log paragraphs added so far.
            // "About|1" shows the log line was written before the dialog opened; "no modal dialog"
            // is recorded when none is active.
            seen.push_back(modal ? about->windowTitle() + QStringLiteral("|") +
                                       QString::number(tab->console->document()->blockCount() - before)
                                 : QStringLiteral("no modal dialog"));
            if (about) {
                EXPECT_EQ(about->parentWidget(), tab.get());
                // reject ends the dialog's modal loop, which lets push_about return.
                about->reject();
            }
        });
    };
    close_when_open();
    tab->push_about();
    close_when_open();
    tab->push_about();

    EXPECT_EQ(seen, (std::vector<QString>{"About|1", "About|2"}));
    EXPECT_EQ(log_lines().mid(before), (QStringList{"About button pressed.", "About button pressed."}));
    EXPECT_EQ(last_line_colour(), QStringLiteral("#ffffff"));
    // Each dialog is gone once its call returns.
    EXPECT_TRUE(tab->findChildren<TabAbout*>().isEmpty());
}
