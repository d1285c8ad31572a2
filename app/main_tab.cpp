/*
 * Builds the page's widgets and nested layouts, connects the dump and flash workers' signals to
 * its slots and carries out the button actions. A Dump click asks for a save path through the
 * replaceable ask_file_ function, gives the path and the chosen drive root to the dump worker and
 * starts its thread, leaving Dump off and Cancel on. The window stays busy until a worker's error
 * signal reaches print_error, which logs the outcome, empties the bar and switches the buttons
 * back.
 */
#include "app/main_tab.h"

#include "app/build_date.h"
#include "app/console.h"
#include "app/settings.h"
#include "app/tab_about.h"
#include "jobs/dump_thread.h"
#include "jobs/flash_thread.h"
#include "jobs/sram_thread.h"
#include "jobs/update_thread.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

// Any kind other than Save gets the open dialog.
QString run_file_dialog(const FileDialogRequest& request)
{
    if (request.kind == FileDialogRequest::Save)
        return QFileDialog::getSaveFileName(request.parent, request.caption, request.directory,
                                            request.filter);
    return QFileDialog::getOpenFileName(request.parent, request.caption, request.directory,
                                        request.filter);
}

namespace {

// Names the object and returns the same pointer, so findChild can look each member up by that
// name.
template <class T>
T* named(T* object, const char* name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

}  // namespace

MainTab::MainTab(QWidget* parent) : QWidget(parent), ask_file_(run_file_dialog)
{
    setWindowTitle(tr("Borvan NES 2021 build - ") + build_date());

    settings = named(new Settings(this), "settings");
    console = named(new Console(this), "console");
    progress_bar = named(new QProgressBar(this), "progress_bar");
    cancel_button = named(new QPushButton(tr("Cancel"), this), "cancel_button");
    rom_group = named(new QGroupBox(tr("ROM")), "rom_group");
    dump_button = named(new QPushButton(tr("Dump"), this), "dump_button");
    dump_button->setFixedHeight(288);

    // Layouts are made without parents; each is owned by the layout it is added to, and the
    // outermost by this tab once setLayout runs.
    rom_layout = named(new QVBoxLayout, "rom_layout");
    rom_layout->addWidget(dump_button);
    rom_group->setLayout(rom_layout);

    right_column = named(new QVBoxLayout, "right_column");
    right_column->addWidget(rom_group);

    settings_row = named(new QHBoxLayout, "settings_row");
    console_row = named(new QHBoxLayout, "console_row");
    progress_row = named(new QHBoxLayout, "progress_row");
    main_layout = named(new QHBoxLayout, "main_layout");

    settings_row->addWidget(settings);
    console_row->addWidget(console);
    progress_row->addWidget(progress_bar);
    progress_row->addWidget(cancel_button);

    left_column = named(new QVBoxLayout, "left_column");
    left_column->addLayout(settings_row);
    left_column->addLayout(console_row);
    left_column->addLayout(progress_row);

    main_layout->addLayout(left_column);
    main_layout->addLayout(right_column);
    setLayout(main_layout);

    // Range 0 to 1 at value 0 shows an empty bar; print_error restores the same idle state.
    progress_bar->setMinimum(0);
    progress_bar->setMaximum(1);
    progress_bar->setValue(0);

    dump_button->setEnabled(true);
    cancel_button->setEnabled(false);

    console->append_msg(tr("Borvan Driver Series started."));
    // Whitespace collapses in rich text, so this adds an empty-looking paragraph as a spacer.
    console->append_msg(tr("\r\n"));

    // The signature texts are written as Qt's SIGNAL and SLOT markers would
    // produce them; connect() normalises them.
    flash_thread = new FlashThread(nullptr);
    flash_thread->setObjectName(QStringLiteral("flash_thread"));
    // A misspelt signature is only found at run time: connect() warns and returns false, and the
    // slot is never called.
    connect(flash_thread, "2set_progress (int, int)", this, "1setProgress (int, int)");
    connect(flash_thread, "2error (int)", this, "1print_error (int)");
    connect(flash_thread, "2msg(QString)", this, "1msg (QString)");
    connect(flash_thread, "2ok(QString)", this, "1ok (QString)");
    connect(flash_thread, "2err(QString)", this, "1err (QString)");
    // One Cancel click reaches both workers, whichever of them is running.
    connect(cancel_button, "2clicked ()", flash_thread, "1canceled ()");

    dump_thread = new DumpThread(nullptr);
    dump_thread->setObjectName(QStringLiteral("dump_thread"));
    connect(dump_thread, "2set_progress (int, int)", this, "1setProgress (int, int)");
    connect(dump_thread, "2error (int)", this, "1print_error (int)");
    connect(dump_thread, "2msg(QString)", this, "1msg (QString)");
    connect(dump_thread, "2ok(QString)", this, "1ok (QString)");
    connect(dump_thread, "2err(QString)", this, "1err (QString)");
    connect(cancel_button, "2clicked ()", dump_thread, "1canceled ()");

    // The slot takes none of clicked's argument, which a string-based connect allows.
    connect(dump_button, "2clicked(bool)", this, "1push_read_rom()");
}

// The workers are not children of the tab and are kept to the end of the
// process: a job may still use its worker after the window is gone.
MainTab::~MainTab() = default;

void MainTab::set_file_dialog(FileDialogFunction ask_file)
{
    ask_file_ = ask_file ? std::move(ask_file) : FileDialogFunction(run_file_dialog);
}

// Both flags go up before either wait, so the two workers wind down at the same time rather than
// one after the other.
void MainTab::finish_jobs()
{
    // The dump job ends at its next failed bank attempt once the flag is up,
    // or finishes its save. The flash job never looks at the flag: it is
    // waited for to its end, since a flash cut short leaves the cartridge half
    // erased or half written, and its steps are all bounded.
    dump_thread->canceled();
    flash_thread->canceled();
    dump_thread->wait();
    flash_thread->wait();
}

// The directory "." is the process's current directory; the answer is whatever ask_file_ returns,
// empty on cancel.
QString MainTab::ask_file(FileDialogRequest::Kind kind, const QString& caption, const QString& filter)
{
    FileDialogRequest request;
    request.kind = kind;
    request.parent = this;
    request.caption = caption;
    request.directory = QStringLiteral(".");
    request.filter = filter;
    return ask_file_(request);
}

void MainTab::push_info()
{
    const QString text = QStringLiteral("测试,函数使用正常");
    console->append_ok(text);
    console->append_err(text);
    msg(text);
}

void MainTab::push_read_rom()
{
    const QString path = ask_file(FileDialogRequest::Save, tr("Read ROM to..."), tr("FC Rom (*.nes)"));
    // An empty answer means the dialog was cancelled: nothing is switched and no job starts.
    if (path == QString())
        return;
    dump_button->setEnabled(false);
    cancel_button->setEnabled(true);
    // Both fields are filled before start(); the root is copied now, so changing the drive list
    // during the job does not reach the worker.
    dump_thread->file_path = path;
    settings->copy_drive_root(dump_thread->drive_root);
    dump_thread->start(QThread::NormalPriority);
}

void MainTab::push_flash_rom()
{
    const QString path =
        ask_file(FileDialogRequest::Open, tr("Get ROM File."), tr("NES ROM (*.nes *.bin *.fc)"));
    if (path == QString())
        return;
    // The chosen file is shown in the settings box's read-only path field.
    settings->rom_path_edit->setText(path);
    settings->copy_drive_root(flash_thread->drive_root);
    flash_thread->file_path = path;
    // Dump is switched off for a flash too: both jobs share the one busy state.
    dump_button->setEnabled(false);
    cancel_button->setEnabled(true);
    flash_thread->start(QThread::NormalPriority);
}

// The SRAM and update workers are never made, so these slots start nothing;
// the window stays busy until setEnabledButtons(true) or a job's end.
void MainTab::push_read_sram()
{
    msg(QStringLiteral("Read sram button pressed."));
    dump_button->setEnabled(false);
    cancel_button->setEnabled(true);
}

void MainTab::push_write_sram()
{
    msg(QStringLiteral("Write sram button pressed."));
    dump_button->setEnabled(false);
    cancel_button->setEnabled(true);
}

void MainTab::push_update()
{
    msg(QStringLiteral("Update button pressed."));
    dump_button->setEnabled(false);
    cancel_button->setEnabled(true);
}

void MainTab::push_about()
{
    msg(QStringLiteral("About button pressed."));
    TabAbout about(this);
    about.exec();
}

void MainTab::msg(QString text)
{
    console->append_msg(text);
}

void MainTab::ok(QString text)
{
    console->append_ok(text);
}

void MainTab::err(QString text)
{
    console->append_err(text);
}

// The minimum is reset on each call; with max 0 Qt shows a busy indicator instead of a fill.
// Example: setProgress(3, 8) fills the bar to 3 of 8, about 37%.
void MainTab::setProgress(int ile, int max)
{
    progress_bar->setMinimum(0);
    progress_bar->setMaximum(max);
    progress_bar->setValue(ile);
}

// true is the idle state (Dump on, Cancel off), false the busy one.
void MainTab::setEnabledButtons(bool stan)
{
    dump_button->setEnabled(stan);
    cancel_button->setEnabled(!stan);
}

// A worker's end signal: 0 logs a failure, 1 a success, any other value neither; the separator
// rule is always added, and since it goes through append_msg its markup takes effect, then the bar
// and buttons go back to idle.
void MainTab::print_error(int err)
{
    if (err == 0)
        console->append_err(tr(">Operation failure."));
    else if (err == 1)
        console->append_ok(tr(">Success!"));
    console->append_msg(QStringLiteral("<hr><br>"));
    progress_bar->setMinimum(0);
    progress_bar->setMaximum(1);
    progress_bar->setValue(0);
    dump_button->setEnabled(true);
    cancel_button->setEnabled(false);
}
