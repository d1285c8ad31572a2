/*
 * Builds every device-file name from the open drive root, stamps and writes command sectors, and
 * reads the exchange and data files. Reads shorter than 1024 bytes go through a local aligned
 * area; longer ones go straight to the caller's buffer. The user-file calls only forward to the
 * platform layer.
 */
#include "device/drive_files.h"

#include "device/checksum.h"
#include "device/device_state.h"
#include "platform/drive_backend.h"
#include "platform/user_files.h"

#include <cstring>

namespace device {

namespace {

constexpr uint32_t kSmallReadArea = 1024;

std::u16string exchange_file_name()
{
    return drive_file_name(u"CARTLINK.DMP");
}

std::u16string dump_file_name()
{
    return drive_file_name(u"DUMP.ROM");
}

// Reads below 1024 bytes are made as one 1024-byte read into an area of our
// own, of which the first n bytes are copied out whatever the read delivered.
// The area is aligned so that the read goes straight into it.
uint32_t read_by_size_rule(const std::u16string& name, uint32_t offset, void* dest, uint32_t n)
{
    // Reads of 1024 bytes or more skip the local area, and drv_read_direct checks dest for null
    // itself.
    if (n >= kSmallReadArea)
        return drv_read_direct(name, dest, n, offset);
    if (!dest)
        return 0;
    // Zeroed first, so the bytes a short read did not deliver reach dest as zeros.
    alignas(kDriveBufferAlign) uint8_t area[kSmallReadArea] = {};
    const platform::ReadResult r =
        platform::drive_backend().read_unbuffered(name, area, kSmallReadArea, offset);
    std::memcpy(dest, area, n);
    // Any read of one byte or more reports all n bytes: n 100 with 40 delivered returns 100.
    return r.opened && r.count >= 1 ? n : 0;
}

}  // namespace

std::u16string drive_file_name(const char16_t* name)
{
    // The root is measured within its 260 units, so a root with no terminator still stops.
    std::u16string full(g_device.open_root, text_length(g_device.open_root, kRootUnits));
    full += name;
    // A 255-unit root plus "CARTLINK.DMP" (12 units) makes 267 units, cut to 259, which loses the
    // end of the name.
    if (full.size() > kRootUnits - 1)
        full.resize(kRootUnits - 1);
    return full;
}

uint32_t drv_write_command_file(uint8_t* sectors, uint32_t byte_count)
{
    // Only whole sectors are stamped; callers always pass whole sectors.
    for (uint32_t i = 0; i + kSectorSize <= byte_count; i += kSectorSize) {
        sectors[i + kSectorMarkerAt] = kSectorMarker;
        // The CRC covers bytes 0 to 509 of the sector and is stored high byte first at 510; for
        // byte_count 700 only the first sector is stamped.
        const uint16_t crc = crc16_compute(sectors + i, kSectorCrcAt);
        sectors[i + kSectorCrcAt] = static_cast<uint8_t>(crc >> 8);
        sectors[i + kSectorCrcAt + 1] = static_cast<uint8_t>(crc & 0xFF);
    }
    // When byte_count is 0, the write still gets a valid pointer.
    static const uint8_t kNothing = 0;
    const platform::WriteResult r = platform::drive_backend().write_command_file(
        drive_file_name(u"CMD.CMD"), byte_count ? sectors : &kNothing, byte_count);
    return r.created ? r.count : 0;
}

uint32_t cmd_send_sectors(uint8_t* sectors, uint32_t byte_count)
{
    return drv_write_command_file(sectors, byte_count);
}

uint32_t drv_read_exchange(uint32_t offset, void* dest, uint32_t n)
{
    return read_by_size_rule(exchange_file_name(), offset, dest, n);
}

uint32_t drv_read_dump_file(uint32_t offset, void* dest, uint32_t n)
{
    return read_by_size_rule(dump_file_name(), offset, dest, n);
}

uint32_t drv_read_direct(const std::u16string& file_name, void* dest, uint32_t n, uint32_t offset)
{
    if (!dest)
        return 0;
    const platform::ReadResult r =
        platform::drive_backend().read_unbuffered(file_name, dest, n, offset);
    return r.opened ? r.count : 0;
}

uint32_t file_read_at(const std::u16string& file_name, void* dest, uint32_t n, uint32_t offset)
{
    return platform::file_read_at(file_name, dest, n, offset);
}

uint32_t file_write_all(const std::u16string& file_name, const void* data, uint32_t n)
{
    return platform::file_write_all(file_name, data, n);
}

}  // namespace device
