// Serves a simulated device as a FUSE file system: the glue between libfuse's
// path-based operations and sim::DeviceModel.
#pragma once

#include "sim/device_model.h"

#include <cstdio>
#include <string>

namespace devsim {

struct ServeSettings {
    bool kernel_cache = false;  // keep file pages cached across opens
    bool allow_other = false;
    std::FILE* trace = nullptr;  // one line per command carried out; may be null
    std::FILE* request_log = nullptr;  // one line per file request; may be null
};

// Mounts at mountpoint and serves requests one at a time, in the order they
// arrive, until the file system is unmounted or the process is told to stop
// (SIGINT, SIGTERM, SIGHUP). Returns the process exit status: 0 after an orderly
// end, 1 when the mount failed or the loop broke down (a message is printed).
int serve(const std::string& program, const std::string& mountpoint, sim::DeviceModel& model,
          const ServeSettings& settings);

}  // namespace devsim
