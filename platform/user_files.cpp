#include "platform/user_files.h"

#include "platform/drive_backend.h"
#include "platform/fd_io.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// As many links as the kernel itself follows before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

// Follows name while it is a symbolic link, a dangling one included. False
// when that cannot be done (a loop, no access, a part that is no folder);
// else target is the name at the end and exists says whether something is
// there, described by st.
bool follow_links(std::string name, std::string& target, bool& exists, struct stat& st)
{
    for (int links = 0; links <= kMaxLinks; ++links) {
        if (::lstat(name.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return false;
            target = name;
            exists = false;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            target = name;
            exists = true;
            return true;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t length = ::readlink(name.c_str(), &link[0], link.size());
        if (length <= 0 || static_cast<size_t>(length) >= link.size())
            return false;
        link.resize(static_cast<size_t>(length));
        // A relative link is read from the folder that holds it.
        name = link[0] == '/' ? link : folder_of(name) + link;
    }
    return false;
}

// Creates a file of a fresh name in folder. O_EXCL: it never opens, let alone
// empties, anything already there, a link included; a name taken (by another
// save, or left by one that was cut off) moves on to the next. Mode 0666
// leaves the rest to the umask, as an ordinary create does.
int create_temporary(const std::string& folder, std::string& name)
{
    static std::atomic<uint32_t> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tail[48];
        std::snprintf(tail, sizeof tail, ".borvan-save-%ld-%u.tmp", static_cast<long>(::getpid()),
                      static_cast<unsigned>(serial.fetch_add(1)));
        name = folder + tail;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Gives the new file the older one's owner, group and permission bits, and
// looks with fstat whether they took: an owner that the saver may not hand
// out, a group it is not in, or a file system without Unix owners and modes
// refuses them or leaves them otherwise. Only what differs is changed.
bool take_owner_and_mode(int fd, const struct stat& old)
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        (::fchown(fd, old.st_uid, old.st_gid) != 0 || ::fstat(fd, &now) != 0))
        return false;
    // A change of owner clears set-ID bits, so the mode comes after it.
    if ((now.st_mode & 07777) != (old.st_mode & 07777) &&
        (::fchmod(fd, old.st_mode & 07777) != 0 || ::fstat(fd, &now) != 0))
        return false;
    return now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
           (now.st_mode & 07777) == (old.st_mode & 07777);
}

// Writes over the older file itself, as an ordinary save would: from its
// start, then cut to the new length, so that a file of the same size needs
// no new room. What opens must still be that regular file.
uint32_t write_in_place(const std::string& target, const struct stat& old, const void* data,
                        uint32_t n)
{
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    bool saved = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == old.st_dev &&
                 st.st_ino == old.st_ino && ::fcntl(fd, F_SETFL, 0) == 0;
    saved = saved && write_fully(fd, data, n) == n && ::ftruncate(fd, n) == 0 && ::fsync(fd) == 0;
    saved = ::close(fd) == 0 && saved;
    return saved ? n : 0;
}

// Makes the rename reach the disk too. A folder that cannot be opened for
// reading, or a file system that cannot sync folders (EINVAL), is left to
// the kernel; any other failure means the new name may not be on the disk.
bool sync_folder(const std::string& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return synced;
}

}  // namespace

uint32_t file_read_at(const std::u16string& path, void* dest, uint32_t n, uint32_t offset)
{
    if (!dest)
        return 0;
    // O_NONBLOCK: a FIFO without a writer would otherwise hold the open for
    // ever. What it opens is then read only if it is a regular file, and as
    // an ordinary open would read it.
    const int fd = ::open(to_utf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    size_t got = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, 0) == 0)
        got = read_at_most(fd, dest, n, offset);
    ::close(fd);
    return static_cast<uint32_t>(got);
}

uint32_t file_write_all(const std::u16string& path, const void* data, uint32_t n)
{
    if (path.empty() || (!data && n > 0))
        return 0;
    std::string target;
    bool exists = false;
    struct stat old;
    if (!follow_links(to_utf8(path), target, exists, old))
        return 0;
    // Only a regular file is ever replaced: a FIFO would block the writer,
    // and a device or a folder is no place for a save.
    if (exists && !S_ISREG(old.st_mode))
        return 0;
    // A file that an ordinary open could not write is not replaced either,
    // though the rename would need only the folder's permission.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return 0;

    // The save goes through a new file only where that file can stand in for
    // the older one: with other hard links the older file would live on under
    // them with its old bytes, and with another owner, group or mode it would
    // no longer be the user's file. Then it is written in place.
    if (exists && old.st_nlink > 1)
        return write_in_place(target, old, data, n);
    const std::string folder = folder_of(target);
    std::string temporary;
    const int fd = create_temporary(folder, temporary);
    if (fd < 0)
        return exists ? write_in_place(target, old, data, n) : 0;
    if (exists && !take_owner_and_mode(fd, old)) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return write_in_place(target, old, data, n);
    }
    bool saved = write_fully(fd, data, n) == n && ::fsync(fd) == 0;
    // close() is where some file systems report that the data did not make it.
    saved = ::close(fd) == 0 && saved;
    saved = saved && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!saved) {
        ::unlink(temporary.c_str());
        return 0;
    }
    return sync_folder(folder) ? n : 0;
}

}  // namespace platform
