// The flash job's decoders of the chip's replies, the extent of an image that
// it writes, and the tests that refuse an image before the device is touched.
#include "jobs/flash_thread.h"

#include "device/device_state.h"
#include "job_test_support.h"
#include "sim/sim_drives.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Each true pattern is matched on all four bytes together: the false cases differ from a true one
// in a single byte, or pair the first two bytes of one true pattern with the last two of another,
// so a check of each pair on its own would wrongly accept them.
TEST(FlashIdIs29gl, MatchesItsThreePatternsOnly)
{
    // The id is a four-byte array, which flash_id_is_29gl receives as a pointer to its first byte.
    struct Case {
        uchar id[4];
        bool expected;
    };
    const Case cases[] = {
        {{0x00, 0x01, 0x22, 0x7E}, true},
        {{0x01, 0x00, 0x7E, 0x22}, true},
        {{0x01, 0x01, 0x7E, 0x7E}, true},
        {{0x20, 0x00, 0xED, 0x22}, false},  // the M29W640FT part
        {{0x01, 0x00, 0x7E, 0x23}, false},
        {{0x00, 0x01, 0x7E, 0x22}, false},
        {{0x01, 0x01, 0x22, 0x7E}, false},
        {{0x00, 0x00, 0x00, 0x00}, false},
        {{0xFF, 0xFF, 0xFF, 0xFF}, false},
    };
    for (const auto& c : cases) {
        // The failure message prints the four bytes in hex, so a failing case is named by its id,
        // since the cases have no names.
        EXPECT_EQ(flash_id_is_29gl(c.id), c.expected)
            << std::hex << int(c.id[0]) << ' ' << int(c.id[1]) << ' ' << int(c.id[2]) << ' '
            << int(c.id[3]);
    }
}

// Where cfi_reply puts the three query letters: at the even bytes 32, 34 and 36, at the odd bytes
// 33, 35 and 37, at both, or at neither.
enum class Layout { None, Even, Odd, Both };

// Builds a 1024-byte reply of zeros with the query letters placed by layout and the two candidate
// size exponents at bytes 78 (even) and 79 (odd); both exponent bytes are written whatever the
// layout, so a test can show the unused one is ignored.
std::vector<uchar> cfi_reply(Layout layout, uchar even_exponent, uchar odd_exponent)
{
    std::vector<uchar> reply(1024, 0x00);
    if (layout == Layout::Even || layout == Layout::Both) {
        reply[32] = 'Q';
        reply[34] = 'R';
        reply[36] = 'Y';
    }
    if (layout == Layout::Odd || layout == Layout::Both) {
        reply[33] = 'Q';
        reply[35] = 'R';
        reply[37] = 'Y';
    }
    reply[78] = even_exponent;
    reply[79] = odd_exponent;
    return reply;
}

TEST(FlashCfiSize, ReadsTheExponentOfEitherLayout)
{
    struct Case {
        const char* name;
        Layout layout;
        uchar even_exponent, odd_exponent;
        uint expected;
    };
    // The expected size is 2 to the power of the exponent, for exponents 19 through 28 only, so 19
    // gives 524288 and 28 gives 268435456, while 18 and 29 give 0; an even layout reads only byte
    // 78 and an odd one only byte 79.
    const Case cases[] = {
        {"even 19", Layout::Even, 19, 0, 524288},
        {"even 23", Layout::Even, 23, 0, 8388608},
        {"even 28", Layout::Even, 28, 0, 268435456},
        {"even 18", Layout::Even, 18, 0, 0},
        {"even 29", Layout::Even, 29, 0, 0},
        {"even ignores the odd byte", Layout::Even, 0, 23, 0},
        {"odd 19", Layout::Odd, 0, 19, 524288},
        {"odd 28", Layout::Odd, 0, 28, 268435456},
        {"odd 18", Layout::Odd, 0, 18, 0},
        {"odd 29", Layout::Odd, 0, 29, 0},
        {"odd ignores the even byte", Layout::Odd, 23, 0, 0},
        {"both: the even one wins", Layout::Both, 20, 27, 1048576},
        {"both: even out of range", Layout::Both, 29, 23, 0},
        {"both: even 18", Layout::Both, 18, 23, 0},
        {"no query string", Layout::None, 23, 23, 0},
    };
    for (const auto& c : cases) {
        const auto reply = cfi_reply(c.layout, c.even_exponent, c.odd_exponent);
        EXPECT_EQ(flash_cfi_size(reply.data()), c.expected) << c.name;
    }

    // Half a query string is none.
    auto partial = cfi_reply(Layout::Even, 23, 0);
    // A lowercase letter at the last even position must make the match fail, so the check is
    // case-sensitive and needs all three letters.
    partial[36] = 'y';
    EXPECT_EQ(flash_cfi_size(partial.data()), 0u);
}

// From these cases, the extent is the end of the last 64 KiB chunk holding any byte other than
// 0xFF, capped at length minus the 32 KiB tail. For example, data at 0x2ABCD rounds up to 0x30000,
// data at 0x37FFF in a 256 KiB image would round to 0x40000 but is capped at 0x38000, and data at
// 0 in a 40960-byte image is capped at 8192.
TEST(FlashUsedSize, CoversEveryByteOtherThanBlankBeforeTheTail)
{
    // A 64 KiB run of 0xFF, the chunk size to which the expected results round, passed as the
    // blank pattern the image is compared against.
    const std::vector<uchar> blank(65536, 0xFF);
    struct Case {
        const char* name;
        uint length;
        std::vector<uint> data_at;  // offsets of bytes other than 0xFF (tail bytes aside)
        uint expected;
    };
    const Case cases[] = {
        {"only a tail", 32768, {}, 0},
        {"nothing before the tail", 262144, {}, 0},
        {"all data", 262144, {0, 0x10000, 0x20000, 0x30000, 0x37FFF}, 0x38000},
        {"one run of padding", 1048576, {0, 0x9FFFF}, 0xA0000},
        {"last byte at a boundary", 1048576, {0x10000}, 0x20000},
        {"last byte before a boundary", 1048576, {0xFFFF}, 0x10000},
        {"blank first chunk, data after", 1048576, {0x10000, 0x2ABCD}, 0x30000},
        {"blank hole in the middle", 524288, {0, 0x1FFFF, 0x30000, 0x77FFF}, 0x78000},
        {"short image: at most length - 32 KiB", 40960, {0}, 8192},
        {"data up to the tail", 1048576 - 4096, {0xF6FFF}, 0xF7000},
    };
    for (const auto& c : cases) {
        // The image starts all 0xFF, so only the listed offsets, set to 0x00, count as data.
        std::vector<uchar> image(c.length, 0xFF);
        for (uint at : c.data_at)
            image[at] = 0x00;
        // The tail block holds data of its own, which must not count.
        std::memset(image.data() + c.length - 32768, 0x11, 32768);
        // The tail was just overwritten with 0x11, so any case that counted the tail would end at
        // length, not below it.
        EXPECT_EQ(flash_used_size(image.data(), c.length, blank.data()), c.expected) << c.name;
    }
}

// ---- the image tests, through whole runs ----

QByteArray with_vectors(int size, char fill = 0x42)
{
    // Fills the image with 0x42 and ends it with the six vector bytes that the image tests
    // require; a wrong last byte is refused, as the wrong_tail case below shows.
    QByteArray image(size, fill);
    const char vectors[6] = {0x22, char(0xD2), 0x20, char(0xD1), char(0xD1), char(0xD2)};
    // Images shorter than six bytes keep only the fill.
    if (size >= 6)
        std::memcpy(image.data() + size - 6, vectors, 6);
    return image;
}

// Overwrites the first four bytes with the iNES magic, so the image must hold at least four bytes.
QByteArray ines_prefixed(QByteArray image)
{
    std::memcpy(image.data(), "NES\x1A", 4);
    return image;
}

// Cases are refused for the iNES magic, for sizes of 64, 96 and 192 KiB, for anything under 32
// KiB, for wrong last six bytes and for a missing file; 32, 128, 160 and 256 KiB and a 40000-byte
// image pass and stop only at the device open.
TEST(FlashImageTests, RefusesImagesWithoutTheExpectedForm)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A drive set without the device: an image that passes its tests stops at
    // the device open, which names the root.
    sim::SimDrives drives;
    // The backend has no device drive, so the open of /media/none/ fails, and every image that
    // passes its tests ends with that error.
    sim::ScopedDriveBackend installed(drives);

    QByteArray wrong_tail = with_vectors(32768);
    // A 32 KiB image with only its very last vector byte changed.
    wrong_tail[32767] = char(0xD3);

    struct Case {
        const char* name;
        bool exists;
        QByteArray bytes;
        bool stale_ines;  // the buffer starts with the iNES magic from before
        QString expected;
    };
    // The job's own wording, kept as it is because the log lines are compared exactly.
    const QString refused_format = "Unknow rom format.";
    const QString opened = "open device error: /media/none/";
    const Case cases[] = {
        {"iNES magic", true, ines_prefixed(with_vectors(40976)), false, "Not support nes rom format."},
        {"iNES magic, short", true, QByteArray("NES\x1A", 4), false, "Not support nes rom format."},
        {"64 KiB", true, with_vectors(65536), false, refused_format},
        {"96 KiB", true, with_vectors(98304), false, refused_format},
        {"192 KiB", true, with_vectors(196608), false, refused_format},
        {"shorter than 32 KiB", true, with_vectors(32767), false, refused_format},
        {"wrong last six bytes", true, wrong_tail, false, refused_format},
        {"empty file after an iNES image", true, QByteArray(), true, refused_format},
        {"three bytes after an iNES image", true, QByteArray("NES", 3), true, refused_format},
        {"missing file after an iNES image", false, QByteArray(), true, refused_format},
        {"missing file", false, QByteArray(), false, refused_format},
        {"32 KiB passes", true, with_vectors(32768), false, opened},
        {"128 KiB passes", true, with_vectors(131072), false, opened},
        {"160 KiB passes", true, with_vectors(163840), false, opened},
        {"256 KiB passes", true, with_vectors(262144), false, opened},
        {"not a multiple of 32 KiB passes", true, with_vectors(40000), false, opened},
    };
    // Each case gets its own file name, so a missing-file case can never find a file written by an
    // earlier case.
    int index = 0;
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString("image%1.bin").arg(index++));
        if (c.exists) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(c.bytes), c.bytes.size());
        }
        // Sets the first four bytes of the shared device::ImageBuffer before each run: the iNES
        // magic for the stale cases and zeros otherwise. The stale cases show that an empty,
        // three-byte or missing file is refused as an unknown format, not taken for an iNES image
        // from leftover buffer contents.
        std::memcpy(device::ImageBuffer, c.stale_ines ? "NES\x1A" : "\0\0\0\0", 4);

        // The wait callback does nothing; these runs never reach a step that waits.
        FlashThread worker(nullptr, [](unsigned) {});
        // The drive root goes into the worker's fixed buffer of jobs::kDriveRootUnits units.
        device::copy_text(worker.drive_root, jobs::kDriveRootUnits, u"/media/none/");
        worker.file_path = path;
        jobs_test::SignalLog log;
        log.attach(&worker);
        // run_job returns true when the worker thread ended in time; a hung job fails the case
        // here.
        ASSERT_TRUE(jobs_test::run_job(worker)) << c.name;

        // The three opening lines always appear; the byte count is that of the file written, so a
        // missing file reports 0 Bytes.
        const QStringList expected{
            QString::fromUtf8("ok:开始烧录:") + path,
            "msg:Load rom file : " + path,
            QString("msg:%1 Bytes.").arg(c.bytes.size()),
        };
        const QStringList& lines = log.lines();
        ASSERT_GE(lines.size(), 6) << c.name;
        EXPECT_EQ(lines.mid(0, 3), expected) << c.name;
        // Every refusal ends with the same three lines: the error text, progress set to one of
        // one, and the error:0 signal.
        EXPECT_EQ(lines.mid(lines.size() - 3),
                  (QStringList{"err:" + c.expected, "set_progress:1,1", "error:0"}))
            << c.name;
        // Exactly six lines: nothing is logged between reading the image and the refusal, so no
        // device step starts.
        EXPECT_EQ(lines.size(), 6) << c.name << ": " << lines.join(" | ").toStdString();
    }
}

TEST(FlashImageTests, PathTooLongForItsBufferIsNotRead)
{
    // The job hands the path on through a fixed buffer; a path cut short
    // there could name another file, which must not be flashed.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    sim::SimDrives drives;
    sim::ScopedDriveBackend installed(drives);

    // The directory, a separator and the letters make exactly 259 units, hence the extra minus one
    // for the separator.
    const QString cut_path = dir.filePath(QString(259 - dir.path().size() - 1, 'a'));
    ASSERT_EQ(cut_path.size(), 259);
    {
        QFile f(cut_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A valid 32 KiB image, which would pass the image tests if the cut path were read.
        f.write(with_vectors(32768));
    }
    FlashThread worker(nullptr, [](unsigned) {});
    device::copy_text(worker.drive_root, jobs::kDriveRootUnits, u"/media/none/");
    worker.file_path = cut_path + "b";  // 260 units: its first 259 name the file above
    jobs_test::SignalLog log;
    log.attach(&worker);
    ASSERT_TRUE(jobs_test::run_job(worker));
    // Zero bytes shows that nothing was read: neither the long path nor the file named by its
    // first 259 units.
    EXPECT_TRUE(log.lines().contains("msg:0 Bytes.")) << log.lines().join(" | ").toStdString();
    // The refusal is the third line from the end, before the progress and error:0 lines.
    EXPECT_EQ(log.lines().value(log.lines().size() - 3), "err:Unknow rom format.");
}

}  // namespace
