/*
 * Defines the single open-device record and the two sector-aligned job buffers, all zero at start,
 * and two UTF-16 text helpers bounded by cap.
 */
#include "device/device_state.h"

#include <cstring>

namespace device {

DeviceState g_device{};
alignas(kDriveBufferAlign) uint8_t ImageBuffer[kImageBufferSize];
alignas(kDriveBufferAlign) uint8_t ScratchBuffer[kScratchBufferSize];

size_t text_length(const char16_t* text, size_t cap)
{
    size_t n = 0;
    while (n < cap && text[n] != 0)
        ++n;
    return n;
}

void copy_text(char16_t* dest, size_t cap, const char16_t* src)
{
    if (cap == 0)
        return;
    size_t n = 0;
    if (src) {
        while (n + 1 < cap && src[n] != 0) {
            dest[n] = src[n];
            ++n;
        }
    }
    // With a null src or a cap of 1, n stays 0 and all of dest is zeroed.
    std::memset(dest + n, 0, (cap - n) * sizeof(char16_t));
}

}  // namespace device
