// The HID backend over hidapi's hidraw flavour, and the installed-backend seam.
#include "platform/hid_backend.h"

#include <hidapi.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

// Like errno, the last error belongs to the thread that made the call.
thread_local HidError t_last_error;

void record_error(int code)
{
    t_last_error.code = code;
    t_last_error.text = hid_error_text(code);
}

// errno after a failed hidapi call. hidapi reports a node that hung up (the
// device was pulled) with -1 and errno untouched, so callers clear errno first
// and a 0 here means the device is gone.
int failure_code()
{
    return errno != 0 ? errno : ENODEV;
}

// 0 when path is a hidraw character device, else the errno code to report.
// hidapi 0.13 crashes when its open is handed any other openable file, so
// nothing else reaches it.
int check_hidraw_node(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno;
    if (!S_ISCHR(st.st_mode))
        return ENOTTY;
    const std::string link = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                             std::to_string(minor(st.st_rdev)) + "/subsystem";
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return ENOTTY;
    const std::string subsystem(target, static_cast<size_t>(n));
    static constexpr char kHidraw[] = "/hidraw";
    const size_t tail = sizeof kHidraw - 1;
    if (subsystem.size() < tail || subsystem.compare(subsystem.size() - tail, tail, kHidraw) != 0)
        return ENOTTY;
    return 0;
}

bool device_uses_report_ids(const std::string& devnode)
{
    const std::string file = hidraw_descriptor_file(devnode);
    if (file.empty())
        return false;
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    return hid_descriptor_uses_report_ids(bytes.data(), bytes.size());
}

class HidapiDevice : public HidDevice {
public:
    HidapiDevice(hid_device* device, bool numbered) : device_(device), numbered_(numbered) {}
    ~HidapiDevice() override { hid_close(device_); }
    HidapiDevice(const HidapiDevice&) = delete;
    HidapiDevice& operator=(const HidapiDevice&) = delete;

    // A hidraw write blocks until the kernel has sent the report or given up on
    // it after its own USB time-out; it cannot be cancelled, so the call waits
    // for it (nothing stays pending) and a kernel time-out counts as a time-out.
    HidTransfer write_report(const uint8_t* report, size_t n, uint32_t) override
    {
        errno = 0;
        const int r = hid_write(device_, report, n);
        if (r >= 0)
            return {HidStatus::Done, static_cast<size_t>(r)};
        const int code = failure_code();
        if (code == ETIMEDOUT)
            return {HidStatus::TimedOut, 0};
        record_error(code);
        return {HidStatus::Failed, 0};
    }

    // hidapi waits with poll() and reads only once a report is there, so a
    // time-out leaves no read behind. hidraw hands over unnumbered reports
    // without a number byte; one is put in front to keep the layout the same.
    HidTransfer read_report(uint8_t* report, size_t n, uint32_t timeout_ms) override
    {
        if (n == 0)
            return {HidStatus::Done, 0};
        uint8_t* body = numbered_ ? report : report + 1;
        const size_t room = numbered_ ? n : n - 1;
        errno = 0;
        const int r = hid_read_timeout(device_, body, room, hidapi_timeout(timeout_ms));
        if (r > 0) {
            if (!numbered_)
                report[0] = 0;
            return {HidStatus::Done, static_cast<size_t>(r) + (numbered_ ? 0 : 1)};
        }
        if (r == 0)
            return {HidStatus::TimedOut, 0};
        record_error(failure_code());
        return {HidStatus::Failed, 0};
    }

private:
    hid_device* device_;
    bool numbered_;
};

class HidapiBackend : public HidBackend {
public:
    std::vector<HidInterfaceInfo> enumerate() override
    {
        std::vector<HidInterfaceInfo> out;
        hid_device_info* list = hid_enumerate(0, 0);
        for (const hid_device_info* d = list; d; d = d->next) {
            if (!d->path)
                continue;
            HidInterfaceInfo info;
            info.path = d->path;
            info.vendor_id = d->vendor_id;
            info.product_id = d->product_id;
            info.usage_page = d->usage_page;
            info.usage = d->usage;
            out.push_back(std::move(info));
        }
        hid_free_enumeration(list);
        return out;
    }

    std::unique_ptr<HidDevice> open(const std::string& path) override
    {
        if (const int refused = check_hidraw_node(path)) {
            record_error(refused);
            return nullptr;
        }
        errno = 0;
        hid_device* device = hid_open_path(path.c_str());
        if (!device) {
            record_error(failure_code());
            return nullptr;
        }
        return std::make_unique<HidapiDevice>(device, device_uses_report_ids(path));
    }

    HidError last_error() override { return t_last_error; }
};

std::atomic<HidBackend*> g_installed{nullptr};

}  // namespace

HidBackend& hid_backend()
{
    if (HidBackend* installed = g_installed.load())
        return *installed;
    static HidapiBackend hidapi_backend;
    return hidapi_backend;
}

void set_hid_backend(HidBackend* backend)
{
    g_installed.store(backend);
}

std::string hid_error_text(long code)
{
    if (code < INT_MIN || code > INT_MAX)
        return {};
    const char* text = strerrordesc_np(static_cast<int>(code));
    return text ? text : "";
}

bool hid_descriptor_uses_report_ids(const uint8_t* descriptor, size_t size)
{
    size_t pos = 0;
    while (pos < size) {
        const uint8_t prefix = descriptor[pos];
        if (prefix == 0xFE) {  // long item: size byte, tag byte, data
            if (pos + 1 >= size)
                return false;
            pos += 3 + descriptor[pos + 1];
            continue;
        }
        if ((prefix & 0xFC) == 0x84)  // global item Report ID, any size
            return true;
        static constexpr size_t kDataSize[4] = {0, 1, 2, 4};
        pos += 1 + kDataSize[prefix & 0x03];
    }
    return false;
}

std::string hidraw_descriptor_file(const std::string& devnode)
{
    const size_t slash = devnode.rfind('/');
    const std::string name = slash == std::string::npos ? devnode : devnode.substr(slash + 1);
    static constexpr char kPrefix[] = "hidraw";
    constexpr size_t kPrefixLength = sizeof kPrefix - 1;
    if (name.size() <= kPrefixLength || name.compare(0, kPrefixLength, kPrefix) != 0)
        return {};
    for (size_t i = kPrefixLength; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return {};
    }
    return "/sys/class/hidraw/" + name + "/device/report_descriptor";
}

int hidapi_timeout(uint32_t timeout_ms)
{
    if (timeout_ms == UINT32_MAX)
        return -1;
    if (timeout_ms > static_cast<uint32_t>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(timeout_ms);
}

}  // namespace platform
