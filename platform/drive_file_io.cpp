#include "platform/drive_file_io.h"

#include "platform/fd_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Reads of the bounce buffer go in pieces of this size, so a large unaligned
// read does not need a buffer as large as itself.
constexpr uint64_t kBounceChunk = 1u << 20;

uint64_t round_down(uint64_t v, uint32_t granularity)
{
    return v / granularity * granularity;
}

uint64_t round_up(uint64_t v, uint32_t granularity)
{
    return (v + granularity - 1) / granularity * granularity;
}

bool aligned(const void* p, uint32_t n, uint32_t offset, uint32_t granularity)
{
    return reinterpret_cast<uintptr_t>(p) % granularity == 0 && n % granularity == 0 &&
           offset % granularity == 0;
}

// Reads the range that covers [offset, offset + n) rounded out to the
// granularity, piece by piece, into an aligned buffer and copies the wanted
// bytes out. Returns the count of wanted bytes delivered.
uint32_t read_through_bounce(int fd, unsigned char* dest, uint32_t n, uint32_t offset,
                             uint32_t granularity)
{
    const uint64_t start = offset;
    const uint64_t end = start + n;
    uint64_t pos = round_down(start, granularity);
    const uint64_t stop = round_up(end, granularity);
    const size_t size =
        static_cast<size_t>(std::min(round_up(kBounceChunk, granularity), stop - pos));
    void* bounce = nullptr;
    if (::posix_memalign(&bounce, std::max<size_t>(granularity, sizeof(void*)), size) != 0)
        return 0;
    auto* buf = static_cast<unsigned char*>(bounce);
    uint64_t delivered_end = start;
    while (pos < stop) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size, stop - pos));
        const size_t got = read_at_most(fd, buf, want, pos);
        const uint64_t from = std::max(pos, start);
        const uint64_t to = std::min(pos + got, end);
        if (to > from) {
            std::memcpy(dest + (from - start), buf + (from - pos), static_cast<size_t>(to - from));
            delivered_end = to;
        }
        if (got < want)
            break;
        pos += got;
    }
    const int error = errno;
    std::free(bounce);
    errno = error;
    return static_cast<uint32_t>(delivered_end - start);
}

uint32_t read_direct(int fd, unsigned char* dest, uint32_t n, uint32_t offset,
                     uint32_t granularity)
{
    if (aligned(dest, n, offset, granularity))
        return static_cast<uint32_t>(read_at_most(fd, dest, n, offset));
    return read_through_bounce(fd, dest, n, offset, granularity);
}

}  // namespace

ReadResult read_unbuffered_file(const std::string& path, void* dest, uint32_t n, uint32_t offset,
                                uint32_t& granularity)
{
    ReadResult result;
    bool direct = true;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0 && errno == EINVAL) {
        // The file system takes no O_DIRECT (tmpfs on older kernels, some FUSE
        // mounts): drop whatever is cached of the file so the read goes to it.
        direct = false;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    if (fd < 0)
        return result;
    result.opened = true;
    if (dest && n > 0) {
        auto* out = static_cast<unsigned char*>(dest);
        errno = 0;
        if (!direct) {
            result.count = static_cast<uint32_t>(read_at_most(fd, out, n, offset));
        } else {
            result.count = read_direct(fd, out, n, offset, granularity);
            // The drive wants coarser reads than we knew of.
            if (result.count == 0 && errno == EINVAL && granularity < kWidestGranularity) {
                granularity = kWidestGranularity;
                errno = 0;
                result.count = read_direct(fd, out, n, offset, granularity);
            }
        }
        // A directory opens but does not read; the open alone cannot tell
        // without a call of its own on the drive.
        if (result.count == 0 && errno == EISDIR)
            result.opened = false;
    }
    ::close(fd);
    return result;
}

WriteResult write_command_file_synced(int dir, const std::string& name, const void* data,
                                      uint32_t n)
{
    WriteResult result;
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return result;
    result.created = true;
    if (data && n > 0)
        result.count = static_cast<uint32_t>(write_fully(fd, data, n));
    // The device acts on the file once it reaches the drive and is closed.
    ::fsync(fd);
    ::close(fd);
    return result;
}

}  // namespace platform
