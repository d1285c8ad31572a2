// The client's real window on a simulated reader (the known cartridge on one
// removable drive), started the way main() starts it.
//
//   sim_client [--dump-to PATH] [--stuck-bank N] [--flash IMAGE]
//              [--close-on TEXT] [--about]
//
// --dump-to PATH   answer the save dialog with PATH and press Dump at once
// --stuck-bank N   switched bank N (0 to 6) never reads right
// --flash IMAGE    the reader holds an 8 MiB 29GL flash cartridge instead, and
//                  the image is flashed at once (push_flash_rom)
// --close-on TEXT  close the window as soon as the log shows TEXT
// --about          open the about dialog once the window is up
//
// Exits with the event loop's result; 3 when a worker thread still runs after
// the event loop has ended; 4 when, after --flash, the chip does not hold the
// image.
#include "app/console.h"
#include "app/main_tab.h"
#include "app/start_up.h"
#include "jobs/dump_thread.h"
#include "jobs/flash_thread.h"
#include "sim/flash_cartridge.h"
#include "tests/app/sim_rig.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

// An 8 MiB 29GL chip that starts out holding zeros; each erase stays busy
// for a few polls, so the job spends real time waiting on it.
struct FlashRig {
    FlashRig()
    {
        sim::FlashChipConfig chip = sim::flash_29gl_config();
        chip.erase_busy_polls = 3;
        chip.initial_fill = 0x00;
        auto owned = std::make_unique<sim::FlashCartridge>(chip);
        cartridge = owned.get();
        device = std::make_unique<sim::DeviceModel>(sim::DeviceConfig{}, std::move(owned));
        drives.add_device_drive(SimRig::kRoot, device.get());
    }

    // The image below its last 32 KiB from offset 0, its last 32 KiB as the
    // tail block at the top of the 128 MiB range (wrapped to the chip).
    bool holds(const std::vector<uint8_t>& image) const
    {
        const auto& flash = cartridge->flash();
        if (image.size() < 32768 || image.size() > flash.size())
            return false;
        const size_t tail_at = (0x8000000u - 32768u) & (flash.size() - 1);
        return std::equal(image.begin(), image.end() - 32768, flash.begin()) &&
               std::equal(image.end() - 32768, image.end(), flash.begin() + tail_at);
    }

    sim::FlashCartridge* cartridge = nullptr;
    std::unique_ptr<sim::DeviceModel> device;
    sim::SimDrives drives;
    sim::ScopedDriveBackend installed{drives};
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList args = QApplication::arguments();
    auto option = [&args](const QString& name) {
        const int at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
    };
    const QString dump_to = option(QStringLiteral("--dump-to"));
    const QString stuck_bank = option(QStringLiteral("--stuck-bank"));
    const QString close_on = option(QStringLiteral("--close-on"));
    const QString flash_image = option(QStringLiteral("--flash"));

    // One simulated reader, with the known cartridge or a flash cartridge.
    std::optional<SimRig> known;
    std::optional<FlashRig> flash;
    if (flash_image.isEmpty())
        known.emplace();
    else
        flash.emplace();
    if (known && !stuck_bank.isEmpty())
        known->cartridge->fail_bank_reads(stuck_bank.toInt(), 1 << 30);

    app::set_up_application();
    app::ClientWindow window = app::build_client_window();
    MainTab* tab = window.main_tab;
    QTabWidget* tabs = window.tabs;

    if (!close_on.isEmpty()) {
        QObject::connect(tab->console->document(), &QTextDocument::contentsChanged, tabs,
                         [tab, tabs, close_on] {
                             if (tab->console->toPlainText().contains(close_on))
                                 tabs->close();
                         });
    }
    if (!dump_to.isEmpty()) {
        tab->set_file_dialog([dump_to](const FileDialogRequest&) { return dump_to; });
        QTimer::singleShot(0, tab->dump_button, &QPushButton::click);
    }
    if (!flash_image.isEmpty()) {
        tab->set_file_dialog([flash_image](const FileDialogRequest&) { return flash_image; });
        QTimer::singleShot(0, tab, &MainTab::push_flash_rom);
    }
    if (args.contains(QStringLiteral("--about")))
        QTimer::singleShot(200, tab, &MainTab::push_about);

    tabs->show();
    const int result = application.exec();
    if (tab->dump_thread->isRunning() || tab->flash_thread->isRunning())
        return 3;
    if (flash) {
        QFile file(flash_image);
        if (!file.open(QIODevice::ReadOnly))
            return 4;
        const QByteArray image = file.readAll();
        if (!flash->holds(std::vector<uint8_t>(image.begin(), image.end())))
            return 4;
    }
    return result;
}
