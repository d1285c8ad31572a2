// Saves of user files replace the chosen file whole or not at all, follow a
// symbolic link to the file it names, and never wait on or replace anything
// but a regular file; reads take only regular files and never wait either.
#include "platform/drive_backend.h"
#include "platform/user_files.h"
#include "fifo_watchdog.h"
#include "private_mounts.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::from_utf8;
using platform_test::TempDir;
using platform_test::mode_of;
using platform_test::names_in;
using namespace std::chrono_literals;

constexpr uint32_t kDumpSize = 131088;

std::string link_text(const std::string& path)
{
    char text[4096];
    const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

uint32_t save(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return platform::file_write_all(from_utf8(path), bytes.data(),
                                    static_cast<uint32_t>(bytes.size()));
}

constexpr uid_t kNobody = 65534;

// Runs body in a child process, as nobody:nogroup when the test runs as root
// (root may write any file), else as the test's own user. 0: body gave true;
// 1: false; 2: the child could not switch to nobody.
int save_in_child(const std::function<bool()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(2);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 2;
    return WEXITSTATUS(status);
}

struct stat stat_of(const std::string& path)
{
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(UserFileSave, ReplacesAnOlderFileWholeKeepingItsMode)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "game.nes";
    ASSERT_TRUE(platform_test::write_file(path, platform_test::pattern(300000, 4)));
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);

    const std::vector<uint8_t> rom = platform_test::pattern(kDumpSize, 5);
    EXPECT_EQ(save(path, rom), kDumpSize);

    EXPECT_EQ(platform_test::read_file(path), rom);
    EXPECT_EQ(mode_of(path), S_IFREG | 0604);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"game.nes"});
}

TEST(UserFileSave, NewFileGetsWhatTheUmaskLeaves)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const mode_t before = ::umask(0);
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        ::umask(mask);
        const std::string path = dir / ("new" + std::to_string(mask) + ".nes");
        EXPECT_EQ(save(path, platform_test::pattern(4096)), 4096u);
        EXPECT_EQ(mode_of(path), S_IFREG | (0666 & ~mask));
    }
    ::umask(before);
}

// An older file that may not be written stays, as an ordinary open for
// writing would leave it, though its folder would let a rename replace it.
TEST(UserFileSave, OlderFileThatMayNotBeWrittenIsKept)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string path = dir / "game.nes";
    const std::vector<uint8_t> older = platform_test::pattern(5000, 9);
    ASSERT_TRUE(platform_test::write_file(path, older));
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

    const int status = save_in_child([&] { return save(path, platform_test::pattern(4096)) != 0; });
    ASSERT_NE(status, 2) << "cannot run the save as nobody";
    EXPECT_EQ(status, 1) << "the save replaced a file it may not write";
    EXPECT_EQ(platform_test::read_file(path), older);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"game.nes"});
}

// A save keeps the file it replaces the same file: its owner, group and
// mode, and every name it has. Root saves over nobody's file; with a second
// hard link the file is written in place, so both names show the new bytes.
TEST(UserFileSave, RootSavingAnotherUsersFileKeepsItTheSameFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the older file to nobody";
    for (const bool second_link : {false, true}) {
        SCOPED_TRACE(second_link ? "with a second hard link" : "one link");
        TempDir dir;
        ASSERT_TRUE(dir.ok());
        const std::string path = dir / "game.nes", other = dir / "other name.nes";
        ASSERT_TRUE(platform_test::write_file(path, platform_test::pattern(20000, 3)));
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        if (second_link) {
            ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
        }
        const std::set<std::string> names = names_in(dir.path());
        const struct stat before = stat_of(path);

        const std::vector<uint8_t> rom = platform_test::pattern(kDumpSize, 4);
        EXPECT_EQ(save(path, rom), kDumpSize);

        const struct stat after = stat_of(path);
        EXPECT_EQ(after.st_uid, kNobody);
        EXPECT_EQ(after.st_gid, kNobody);
        EXPECT_EQ(after.st_mode, S_IFREG | 0640);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_EQ(platform_test::read_file(path), rom);
        if (second_link) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(platform_test::read_file(other), rom);
        }
        EXPECT_EQ(names_in(dir.path()), names);
    }
}

// An unprivileged user saves over a file it may write, where the new file
// could not stand in for it: the older file is written in place and stays
// whose it was.
TEST(UserFileSave, UnprivilegedUserSavesAFileItMayWriteInPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to prepare the folders and to switch to nobody";
    struct Case {
        const char* name;
        mode_t folder_mode;  // the folder is root's
        uid_t owner;         // the older file's owner and group
        mode_t file_mode;
    };
    const Case cases[] = {
        {"its own file in a folder it may not write", 0755, kNobody, 0644},
        {"root's file open to all, in a folder open to all", 0777, 0, 0666},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(dir.ok());
        ASSERT_EQ(::chmod(dir.path().c_str(), c.folder_mode), 0);
        const std::string path = dir / "game.nes";
        ASSERT_TRUE(platform_test::write_file(path, platform_test::pattern(30000, 5)));
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.file_mode), 0);
        const struct stat before = stat_of(path);

        const std::vector<uint8_t> rom = platform_test::pattern(kDumpSize, 6);
        const int status = save_in_child([&] { return save(path, rom) == kDumpSize; });
        if (status == 2)
            GTEST_SKIP() << "cannot run the save as nobody";

        EXPECT_EQ(status, 0) << "the save failed";
        EXPECT_EQ(platform_test::read_file(path), rom);
        const struct stat after = stat_of(path);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, c.owner);
        EXPECT_EQ(after.st_mode, S_IFREG | c.file_mode);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"game.nes"});
    }
}

// Written in place, a save of the older file's size needs no new room on a
// full file system; one that needs more fails, and says so.
TEST(UserFileSave, InPlaceSaveOnAFullFileSystem)
{
    struct Case {
        uint32_t size;
        uint32_t expected;
    };
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string mount_point = dir / "small";
    ASSERT_EQ(::mkdir(mount_point.c_str(), 0755), 0);
    platform_test::VirtualMount tmpfs;
    const std::string reason = tmpfs.make("tmpfs", mount_point, "size=64k");
    if (!reason.empty())
        GTEST_SKIP() << reason;
    const std::string path = mount_point + "/game.nes", other = mount_point + "/other.nes";
    const Case cases[] = {{40000, 40000}, {kDumpSize, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ::unlink(path.c_str());
        ::unlink(other.c_str());
        ASSERT_TRUE(platform_test::write_file(path, platform_test::pattern(40000, 7)));
        ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);

        const std::vector<uint8_t> rom = platform_test::pattern(c.size, 8);
        EXPECT_EQ(save(path, rom), c.expected);

        if (c.expected != 0) {
            EXPECT_EQ(platform_test::read_file(path), rom);
            EXPECT_EQ(platform_test::read_file(other), rom);
        }
        EXPECT_EQ(names_in(mount_point), (std::set<std::string>{"game.nes", "other.nes"}));
    }
}

// The file system fills up while the new file is written: the save fails,
// and the older file of that name is there as it was, with nothing beside it.
TEST(UserFileSave, FullFileSystemLeavesTheOlderFileAsItWas)
{
    const std::vector<uint8_t> older = platform_test::pattern(40000, 6);
    const std::vector<uint8_t> rom = platform_test::pattern(kDumpSize, 7);
    for (const bool loop_device : {false, true}) {
        SCOPED_TRACE(loop_device ? "ext2 of 128 KiB on a loop device" : "tmpfs of 64 KiB");
        TempDir dir;
        ASSERT_TRUE(dir.ok());
        const std::string mount_point = dir / "small";
        ASSERT_EQ(::mkdir(mount_point.c_str(), 0755), 0);
        platform_test::VirtualMount tmpfs;
        platform_test::LoopMount ext2;
        const std::string reason = loop_device
                                       ? ext2.make(dir / "small.img", 128, "SMALL", mount_point)
                                       : tmpfs.make("tmpfs", mount_point, "size=64k");
        if (!reason.empty())
            GTEST_SKIP() << reason;
        const std::string path = mount_point + "/game.nes";
        ASSERT_TRUE(platform_test::write_file(path, older));
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        const std::set<std::string> before = names_in(mount_point);

        EXPECT_EQ(save(path, rom), 0u);

        EXPECT_EQ(platform_test::read_file(path), older);
        EXPECT_EQ(mode_of(path), S_IFREG | 0600);
        EXPECT_EQ(names_in(mount_point), before);

        // A save that fits beside the older file replaces it.
        const std::vector<uint8_t> small = platform_test::pattern(12000, 8);
        EXPECT_EQ(save(path, small), 12000u);
        EXPECT_EQ(platform_test::read_file(path), small);
        EXPECT_EQ(names_in(mount_point), before);
    }
}

// A name that is a symbolic link: the file it names (at the end of a chain,
// or yet to be made for a dangling link) takes the save, the links stay.
// The names in the folder and in its folder "roms".
std::set<std::string> names_in_both(const TempDir& dir)
{
    std::set<std::string> names = names_in(dir.path());
    for (const std::string& name : names_in(dir / "roms"))
        names.insert("roms/" + name);
    return names;
}

TEST(UserFileSave, FollowsSymbolicLinksAndKeepsThem)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(platform_test::make_dirs(dir / "roms"));
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // name, text
        std::string file;                                        // where the bytes go
        bool exists;
    };
    const Case cases[] = {
        {"relative link to a file beside it", {{"a.nes", "a-file.nes"}}, "a-file.nes", true},
        {"relative link into a folder", {{"b.nes", "roms/b-file.nes"}}, "roms/b-file.nes", true},
        {"absolute link", {{"c.nes", dir / "roms/c-file.nes"}}, "roms/c-file.nes", true},
        {"link read from its own folder", {{"roms/d.nes", "../d-file.nes"}}, "d-file.nes", true},
        {"chain of links",
         {{"e.nes", "roms/e-link.nes"}, {"roms/e-link.nes", "e-file.nes"}},
         "roms/e-file.nes",
         true},
        {"dangling link", {{"f.nes", "roms/f-new.nes"}}, "roms/f-new.nes", false},
    };
    uint32_t seed = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exists) {
            ASSERT_TRUE(platform_test::write_file(dir / c.file, platform_test::pattern(500, seed)));
        }
        for (const auto& link : c.links)
            ASSERT_EQ(::symlink(link.second.c_str(), (dir / link.first).c_str()), 0);
        std::set<std::string> names = names_in_both(dir);

        const std::vector<uint8_t> rom = platform_test::pattern(70000, ++seed);
        EXPECT_EQ(save(dir / c.links.front().first, rom), 70000u);

        EXPECT_EQ(platform_test::read_file(dir / c.file), rom);
        for (const auto& link : c.links) {
            EXPECT_TRUE(S_ISLNK(mode_of(dir / link.first))) << link.first;
            EXPECT_EQ(link_text(dir / link.first), link.second);
        }
        // Nothing new in either folder but the file that a dangling link named.
        names.insert(c.file);
        EXPECT_EQ(names_in_both(dir), names);
    }
}

TEST(UserFileSave, LinkLoopIsRefused)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::symlink("b.nes", (dir / "a.nes").c_str()), 0);
    ASSERT_EQ(::symlink("a.nes", (dir / "b.nes").c_str()), 0);
    EXPECT_EQ(save(dir / "a.nes", platform_test::pattern(1000)), 0u);
    EXPECT_EQ(link_text(dir / "a.nes"), "b.nes");
    EXPECT_EQ(link_text(dir / "b.nes"), "a.nes");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.nes", "b.nes"}));
}

// What is not a regular file is refused at once and left as it is: a save
// neither waits for a FIFO's reader nor puts a file in place of it.
TEST(UserFileSave, NonRegularTargetIsRefusedAtOnceAndKept)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("pipe", (dir / "link to pipe").c_str()), 0);
    ASSERT_TRUE(platform_test::make_dirs(dir / "folder"));
    const std::set<std::string> before = names_in(dir.path());
    const std::vector<uint8_t> rom = platform_test::pattern(kDumpSize);

    for (const char* name : {"pipe", "link to pipe", "folder"}) {
        SCOPED_TRACE(name);
        platform_test::FifoWatchdog watchdog(dir / "pipe", 5s);
        EXPECT_EQ(save(dir / name, rom), 0u);
        EXPECT_FALSE(watchdog.done()) << "the save waited on the FIFO";
    }
    EXPECT_TRUE(S_ISFIFO(mode_of(dir / "pipe")));
    EXPECT_TRUE(S_ISLNK(mode_of(dir / "link to pipe")));
    EXPECT_TRUE(S_ISDIR(mode_of(dir / "folder")));
    EXPECT_EQ(names_in(dir.path()), before);
}

TEST(UserFileSave, DeviceNodeIsRefusedAndKept)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string node = dir / "null";
    // The numbers of /dev/null, made in a folder of the test's own.
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node (needs root)";
    EXPECT_EQ(save(node, platform_test::pattern(4096)), 0u);
    EXPECT_TRUE(S_ISCHR(mode_of(node)));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"null"});
}

// A read takes a regular file only: a FIFO without a writer gives nothing at
// once, and so does a device that would give bytes for ever.
TEST(UserFileRead, NonRegularFileGivesNothingAtOnce)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    ASSERT_TRUE(S_ISCHR(mode_of("/dev/zero")));
    for (const std::string& path : {dir / "pipe", std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        std::vector<uint8_t> dest(4096, 0xEE);
        platform_test::FifoWatchdog watchdog(dir / "pipe", 5s);
        EXPECT_EQ(platform::file_read_at(from_utf8(path), dest.data(), 4096, 0), 0u);
        EXPECT_FALSE(watchdog.done()) << "the read waited on the FIFO";
        EXPECT_EQ(dest, std::vector<uint8_t>(4096, 0xEE));
    }
}

}  // namespace
