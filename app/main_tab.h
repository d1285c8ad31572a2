// The one page of the window: settings, log, progress, Cancel and the "ROM"
// group with Dump. It owns the two job workers for the life of the program and
// binds their signals to its slots.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QGroupBox;
class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

class Console;
class DumpThread;
class FlashThread;
class Settings;
class SRAMThread;
class UpdateThread;

// What a slot asks of a file dialog: the dialog kind and its arguments.
struct FileDialogRequest {
    enum Kind { Save, Open };
    Kind kind = Save;
    QWidget* parent = nullptr;
    QString caption;
    QString directory;
    QString filter;
};

// Answers a request with the chosen path, or an empty text when the user
// cancelled. Tests put their own in place of the modal Qt dialogs.
using FileDialogFunction = std::function<QString(const FileDialogRequest&)>;

// QFileDialog::getSaveFileName or getOpenFileName with the request's
// arguments, no selected-filter result and no options.
QString run_file_dialog(const FileDialogRequest& request);

class MainTab : public QWidget {
    Q_OBJECT
public:
    explicit MainTab(QWidget* parent = nullptr);
    ~MainTab() override;

    // Replaces the file dialogs of push_read_rom and push_flash_rom; an empty
    // function restores run_file_dialog.
    void set_file_dialog(FileDialogFunction ask_file);

    // Raises every worker's stop flag and returns once no worker thread runs.
    // Start-up calls it when the event loop is about to end, so that no job
    // outlives what it uses (see start_up.cpp).
    void finish_jobs();

    Settings* settings = nullptr;
    Console* console = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPushButton* cancel_button = nullptr;
    QGroupBox* rom_group = nullptr;
    QPushButton* dump_button = nullptr;
    QVBoxLayout* rom_layout = nullptr;
    QVBoxLayout* right_column = nullptr;
    QHBoxLayout* settings_row = nullptr;
    QHBoxLayout* console_row = nullptr;
    QHBoxLayout* progress_row = nullptr;
    QVBoxLayout* left_column = nullptr;
    QHBoxLayout* main_layout = nullptr;
    DumpThread* dump_thread = nullptr;
    FlashThread* flash_thread = nullptr;
    // No worker is ever made for these: their slots log, switch the buttons
    // and start nothing.
    SRAMThread* sram_thread = nullptr;
    UpdateThread* update_thread = nullptr;

public slots:
    void push_info();
    void push_read_rom();
    void push_flash_rom();
    void push_read_sram();
    void push_write_sram();
    void push_update();
    void push_about();
    void msg(QString);
    void ok(QString);
    void err(QString);
    void setProgress(int ile, int max);
    void setEnabledButtons(bool stan);
    void print_error(int err);

private:
    QString ask_file(FileDialogRequest::Kind kind, const QString& caption, const QString& filter);

    FileDialogFunction ask_file_;
};
