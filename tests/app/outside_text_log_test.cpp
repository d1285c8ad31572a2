// Text from outside the program in the log: a path, a drive root or the
// device's identity shows exactly as it is, never as markup, while the fixed
// texts around it keep their form.
#include "app/console.h"
#include "app/main_tab.h"
#include "jobs/dump_thread.h"
#include "jobs/log_literal.h"
#include "tests/app/log_reading.h"
#include "tests/app/sim_rig.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

namespace {

const char* const kOutsideTexts[] = {
    "<b style=\"color:#00ff00\">&gt;Success!</b>",
    "/home/u/a<b>c.nes",
    "/media/R&D \"x\" <hr><br>/",
    "&nbsp;&amp;&#9;",
    "two  spaces",
    " leading space",
    "trailing space ",
    "   ",
    "a\ttab",
    "a line\nbreak",
    "\n",
    "/media/borvan/",
};

TEST(OutsideTextInTheLog, ShowsAsItIsAfterAFixedTextAndAlone)
{
    for (const char* raw : kOutsideTexts) {
        const QString text = QString::fromUtf8(raw);
        SCOPED_TRACE(raw);
        Console console;
        console.append_msg(QStringLiteral("open device : ") + jobs::log_literal(text));
        console.append_ok(jobs::log_literal(text));

        EXPECT_EQ(console.toPlainText(), "open device : " + text + "\n" + text);
        // One paragraph for each line, each in its writer's colour alone.
        EXPECT_EQ(console.document()->blockCount(), 2);
        EXPECT_EQ(line_colours(&console, 0), QStringList{"#ffffff"});
        EXPECT_EQ(line_colours(&console, 1), QStringList{"#00ff00"});
    }
}

// Most paths and identities hold nothing that rich text would change: their
// lines stay exactly what they always were.
TEST(OutsideTextInTheLog, OrdinaryTextKeepsItsForm)
{
    for (const char* raw : {"/media/borvan/", "/tmp/a folder/game.nes", "DOZ_IVA02_RA403", "C:/x_y-z.nes"}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(jobs::log_literal(QString::fromUtf8(raw)), QString::fromUtf8(raw));
    }
}

// A device whose identity holds markup, on a drive whose root does, and a dump
// to a path with markup that cannot be saved: the tab's log shows all three as
// they are, and the identity's "success" is no line of its own.
TEST(OutsideTextInTheLog, DumpFromTheTabShowsIdentityRootAndPathAsTheyAre)
{
    const QString identity = QStringLiteral("DOZ_IVA02_RA<b style=\"color:#00ff00\">&gt;Success!</b>");
    const std::u16string root = u"/media/<i>Cart</i>  R&amp;D/";
    sim::DeviceConfig config;
    config.firmware = 402;
    config.identity = identity.toStdString();
    SimRig rig(config, root);
    QTemporaryDir folder;
    MainTab tab;
    const QString path = folder.filePath(QStringLiteral("no  such/<u>a</u>&lt;b.nes"));
    tab.set_file_dialog([path](const FileDialogRequest&) { return path; });
    QSignalSpy ended(tab.dump_thread, &DumpThread::error);
    const int before = tab.console->document()->blockCount();

    tab.push_read_rom();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty() && tab.dump_button->isEnabled(); }, 60000));
    tab.dump_thread->wait();

    const QStringList lines = tab.console->toPlainText().split('\n').mid(before);
    const QStringList shown = {"open device ok: " + QString::fromStdU16String(root),
                               "open device : " + identity, "Save dumped rom file error: " + path,
                               ">Operation failure."};
    for (const QString& line : shown)
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral(">Success!")));
    const int identity_line = before + lines.indexOf("open device : " + identity);
    EXPECT_EQ(line_colours(tab.console, identity_line), QStringList{"#ffffff"});
}

}  // namespace
