#include "platform/fd_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

// The folder part of a path with its final '/', or "" for a bare name.
std::string folder_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

size_t read_at_most(int fd, void* buf, size_t n, uint64_t offset)
{
    auto* out = static_cast<unsigned char*>(buf);
    size_t done = 0;
    while (done < n) {
        const size_t want = n - done;
        const ssize_t got = ::pread(fd, out + done, want, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
        // A short read of a regular file means its end; with O_DIRECT the next
        // offset would not be aligned any more either.
        if (static_cast<size_t>(got) < want)
            break;
    }
    return done;
}

size_t write_fully(int fd, const void* data, size_t n)
{
    const auto* in = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < n) {
        const ssize_t put = ::write(fd, in + done, n - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += static_cast<size_t>(put);
    }
    return done;
}

std::string read_text_file(const std::string& path, bool* ok)
{
    std::string text;
    *ok = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::string();
        }
        if (got == 0)
            break;
        text.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    *ok = true;
    return text;
}

}  // namespace platform
