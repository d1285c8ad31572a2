#include "device/device_open.h"

#include "device/device_state.h"
#include "device/drive_files.h"
#include "device/hid_transport.h"
#include "platform/drive_backend.h"
#include "platform/drive_root_fit.h"

#include <cstring>
#include <string>

namespace device {

namespace {

constexpr uint32_t kSecondRecordAt = 256;
constexpr uint32_t kBootWordsAt = 512;
constexpr uint32_t kMaxTextChars = kTextUnits - 1;

// drive_file_name cuts names to open_root's size; the scan's root test assumes it.
static_assert(kRootUnits == platform::kDriveFileNameUnits);

uint32_t read_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool starts_with_boot(const uint8_t* p)
{
    return std::memcmp(p, "BOOT", 4) == 0;
}

std::u16string current_root()
{
    return std::u16string(g_device.open_root, text_length(g_device.open_root, kRootUnits));
}

// The first steps of the probe: the root must be a removable drive whose
// exchange file yields a whole information block starting with a capital.
// Only open_root is written.
bool read_info_block(const char16_t* root, InfoBlock& block)
{
    copy_text(g_device.open_root, kRootUnits, root);
    platform::DriveBackend& drives = platform::drive_backend();
    if (!drives.is_removable(current_root()))
        return false;
    const platform::ReadResult r = drives.read_unbuffered(drive_file_name(u"CARTLINK.DMP"), block,
                                                          kInfoBlockSize, kInfoBlockOffset);
    if (!r.opened || r.count != kInfoBlockSize)
        return false;
    return block[0] >= 'A' && block[0] <= 'Z';
}

// The rest of the probe, for a drive that passed: the identity fields, and the
// information words either from the BOOT record or from the device's answer to
// the information query.
void record_device(InfoBlock& block)
{
    g_device.boot_mode = starts_with_boot(block) ? 1 : 0;

    const std::u16string label = platform::drive_backend().volume_label(current_root());
    copy_text(g_device.volume_label, kTextUnits, label.c_str());

    set_text_from_block(g_device.device_id, block, kInfoBlockSize);

    if (starts_with_boot(block + kSecondRecordAt)) {
        g_device.info_word0 = read_le32(block + kBootWordsAt);
        g_device.info_word1 = read_le32(block + kBootWordsAt + 4);
        g_device.boot_record = 1;
        set_text_from_block(g_device.boot_id, block + kSecondRecordAt,
                            kInfoBlockSize - kSecondRecordAt);
        return;
    }
    g_device.boot_record = 0;
    block[1] = 0xF0;  // the information query, made from the block itself
    block[2] = 0x04;
    drv_write_command_file(block, kSectorSize);
    drv_read_exchange(0, block, kInfoBlockSize);
    g_device.info_word0 = read_le32(block);
    g_device.info_word1 = read_le32(block + 4);
}

bool scan_all_drives()
{
    const std::vector<std::u16string> roots = platform::drive_backend().drive_roots();
    alignas(kDriveBufferAlign) InfoBlock block;
    for (const std::u16string& root : roots) {
        if (!platform::root_fits_drive_files(root))
            continue;
        std::memset(block, 0, sizeof block);
        if (read_info_block(root.c_str(), block)) {
            record_device(block);
            return true;
        }
    }
    return false;
}

}  // namespace

void set_text_from_block(char16_t* dest, const uint8_t* src, uint32_t max_bytes)
{
    uint32_t n = 0;
    while (n < kMaxTextChars && n < max_bytes && src[n] != 0) {
        dest[n] = static_cast<char16_t>(src[n]);
        ++n;
    }
    std::memset(dest + n, 0, (kTextUnits - n) * sizeof(char16_t));
}

bool dev_probe_drive(const char16_t* root)
{
    alignas(kDriveBufferAlign) InfoBlock block = {};
    if (!read_info_block(root, block))
        return false;
    record_device(block);
    return true;
}

bool dev_find_drive(const char16_t* root)
{
    return root ? dev_probe_drive(root) : scan_all_drives();
}

bool dev_open(const char16_t* root)
{
    std::memset(g_device.device_id, 0, sizeof g_device.device_id);
    std::memset(g_device.volume_label, 0, sizeof g_device.volume_label);
    std::memset(g_device.boot_id, 0, sizeof g_device.boot_id);
    std::memset(g_device.open_root, 0, sizeof g_device.open_root);

    if (!root && dev_open_hid())
        return true;
    if (!dev_find_drive(root))
        return false;
    g_device.transport = kTransportDrive;
    g_device.hid_found = 0;
    return true;
}

}  // namespace device
