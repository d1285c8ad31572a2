#include "jobs/retry_pacing.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace jobs {

namespace {
// How often a pause looks at the stop flag: a Cancel click is felt this soon.
constexpr qint64 kStopCheckMs = 10;
}  // namespace

unsigned retry_pause_ms(unsigned failed_in_row, unsigned first_ms, unsigned limit_ms)
{
    const unsigned doublings = failed_in_row > 2 ? failed_in_row - 2 : 0;
    unsigned pause = std::min(first_ms, limit_ms);
    for (unsigned i = 0; i < doublings && pause != 0 && pause < limit_ms; ++i)
        pause = pause > limit_ms / 2 ? limit_ms : pause * 2;
    return pause;
}

void pause_unless_stopped(unsigned ms, const std::atomic<int>& stop_flag)
{
    const QDeadlineTimer deadline(static_cast<qint64>(ms), Qt::PreciseTimer);
    while (stop_flag.load() != 1) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return;
        QThread::msleep(static_cast<unsigned long>(std::min(left, kStopCheckMs)));
    }
}

}  // namespace jobs
