/*
 * Implements the scratch folders and file helpers the drive-layer tests share, with plain POSIX
 * calls. Each helper reports failure through its result (false, an empty value or 0) instead of
 * throwing, so the tests decide whether to assert or skip.
 */
#include "test_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform_test {

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    // std::remove deletes files and empty folders alike; returning 0 keeps the walk going even
    // when one removal fails.
    std::remove(path);
    return 0;
}

}  // namespace

TempDir::TempDir(const std::string& base)
{
    std::string templ = base + "/platform_test.XXXXXX";
    // mkdtemp fills in the XXXXXX of templ in place; on failure path_ stays empty and ok() is
    // false.
    if (::mkdtemp(&templ[0]))
        path_ = templ;
}

TempDir::~TempDir()
{
    if (!path_.empty())
        ::nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    // The loop repeats short writes. A result of 0 or -1 stops it, and the size check below then
    // returns false.
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0)
            break;
        done += static_cast<size_t>(put);
    }
    // A failing close counts as failure too, and the descriptor is closed either way.
    return ::close(fd) == 0 && done == bytes.size();
}

bool write_text(const std::string& path, const std::string& text)
{
    return write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool make_dirs(const std::string& path)
{
    // Each prefix up to a slash is created in turn, starting at index 1 to skip the leading slash:
    // "/a/b" tries "/a", then the whole path once find gives npos. Folders that already exist are
    // accepted.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::vector<uint8_t> bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    uint8_t chunk[65536];
    ssize_t got;
    // A read error ends the loop the same way end of file does, returning whatever was read so
    // far.
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    ::close(fd);
    return bytes;
}

std::set<std::string> names_in(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        ::closedir(d);
    }
    return names;
}

mode_t mode_of(const std::string& path)
{
    struct stat st;
    // lstat reports on a symlink itself rather than its target.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::vector<uint8_t> pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(((i + seed) * 2654435761u) >> 24 ^ (i >> 12));
    return bytes;
}

long file_system_type(const std::string& path)
{
    struct statfs fs;
    // 0 stands for a statfs failure.
    return ::statfs(path.c_str(), &fs) == 0 ? static_cast<long>(fs.f_type) : 0;
}

}  // namespace platform_test
