// Placeholder until the dump job lands.
#include "jobs/dump_thread.h"

void DumpThread::run() {}
