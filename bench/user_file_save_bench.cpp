// What a dump's save costs and what it leaves of the file it replaces. Each
// case saves 131088 bytes (a dump's size) through platform::file_write_all
// into a folder under /var/tmp, times it beside an ordinary save of the same
// bytes (open with O_TRUNC, write, fsync, close) in the same run, and reports
// whether the replaced file kept its owner, group, mode, links and inode.
// Another user's file needs root; without it those cases are left out.
// Usage: user_file_save_bench [rounds]   (median of `rounds` saves, default 25)
#include "platform/drive_backend.h"
#include "platform/user_files.h"
#include "tests/platform/test_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kDumpSize = 131088;
constexpr uid_t kNobody = 65534;

struct Case {
    const char* name;
    bool exists;
    bool second_link;
    bool other_owner;  // the older file belongs to nobody:nogroup (needs root)
};

// The ordinary save the bench sets the others against.
bool save_plainly(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Prepares the older file (if any) for one round.
bool prepare(const std::string& dir, const Case& c, const std::vector<uint8_t>& older)
{
    const std::string path = dir + "/game.nes", other = dir + "/other-name.nes";
    ::unlink(path.c_str());
    ::unlink(other.c_str());
    if (!c.exists)
        return true;
    if (!platform_test::write_file(path, older) || ::chmod(path.c_str(), 0640) != 0)
        return false;
    if (c.other_owner && ::chown(path.c_str(), kNobody, kNobody) != 0)
        return false;
    return !c.second_link || ::link(path.c_str(), other.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 25;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: %s [rounds >= 1]\n", argv[0]);
        return 2;
    }
    const platform_test::TempDir scratch;
    if (!scratch.ok()) {
        std::fprintf(stderr, "cannot make a folder under /var/tmp\n");
        return 1;
    }
    const std::string& dir = scratch.path();
    const std::string path = dir + "/game.nes";
    const std::vector<uint8_t> older = platform_test::pattern(kDumpSize, 1);
    const std::vector<uint8_t> rom = platform_test::pattern(kDumpSize, 2);

    const Case cases[] = {
        {"new file", false, false, false},
        {"own file", true, false, false},
        {"own file, second hard link", true, true, false},
        {"nobody's file, saved by root", true, false, true},
        {"nobody's file, second hard link, by root", true, true, true},
    };
    const bool root = ::geteuid() == 0;
    std::printf("%-42s %9s %9s %6s  %s\n", "case", "save ms", "plain ms", "ratio", "the replaced file");
    int status = 0;
    for (const Case& c : cases) {
        if (c.other_owner && !root) {
            std::printf("%-42s (needs root)\n", c.name);
            continue;
        }
        std::vector<double> save_ms, plain_ms;
        std::string outcome = "-";
        for (int r = 0; r < rounds; ++r) {
            // The ordinary save over an older file of the same size, as the reference.
            if (!prepare(dir, c, older)) {
                std::fprintf(stderr, "%s: cannot prepare the older file\n", c.name);
                return 1;
            }
            auto start = std::chrono::steady_clock::now();
            if (!save_plainly(path, rom))
                return 1;
            plain_ms.push_back(ms_since(start));

            if (!prepare(dir, c, older))
                return 1;
            struct stat before{};
            ::stat(path.c_str(), &before);
            start = std::chrono::steady_clock::now();
            const uint32_t saved =
                platform::file_write_all(platform::from_utf8(path), rom.data(), kDumpSize);
            save_ms.push_back(ms_since(start));
            struct stat after{};
            if (saved != kDumpSize || ::stat(path.c_str(), &after) != 0 || platform_test::read_file(path) != rom) {
                outcome = "SAVE FAILED";
                status = 1;
                break;
            }
            if (!c.exists)
                continue;
            char text[200];
            const bool other_name_new = !c.second_link || platform_test::read_file(dir + "/other-name.nes") == rom;
            std::snprintf(text, sizeof text, "owner %s, group %s, mode %s, links %lu of %lu, %s inode%s",
                          after.st_uid == before.st_uid ? "kept" : "CHANGED",
                          after.st_gid == before.st_gid ? "kept" : "CHANGED",
                          (after.st_mode & 07777) == (before.st_mode & 07777) ? "kept" : "CHANGED",
                          static_cast<unsigned long>(after.st_nlink),
                          static_cast<unsigned long>(before.st_nlink),
                          after.st_ino == before.st_ino ? "same" : "new",
                          other_name_new ? "" : ", OTHER NAME KEEPS THE OLD BYTES");
            outcome = text;
        }
        const double s = median(save_ms), p = median(plain_ms);
        std::printf("%-42s %9.3f %9.3f %5.2fx  %s\n", c.name, s, p, p > 0 ? s / p : 0.0,
                    outcome.c_str());
    }
    return status;
}
