/*
 * Checks the Blowfish code in device/blowfish.h in two byte orders. The block function is run with
 * big-endian halves and checked against published ECB vectors. The device buffer routine enciphers
 * in 8-byte blocks with little-endian halves under the global schedule in g_device. Both are
 * cross-checked against pycryptodome run through python3, and the committed table file is compared
 * with its generator's output. Tests that change g_device save its schedule and put it back. The
 * helpers convert hex, pack big-endian words and reverse each 4-byte half, which is how the tests
 * move between the two orders.
 */
#include "device/blowfish.h"
#include "device/device_state.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using device::BlowfishSchedule;
using device::bf_encipher_block;
using device::bf_encipher_buffer;
using device::bf_init_schedule;
using device::bf_set_device_key;
using device::g_device;

// Reads two hex digits per byte, so "F0E1" gives {0xF0, 0xE1}; a trailing odd digit is dropped,
// and a non-hex pair makes std::stoul throw.
std::vector<uint8_t> from_hex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Upper-case digits, matching the vector strings and the Python script's .hex().upper().
std::string to_hex(const uint8_t* bytes, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

// Big-endian: bytes 01 02 03 04 give 0x01020304.
uint32_t load_be32(const uint8_t* b)
{
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// The inverse of load_be32, high byte first.
void store_be32(uint8_t* b, uint32_t v)
{
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}

// The published convention: each half is a big-endian word.
std::array<uint8_t, 8> encipher_be(const BlowfishSchedule& k, const uint8_t* block)
{
    uint32_t left = load_be32(block);
    uint32_t right = load_be32(block + 4);
    // Enciphers the two halves in place; they are stored back in the same big-endian order.
    bf_encipher_block(k, left, right);
    std::array<uint8_t, 8> out{};
    store_be32(out.data(), left);
    store_be32(out.data() + 4, right);
    return out;
}

// Reverses the bytes within each 4-byte half, not across the whole block: 00 01 02 03 04 05 06 07
// becomes 03 02 01 00 07 06 05 04. Applying it twice gives back the input.
std::array<uint8_t, 8> reverse_halves(const uint8_t* b)
{
    return {b[3], b[2], b[1], b[0], b[7], b[6], b[5], b[4]};
}

// Builds a schedule from a key of any length, passing the vector's size as the key length.
std::unique_ptr<BlowfishSchedule> schedule_for(const std::vector<uint8_t>& key)
{
    auto k = std::make_unique<BlowfishSchedule>();
    bf_init_schedule(*k, key.data(), static_cast<uint32_t>(key.size()));
    return k;
}

struct EcbVector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published Blowfish ECB test data: fixed 8-byte keys, and one plaintext under
// the prefixes of one long key (1 to 24 bytes, which exercises the cyclic key).
const EcbVector kEcbVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
    {"F0E1", "FEDCBA9876543210", "E91D21C1D961A6D6"},
    {"F0E1D2", "FEDCBA9876543210", "E9C2B70A1BC65CF3"},
    {"F0E1D2C3", "FEDCBA9876543210", "BE1E639408640F05"},
    {"F0E1D2C3B4", "FEDCBA9876543210", "B39E44481BDB1E6E"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
};

// Each vector gets its own schedule built from its key and is enciphered as one big-endian block.
TEST(Blowfish, PublishedEcbVectors)
{
    for (const EcbVector& v : kEcbVectors) {
        SCOPED_TRACE(std::string("key ") + v.key + " plain " + v.plain);
        const auto k = schedule_for(from_hex(v.key));
        const std::vector<uint8_t> plain = from_hex(v.plain);
        const std::array<uint8_t, 8> out = encipher_be(*k, plain.data());
        EXPECT_EQ(to_hex(out.data(), 8), v.cipher);
    }
}

// The device key schedule is global: each test sets its own key and puts the
// schedule back afterwards.
class DeviceCipher : public testing::Test {
protected:
    // Copies the global schedule before installing a fixed 8-byte key, and TearDown copies it
    // back, so later tests see the schedule as it was.
    void SetUp() override
    {
        saved_ = std::make_unique<BlowfishSchedule>(g_device.cipher_schedule);
        const uint8_t key[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
        bf_set_device_key(key);
    }
    void TearDown() override { g_device.cipher_schedule = *saved_; }

    // 24 bytes from 0x30 in steps of 11, wrapping at 256; since 11 is odd, all 24 differ, so the
    // three blocks all differ.
    static std::array<uint8_t, 24> pattern()
    {
        std::array<uint8_t, 24> b{};
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(0x30 + i * 11);
        return b;
    }

private:
    std::unique_ptr<BlowfishSchedule> saved_;
};

TEST_F(DeviceCipher, BufferLengthDecidesWhichBlocksChange)
{
    struct Case {
        uint32_t length;
        size_t changed;  // bytes rewritten from the start; the rest must stay
    };
    // A length is rounded up to whole 8-byte blocks: 1 changes 8 bytes, 9 changes 16, and 0
    // changes none.
    const Case cases[] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {16, 16}};
    const std::array<uint8_t, 24> original = pattern();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length);
        std::array<uint8_t, 24> b = original;
        bf_encipher_buffer(b.data(), c.length);
        for (size_t block = 0; block * 8 < c.changed; ++block)
            EXPECT_NE(std::memcmp(b.data() + block * 8, original.data() + block * 8, 8), 0)
                << "block " << block << " left in clear";
        // Every byte after the last touched block must match the original.
        EXPECT_EQ(std::memcmp(b.data() + c.changed, original.data() + c.changed, b.size() - c.changed), 0)
            << "bytes past the last block were touched";
    }
}

TEST_F(DeviceCipher, LengthZeroTouchesNothing)
{
    // With length 0 even a null buffer must not be read or written.
    bf_encipher_buffer(nullptr, 0);
    std::array<uint8_t, 24> b = pattern();
    bf_encipher_buffer(b.data(), 0);
    EXPECT_EQ(b, pattern());
}

// Blocks are enciphered on their own, with no chaining: equal input blocks give equal output, and
// a different block gives a different one.
TEST_F(DeviceCipher, EqualBlocksGiveEqualResults)
{
    std::array<uint8_t, 24> b = pattern();
    std::memcpy(b.data() + 8, b.data(), 8);  // blocks 0 and 1 equal, block 2 not
    bf_encipher_buffer(b.data(), 24);
    EXPECT_EQ(std::memcmp(b.data(), b.data() + 8, 8), 0);
    EXPECT_NE(std::memcmp(b.data(), b.data() + 16, 8), 0);
}

TEST_F(DeviceCipher, HalvesAreLittleEndian)
{
    // Published vectors seen through the buffer order: the bytes of each half
    // reversed on the way in and on the way out.
    for (const EcbVector& v : kEcbVectors) {
        const std::vector<uint8_t> key = from_hex(v.key);
        // bf_set_device_key reads exactly 8 key bytes, so vectors with other key lengths are
        // skipped.
        if (key.size() != 8)
            continue;
        SCOPED_TRACE(std::string("key ") + v.key + " plain " + v.plain);
        bf_set_device_key(key.data());
        const std::vector<uint8_t> plain = from_hex(v.plain);
        std::array<uint8_t, 8> b = reverse_halves(plain.data());
        bf_encipher_buffer(b.data(), 8);
        const std::array<uint8_t, 8> back = reverse_halves(b.data());
        EXPECT_EQ(to_hex(back.data(), 8), v.cipher);
    }
}

// Each 24-byte buffer block must equal a big-endian encipher of its reversed halves, reversed
// back, under the same global schedule.
TEST_F(DeviceCipher, BufferIsBigEndianCipherOnReversedHalves)
{
    const std::array<uint8_t, 24> original = pattern();
    std::array<uint8_t, 24> b = original;
    bf_encipher_buffer(b.data(), 24);
    for (size_t at = 0; at < 24; at += 8) {
        SCOPED_TRACE(testing::Message() << "block at " << at);
        const std::array<uint8_t, 8> reversed = reverse_halves(original.data() + at);
        const std::array<uint8_t, 8> be = encipher_be(g_device.cipher_schedule, reversed.data());
        EXPECT_EQ(to_hex(reverse_halves(be.data()).data(), 8), to_hex(b.data() + at, 8));
        // The two orders really differ for these bytes, so the check above
        // tells them apart.
        EXPECT_NE(encipher_be(g_device.cipher_schedule, original.data() + at),
                  reverse_halves(be.data()));
    }
}

TEST_F(DeviceCipher, DeviceKeyScheduleDependsOnlyOnKey)
{
    const uint8_t key_a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t key_b[8] = {8, 7, 6, 5, 4, 3, 2, 1};

    // Whatever the schedule held before, it is rebuilt from the tables and the key.
    std::memset(&g_device.cipher_schedule, 0xA5, sizeof g_device.cipher_schedule);
    bf_set_device_key(key_a);
    const auto first = std::make_unique<BlowfishSchedule>(g_device.cipher_schedule);

    bf_set_device_key(key_b);
    EXPECT_NE(std::memcmp(first.get(), &g_device.cipher_schedule, sizeof(BlowfishSchedule)), 0);

    bf_set_device_key(key_a);
    EXPECT_EQ(std::memcmp(first.get(), &g_device.cipher_schedule, sizeof(BlowfishSchedule)), 0);

    // The device schedule for an 8-byte key must match, byte for byte, one built directly by
    // bf_init_schedule.
    const auto direct = schedule_for(std::vector<uint8_t>(key_a, key_a + 8));
    EXPECT_EQ(std::memcmp(direct.get(), &g_device.cipher_schedule, sizeof(BlowfishSchedule)), 0);
}

// Enciphers each "KEYHEX:BLOCKHEX" argument with Debian's pycryptodome and
// returns the cipher texts in hexadecimal, one per line; exit 77 when the
// module is missing.
const char kPythonScript[] =
    "import sys\n"
    "try:\n"
    "    from Cryptodome.Cipher import Blowfish\n"
    "except ImportError:\n"
    "    sys.exit(77)\n"
    "for a in sys.argv[1:]:\n"
    "    k, p = a.split(':')\n"
    "    c = Blowfish.new(bytes.fromhex(k), Blowfish.MODE_ECB).encrypt(bytes.fromhex(p))\n"
    "    print(c.hex().upper())\n";

// The status stays -1 when the script could not be written or run, or when python3 did not exit
// normally.
struct PythonRun {
    int status = -1;
    std::vector<std::string> lines;
};

// Writes the script to a fresh temporary file, runs it through popen with the arguments, and
// collects its output lines without line endings. The file is removed whether or not the run
// worked.
PythonRun run_pycryptodome(const std::vector<std::string>& args)
{
    PythonRun run;
    char path[] = "/tmp/bf_crosscheckXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return run;
    // The script is written without its terminating NUL.
    const bool written = write(fd, kPythonScript, sizeof kPythonScript - 1) == ssize_t(sizeof kPythonScript - 1);
    close(fd);
    if (written) {
        // The arguments are hexadecimal digits and a colon: nothing to quote.
        std::string command = std::string("/usr/bin/python3 ") + path;
        for (const std::string& a : args)
            command += " " + a;
        if (FILE* p = popen(command.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, p)) {
                std::string s(line);
                while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
                    s.pop_back();
                run.lines.push_back(s);
            }
            const int st = pclose(p);
            // The exit code is used only for a normal exit; a process ended by a signal gives -1.
            run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
    }
    unlink(path);
    return run;
}

TEST(BlowfishCrossCheck, AgreesWithPycryptodome)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/python3 is missing";

    struct Trial {
        std::vector<uint8_t> key;
        std::array<uint8_t, 8> block;
        std::array<uint8_t, 8> ours;          // published (big-endian) order
        std::array<uint8_t, 8> ours_buffer;   // device order, 8-byte keys only
    };
    // A fixed seed gives the same keys and blocks on every run, so a failing trial can be
    // repeated.
    std::mt19937 rng(20211009u);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<Trial> trials;
    std::vector<std::string> args;
    // Mostly 8-byte keys as the device hands over; the module takes 4 to 56 bytes.
    const size_t key_lengths[] = {8, 8, 8, 8, 8, 8, 4, 5, 7, 13, 16, 31, 56};
    for (size_t length : key_lengths) {
        for (int b = 0; b < 3; ++b) {
            Trial t;
            for (size_t i = 0; i < length; ++i)
                t.key.push_back(static_cast<uint8_t>(byte(rng)));
            for (uint8_t& x : t.block)
                x = static_cast<uint8_t>(byte(rng));
            const auto k = schedule_for(t.key);
            t.ours = encipher_be(*k, t.block.data());
            if (length == 8) {
                // This test has no fixture, so it saves the global schedule and restores it after
                // the buffer path.
                const BlowfishSchedule saved = g_device.cipher_schedule;
                bf_set_device_key(t.key.data());
                // Reversing the halves on the way in and out turns the device-order result into
                // big-endian order, which is what the module returns.
                t.ours_buffer = reverse_halves(t.block.data());
                bf_encipher_buffer(t.ours_buffer.data(), 8);
                t.ours_buffer = reverse_halves(t.ours_buffer.data());
                g_device.cipher_schedule = saved;
            }
            args.push_back(to_hex(t.key.data(), t.key.size()) + ":" + to_hex(t.block.data(), 8));
            trials.push_back(std::move(t));
        }
    }

    const PythonRun run = run_pycryptodome(args);
    // Exit code 77 comes from the script's ImportError branch and means the module is missing.
    if (run.status == 77)
        GTEST_SKIP() << "python3 module Cryptodome (python3-pycryptodome) is missing";
    ASSERT_EQ(run.status, 0) << "python3 did not run the cross-check";
    ASSERT_EQ(run.lines.size(), trials.size());
    for (size_t i = 0; i < trials.size(); ++i) {
        const Trial& t = trials[i];
        SCOPED_TRACE(args[i]);
        EXPECT_EQ(to_hex(t.ours.data(), 8), run.lines[i]);
        if (t.key.size() == 8) {
            EXPECT_EQ(to_hex(t.ours_buffer.data(), 8), run.lines[i]);
        }
    }
}

// A missing or unreadable file gives an empty string.
std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(BlowfishTables, CommittedFileIsTheGeneratorsOutput)
{
    // The tables are generated once and committed; a hand edit or a change to
    // the generator that was not rerun shows up here.
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/python3 is missing";
    const std::string source_dir = BORVAN_SOURCE_DIR;
    char out_path[] = "/tmp/bf_tablesXXXXXX";
    const int fd = mkstemp(out_path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The script path is in single quotes so a source directory with spaces still works.
    const std::string command = "/usr/bin/python3 '" + source_dir + "/tools/gen_blowfish_tables.py' " + out_path;
    const int status = std::system(command.c_str());
    // The output is read and the temporary file removed before the status assertion, because a
    // failing ASSERT returns at once and would otherwise leave the file behind.
    const std::string generated = read_whole(out_path);
    unlink(out_path);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    const std::string committed = read_whole(source_dir + "/device/blowfish_tables.cpp");
    ASSERT_FALSE(committed.empty());
    // The generator's output and the committed file must be byte for byte the same.
    EXPECT_TRUE(generated == committed) << "device/blowfish_tables.cpp differs from the generator's output";
}

}  // namespace
