/*
 * Tests for sim::SimDrives, which serves several drive roots: plain drives that keep files in
 * memory, and a device drive whose files come from a sim::DeviceModel holding a KnownCartridge.
 * Each test uses a fresh fixture whose SetUp registers one fixed plain root, one removable plain
 * root and the device root, then calls the same lookup, read and command-file write entry points a
 * caller would use. The tests check what each root shows, where written bytes end up, the access
 * log those calls leave, and that ScopedDriveBackend installs the drives and later restores the
 * previous backend.
 */
#include "sim/sim_drives.h"

#include "sim/known_cartridge.h"
#include "tests/sim/sector_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Each root ends in '/', and a file path is its root followed directly by the file name.
const std::u16string kDevice = u"/sim/D/";
const std::u16string kPlain = u"/media/stick/";
const std::u16string kFixed = u"/home/user/";

struct Drives : ::testing::Test {
    // The device owns its cartridge, so cart() can only reach it back through device.cartridge().
    sim::DeviceModel device{sim::DeviceConfig{}, std::make_unique<sim::KnownCartridge>()};
    sim::SimDrives drives;

    void SetUp() override
    {
        drives.add_plain_drive(kPlain, true, u"STICK");
        drives.add_device_drive(kDevice, &device);
        drives.add_plain_drive(kFixed, false);
    }
    // The static_cast holds only because the fixture puts a KnownCartridge in the device.
    sim::KnownCartridge& cart() { return static_cast<sim::KnownCartridge&>(device.cartridge()); }
};

TEST_F(Drives, RootsAreSortedAndTypedAndLabelled)
{
    // Roots come back sorted by their text, not in the order SetUp added them: "/h" < "/m" < "/s".
    EXPECT_EQ(drives.drive_roots(), (std::vector<std::u16string>{kFixed, kPlain, kDevice}));
    EXPECT_TRUE(drives.is_removable(kDevice));
    EXPECT_TRUE(drives.is_removable(kPlain));
    EXPECT_FALSE(drives.is_removable(kFixed));
    EXPECT_FALSE(drives.is_removable(u"/sim/X/"));
    EXPECT_FALSE(drives.is_removable(u""));
    EXPECT_FALSE(drives.is_removable(u"/sim/D"));  // the root is the text with its '/'
    // add_device_drive took no label, so the device drive's label comes from the device model.
    EXPECT_EQ(drives.volume_label(kDevice), u"BORVAN");
    EXPECT_EQ(drives.volume_label(kPlain), u"STICK");
    EXPECT_EQ(drives.volume_label(kFixed), u"");
    EXPECT_EQ(drives.volume_label(u"/nowhere/"), u"");
}

TEST_F(Drives, DeviceFilesAreServedByTheModel)
{
    EXPECT_TRUE(drives.file_exists(kDevice + u"CARTLINK.DMP"));
    EXPECT_TRUE(drives.file_exists(kDevice + u"DUMP.ROM"));
    EXPECT_FALSE(drives.file_exists(kDevice + u"CMD.CMD"));
    EXPECT_FALSE(drives.file_exists(kPlain + u"CARTLINK.DMP"));
    // Only names directly under the root are found; a subdirectory path, or the root itself, is
    // not a file.
    EXPECT_FALSE(drives.file_exists(kDevice + u"sub/CARTLINK.DMP"));
    EXPECT_FALSE(drives.file_exists(kDevice));

    std::vector<uint8_t> block(1024);
    // A 1024-byte read at offset 8192 of CARTLINK.DMP returns exactly the model's info block.
    const platform::ReadResult r =
        drives.read_unbuffered(kDevice + u"CARTLINK.DMP", block.data(), 1024, 8192);
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.count, 1024u);
    EXPECT_EQ(block, device.info_block());

    std::vector<uint8_t> tail(4096);
    // Asking for 4096 bytes at 65536 - 1024 gives back only 1024, so DUMP.ROM ends at 65536, and
    // those last bytes are the tail of bank 7.
    const platform::ReadResult t =
        drives.read_unbuffered(kDevice + u"DUMP.ROM", tail.data(), 4096, 65536 - 1024);
    EXPECT_TRUE(t.opened);
    EXPECT_EQ(t.count, 1024u);
    EXPECT_EQ(std::vector<uint8_t>(tail.begin(), tail.begin() + 1024),
              std::vector<uint8_t>(cart().bank(7).end() - 1024, cart().bank(7).end()));
}

TEST_F(Drives, CommandFileGoesToTheDevice)
{
    // One stamped sector with class 0x0E, code 0x05, address 0xEED8, length 1 and payload byte 2;
    // the device acts on it by selecting bank 2.
    const std::vector<uint8_t> file =
        simtest::command_file({simtest::sector(0x0E, 0x05, 0xEED8, 1, {2})});
    const platform::WriteResult w =
        drives.write_command_file(kDevice + u"CMD.CMD", file.data(), static_cast<uint32_t>(file.size()));
    EXPECT_TRUE(w.created);
    EXPECT_EQ(w.count, 512u);
    EXPECT_EQ(cart().selected_bank(), 2);
    EXPECT_EQ(device.command_file(), file);
    // After a command file has been written, CMD.CMD appears on the device drive, and reading it
    // returns the same bytes.
    EXPECT_TRUE(drives.file_exists(kDevice + u"CMD.CMD"));

    std::vector<uint8_t> back(512);
    EXPECT_EQ(drives.read_unbuffered(kDevice + u"CMD.CMD", back.data(), 512, 0).count, 512u);
    EXPECT_EQ(back, file);
    // Files on the device drive live in the model, so the plain-file store for that root stays
    // empty.
    EXPECT_TRUE(drives.plain_file(kDevice, "CMD.CMD").empty());  // not a plain file
}

TEST_F(Drives, AccessLogNamesRootFileOffsetAndSize)
{
    uint8_t buffer[2048];
    drives.read_unbuffered(kDevice + u"CARTLINK.DMP", buffer, 2048, 0);
    const std::vector<uint8_t> file = simtest::command_file({simtest::sector(0x0E, 0x01)});
    drives.write_command_file(kDevice + u"CMD.CMD", file.data(), 512);
    drives.write_command_file(kDevice + u"CMD.CMD", file.data(), 512);
    drives.read_unbuffered(kDevice + u"DUMP.ROM", buffer, 1024, 0xC000);
    drives.file_exists(kPlain + u"X.BIN");
    drives.is_removable(kPlain);
    drives.volume_label(kDevice);

    const auto& log = drives.accesses();
    // Seven calls give seven entries, so the add_*_drive calls in SetUp leave nothing in the log;
    // entry 2 is the second write.
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[0].kind, sim::DriveAccess::Read);
    EXPECT_EQ(log[0].root, kDevice);
    EXPECT_EQ(log[0].file, "CARTLINK.DMP");
    EXPECT_EQ(log[0].offset, 0u);
    EXPECT_EQ(log[0].size, 2048u);
    EXPECT_EQ(log[1].kind, sim::DriveAccess::WriteCommand);
    EXPECT_EQ(log[1].file, "CMD.CMD");
    EXPECT_EQ(log[1].size, 512u);
    EXPECT_EQ(log[3].file, "DUMP.ROM");
    EXPECT_EQ(log[3].offset, 0xC000u);
    EXPECT_EQ(log[3].size, 1024u);
    EXPECT_EQ(log[4].kind, sim::DriveAccess::Exists);
    EXPECT_EQ(log[4].root, kPlain);
    EXPECT_EQ(log[4].file, "X.BIN");
    EXPECT_EQ(log[5].kind, sim::DriveAccess::DriveType);
    EXPECT_EQ(log[5].file, "");
    EXPECT_EQ(log[6].kind, sim::DriveAccess::Label);

    EXPECT_EQ(drives.count(sim::DriveAccess::WriteCommand, kDevice), 2);
    // Entries 0 and 3 are the two reads on the device root.
    EXPECT_EQ(drives.count(sim::DriveAccess::Read, kDevice), 2);
    EXPECT_EQ(drives.count(sim::DriveAccess::Read, kDevice, "DUMP.ROM"), 1);
    EXPECT_EQ(drives.count(sim::DriveAccess::Read, kPlain), 0);
    EXPECT_TRUE(drives.touched(kDevice));
    // The plain root counts as touched even though only file_exists and is_removable were called
    // on it.
    EXPECT_TRUE(drives.touched(kPlain));
    EXPECT_FALSE(drives.touched(kFixed));

    // Clearing the log also clears touched(), since touched() is answered from the log.
    drives.clear_accesses();
    EXPECT_TRUE(drives.accesses().empty());
    EXPECT_FALSE(drives.touched(kDevice));
}

TEST_F(Drives, PlainDriveHoldsFilesPutOrWritten)
{
    // The file is 9216 bytes, so a 1024-byte read at 8192 is full, and one at 8704 gets the last
    // 512 bytes.
    EXPECT_TRUE(drives.put_file(kPlain, "CARTLINK.DMP", std::vector<uint8_t>(9216, 0x41)));
    EXPECT_FALSE(drives.put_file(u"/unknown/", "A", {1}));
    EXPECT_TRUE(drives.file_exists(kPlain + u"CARTLINK.DMP"));

    std::vector<uint8_t> buffer(1024, 0);
    platform::ReadResult r = drives.read_unbuffered(kPlain + u"CARTLINK.DMP", buffer.data(), 1024, 8192);
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.count, 1024u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(1024, 0x41));
    r = drives.read_unbuffered(kPlain + u"CARTLINK.DMP", buffer.data(), 1024, 8704);
    EXPECT_EQ(r.count, 512u);

    const uint8_t bytes[3] = {7, 8, 9};
    // A command-file write to a plain root only stores the bytes there; nothing is forwarded to
    // the device.
    const platform::WriteResult w = drives.write_command_file(kPlain + u"CMD.CMD", bytes, 3);
    EXPECT_TRUE(w.created);
    EXPECT_EQ(w.count, 3u);
    EXPECT_EQ(drives.plain_file(kPlain, "CMD.CMD"), (std::vector<uint8_t>{7, 8, 9}));
    EXPECT_EQ(device.command_files_received(), 0);  // the device saw nothing
}

TEST_F(Drives, PathsOutsideEveryRootAreNotFoundAndCannotBeCreated)
{
    const uint8_t byte = 1;
    uint8_t buffer[16] = {};
    // Four paths are tried: an unknown root, no root at all, a subdirectory, and a bare root.
    for (const std::u16string& path :
         {std::u16string(u"/sim/E/CMD.CMD"), std::u16string(u"CMD.CMD"),
          std::u16string(u"/sim/D/sub/CMD.CMD"), std::u16string(u"/sim/D/")}) {
        EXPECT_FALSE(drives.file_exists(path));
        const platform::ReadResult r = drives.read_unbuffered(path, buffer, 16, 0);
        EXPECT_FALSE(r.opened);
        EXPECT_EQ(r.count, 0u);
        const platform::WriteResult w = drives.write_command_file(path, &byte, 1);
        EXPECT_FALSE(w.created);
        EXPECT_EQ(w.count, 0u);
    }
    EXPECT_EQ(device.command_files_received(), 0);
}

TEST_F(Drives, GoneDeviceLeavesAnEmptyDrive)
{
    // A file put on the device drive is hidden as well once the device is gone.
    drives.put_file(kDevice, "NOTE.TXT", {1, 2, 3});
    device.set_gone(true);
    EXPECT_FALSE(drives.file_exists(kDevice + u"CARTLINK.DMP"));
    EXPECT_FALSE(drives.file_exists(kDevice + u"NOTE.TXT"));
    uint8_t buffer[1024];
    EXPECT_FALSE(drives.read_unbuffered(kDevice + u"CARTLINK.DMP", buffer, 1024, 8192).opened);
    const std::vector<uint8_t> file = simtest::command_file({simtest::sector(0x0E, 0x01)});
    const platform::WriteResult w = drives.write_command_file(kDevice + u"CMD.CMD", file.data(), 512);
    EXPECT_FALSE(w.created);
    EXPECT_EQ(w.count, 0u);
    EXPECT_EQ(device.command_files_received(), 0);
    // The drive itself is still listed, as an emptied removable drive would be.
    EXPECT_TRUE(drives.is_removable(kDevice));
}

TEST_F(Drives, ScopedBackendInstallsAndRestores)
{
    // The guard swaps in the drives for its own scope, and its destructor puts back the backend
    // saved here.
    platform::DriveBackend* before = &platform::drive_backend();
    {
        sim::ScopedDriveBackend guard(drives);
        EXPECT_EQ(&platform::drive_backend(), &drives);
        EXPECT_TRUE(platform::drive_backend().file_exists(kDevice + u"CARTLINK.DMP"));
    }
    EXPECT_EQ(&platform::drive_backend(), before);
    EXPECT_NE(&platform::drive_backend(), &drives);
}

}  // namespace
