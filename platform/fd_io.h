// Small helpers over file descriptors and paths shared by the drive and user-file code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Reads up to n bytes at offset, retrying on EINTR, until n bytes are in, the
// file ends (a short or empty read) or a read fails. Returns the bytes read.
size_t read_at_most(int fd, void* buf, size_t n, uint64_t offset);

// Writes all n bytes, retrying on EINTR and partial writes, until done or a
// write fails. Returns the bytes written.
size_t write_fully(int fd, const void* data, size_t n);

// The folder part of a path with its final '/', or "" for a bare name: a
// device file's drive root, or where a user file's temporary copy goes.
std::string folder_of(const std::string& path);

// The whole content of a (possibly size-less, like procfs) file; ok tells
// whether it could be opened and read to its end.
std::string read_text_file(const std::string& path, bool* ok);

}  // namespace platform
