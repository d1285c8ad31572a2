// The settings box: the list of removable drives that hold the device's
// exchange file, scanned once when the box is built, and the read-only path
// of the last flash input file.
#pragma once

#include "jobs/worker_signals.h"

#include <QGroupBox>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

class Settings : public QGroupBox {
    Q_OBJECT
public:
    explicit Settings(QWidget* parent = nullptr);
    ~Settings() override;

    // Copies the chosen root into a worker's drive root: at most 259 units,
    // then a 0. An empty list gives just the 0.
    void copy_drive_root(char16_t (&destination)[jobs::kDriveRootUnits]) const;

    QComboBox* device_combo = nullptr;
    QLabel* device_label = nullptr;
    QLabel* rom_path_label = nullptr;
    QLineEdit* rom_path_edit = nullptr;
    QVBoxLayout* rows_column = nullptr;
    QHBoxLayout* device_row = nullptr;
    QHBoxLayout* rom_path_row = nullptr;
    QVBoxLayout* box_layout = nullptr;

private:
    void build_ui();
    void scan_drives();
};
