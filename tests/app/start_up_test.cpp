// Start-up: the application's look and names and the one window with its
// "NES" tab; and the program run on a simulated reader, closed in the middle
// of a job.
#include "app/main_tab.h"
#include "app/start_up.h"
#include "sim/known_cartridge.h"
#include "tests/app/sim_rig.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

QImage image_of(const QIcon& icon)
{
    return icon.pixmap(256, 256).toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

TEST(StartUp, LookNamesAndTheWindow)
{
    app::set_up_application();
    EXPECT_EQ(QApplication::style()->objectName(), QStringLiteral("fusion"));
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Vidav Iriziro"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Borvan dumper client 2021"));

    app::ClientWindow window = app::build_client_window();
    std::unique_ptr<QTabWidget> tabs(window.tabs);
    EXPECT_EQ(tabs->parent(), nullptr);
    EXPECT_TRUE(tabs->windowFlags() & Qt::Window);
    EXPECT_TRUE(tabs->isWindow());
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("NES"));
    EXPECT_EQ(tabs->widget(0), window.main_tab);
    EXPECT_EQ(window.main_tab->parentWidget()->parentWidget(), tabs.get());  // via the stack widget

    // The tab's icon, and the window's that the window system shows, are the
    // console picture.
    const QImage picture = QImage(QStringLiteral(":/images/nes.png")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(image_of(tabs->tabIcon(0)), picture);
    EXPECT_EQ(image_of(tabs->windowIcon()), picture);

    // The page's build title is not the window's caption.
    EXPECT_TRUE(tabs->windowTitle().isEmpty());
    EXPECT_TRUE(window.main_tab->windowTitle().startsWith(QStringLiteral("Borvan NES 2021 build - ")));
    EXPECT_FALSE(window.main_tab->isWindow());
}

namespace {

struct ClientRun {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString output;
};

// Starts the client on a simulated reader and waits, within a generous
// bound, for it to end on its own.
ClientRun run_sim_client(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(SIM_CLIENT_PATH), arguments);
    ClientRun run;
    run.finished = process.waitForStarted(30000) && process.waitForFinished(120000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(30000);
    }
    run.status = process.exitStatus();
    run.code = process.exitCode();
    run.output = QString::fromLocal8Bit(process.readAll());
    return run;
}

std::vector<uint8_t> expected_dump()
{
    return expected_dump_file(sim::KnownCartridge{});
}

}  // namespace

// Closing the window ends the program; a running job is brought to its end
// first, so the program neither crashes nor leaves a cut file, and no worker
// thread is left running when the event loop returns (exit code 3 of the
// client says that one was).
TEST(StartUp, ClosingTheWindowDuringADumpEndsTheProgramCleanly)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Case {
        const char* name;
        QStringList extra;
        const char* close_on;
        bool file_complete;  // otherwise: no file at all
    };
    const Case cases[] = {
        // The job cannot finish: it ends at its next failed attempt.
        {"stuck on a bank", {"--stuck-bank", "3"}, "Error crc, try again", false},
        // Closed at the job's first line: the job finishes and saves the whole file.
        {"healthy device", {}, "DumpThread.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QString::fromLatin1(c.name).replace(' ', '_') + ".nes");
        QStringList arguments = {"--dump-to", path, "--close-on", QString::fromLatin1(c.close_on)};
        arguments += c.extra;
        const ClientRun run = run_sim_client(arguments);
        ASSERT_TRUE(run.finished) << run.output.toStdString();
        EXPECT_EQ(run.status, QProcess::NormalExit) << run.output.toStdString();
        EXPECT_EQ(run.code, 0) << run.output.toStdString();
        if (c.file_complete)
            EXPECT_TRUE(read_all(path) == expected_dump());
        else
            EXPECT_FALSE(QFile::exists(path));
    }
}

// The flash job does not look at the stop flag, and cutting it short would
// leave the cartridge half erased or half written: closing the window lets it
// run to its end before the program exits (exit code 4 of the client says the
// chip does not hold the image).
TEST(StartUp, ClosingTheWindowDuringAFlashLetsTheFlashFinish)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // 256 KiB of data ending in the six vector bytes the flash job expects.
    QByteArray image(262144, Qt::Uninitialized);
    uint32_t x = 2021;
    for (char& b : image) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 16);
    }
    image.replace(image.size() - 6, 6, QByteArray("\x22\xD2\x20\xD1\xD1\xD2", 6));
    const QString path = folder.filePath(QStringLiteral("game.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(image), image.size());
    file.close();

    // Closed while the chip is still being erased.
    const ClientRun run =
        run_sim_client({"--flash", path, "--close-on", "Erase cartridge , please wait..."});
    ASSERT_TRUE(run.finished) << run.output.toStdString();
    EXPECT_EQ(run.status, QProcess::NormalExit) << run.output.toStdString();
    EXPECT_EQ(run.code, 0) << run.output.toStdString();
}
