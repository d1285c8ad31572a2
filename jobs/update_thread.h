// Declared with the worker signal set; it has no job.
#pragma once

#include <QThread>

#include <atomic>

class UpdateThread : public QThread {
    Q_OBJECT
public:
    explicit UpdateThread(QObject* parent = nullptr);

    std::atomic<int> stop_flag;

signals:
    void msg(QString);
    void ok(QString);
    void err(QString);
    void set_progress(int ile, int max);
    void error(int err);

public slots:
    void canceled();
};
