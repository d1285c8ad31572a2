// The dump job: reads the known cartridge bank by bank, checks every bank's
// CRC-32 and saves the image as an iNES file.
#include "jobs/dump_thread.h"

#include "jobs/job_steps.h"
#include "jobs/log_literal.h"
#include "jobs/retry_pacing.h"

#include "device/cart_commands.h"
#include "device/checksum.h"
#include "device/device_open.h"
#include "device/device_state.h"
#include "device/drive_files.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kBankSize = 16384;
constexpr size_t kHeaderSize = 16;
constexpr size_t kFixedBankAt = kHeaderSize + 7 * size_t{kBankSize};  // 114704
constexpr size_t kReadAreaAt = 0x40010;  // outside the image, so a bad read never touches it
constexpr uint32_t kDumpFileSize = kHeaderSize + 8 * kBankSize;  // 131088
constexpr int32_t kFixedBankAddress = 0xC000;
constexpr int32_t kSwitchedBankAddress = 0x8000;

// "NES" 0x1A, 8 x 16 KiB of program ROM, no character ROM, vertical
// mirroring, mapper 2.
constexpr uint8_t kInesHeader[kHeaderSize] = {0x4E, 0x45, 0x53, 0x1A, 0x08, 0x00, 0x21, 0x00,
                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The one cartridge this job knows. Bank i (0 to 6) is switched in by writing
// i to bank_select_addr[i], a fixed-bank byte that holds i; bank 7 is fixed.
constexpr uint16_t bank_select_addr[8] = {0xEE00, 0xEECE, 0xEED8, 0xEEE2,
                                          0xEEEC, 0xEEF6, 0xEF00, 0xEE00};
constexpr uint32_t known_bank_crc[8] = {0x15B94B55, 0x3177C9C6, 0x7BC8A4BE, 0x23347AA0,
                                        0x468291BE, 0x46613D07, 0x680E2D5E, 0xE2670EEA};

static_assert(kReadAreaAt >= kDumpFileSize, "the read area must lie outside the image");
static_assert(kReadAreaAt + kBankSize <= device::kImageBufferSize, "read area out of buffer");

}  // namespace

void DumpThread::run()
{
    using namespace device;

    stop_flag.store(0);
    emit ok(tr("DumpThread."));

    std::memcpy(ImageBuffer, kInesHeader, kHeaderSize);

    if (!jobs::open_known_device(this))
        return;

    cmd_reset();

    uint8_t* const read_area = ImageBuffer + kReadAreaAt;
    cmd_read(kFixedBankAddress, read_area, kBankSize);
    const uint32_t fixed_crc = crc32_compute(read_area, kBankSize);
    if (fixed_crc != known_bank_crc[7]) {
        jobs::emit_failure(this, QString::fromUtf8("Not Ginga no Sannin cartridge\n") +
                                     QString::number(fixed_crc, 16));
        return;
    }
    std::memcpy(ImageBuffer + kFixedBankAt, read_area, kBankSize);

    for (uint32_t i = 0; i < 7; ++i) {
        // No limit on the attempts: a bank is read until it matches or a
        // Cancel meets a failed attempt. A Cancel cuts the pause short, and the
        // next failed attempt ends the run.
        unsigned failed_in_row = 0;
        for (;;) {
            cmd_write_register(bank_select_addr[i], i);
            cmd_read(kSwitchedBankAddress, read_area, kBankSize);
            if (crc32_compute(read_area, kBankSize) == known_bank_crc[i])
                break;
            emit err(QString::fromUtf8("Error crc, try again\n"));
            if (stop_flag.load() == 1) {
                emit set_progress(1, 1);
                emit error(0);
                return;
            }
            jobs::pause_unless_stopped(pacing_(++failed_in_row), stop_flag);
        }
        std::memcpy(ImageBuffer + kHeaderSize + i * size_t{kBankSize}, read_area, kBankSize);
        emit ok(QString::fromUtf8("Dump bank ok:") + QString::number(i + 1));
    }

    // A path that does not fit the fixed buffer whole is refused rather than
    // written under its cut form.
    std::u16string path;
    if (!jobs::path_for_file_call(file_path, path) ||
        file_write_all(path, ImageBuffer, kDumpFileSize) != kDumpFileSize) {
        jobs::emit_failure(this, QString::fromUtf8("Save dumped rom file error: ") + jobs::log_literal(file_path));
        return;
    }
    emit msg(QString::fromUtf8("Save dumped rom file\n"));

    emit set_progress(1, 1);
    emit error(1);
}
