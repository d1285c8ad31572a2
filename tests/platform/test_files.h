// Scratch folders and files for the drive-layer tests.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform_test {

// A fresh folder under base, removed with everything in it at the end.
class TempDir {
public:
    explicit TempDir(const std::string& base = "/var/tmp");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes bytes to path (creating or replacing it); false on any failure.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);
bool write_text(const std::string& path, const std::string& text);
// Creates the folder and every missing folder above it.
bool make_dirs(const std::string& path);
// The whole file; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);

// The names in a folder, without "." and "..": a leftover file shows.
std::set<std::string> names_in(const std::string& folder);
// The type and permission bits of path itself (a link is not followed); 0
// when there is nothing.
mode_t mode_of(const std::string& path);

// Bytes whose value depends on their position, so that a read from the
// wrong place shows.
std::vector<uint8_t> pattern(size_t size, uint32_t seed = 0);

// The f_type of the file system that holds path (0 when unknown).
long file_system_type(const std::string& path);

}  // namespace platform_test
