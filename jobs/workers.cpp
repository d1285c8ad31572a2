// What the four worker classes share: construction and the Cancel slot.
#include "jobs/dump_thread.h"
#include "jobs/flash_thread.h"
#include "jobs/retry_pacing.h"
#include "jobs/sram_thread.h"
#include "jobs/update_thread.h"

#include <utility>

namespace jobs {

// Counts units up to the first 0 or cap, whichever comes first, so a buffer without a 0 yields all
// cap units; "D:/" then 0 gives 3.
QString root_text(const char16_t* root, size_t cap)
{
    size_t n = 0;
    while (n < cap && root[n] != 0)
        ++n;
    return QString::fromUtf16(root, static_cast<int>(n));
}

}  // namespace jobs

// Each failure count maps to a pause; with retry_pause_ms 100, the fourth failure in a row gives
// 400 ms, capped at kRetryPauseLimitMs.
DumpThread::DumpThread(QObject* parent, unsigned retry_pause_ms)
    : DumpThread(parent, [retry_pause_ms](unsigned failed_in_row) {
          return jobs::retry_pause_ms(failed_in_row, retry_pause_ms, kRetryPauseLimitMs);
      })
{
}

// drive_root{} zeroes the buffer, so root_text gives empty text until a root is copied in.
DumpThread::DumpThread(QObject* parent, RetryPacing pacing)
    : QThread(parent), stop_flag(0), drive_root{}, pacing_(std::move(pacing))
{
}

void DumpThread::canceled()
{
    // A 1 here ends any pause_unless_stopped wait within about 10 ms.
    stop_flag.store(1);
}

FlashThread::FlashThread(QObject* parent, SleepFunction sleep)
    : QThread(parent), stop_flag(0), drive_root{}, sleep_(std::move(sleep))
{
}

void FlashThread::canceled()
{
    stop_flag.store(1);
}

SRAMThread::SRAMThread(QObject* parent) : QThread(parent), stop_flag(0) {}

void SRAMThread::canceled()
{
    stop_flag.store(1);
}

UpdateThread::UpdateThread(QObject* parent) : QThread(parent), stop_flag(0) {}

void UpdateThread::canceled()
{
    stop_flag.store(1);
}
