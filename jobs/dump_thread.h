// The dump worker: reads the known cartridge bank by bank and saves an iNES file.
#pragma once

#include "jobs/worker_signals.h"

#include <QString>
#include <QThread>

#include <atomic>

class DumpThread : public QThread {
    Q_OBJECT
public:
    // The wait after a bank attempt that failed its CRC-32 check. Without it a
    // device that is gone fails an attempt in microseconds, and the window
    // falls behind on the "try again" lines: its queue grows without bound and
    // a Cancel click waits behind it. Tests and measurements may pass another.
    static constexpr unsigned kRetryPauseMs = 20;

    explicit DumpThread(QObject* parent = nullptr, unsigned retry_pause_ms = kRetryPauseMs);

    std::atomic<int> stop_flag;
    char16_t drive_root[jobs::kDriveRootUnits];
    QString file_path;

signals:
    void msg(QString);
    void ok(QString);
    void err(QString);
    void set_progress(int ile, int max);
    void error(int err);

public slots:
    void canceled();

protected:
    void run() override;

private:
    unsigned retry_pause_ms_;
};
