// Start-up of the program: the application's look and names, and its one
// window, a tab widget whose only page is the main tab.
#pragma once

class QApplication;
class QTabWidget;
class MainTab;

namespace app {

struct ClientWindow {
    QTabWidget* tabs = nullptr;  // the top-level window, never deleted
    MainTab* main_tab = nullptr; // tab 0, "NES"
};

// Style "fusion", the organisation and application names, and the console
// picture as the icon of every window.
void set_up_application();

// Builds the window, not yet shown. It also makes the running jobs end before
// the event loop returns (MainTab::finish_jobs on aboutToQuit), so that
// closing the window during a job neither crashes nor leaves a cut file.
ClientWindow build_client_window();

// The whole program after the application object: set-up, window, event
// loop. Returns the event loop's result.
int run_client(QApplication& application);

}  // namespace app
