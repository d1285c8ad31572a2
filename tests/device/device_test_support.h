// Shared pieces of the device link tests: a fresh DeviceState, simulated
// drives installed as the drive backend, and a reader of command sectors.
#pragma once

#include "device/device_state.h"
#include "device/drive_files.h"
#include "sim/device_model.h"
#include "sim/known_cartridge.h"
#include "sim/sim_drives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace device_test {

// One command sector of a command file, decoded.
struct SectorView {
    uint8_t marker;
    uint8_t command_class;
    uint8_t command_code;
    uint16_t address;
    uint16_t length;
    const uint8_t* bytes;  // all 512
};

inline std::vector<SectorView> sectors_of(const std::vector<uint8_t>& file)
{
    std::vector<SectorView> out;
    for (size_t i = 0; i + device::kSectorSize <= file.size(); i += device::kSectorSize) {
        const uint8_t* s = file.data() + i;
        out.push_back({s[0], s[1], s[2], static_cast<uint16_t>(s[4] | s[5] << 8),
                       static_cast<uint16_t>(s[8] | s[9] << 8), s});
    }
    return out;
}

// A simulated device drive at /sim/E/ with the known cartridge, installed as
// the drive backend, and a DeviceState as at program start with open_root set.
class SimDeviceTest : public ::testing::Test {
protected:
    static constexpr const char16_t* kRoot = u"/sim/E/";

    void SetUp() override
    {
        std::memset(&device::g_device, 0, sizeof device::g_device);
        make_device(sim::DeviceConfig{});
    }

    void make_device(sim::DeviceConfig config)
    {
        guard_.reset();
        auto cartridge = std::make_unique<sim::KnownCartridge>();
        cart_ = cartridge.get();
        model_ = std::make_unique<sim::DeviceModel>(std::move(config), std::move(cartridge));
        drives_ = std::make_unique<sim::SimDrives>();
        drives_->add_device_drive(kRoot, model_.get());
        guard_ = std::make_unique<sim::ScopedDriveBackend>(*drives_);
        device::copy_text(device::g_device.open_root, device::kRootUnits, kRoot);
    }

    void set_firmware(int32_t firmware) { device::g_device.firmware_number = firmware; }

    std::vector<sim::DriveAccess> accesses_of(sim::DriveAccess::Kind kind) const
    {
        std::vector<sim::DriveAccess> out;
        for (const auto& a : drives_->accesses())
            if (a.kind == kind)
                out.push_back(a);
        return out;
    }

    sim::KnownCartridge* cart_ = nullptr;
    std::unique_ptr<sim::DeviceModel> model_;
    std::unique_ptr<sim::SimDrives> drives_;
    std::unique_ptr<sim::ScopedDriveBackend> guard_;
};

}  // namespace device_test
