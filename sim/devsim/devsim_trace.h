// The trace file: one line per command the simulated device carried out.
//   class=0x0E code=0x05 address=0xEE00 length=1 file_length=512
// The request log: one line per file request as the kernel passed it on.
//   read /CARTLINK.DMP offset=8192 size=1024
//   getattr /
#pragma once

#include "sim/device_model.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace devsim {

std::string trace_line(const sim::TraceEntry& entry);

// Appends one line per entry and flushes, so a reader sees them as soon as the
// command file that caused them has been closed. False on a write error.
bool write_trace(std::FILE* file, const std::vector<sim::TraceEntry>& entries);

std::string request_line(const char* kind, const char* path);
std::string request_line(const char* kind, const char* path, uint64_t offset, uint64_t size);

// Appends the line and flushes. False on a write error.
bool write_line(std::FILE* file, const std::string& line);

}  // namespace devsim
