#include "app/start_up.h"

#include "app/main_tab.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QTabWidget>

namespace app {

void set_up_application()
{
    QApplication::setStyle(QStringLiteral("fusion"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vidav Iriziro"));
    QCoreApplication::setApplicationName(QStringLiteral("Borvan dumper client 2021"));
    // Every window of the program takes this icon: the one the window system
    // and the task bar show.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/nes.png")));
}

ClientWindow build_client_window()
{
    ClientWindow window;
    window.tabs = new QTabWidget(nullptr);
    window.main_tab = new MainTab(nullptr);
    window.tabs->addTab(window.main_tab, QStringLiteral("NES"));
    window.tabs->setTabIcon(0, QIcon(QStringLiteral(":/images/nes.png")));
    window.tabs->setWindowFlags(Qt::Window);

    // The workers are never deleted and a job may still run when the last
    // window closes. Ending it here, before exec() returns, keeps it from
    // running on while the application object and everything on main's
    // stack are torn down.
    MainTab* tab = window.main_tab;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, tab, [tab] { tab->finish_jobs(); });
    return window;
}

int run_client(QApplication& application)
{
    set_up_application();
    ClientWindow window = build_client_window();
    window.tabs->show();
    return application.exec();
}

}  // namespace app
