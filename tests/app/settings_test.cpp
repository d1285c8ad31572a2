// The settings box: its widgets, the drive scan and the copy of the chosen
// root into a worker's buffer.
#include "app/settings.h"

#include "device/device_open.h"
#include "device/device_state.h"
#include "sim/device_model.h"
#include "sim/known_cartridge.h"
#include "sim/sim_drives.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Gathers a combo box's item texts in index order, so a test can compare the whole list, order
// included, with one QStringList; an empty combo gives an empty list.
QStringList items_of(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}

// A drive whose root holds the exchange file, or not.
void add_drive(sim::SimDrives& drives, const std::u16string& root, bool removable, bool exchange_file)
{
    // Every drive is added as a plain drive; the exchange file, when wanted, goes straight under
    // the root as 16384 zero bytes, and the tests below look only at whether the scan finds it.
    drives.add_plain_drive(root, removable);
    if (exchange_file)
        drives.put_file(root, "CARTLINK.DMP", std::vector<uint8_t>(16384, 0));
}

}  // namespace

// Checks the box's fixed texts, that the ROM path field starts empty and read-only, that each
// widget's parent is the box, and the nesting: the box layout holds one column, the column holds
// the device row then the ROM path row, and each row is a label followed by its field.
TEST(Settings, WidgetsAndLayouts)
{
    sim::SimDrives drives;
    // The backend must be installed before the box is built, because the box scans the drives in
    // its constructor.
    sim::ScopedDriveBackend installed(drives);
    Settings box;

    EXPECT_EQ(box.title(), QStringLiteral("Settings"));
    EXPECT_EQ(box.device_label->text(), QStringLiteral("DUMP DEVICE SELECT:"));
    EXPECT_EQ(box.rom_path_label->text(), QStringLiteral("ROM PATH:"));
    EXPECT_TRUE(box.rom_path_edit->isReadOnly());
    EXPECT_TRUE(box.rom_path_edit->text().isEmpty());
    for (QWidget* w : std::vector<QWidget*>{box.device_combo, box.device_label, box.rom_path_label,
                                            box.rom_path_edit})
        EXPECT_EQ(w->parentWidget(), &box) << w->objectName().toStdString();
    // These lookups find the widgets only if the constructor gave them these object names.
    EXPECT_EQ(box.findChild<QComboBox*>(QStringLiteral("device_combo")), box.device_combo);
    EXPECT_EQ(box.findChild<QLineEdit*>(QStringLiteral("rom_path_edit")), box.rom_path_edit);

    EXPECT_EQ(box.layout(), box.box_layout);
    ASSERT_EQ(box.box_layout->count(), 1);
    EXPECT_EQ(box.box_layout->itemAt(0)->layout(), box.rows_column);
    ASSERT_EQ(box.rows_column->count(), 2);
    EXPECT_EQ(box.rows_column->itemAt(0)->layout(), box.device_row);
    EXPECT_EQ(box.rows_column->itemAt(1)->layout(), box.rom_path_row);
    ASSERT_EQ(box.device_row->count(), 2);
    EXPECT_EQ(box.device_row->itemAt(0)->widget(), box.device_label);
    EXPECT_EQ(box.device_row->itemAt(1)->widget(), box.device_combo);
    ASSERT_EQ(box.rom_path_row->count(), 2);
    EXPECT_EQ(box.rom_path_row->itemAt(0)->widget(), box.rom_path_label);
    EXPECT_EQ(box.rom_path_row->itemAt(1)->widget(), box.rom_path_edit);
}

// Only drives that are both removable and hold the exchange file are listed, the last one added at
// the top, while the current item is the bottom one. For example D, F, H added in that order list
// as H, F, D with "/media/D/" current. An empty list leaves the current text empty.
TEST(Settings, ListsRemovableDrivesWithTheExchangeFileNewestOnTop)
{
    struct Drive {
        std::u16string root;
        bool removable;
        bool exchange_file;
    };
    struct Case {
        const char* name;
        std::vector<Drive> drives;
        QStringList listed;  // top to bottom
        QString current;
    };
    // In the third case "/" and "/mnt/fixed/" hold the file but are not removable, and "/media/D/"
    // is removable without it, so only "/media/F/" qualifies.
    const Case cases[] = {
        {"three devices",
         {{u"/media/D/", true, true}, {u"/media/F/", true, true}, {u"/media/H/", true, true}},
         {"/media/H/", "/media/F/", "/media/D/"},
         "/media/D/"},
        {"one device", {{u"/media/E/", true, true}}, {"/media/E/"}, "/media/E/"},
        {"no exchange file, or not removable",
         {{u"/", false, true},
          {u"/media/D/", true, false},
          {u"/media/F/", true, true},
          {u"/mnt/fixed/", false, true}},
         {"/media/F/"},
         "/media/F/"},
        {"nothing found", {{u"/", false, false}, {u"/media/usb/", true, false}}, {}, ""},
        {"no drives at all", {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimDrives drives;
        for (const Drive& d : c.drives)
            add_drive(drives, d.root, d.removable, d.exchange_file);
        // Drives are filled first and installed before the box is built, so its constructor's scan
        // sees them all.
        sim::ScopedDriveBackend installed(drives);
        Settings box;
        EXPECT_EQ(items_of(box.device_combo), c.listed);
        EXPECT_EQ(box.device_combo->currentText(), c.current);
    }
}

// The scan must ask about the bare name "CARTLINK.DMP" under the root, with no subfolder;
// comparing with a one-element vector also requires exactly one existence query for the one drive.
TEST(Settings, TheExchangeFileIsLookedForRightUnderTheRoot)
{
    sim::SimDrives drives;
    add_drive(drives, u"/media/D/", true, true);
    sim::ScopedDriveBackend installed(drives);
    Settings box;
    std::vector<std::string> asked;
    for (const sim::DriveAccess& a : drives.accesses()) {
        if (a.kind == sim::DriveAccess::Exists)
            asked.push_back(a.file);
    }
    EXPECT_EQ(asked, std::vector<std::string>{"CARTLINK.DMP"});
}

// copy_drive_root writes at most 259 units and then a zero, and leaves every later unit as it was.
// The scanned "/media/D/" gives 9 units, 300 units are cut to 259, and an empty list writes only
// the terminator at index 0.
TEST(Settings, CopyDriveRootCutsToTheBufferAndTerminates)
{
    sim::SimDrives drives;
    add_drive(drives, u"/media/D/", true, true);
    sim::ScopedDriveBackend installed(drives);
    Settings box;

    struct Case {
        const char* name;
        // A null text keeps the list from the scan, while an empty one clears the combo and adds
        // nothing, which gives the empty-list case.
        QString current;  // null: leave the scanned list alone
        size_t units;
    };
    const Case cases[] = {
        {"scanned root", QString(), 9},
        {"259 units", QString(259, QChar('r')), 259},
        {"300 units", QString(300, QChar('s')), 259},
        {"empty list", QStringLiteral(""), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.current.isNull()) {
            box.device_combo->clear();
            if (!c.current.isEmpty())
                box.device_combo->addItem(c.current);
        }
        // The expected text is the current text cut to 259 units, so a short text is expected
        // whole.
        const QString expected = box.device_combo->currentText().left(259);
        char16_t root[jobs::kDriveRootUnits];
        // The '#' fill marks every unit, so any write past the terminator shows up in the loop
        // below.
        std::fill(std::begin(root), std::end(root), u'#');
        box.copy_drive_root(root);
        EXPECT_EQ(QString::fromUtf16(root, static_cast<int>(c.units)), expected);
        EXPECT_EQ(root[c.units], 0);
        // Nothing past the terminator is touched.
        for (size_t i = c.units + 1; i < jobs::kDriveRootUnits; ++i)
            ASSERT_EQ(root[i], u'#') << i;
    }
}

// D and F are added in that order, so F sits at index 0 while the default current item is D at the
// bottom; choosing index 0 shows that the copy follows the current selection, not the scan's
// default.
TEST(Settings, TheUsersChoiceIsWhatIsCopied)
{
    sim::SimDrives drives;
    add_drive(drives, u"/media/D/", true, true);
    add_drive(drives, u"/media/F/", true, true);
    sim::ScopedDriveBackend installed(drives);
    Settings box;
    box.device_combo->setCurrentIndex(0);  // "/media/F/", at the top
    char16_t root[jobs::kDriveRootUnits] = {};
    box.copy_drive_root(root);
    EXPECT_EQ(std::u16string(root), u"/media/F/");
}

// The device's files are named root + name in 260 units with the terminator,
// the longest name being "CARTLINK.DMP" (12 units): a root of 248 units or
// more would be listed, and then every job on it would fail to open the
// device. What the list offers is what the open accepts.
TEST(Settings, OffersOnlyRootsOnWhichTheDeviceCanBeOpened)
{
    // With the 12-unit name and the terminator, a 247-unit root needs 260 units and fits, while
    // 248 needs 261 and does not.
    struct Case {
        size_t root_units;
        bool offered;
    };
    const Case cases[] = {{247, true}, {248, false}, {259, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root_units);
        // Built from "/media/" (7 units), n minus 8 'd' units and a final "/", giving n units; for
        // 247 that is 7 + 239 + 1.
        const std::u16string root = u"/media/" + std::u16string(c.root_units - 8, u'd') + u"/";
        ASSERT_EQ(root.size(), c.root_units);
        // A drive backed by a DeviceModel rather than a plain drive, so dev_open can really open
        // it.
        sim::DeviceModel device(sim::DeviceConfig{}, std::make_unique<sim::KnownCartridge>());
        sim::SimDrives drives;
        drives.add_device_drive(root, &device);
        sim::ScopedDriveBackend installed(drives);
        Settings box;

        const QStringList listed = items_of(box.device_combo);
        EXPECT_EQ(listed, c.offered ? QStringList{QString::fromStdU16String(root)} : QStringList{});

        char16_t chosen[jobs::kDriveRootUnits] = {};
        box.copy_drive_root(chosen);
        // The global device state is zeroed so each case's dev_open starts from the same blank
        // state.
        std::memset(&device::g_device, 0, sizeof device::g_device);
        // dev_open on the raw root must succeed exactly when the list offered it. When it is
        // offered, the copied choice must equal the root and open too. When it is not, the combo
        // is empty and the copy leaves only a terminator.
        EXPECT_EQ(device::dev_open(root.c_str()), c.offered);
        if (c.offered) {
            EXPECT_EQ(std::u16string(chosen), root);
            EXPECT_TRUE(device::dev_open(chosen));
        }
    }
}
