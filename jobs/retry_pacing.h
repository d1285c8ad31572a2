// How the dump job paces the attempts on a bank that keeps failing its check.
#pragma once

#include <atomic>

namespace jobs {

// The pause after a failed attempt, by the attempts that failed in a row for
// the same bank (1 for the first): first_ms after the first two, then twice the
// one before, never more than limit_ms.
unsigned retry_pause_ms(unsigned failed_in_row, unsigned first_ms, unsigned limit_ms);

// Sleeps for ms milliseconds, or less: it returns soon after stop_flag is 1.
void pause_unless_stopped(unsigned ms, const std::atomic<int>& stop_flag);

}  // namespace jobs
