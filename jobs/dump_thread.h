// The dump worker: reads the known cartridge bank by bank and saves an iNES file.
#pragma once

#include "jobs/worker_signals.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

class DumpThread : public QThread {
    Q_OBJECT
public:
    // The pause after a bank attempt that failed its CRC-32 check, by the
    // attempts that failed in a row for that bank (1 for the first).
    using RetryPacing = std::function<unsigned(unsigned failed_in_row)>;

    // Without a pause a device that is gone fails an attempt in microseconds,
    // and the window falls behind on the "try again" lines. The pause starts
    // short, so a bank that fails once or twice is read again at once, and
    // grows to about a second, so a gone device adds about a line a second to
    // a log that keeps every line.
    static constexpr unsigned kRetryPauseMs = 20;
    static constexpr unsigned kRetryPauseLimitMs = 1000;

    // retry_pause_ms is the first pause of the shipped pacing (0: none at
    // all); tests and measurements may pass another, or a pacing of their own.
    explicit DumpThread(QObject* parent = nullptr, unsigned retry_pause_ms = kRetryPauseMs);
    DumpThread(QObject* parent, RetryPacing pacing);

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
    RetryPacing pacing_;
};
