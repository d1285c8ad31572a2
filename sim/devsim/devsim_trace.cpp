/*
 * Formats trace and request-log lines and appends them to their files, flushing after each write
 * so the file is current as soon as a request finishes.
 */
#include "sim/devsim/devsim_trace.h"

namespace devsim {

std::string trace_line(const sim::TraceEntry& entry)
{
    char line[96];
    // %02X and %04X are minimum widths, so wider values print in full; snprintf truncates rather
    // than overruns the buffer.
    std::snprintf(line, sizeof line, "class=0x%02X code=0x%02X address=0x%04X length=%u file_length=%u",
                  static_cast<unsigned>(entry.command_class),
                  static_cast<unsigned>(entry.command_code), static_cast<unsigned>(entry.address),
                  static_cast<unsigned>(entry.length), static_cast<unsigned>(entry.file_length));
    return line;
}

bool write_trace(std::FILE* file, const std::vector<sim::TraceEntry>& entries)
{
    bool ok = true;
    for (const sim::TraceEntry& entry : entries) {
        const std::string line = trace_line(entry) + "\n";
        // ok is combined after the write, so a failed entry does not stop later ones from being
        // written.
        ok = std::fwrite(line.data(), 1, line.size(), file) == line.size() && ok;
    }
    return std::fflush(file) == 0 && ok;
}

std::string request_line(const char* kind, const char* path)
{
    // A null path is logged as "-".
    return std::string(kind) + " " + (path != nullptr ? path : "-");
}

std::string request_line(const char* kind, const char* path, uint64_t offset, uint64_t size)
{
    return request_line(kind, path) + " offset=" + std::to_string(offset) +
           " size=" + std::to_string(size);
}

bool write_line(std::FILE* file, const std::string& line)
{
    const bool written = std::fputs(line.c_str(), file) >= 0 && std::fputc('\n', file) != EOF;
    return std::fflush(file) == 0 && written;
}

}  // namespace devsim
