/*
 * Builds the settings box and fills its drive list once, at construction, from the platform drive
 * layer. A root is listed only when it passes the drive-files fit check, is removable and holds
 * the exchange file. copy_drive_root later hands the current item to a worker as a fixed,
 * zero-ended UTF-16 buffer.
 */
#include "app/settings.h"

#include "platform/drive_backend.h"
#include "platform/drive_root_fit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>

// The drive list is filled here once; nothing in this box rescans it later.
Settings::Settings(QWidget* parent) : QGroupBox(tr("Settings"), parent)
{
    build_ui();
}

Settings::~Settings() = default;

void Settings::build_ui()
{
    device_row = new QHBoxLayout;
    device_row->setObjectName(QStringLiteral("device_row"));
    rom_path_row = new QHBoxLayout;
    rom_path_row->setObjectName(QStringLiteral("rom_path_row"));
    rows_column = new QVBoxLayout;
    rows_column->setObjectName(QStringLiteral("rows_column"));
    box_layout = new QVBoxLayout;
    box_layout->setObjectName(QStringLiteral("box_layout"));

    device_label = new QLabel(tr("DUMP DEVICE SELECT:"), this);
    device_label->setObjectName(QStringLiteral("device_label"));
    rom_path_label = new QLabel(tr("ROM PATH:"), this);
    rom_path_label->setObjectName(QStringLiteral("rom_path_label"));
    device_combo = new QComboBox(this);
    device_combo->setObjectName(QStringLiteral("device_combo"));
    rom_path_edit = new QLineEdit(this);
    rom_path_edit->setObjectName(QStringLiteral("rom_path_edit"));
    // Read-only: only push_flash_rom writes a path into it.
    rom_path_edit->setReadOnly(true);

    device_row->addWidget(device_label);
    device_row->addWidget(device_combo);
    rom_path_row->addWidget(rom_path_label);
    rom_path_row->addWidget(rom_path_edit);

    rows_column->addLayout(device_row);
    rows_column->addLayout(rom_path_row);
    box_layout->addLayout(rows_column);
    setLayout(box_layout);

    scan_drives();
}

void Settings::scan_drives()
{
    platform::DriveBackend& drives = platform::drive_backend();
    // Roots come in drive order and end with '/', so the file name is joined
    // without a separator. Each match goes to the top: the list reads in
    // reverse order and the first match stays the current item.
    for (const std::u16string& root : drives.drive_roots()) {
        // A root is listed only if it passes all three checks, tried in this order.
        if (!platform::root_fits_drive_files(root))
            continue;
        if (!drives.is_removable(root))
            continue;
        if (!drives.file_exists(root + u"CARTLINK.DMP"))
            continue;
        // Example: with matching roots r1 then r2 the list reads r2, r1 and r1 stays the current
        // item.
        device_combo->insertItem(0, QIcon(), QString::fromStdU16String(root), QVariant());
    }
}

// Example: a current text of 3 units fills destination[0..2] and sets destination[3] to 0; a text
// longer than the buffer allows is cut so the closing 0 still fits.
void Settings::copy_drive_root(char16_t (&destination)[jobs::kDriveRootUnits]) const
{
    const QString root = device_combo->currentText();
    const size_t units = std::min(static_cast<size_t>(root.size()), jobs::kDriveRootUnits - 1);
    const ushort* source = root.utf16();
    for (size_t i = 0; i < units; ++i)
        destination[i] = static_cast<char16_t>(source[i]);
    destination[units] = 0;
}
