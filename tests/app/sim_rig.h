// A simulated reader holding the known cartridge, on one removable drive,
// installed as the drive backend for the rig's lifetime. Build it before the
// window: the settings box scans the drives when it is built.
#pragma once

#include "sim/device_model.h"
#include "sim/known_cartridge.h"
#include "sim/sim_drives.h"

#include <memory>
#include <string>

struct SimRig {
    static constexpr const char16_t* kRoot = u"/media/borvan/";

    explicit SimRig(sim::DeviceConfig config = {})
        : cartridge(new sim::KnownCartridge),
          device(config, std::unique_ptr<sim::Cartridge>(cartridge)),
          installed((drives.add_device_drive(kRoot, &device), drives))
    {
    }

    sim::KnownCartridge* cartridge;  // owned by device
    sim::DeviceModel device;
    sim::SimDrives drives;
    sim::ScopedDriveBackend installed;
};
