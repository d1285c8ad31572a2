#include "platform/user_files.h"

#include "platform/drive_backend.h"
#include "platform/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

uint32_t file_read_at(const std::u16string& path, void* dest, uint32_t n, uint32_t offset)
{
    if (!dest)
        return 0;
    const int fd = ::open(to_utf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const size_t got = read_at_most(fd, dest, n, offset);
    ::close(fd);
    return static_cast<uint32_t>(got);
}

uint32_t file_write_all(const std::u16string& path, const void* data, uint32_t n)
{
    const int fd = ::open(to_utf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    const size_t written = data ? write_fully(fd, data, n) : 0;
    // close() is where some file systems report that the data did not make it;
    // then nothing can be said to have reached the file.
    if (::close(fd) != 0)
        return 0;
    return static_cast<uint32_t>(written);
}

}  // namespace platform
