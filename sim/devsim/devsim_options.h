// The command line of devsim: which device to simulate, its faults, and how
// the file system is served.
#pragma once

#include "sim/device_model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

struct BankFailure {
    int bank = 0;
    int times = 0;
};

struct Options {
    std::string mountpoint;
    sim::DeviceConfig device;
    std::string cartridge = "known";  // "known" or "flash"

    // Flash cartridge.
    std::string flash_chip = "29gl";  // "29gl" or "m29w640ft"
    uint32_t flash_size = 0;          // 0: the chip's own size
    int erase_busy_polls = -1;        // -1: the chip's default

    // Faults.
    std::vector<BankFailure> bank_failures;  // known cartridge only
    bool fixed_bank_crc_set = false;         // known cartridge only
    uint32_t fixed_bank_crc = 0;
    bool gone = false;
    int gone_after = -1;  // command files before the device vanishes; -1: never
    int64_t stuck_sector = -1;  // flash: an erase of the sector holding it never ends
    bool no_program = false;    // flash: data writes leave the chip as it was

    // Serving.
    std::string trace_path;     // empty: no trace file
    std::string request_log_path;  // empty: no request log
    bool kernel_cache = false;  // keep file pages in the kernel's cache across opens
    bool allow_other = false;   // let users other than the one who mounted in
    bool help = false;
};

struct ParseResult {
    bool ok = false;
    std::string error;  // what was wrong, when !ok
    Options options;
};

// argv[0] is the program name. --help alone is enough (no mount point needed).
ParseResult parse_options(int argc, const char* const* argv);

std::string usage_text(const std::string& program);

}  // namespace devsim
