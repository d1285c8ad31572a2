/*
 * Calls the Linux file functions directly on temporary folders: write_command_file through a
 * backend, and the free functions file_write_all and file_read_at. A write has to replace a longer
 * file whole and leave none of its tail. Failures give zero or a short count rather than an error:
 * a missing folder, a folder as the target, a full device or a null destination.
 */
#include "platform/linux_drive.h"
#include "platform/user_files.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using platform::from_utf8;
using platform_test::TempDir;

TEST(CommandFile, WrittenWholeAndReplacingTheOldOne)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    platform::LinuxDriveBackend backend;
    const std::string path = dir / "CMD.CMD";

    const std::vector<uint8_t> two = platform_test::pattern(1024, 1);
    // created reports that the file was opened for writing; count is the number of bytes written.
    platform::WriteResult r = backend.write_command_file(from_utf8(path), two.data(), 1024);
    EXPECT_TRUE(r.created);
    EXPECT_EQ(r.count, 1024u);
    EXPECT_EQ(platform_test::read_file(path), two);

    // A shorter command leaves nothing of the longer one behind.
    const std::vector<uint8_t> one = platform_test::pattern(512, 2);
    r = backend.write_command_file(from_utf8(path), one.data(), 512);
    EXPECT_TRUE(r.created);
    EXPECT_EQ(r.count, 512u);
    EXPECT_EQ(platform_test::read_file(path), one);

    // A zero-length write still succeeds and truncates the file to 0 bytes.
    r = backend.write_command_file(from_utf8(path), one.data(), 0);
    EXPECT_TRUE(r.created);
    EXPECT_EQ(r.count, 0u);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST(CommandFile, NotCreatedInAMissingFolder)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    platform::LinuxDriveBackend backend;
    const uint8_t sector[512] = {};
    const platform::WriteResult r =
        backend.write_command_file(from_utf8(dir / "gone/CMD.CMD"), sector, sizeof sector);
    EXPECT_FALSE(r.created);
    EXPECT_EQ(r.count, 0u);
}

TEST(UserFiles, WriteReplacesAndReadsBackAtOffsets)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // A name beyond ASCII goes through UTF-8 to the file system.
    const std::u16string name = from_utf8(dir / "dump \xC3\xA9.nes");
    // A longer file there before is replaced, not overwritten in part.
    ASSERT_TRUE(
        platform_test::write_file(dir / "dump \xC3\xA9.nes", platform_test::pattern(300000, 9)));

    const std::vector<uint8_t> rom = platform_test::pattern(131088, 3);
    EXPECT_EQ(platform::file_write_all(name, rom.data(), 131088), 131088u);
    EXPECT_EQ(platform_test::read_file(dir / "dump \xC3\xA9.nes"), rom);

    std::vector<uint8_t> back(200000, 0xEE);
    // Asks for 200000 bytes and gets the file's 131088; the byte just past that is left at 0xEE.
    EXPECT_EQ(platform::file_read_at(name, back.data(), 200000, 0), 131088u);
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), back.begin()));
    EXPECT_EQ(back[131088], 0xEE);

    // Reading 100 bytes from offset 131000 gives 131088 - 131000 = 88, placed at the start of
    // back; reading from the exact end gives 0.
    EXPECT_EQ(platform::file_read_at(name, back.data(), 100, 131000), 88u);
    EXPECT_TRUE(std::equal(rom.begin() + 131000, rom.end(), back.begin()));
    EXPECT_EQ(platform::file_read_at(name, back.data(), 100, 131088), 0u);
}

TEST(UserFiles, ReadGivesNothingForNullDestOrMissingFile)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(platform_test::write_file(dir / "in.nes", platform_test::pattern(4096)));
    std::vector<uint8_t> dest(16, 0xEE);
    EXPECT_EQ(platform::file_read_at(from_utf8(dir / "in.nes"), nullptr, 4096, 0), 0u);
    EXPECT_EQ(platform::file_read_at(from_utf8(dir / "missing.nes"), dest.data(), 16, 0), 0u);
    // Passing the folder itself as the file to read also gives 0.
    EXPECT_EQ(platform::file_read_at(from_utf8(dir.path()), dest.data(), 16, 0), 0u);
    // None of the three failing reads touched dest.
    EXPECT_EQ(dest, std::vector<uint8_t>(16, 0xEE));
}

TEST(UserFiles, WriteThatCannotCreateTheFileGivesNothing)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::vector<uint8_t> rom = platform_test::pattern(131088);
    // A missing parent folder and an existing folder used as the target both give a count of 0.
    for (const std::string& path : {dir / "gone/out.nes", dir.path()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(platform::file_write_all(from_utf8(path), rom.data(), 131088), 0u);
    }
}

TEST(UserFiles, WriteToAFullDeviceIsShort)
{
    struct stat st;
    // Opening /dev/full succeeds, but every write to it fails for lack of space, so the count
    // comes back below the full size.
    if (::stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode))
        GTEST_SKIP() << "no /dev/full on this machine";
    const std::vector<uint8_t> rom = platform_test::pattern(131088);
    EXPECT_LT(platform::file_write_all(u"/dev/full", rom.data(), 131088), 131088u);
}

}  // namespace
