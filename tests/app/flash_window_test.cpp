// push_flash_rom on the real tab, with a simulated reader holding a flash
// cartridge as the only drive: the open dialog, the ROM PATH field, the job
// run to its report, the buttons, and the chip read back.
#include "app/console.h"
#include "app/main_tab.h"
#include "app/settings.h"
#include "jobs/flash_thread.h"
#include "sim/device_model.h"
#include "sim/flash_cartridge.h"
#include "sim/sim_drives.h"
#include "tests/app/log_reading.h"

#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kGenerousMs = 60000;
constexpr const char16_t* kRoot = u"/media/borvan/";

// The reader with a flash cartridge, installed before the window is built
// (the settings box scans the drives then). Erases end at the first poll, so
// the job's real waits never come into play.
struct FlashRig {
    explicit FlashRig(const std::u16string& root = kRoot)
    {
        sim::FlashChipConfig chip = sim::flash_29gl_config();
        chip.erase_busy_polls = 0;
        chip.initial_fill = 0x00;  // an old image: a byte left unerased reads back wrong
        auto cart = std::make_unique<sim::FlashCartridge>(chip);
        cartridge = cart.get();
        device = std::make_unique<sim::DeviceModel>(sim::DeviceConfig{}, std::move(cart));
        drives.add_device_drive(root, device.get());
    }

    sim::FlashCartridge* cartridge = nullptr;
    std::unique_ptr<sim::DeviceModel> device;
    sim::SimDrives drives;
    sim::ScopedDriveBackend installed{drives};
};

// 256 KiB of data ending in the six vector bytes the job expects.
std::vector<uint8_t> rom_image()
{
    std::vector<uint8_t> image(262144);
    uint32_t x = 12345;
    for (auto& b : image) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    const uint8_t vectors[6] = {0x22, 0xD2, 0x20, 0xD1, 0xD1, 0xD2};
    std::memcpy(image.data() + image.size() - 6, vectors, 6);
    return image;
}

class FlashFromTheTab : public ::testing::Test {
protected:
    QTemporaryDir folder;
    std::unique_ptr<FlashRig> rig{new FlashRig};
    std::unique_ptr<MainTab> tab{new MainTab};
    std::vector<FileDialogRequest> requests;

    void TearDown() override { tab->flash_thread->wait(); }

    // A new reader, as the only drive, on root, and a new window that finds it.
    void on_drive(const std::u16string& root)
    {
        tab->flash_thread->wait();
        tab.reset();
        rig.reset();  // the old rig uninstalls its backend before the new one installs its own
        rig.reset(new FlashRig(root));
        tab.reset(new MainTab);
    }

    void answer_dialog_with(const QString& path)
    {
        tab->set_file_dialog([this, path](const FileDialogRequest& request) {
            requests.push_back(request);
            return path;
        });
    }

    QStringList log_lines() const { return ::log_lines(tab->console); }

    // Flashes the file at path through the tab and waits until the window is
    // idle again; the log's paragraphs from before the job are left out.
    bool flash_and_wait(const QString& path, int& lines_before)
    {
        answer_dialog_with(path);
        QSignalSpy ended(tab->flash_thread, &FlashThread::error);
        lines_before = tab->console->document()->blockCount();
        tab->push_flash_rom();
        return QTest::qWaitFor([&] { return !ended.isEmpty() && tab->dump_button->isEnabled(); },
                               kGenerousMs);
    }

    QString write_image(const std::vector<uint8_t>& image, const QString& name = QStringLiteral("game.bin"))
    {
        const QString path = folder.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(image.data()), qint64(image.size()));
        return path;
    }
};

}  // namespace

TEST_F(FlashFromTheTab, FlashRunsToSuccessAndTheChipHoldsTheImage)
{
    const std::vector<uint8_t> image = rom_image();
    const QString path = write_image(image);
    answer_dialog_with(path);
    QSignalSpy ended(tab->flash_thread, &FlashThread::error);
    const int before = tab->console->document()->blockCount();

    tab->push_flash_rom();

    // Shown and busy before the job has reported anything.
    EXPECT_EQ(tab->settings->rom_path_edit->text(), path);
    EXPECT_FALSE(tab->dump_button->isEnabled());
    EXPECT_TRUE(tab->cancel_button->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty() && tab->dump_button->isEnabled(); },
                                kGenerousMs));

    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, FileDialogRequest::Open);
    EXPECT_EQ(requests[0].parent, tab.get());
    EXPECT_EQ(requests[0].caption, QStringLiteral("Get ROM File."));
    EXPECT_EQ(requests[0].directory, QStringLiteral("."));
    EXPECT_EQ(requests[0].filter, QStringLiteral("NES ROM (*.nes *.bin *.fc)"));
    EXPECT_EQ(std::u16string(tab->flash_thread->drive_root), kRoot);
    EXPECT_EQ(tab->flash_thread->file_path, path);

    const QStringList lines = log_lines().mid(before);
    const QString root = QString::fromStdU16String(kRoot);
    ASSERT_TRUE(lines.contains(QString::fromUtf8("开始烧录:") + path)) << lines.join('\n').toStdString();
    const int finish = lines.indexOf(QStringLiteral("Check finish."));
    ASSERT_GE(finish, 0) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.mid(finish, 4),
              (QStringList{QStringLiteral("Check finish."), root, path, QStringLiteral(">Success!")}));
    EXPECT_EQ(line_colour(tab->console, before + finish + 3), QStringLiteral("#00ff00"));
    EXPECT_EQ(lines.mid(finish + 4), rule_lines());

    EXPECT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0][0].toInt(), 1);
    EXPECT_TRUE(tab->dump_button->isEnabled());
    EXPECT_FALSE(tab->cancel_button->isEnabled());
    EXPECT_EQ(tab->progress_bar->value(), 0);
    EXPECT_EQ(tab->settings->rom_path_edit->text(), path);  // kept after the job

    const auto& flash = rig->cartridge->flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end() - 32768, flash.begin()));
    EXPECT_TRUE(std::equal(image.end() - 32768, image.end(), flash.begin() + 0x7F8000));
}

// A file name or a drive root that holds markup and a run of spaces shows as
// it is in each line that names it.
TEST_F(FlashFromTheTab, RootAndPathShowAsTheyAreInTheLog)
{
    struct Case {
        const char* what;
        std::u16string root;
        const char* file;
    };
    const Case cases[] = {
        {"markup in the file name", kRoot, "<b>my  rom &amp; <hr>x.bin"},
        {"markup in the drive root", u"/media/<i>Cart</i>  R&amp;D <hr>/", "game.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        on_drive(c.root);
        const QString root = QString::fromStdU16String(c.root);
        const QString path = write_image(rom_image(), QString::fromUtf8(c.file));
        int before = 0;
        ASSERT_TRUE(flash_and_wait(path, before));

        const QStringList lines = tab->console->toPlainText().split('\n').mid(before);
        EXPECT_EQ(lines.value(0), QString::fromUtf8("开始烧录:") + path);
        EXPECT_EQ(lines.value(1), QStringLiteral("Load rom file : ") + path);
        EXPECT_TRUE(lines.contains(QStringLiteral("open device ok: ") + root))
            << lines.join('\n').toStdString();
        const int finish = lines.indexOf(QStringLiteral("Check finish."));
        ASSERT_GE(finish, 0) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.mid(finish + 1, 3), (QStringList{root, path, QStringLiteral(">Success!")}));
    }
}

TEST_F(FlashFromTheTab, CancelledDialogStartsNothing)
{
    answer_dialog_with(QString());
    tab->settings->rom_path_edit->setText(QStringLiteral("earlier.bin"));
    const int before = tab->console->document()->blockCount();

    tab->push_flash_rom();

    EXPECT_EQ(requests.size(), 1u);
    EXPECT_FALSE(tab->flash_thread->isRunning());
    EXPECT_TRUE(tab->flash_thread->file_path.isEmpty());
    EXPECT_EQ(tab->settings->rom_path_edit->text(), QStringLiteral("earlier.bin"));
    EXPECT_TRUE(tab->dump_button->isEnabled());
    EXPECT_FALSE(tab->cancel_button->isEnabled());
    QTest::qWait(50);  // any queued report would have arrived
    EXPECT_EQ(tab->console->document()->blockCount(), before);
    EXPECT_TRUE(rig->cartridge->erases().empty());
}

TEST_F(FlashFromTheTab, RefusedImageEndsInTheFailureReport)
{
    const QString path = folder.filePath(QStringLiteral("game.nes"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray ines(40976, '\0');
        std::memcpy(ines.data(), "NES\x1A", 4);
        f.write(ines);
    }
    int before = 0;
    ASSERT_TRUE(flash_and_wait(path, before));

    const QStringList lines = log_lines().mid(before);
    const int refused = lines.indexOf(QStringLiteral("Not support nes rom format."));
    ASSERT_GE(refused, 0) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.value(refused + 1), QStringLiteral(">Operation failure."));
    EXPECT_EQ(line_colour(tab->console, before + refused), QStringLiteral("#ff0000"));
    EXPECT_TRUE(rig->cartridge->erases().empty());
    EXPECT_FALSE(tab->cancel_button->isEnabled());
}
