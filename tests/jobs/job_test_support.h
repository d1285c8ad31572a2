// Helpers for the worker tests: an ordered record of every signal a worker
// emits, a bounded run of a job, and a simulated device on an in-process drive.
#pragma once

#include "sim/device_model.h"
#include "sim/known_cartridge.h"
#include "sim/sim_drives.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>
#include <string>

namespace jobs_test {

// Every signal of a worker as one line, in the order the GUI thread receives
// them: "ok:DumpThread.", "set_progress:1,1", "error:0".
class SignalLog {
public:
    template <class Worker>
    void attach(Worker* worker)
    {
        // The receiver lives in the test's (GUI) thread, so the signals arrive
        // as queued calls, as they reach the window.
        QObject::connect(worker, &Worker::msg, &receiver_, [this](QString t) { add("msg:" + t); });
        QObject::connect(worker, &Worker::ok, &receiver_, [this](QString t) { add("ok:" + t); });
        QObject::connect(worker, &Worker::err, &receiver_, [this](QString t) { add("err:" + t); });
        QObject::connect(worker, &Worker::set_progress, &receiver_, [this](int ile, int max) {
            add(QString("set_progress:%1,%2").arg(ile).arg(max));
        });
        QObject::connect(worker, &Worker::error, &receiver_,
                         [this](int e) { add(QString("error:%1").arg(e)); });
    }

    const QStringList& lines() const { return lines_; }
    int count(const QString& line) const { return lines_.count(line); }
    bool ended() const { return !lines_.isEmpty() && lines_.last().startsWith("error:"); }
    void clear() { lines_.clear(); }

private:
    void add(const QString& line) { lines_.append(line); }

    QObject receiver_;
    QStringList lines_;
};

// Processes the GUI thread's events until done() holds or limit_ms pass.
inline bool wait_until(const std::function<bool()>& done, int limit_ms = 60000)
{
    QDeadlineTimer deadline(limit_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Starts the worker and waits, bounded, for its thread to finish; then hands
// the GUI thread every queued signal. A worker that does not end in time is
// cancelled (so the thread is never destroyed while it runs) and false is
// returned.
template <class Worker>
bool run_job(Worker& worker, int limit_ms = 60000)
{
    worker.start();
    bool finished = worker.wait(QDeadlineTimer(limit_ms));
    if (!finished) {
        worker.canceled();
        worker.wait();
    }
    QCoreApplication::sendPostedEvents();
    return finished;
}

inline QByteArray read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// One simulated device holding the known cartridge, on the removable drive
// kRoot of an in-process drive backend installed for the fixture's lifetime.
struct SimDevice {
    static constexpr const char16_t* kRoot = u"/media/borvan/";

    explicit SimDevice(sim::DeviceConfig config = {})
    {
        auto cart = std::make_unique<sim::KnownCartridge>();
        cartridge = cart.get();
        model = std::make_unique<sim::DeviceModel>(std::move(config), std::move(cart));
        drives.add_device_drive(kRoot, model.get());
    }

    static sim::DeviceConfig firmware(int number, std::string identity = {})
    {
        sim::DeviceConfig c;
        c.firmware = number;
        c.identity = std::move(identity);
        return c;
    }

    sim::KnownCartridge* cartridge = nullptr;
    std::unique_ptr<sim::DeviceModel> model;
    sim::SimDrives drives;
    sim::ScopedDriveBackend installed{drives};
};

}  // namespace jobs_test
