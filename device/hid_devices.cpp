// The list of open HID devices and the enumeration that fills it.
#include "device/hid_transport.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace device {

HidDeviceList hid_device_list;

namespace {

void close_all_devices()
{
    HidDeviceNode* node = hid_device_list.head;
    while (node) {
        HidDeviceNode* next = node->next;
        delete node;  // closes its device, whatever its is_open says
        node = next;
    }
    hid_device_list = HidDeviceList{};
}

bool passes(const platform::HidInterfaceInfo& info, int vendor_id, int product_id,
            int usage_page, int usage)
{
    return (vendor_id <= 0 || vendor_id == info.vendor_id) &&
           (product_id <= 0 || product_id == info.product_id) &&
           (usage_page <= 0 || usage_page == info.usage_page) &&
           (usage <= 0 || usage == info.usage);
}

void append(HidDeviceNode* node)
{
    node->prev = hid_device_list.tail;
    node->next = nullptr;
    if (hid_device_list.tail)
        hid_device_list.tail->next = node;
    else
        hid_device_list.head = node;
    hid_device_list.tail = node;
}

}  // namespace

int hid_open_devices(int max, int vendor_id, int product_id, int usage_page, int usage)
{
    close_all_devices();
    if (max < 1)
        return 0;

    platform::HidBackend& backend = platform::hid_backend();
    // The listing already carries each interface's vendor, product and usages,
    // so only interfaces that pass the filters are opened at all.
    const std::vector<platform::HidInterfaceInfo> interfaces = backend.enumerate();
    std::vector<std::string> opened_paths;
    int count = 0;
    for (const platform::HidInterfaceInfo& info : interfaces) {
        if (!passes(info, vendor_id, product_id, usage_page, usage))
            continue;
        // hidraw lists one node once per top-level collection: one device, one node.
        if (std::find(opened_paths.begin(), opened_paths.end(), info.path) != opened_paths.end())
            continue;
        std::unique_ptr<platform::HidDevice> device = backend.open(info.path);
        if (!device)
            continue;
        auto* node = new (std::nothrow) HidDeviceNode;
        if (!node)
            continue;  // the device closes as it goes out of scope
        node->handle = std::move(device);
        node->is_open = 1;
        append(node);
        opened_paths.push_back(info.path);
        if (++count >= max)
            break;
    }
    return count;
}

}  // namespace device
