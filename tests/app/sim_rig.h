// A simulated reader holding the known cartridge, on one removable drive,
// installed as the drive backend for the rig's lifetime. Build it before the
// window: the settings box scans the drives when it is built.
#pragma once

#include "sim/device_model.h"
#include "sim/known_cartridge.h"
#include "sim/sim_drives.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SimRig {
    static constexpr const char16_t* kRoot = u"/media/borvan/";

    explicit SimRig(sim::DeviceConfig config = {}, const std::u16string& root = kRoot)
        : cartridge(new sim::KnownCartridge),
          device(config, std::unique_ptr<sim::Cartridge>(cartridge)),
          installed((drives.add_device_drive(root, &device), drives))
    {
    }

    sim::KnownCartridge* cartridge;  // owned by device
    sim::DeviceModel device;
    sim::SimDrives drives;
    sim::ScopedDriveBackend installed;
};

// The file a dump of this cartridge must give: the iNES header, banks 0 to 6,
// then the fixed bank.
inline std::vector<uint8_t> expected_dump_file(const sim::KnownCartridge& cartridge)
{
    std::vector<uint8_t> bytes = {0x4E, 0x45, 0x53, 0x1A, 0x08, 0x00, 0x21, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (int bank = 0; bank < 8; ++bank)
        bytes.insert(bytes.end(), cartridge.bank(bank).begin(), cartridge.bank(bank).end());
    return bytes;
}

// A file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> read_all(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    return std::vector<uint8_t>(data.begin(), data.end());
}
