// Reads and writes of the user's own files (the dump output, the flash input).
// These always go to the operating system, whatever drive backend is installed.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Opens the file for an ordinary (cached) read, reads up to n bytes at offset
// into dest. Returns the count read; 0 when dest is null (the file system is
// not touched then) or the file cannot be opened.
uint32_t file_read_at(const std::u16string& path, void* dest, uint32_t n, uint32_t offset);

// Creates or replaces the file and writes the n bytes. Returns the count that
// reached the file and was closed without error; 0 when the file cannot be
// created. A short count means the file is incomplete.
uint32_t file_write_all(const std::u16string& path, const void* data, uint32_t n);

}  // namespace platform
