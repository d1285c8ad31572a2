// CRC-32 throughput of crc32_compute beside zlib's crc32 on the same buffer.
// Usage: crc32_bench [rounds]   (best of `rounds` passes each, default 5)
#include "device/checksum.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// 64 MiB; the rates below divide by 1e6, so they are in decimal megabytes.
constexpr uint32_t kBufferSize = 64u * 1024 * 1024;

// Runs pass rounds times and returns the shortest time; result keeps the checksum of the last
// pass, and r == 0 seeds best.
template <typename F>
double best_seconds(int rounds, F&& pass, uint32_t& result)
{
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        result = pass();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (r == 0 || took.count() < best)
            best = took.count();
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for a non-number, so an argument like "x" fails the check below.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: %s [rounds >= 1]\n", argv[0]);
        return 2;
    }

    std::vector<uint8_t> buffer(kBufferSize);
    // Fixed seed, so every run checksums the same bytes; the size is a multiple of 4, so i + 3
    // stays in range.
    std::mt19937 rng(1);
    for (size_t i = 0; i < buffer.size(); i += 4) {
        const uint32_t w = rng();
        buffer[i] = uint8_t(w);
        buffer[i + 1] = uint8_t(w >> 8);
        buffer[i + 2] = uint8_t(w >> 16);
        buffer[i + 3] = uint8_t(w >> 24);
    }

    uint32_t ours = 0;
    uint32_t theirs = 0;
    const double t_ours = best_seconds(rounds, [&] { return device::crc32_compute(buffer.data(), kBufferSize); }, ours);
    // crc32(0, Z_NULL, 0) gives zlib's initial value, so this is one CRC over the whole buffer.
    const double t_zlib = best_seconds(
        rounds, [&] { return uint32_t(crc32(crc32(0L, Z_NULL, 0), buffer.data(), kBufferSize)); }, theirs);

    if (ours != theirs) {
        std::fprintf(stderr, "CRC mismatch: crc32_compute %08X, zlib %08X\n", unsigned(ours), unsigned(theirs));
        return 1;
    }
    const double mb = kBufferSize / 1e6;
    std::printf("buffer       %u bytes (64 MiB), best of %d passes, CRC-32 %08X\n", unsigned(kBufferSize), rounds,
                unsigned(ours));
    std::printf("crc32_compute %9.1f MB/s\n", mb / t_ours);
    std::printf("zlib crc32    %9.1f MB/s\n", mb / t_zlib);
    // Time over time: 0.20 s against 0.10 s prints 2.00, meaning zlib was twice as fast.
    std::printf("ratio zlib / crc32_compute: %.2f\n", t_ours / t_zlib);
    return 0;
}
