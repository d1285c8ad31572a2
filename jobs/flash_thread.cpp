// The flash job: loads a raw ROM image, identifies the cartridge's flash chip,
// erases what the image needs, writes the image chunk by chunk plus its last
// 32 KiB at the top of the 128 MiB address range, and reads it all back.
#include "jobs/flash_thread.h"

#include "jobs/job_steps.h"
#include "jobs/log_literal.h"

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

constexpr uint32_t kChunk = 32768;
constexpr uint32_t kSearchChunk = 65536;
constexpr uint32_t kSelectStep = 524288;   // the bank registers move in 512 KiB steps
constexpr uint32_t kTailOffset = 0x7FF8000;  // 128 MiB - 32 KiB
constexpr uint32_t kMaxImage = 134217728;
constexpr uint32_t kReplySize = 1024;
constexpr uint32_t kBlankChunkCrc = 0x1B43EABD;  // CRC-32 of 32768 bytes of 0xFF
constexpr int32_t kWindow = 0x8000;

constexpr uint8_t kInesMagic[4] = {0x4E, 0x45, 0x53, 0x1A};
// NMI 0xD222, RESET 0xD120, IRQ 0xD2D1, low byte first.
constexpr uint8_t kVectors[6] = {0x22, 0xD2, 0x20, 0xD1, 0xD1, 0xD2};

constexpr unsigned kBlockPollWaitMs = 100;
constexpr int kBlockPolls = 30;
constexpr unsigned kChipPollWaitMs = 1000;

static_assert(kChunk <= device::kScratchBufferSize, "a chunk must fit the scratch buffer");
static_assert(kSearchChunk <= device::kScratchBufferSize, "the blank reference must fit");

bool poll_says_erased()
{
    return device::ScratchBuffer[0] == 0xFF && device::ScratchBuffer[1] == 0xFF;
}

// The unlock cycles and the erase set-up of the AMD command set.
void send_erase_setup()
{
    using device::cmd_flash_write_byte;
    cmd_flash_write_byte(0x8AAA, 0xAA);
    cmd_flash_write_byte(0x8555, 0x55);
    cmd_flash_write_byte(0x8AAA, 0x80);
    cmd_flash_write_byte(0x8AAA, 0xAA);
    cmd_flash_write_byte(0x8555, 0x55);
}

bool blank_chunk(const uint8_t* chunk)
{
    return device::crc32_compute(chunk, kChunk) == kBlankChunkCrc;
}

}  // namespace

// --- decoders of the chip's replies ---

bool flash_id_is_29gl(const uchar* reply)
{
    static const uchar kPatterns[3][4] = {
        {0x00, 0x01, 0x22, 0x7E},
        {0x01, 0x00, 0x7E, 0x22},
        {0x01, 0x01, 0x7E, 0x7E},
    };
    for (const auto& pattern : kPatterns) {
        if (std::memcmp(reply, pattern, 4) == 0)
            return true;
    }
    return false;
}

uint flash_cfi_size(const uchar* reply)
{
    uint e = 0;
    if (reply[33] == 'Q' && reply[35] == 'R' && reply[37] == 'Y')
        e = reply[79];
    if (reply[32] == 'Q' && reply[34] == 'R' && reply[36] == 'Y')
        e = reply[78];
    if (e >= 19 && e <= 28)
        return uint{1} << e;
    return 0;
}

// The length from offset 0 that the write and verify loops must cover besides
// the tail block: up to the 64 KiB boundary after the last byte other than 0xFF
// below the tail block. Stopping at the first blank 64 KiB chunk instead would
// silently drop whatever follows a blank hole.
uint flash_used_size(const uchar* image, uint length, const uchar* blank_reference)
{
    if (length < kChunk)
        return 0;
    const uint limit = length - kChunk;
    uint used = 0;
    for (uint off = 0; off < limit; off += kSearchChunk) {
        const uint span = limit - off < kSearchChunk ? limit - off : kSearchChunk;
        if (std::memcmp(image + off, blank_reference, span) != 0)
            used = off + kSearchChunk;
    }
    return used < limit ? used : limit;
}

QString flash_image_refusal(const uchar* image, uint length)
{
    // An image of fewer than 4 bytes is refused on its length alone: the
    // buffer's first bytes would still be those of an earlier job.
    if (length < 4)
        return FlashThread::tr("Unknow rom format.");
    if (std::memcmp(image, kInesMagic, sizeof kInesMagic) == 0)
        return FlashThread::tr("Not support nes rom format.");
    if ((length & 0x10000) != 0 || length < kChunk ||
        std::memcmp(image + length - sizeof kVectors, kVectors, sizeof kVectors) != 0)
        return FlashThread::tr("Unknow rom format.");
    return {};
}

void flash_select_bank(uint offset)
{
    device::cmd_write_register(0x5000, offset >> 22);
    device::cmd_write_register(0x5100, offset >> 14);
}

// --- erase steps ---

void FlashThread::wait_ms(unsigned milliseconds)
{
    if (sleep_)
        sleep_(milliseconds);
    else
        QThread::msleep(milliseconds);
}

uchar FlashThread::erase_fc_block(uint offset)
{
    using namespace device;
    flash_select_bank(offset);
    const uint32_t a = 0x8000 + (offset & 0x7FFF);
    cmd_flash_write_byte(0x8AAA, 0xF0);
    send_erase_setup();
    cmd_flash_write_byte(a, 0x30);
    for (int poll = 0; poll < kBlockPolls; ++poll) {
        cmd_read(static_cast<int32_t>(a), ScratchBuffer, kReplySize);
        if (poll_says_erased())
            return 1;
        wait_ms(kBlockPollWaitMs);
    }
    return 0;
}

uchar FlashThread::erase_chip(uint chip_size)
{
    using namespace device;
    emit ok(tr("Erase cartridge , please wait..."));
    emit set_progress(0, static_cast<int>(chip_size >> 16));
    emit msg(tr("Erase chip."));
    cmd_flash_write_byte(0x8AAA, 0xF0);
    send_erase_setup();
    cmd_flash_write_byte(0x8AAA, 0x10);
    uint t = 0;
    for (;;) {
        wait_ms(kChipPollWaitMs);
        cmd_read(kWindow, ScratchBuffer, kReplySize);
        if (poll_says_erased())
            return 1;
        t += 65536;
        if (t > chip_size) {
            jobs::emit_failure(this, tr("Erase error."));
            return 0;
        }
        emit set_progress(static_cast<int>(t >> 16), static_cast<int>(chip_size >> 16));
    }
}

// The blocks do not depend on the chip size.
uchar FlashThread::erase_block_29wft(uint block_size, uint /*chip_size*/)
{
    using namespace device;
    const int total = static_cast<int>(block_size >> 16) + 12;
    emit ok(tr("Erase cartridge , please wait..."));
    emit set_progress(0, total);
    emit msg(tr("Erase block m29w640ft/29gl."));
    cmd_write_register(0x5000, 0x00);
    cmd_write_register(0x5100, 0x00);
    cmd_write_register(0x5600, 0x07);
    cmd_write_register(0x5200, 0x03);

    // The bottom 64 KiB in 8 KiB blocks; one address inside every 64 KiB
    // sector that starts below block_size (a sector that block_size reaches
    // only partly holds image bytes too); the top 32 KiB, which takes the
    // image's tail block.
    int done = 0;
    auto erase = [&](uint offset) {
        if (!erase_fc_block(offset)) {
            jobs::emit_failure(this, tr("Erase error."));
            return false;
        }
        emit set_progress(done, total);
        ++done;
        return true;
    };
    for (uint offset = 0; offset < 0x10000; offset += 0x2000) {
        if (!erase(offset))
            return 0;
    }
    for (uint64_t sector = 0; sector < block_size; sector += 0x10000) {
        if (!erase(static_cast<uint>(sector) + 0x8000))
            return 0;
    }
    for (uint offset = kTailOffset; offset < kTailOffset + kChunk; offset += 0x2000) {
        if (!erase(offset))
            return 0;
    }
    emit set_progress(total, total);
    return 1;
}

uchar FlashThread::erase_block_29gl(uint block_size, uint chip_size)
{
    return erase_block_29wft(block_size, chip_size);
}

// --- the job ---

void FlashThread::run()
{
    using namespace device;

    stop_flag.store(0);
    const QString shown_path = jobs::log_literal(file_path);
    emit ok(QString::fromUtf8("开始烧录:") + shown_path);

    // A path that does not fit the fixed buffer whole is not read at all: its
    // cut form could name another file.
    std::u16string path;
    uint32_t n = 0;
    if (jobs::path_for_file_call(file_path, path))
        n = file_read_at(path, ImageBuffer, kMaxImage, 0);
    emit msg(tr("Load rom file : ") + shown_path);
    emit msg(QString::number(n) + tr(" Bytes."));

    const QString refusal = flash_image_refusal(ImageBuffer, n);
    if (!refusal.isEmpty()) {
        jobs::emit_failure(this, refusal);
        return;
    }

    if (!jobs::open_known_device(this))
        return;

    cmd_send_four_words(0xA000, 0x8AAA, 0xA555, 0x8AAA);

    std::memset(ScratchBuffer, 0xFF, kSearchChunk);
    const uint used_size = flash_used_size(ImageBuffer, n, ScratchBuffer);

    cmd_reset();
    cmd_write_register(0x5000, 0x00);
    cmd_write_register(0x5100, 0x00);
    cmd_write_register(0x5200, 0x1F);
    cmd_write_register(0x5600, 0x07);
    cmd_write_register(0x8000, 0x00);

    // Autoselect identification.
    cmd_flash_write_byte(0x8AAA, 0xF0);
    cmd_flash_write_byte(0x8AAA, 0xAA);
    cmd_flash_write_byte(0x8555, 0x55);
    cmd_flash_write_byte(0x8AAA, 0x90);
    cmd_read(kWindow, ScratchBuffer, kReplySize);
    cmd_flash_write_byte(0x8AAA, 0xF0);
    QString id_line = tr("Flash ID:");
    for (int i = 0; i < 4; ++i)
        id_line += QString::number(ScratchBuffer[i], 16);
    emit msg(id_line);
    if (flash_id_is_29gl(ScratchBuffer))
        emit msg(tr("Flash chip is 29GL."));
    if (ScratchBuffer[0] == 0x20 && ScratchBuffer[2] == 0xED)
        emit msg(tr("Flash chip is M29W640FT."));

    // CFI query.
    cmd_flash_write_byte(0x80AA, 0x98);
    cmd_read(kWindow, ScratchBuffer, kReplySize);
    cmd_flash_write_byte(0x8AAA, 0xF0);
    const uint chip_size = flash_cfi_size(ScratchBuffer);
    if (chip_size == 0) {
        jobs::emit_failure(this, tr("Unknow flash cartridge."));
        return;
    }
    emit msg(tr("Flash chip size:"));
    emit msg(QString::number(chip_size) + tr(" Bytes."));
    if (chip_size < used_size + kChunk) {
        jobs::emit_failure(this, tr("ROM size can not bigger than flash chip size."));
        return;
    }

    const bool erased = used_size + kChunk > chip_size / 2 ? erase_chip(chip_size)
                                                           : erase_block_29wft(used_size, chip_size);
    if (!erased) {
        jobs::emit_failure(this, tr("Erase error."));
        return;
    }
    emit ok(tr("Erase finish."));
    emit set_progress(1, 1);
    emit ok(tr("Flash cartridge , please wait..."));

    // Writing.
    cmd_write_register(0x5600, 0x07);
    cmd_write_register(0x5200, 0x1F);
    const int total = static_cast<int>((used_size + kChunk) >> 15);
    emit set_progress(0, total);
    for (uint off = 0; off < used_size; off += kChunk) {
        if (off % kSelectStep == 0)
            flash_select_bank(off);
        std::memcpy(ScratchBuffer, ImageBuffer + off, kChunk);
        if (!blank_chunk(ScratchBuffer)) {
            cmd_write_register(0x8001, off >> 15);
            cmd_write_data(kWindow, ScratchBuffer, kChunk);
            emit set_progress(static_cast<int>(off >> 15) + 1, total);
        }
    }

    const uint8_t* const tail = ImageBuffer + (n - kChunk);
    flash_select_bank(kTailOffset);
    cmd_write_register(0x5200, 0x01);
    cmd_write_register(0x8001, 0x00);
    std::memcpy(ScratchBuffer, tail, kChunk);
    cmd_write_data(kWindow, ScratchBuffer, kChunk);
    emit set_progress(1, 1);
    emit msg(tr("Flash finish."));
    emit ok(tr("Check cartridge , please wait..."));

    // Verify.
    flash_select_bank(0);
    cmd_write_register(0x5200, 0x1F);
    emit set_progress(0, total);
    for (uint off = 0; off < used_size; off += kChunk) {
        if (off % kSelectStep == 0)
            flash_select_bank(off);
        if (blank_chunk(ImageBuffer + off))
            continue;
        cmd_write_register(0x8001, off >> 15);
        cmd_read(kWindow, ScratchBuffer, kChunk);
        if (std::memcmp(ScratchBuffer, ImageBuffer + off, kChunk) != 0) {
            jobs::emit_failure(this, tr("Check error."));
            return;
        }
        emit set_progress(static_cast<int>(off >> 15) + 1, total);
    }

    cmd_write_register(0x5000, 0x1F);
    cmd_write_register(0x5100, 0xFE);
    cmd_write_register(0x5200, 0x01);
    cmd_write_register(0x5600, 0x00);
    cmd_read(kWindow, ScratchBuffer, kChunk);
    if (std::memcmp(ScratchBuffer, tail, kChunk) != 0) {
        jobs::emit_failure(this, tr("Check error."));
        return;
    }

    emit set_progress(1, 1);
    emit msg(tr("Check finish."));
    emit ok(jobs::log_literal(jobs::root_text(drive_root)));
    emit ok(shown_path);
    emit set_progress(1, 1);
    emit error(1);
}
