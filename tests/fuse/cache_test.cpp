// The device changes its exchange file behind the kernel's back. With file
// pages kept in the kernel's cache, a plain read sees the old answer; the drive
// layer's unbuffered read must always see the new one.
#include "fuse_test_support.h"

#include "device/cart_commands.h"
#include "device/device_state.h"
#include "sim/known_cartridge.h"

#include <gtest/gtest.h>

namespace fusetest {
namespace {

constexpr uint32_t kAnswer = 2048;  // one read chunk, answered at offset 0

std::vector<uint8_t> bank_start(const sim::KnownCartridge& cart, int bank)
{
    return std::vector<uint8_t>(cart.bank(bank).begin(), cart.bank(bank).begin() + kAnswer);
}

struct CacheCase {
    bool kernel_cache;
    bool plain_read_stale;
};

void PrintTo(const CacheCase& c, std::ostream* os)
{
    *os << (c.kernel_cache ? "kernel cache kept" : "kernel cache dropped at open");
}

class ExchangeRead : public testing::TestWithParam<CacheCase> {};

TEST_P(ExchangeRead, UnbufferedReadsSeeEachNewAnswer)
{
    const CacheCase c = GetParam();
    MountSettings settings;
    settings.kernel_cache = c.kernel_cache;
    auto m = mount_devsim({"--firmware", "402"}, settings);
    ASSERT_TRUE(m);
    ASSERT_TRUE(open_device(*m));
    device::cmd_reset();
    const sim::KnownCartridge cart;
    const std::string exchange = m->path("CARTLINK.DMP");

    // Fill the cache with the exchange file as it is now.
    const std::vector<uint8_t> before = read_buffered(exchange, kAnswer, 0);
    ASSERT_EQ(before.size(), kAnswer);

    for (int bank : {1, 2, 1}) {
        device::cmd_write_register(kBankSelect[static_cast<size_t>(bank)],
                                   static_cast<uint32_t>(bank));
        std::vector<uint8_t> answer(kAnswer, 0);
        device::cmd_read(0x8000, answer.data(), kAnswer);
        const std::vector<uint8_t> expected = bank_start(cart, bank);
        ASSERT_NE(expected, before);
        EXPECT_EQ(answer, expected) << "unbuffered read, bank " << bank;

        const std::vector<uint8_t> plain = read_buffered(exchange, kAnswer, 0);
        if (c.plain_read_stale)
            EXPECT_EQ(plain, before) << "plain read, bank " << bank << ": the cache was dropped";
        else
            EXPECT_EQ(plain, expected) << "plain read, bank " << bank;
    }
}

INSTANTIATE_TEST_SUITE_P(KernelCache, ExchangeRead,
                         testing::Values(CacheCase{true, true}, CacheCase{false, false}),
                         [](const testing::TestParamInfo<CacheCase>& info) {
                             return info.param.kernel_cache ? "Kept" : "DroppedAtOpen";
                         });

}  // namespace
}  // namespace fusetest
