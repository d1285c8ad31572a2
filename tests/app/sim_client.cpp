// The client's real window on a simulated reader (the known cartridge on one
// removable drive), started the way main() starts it.
//
//   sim_client [--dump-to PATH] [--stuck-bank N] [--close-on TEXT] [--about]
//
// --dump-to PATH   answer the save dialog with PATH and press Dump at once
// --stuck-bank N   switched bank N (0 to 6) never reads right
// --close-on TEXT  close the window as soon as the log shows TEXT
// --about          open the about dialog once the window is up
//
// Exits with the event loop's result, or 3 when a worker thread still runs
// after the event loop has ended.
#include "app/console.h"
#include "app/main_tab.h"
#include "app/start_up.h"
#include "jobs/dump_thread.h"
#include "jobs/flash_thread.h"
#include "tests/app/sim_rig.h"

#include <QApplication>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>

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

    SimRig rig;
    if (!stuck_bank.isEmpty())
        rig.cartridge->fail_bank_reads(stuck_bank.toInt(), 1 << 30);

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
    if (args.contains(QStringLiteral("--about")))
        QTimer::singleShot(200, tab, &MainTab::push_about);

    tabs->show();
    const int result = application.exec();
    if (tab->dump_thread->isRunning() || tab->flash_thread->isRunning())
        return 3;
    return result;
}
