// A HID backend of made-up devices for the transport tests: each device logs
// the reports written to it and hands over the reports queued for it.
#pragma once

#include "device/hid_transport.h"
#include "platform/hid_backend.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hidtest {

using Bytes = std::vector<uint8_t>;

// What one made-up device does and what was done to it.
struct FakeDevice {
    platform::HidInterfaceInfo info;
    bool opens = true;

    std::vector<Bytes> written;        // each report as sent, report number included
    std::deque<Bytes> reports;         // reports it will hand over, number first
    std::map<uint8_t, Bytes> answers;  // request byte -> reply body queued on that request
    std::optional<platform::HidTransfer> write_result;  // forced outcome of every write
    std::optional<platform::HidTransfer> read_result;   // forced outcome of every read
    std::function<void()> during_read;  // runs inside each read (for the lock tests)

    std::vector<uint32_t> write_timeouts;
    std::vector<uint32_t> read_timeouts;
    int reads = 0;
    int opened = 0;
    int closed = 0;

    int live() const { return opened - closed; }
};

class FakeHidDevice : public platform::HidDevice {
public:
    explicit FakeHidDevice(std::shared_ptr<FakeDevice> d) : d_(std::move(d)) { ++d_->opened; }
    ~FakeHidDevice() override { ++d_->closed; }
    const FakeDevice& state() const { return *d_; }

    platform::HidTransfer write_report(const uint8_t* report, size_t n, uint32_t timeout_ms) override
    {
        d_->write_timeouts.push_back(timeout_ms);
        if (d_->write_result)
            return *d_->write_result;
        d_->written.emplace_back(report, report + n);
        if (n >= 2) {
            auto answer = d_->answers.find(report[1]);
            if (answer != d_->answers.end()) {
                Bytes reply{0};
                reply.insert(reply.end(), answer->second.begin(), answer->second.end());
                d_->reports.push_back(reply);
            }
        }
        return {platform::HidStatus::Done, n};
    }

    platform::HidTransfer read_report(uint8_t* report, size_t n, uint32_t timeout_ms) override
    {
        ++d_->reads;
        d_->read_timeouts.push_back(timeout_ms);
        if (d_->during_read)
            d_->during_read();
        if (d_->read_result)
            return *d_->read_result;
        if (d_->reports.empty())
            return {platform::HidStatus::TimedOut, 0};  // a silent device
        const Bytes next = d_->reports.front();
        d_->reports.pop_front();
        const size_t count = std::min(n, next.size());
        std::memcpy(report, next.data(), count);
        return {platform::HidStatus::Done, count};
    }

private:
    std::shared_ptr<FakeDevice> d_;
};

class FakeHidBackend : public platform::HidBackend {
public:
    // Adds a device listed on every enumeration from the `from`-th on (1-based).
    std::shared_ptr<FakeDevice> add(const std::string& path, uint16_t vendor, uint16_t product,
                                    uint16_t usage_page = 0xFF00, uint16_t usage = 1, int from = 1)
    {
        auto d = std::make_shared<FakeDevice>();
        d->info.path = path;
        d->info.vendor_id = vendor;
        d->info.product_id = product;
        d->info.usage_page = usage_page;
        d->info.usage = usage;
        devices_.push_back({d, from});
        return d;
    }

    std::vector<platform::HidInterfaceInfo> enumerate() override
    {
        ++enumerations;
        std::vector<platform::HidInterfaceInfo> out;
        for (const Entry& e : devices_) {
            if (enumerations >= e.from)
                out.push_back(e.device->info);
        }
        return out;
    }

    std::unique_ptr<platform::HidDevice> open(const std::string& path) override
    {
        opened_paths.push_back(path);
        for (const Entry& e : devices_) {
            if (e.device->info.path != path)
                continue;
            if (!e.device->opens)
                break;
            return std::make_unique<FakeHidDevice>(e.device);
        }
        error = {2, "No such file or directory"};
        return nullptr;
    }

    platform::HidError last_error() override { return error; }

    int enumerations = 0;
    std::vector<std::string> opened_paths;
    platform::HidError error{5, "Input/output error"};

private:
    struct Entry {
        std::shared_ptr<FakeDevice> device;
        int from;
    };
    std::vector<Entry> devices_;
};

// Installs a HID backend for its lifetime; the device list is emptied on the
// way in and out, so no test sees another's devices.
class ScopedHidBackend {
public:
    explicit ScopedHidBackend(platform::HidBackend& backend)
    {
        platform::set_hid_backend(&backend);
        device::hid_open_devices(0, -1, -1, -1, -1);
    }
    ~ScopedHidBackend()
    {
        device::hid_open_devices(0, -1, -1, -1, -1);
        platform::set_hid_backend(nullptr);
    }
    ScopedHidBackend(const ScopedHidBackend&) = delete;
    ScopedHidBackend& operator=(const ScopedHidBackend&) = delete;
};

}  // namespace hidtest
