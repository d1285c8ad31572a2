// The device link's cost on the drive. A whole dump and a 512 KiB flash, in
// both protocols, run as the real jobs through the Linux drive layer on a
// devsim mount under strace; the system calls made on the device's files and
// the bytes their reads asked for are set against the protocol's floor: per
// read an open, one read of the bytes the device link asked for and a close;
// per command file an open, one write, an fsync and a close.
//
// Needs root and FUSE (it works in a mount namespace of its own, as the FUSE
// tests do) and strace (apt-get install -y strace).
// Usage: link_cost_bench
#include "devsim_process.h"
#include "mount_namespace.h"
#include "strace_tally.h"

#include "device/device_state.h"
#include "jobs/dump_thread.h"
#include "jobs/flash_thread.h"
#include "platform/drive_backend.h"
#include "platform/linux_drive.h"

#include <QCoreApplication>

#include <atomic>
#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// What the device link asked of the drive layer, which is what the protocol
// reads and writes.
struct Floor {
    uint64_t reads = 0;
    uint64_t read_bytes = 0;
    uint64_t command_files = 0;

    uint64_t calls() const { return 3 * reads + 4 * command_files; }
};

// The Linux drive layer, counting what it is asked for.
class FloorBackend : public platform::DriveBackend {
public:
    std::vector<std::u16string> drive_roots() override { return linux_.drive_roots(); }
    bool is_removable(const std::u16string& root) override { return linux_.is_removable(root); }
    std::u16string volume_label(const std::u16string& root) override
    {
        return linux_.volume_label(root);
    }
    bool file_exists(const std::u16string& path) override { return linux_.file_exists(path); }
    platform::ReadResult read_unbuffered(const std::u16string& path, void* dest, uint32_t n,
                                         uint32_t offset) override
    {
        ++floor.reads;
        floor.read_bytes += n;
        return linux_.read_unbuffered(path, dest, n, offset);
    }
    platform::WriteResult write_command_file(const std::u16string& path, const void* data,
                                             uint32_t n) override
    {
        ++floor.command_files;
        return linux_.write_command_file(path, data, n);
    }

    Floor floor;

private:
    platform::LinuxDriveBackend linux_;
};

template <class Worker>
int run_worker(Worker& worker, const std::string& root, const std::string& file)
{
    const std::u16string wide(root.begin(), root.end());  // scratch paths are ASCII
    device::copy_text(worker.drive_root, jobs::kDriveRootUnits, wide.c_str());
    worker.file_path = QString::fromStdString(file);
    std::atomic<int> result{-1};
    QObject::connect(&worker, &Worker::error, [&result](int e) { result.store(e); });
    worker.start();
    worker.wait();
    return result.load();
}

// The measured program: one job on root, then the floor into floor_path.
// argv: --job dump|flash ROOT FILE FLOOR_PATH
int job_main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::string kind = argv[2];
    FloorBackend counting;
    platform::set_drive_backend(&counting);
    int result = -1;
    if (kind == "dump") {
        DumpThread worker;
        result = run_worker(worker, argv[3], argv[4]);
    } else {
        FlashThread worker(nullptr, [](unsigned) {});  // the simulated chip needs no waits
        result = run_worker(worker, argv[3], argv[4]);
    }
    platform::set_drive_backend(nullptr);
    std::ofstream out(argv[5]);
    out << counting.floor.reads << ' ' << counting.floor.read_bytes << ' '
        << counting.floor.command_files << '\n';
    return result == 1 && out.good() ? 0 : 1;
}

// A 512 KiB raw image with no blank 32 KiB chunk and the six vector bytes.
bool write_flash_image(const std::string& path)
{
    std::vector<char> image(512 * 1024);
    std::mt19937 rng(7);
    for (char& b : image)
        b = static_cast<char>(rng() & 0x7F);
    const char vectors[6] = {0x22, char(0xD2), 0x20, char(0xD1), char(0xD1), char(0xD2)};
    std::copy(vectors, vectors + 6, image.end() - 6);
    std::ofstream out(path, std::ios::binary);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    return out.good();
}

std::string self_path()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Runs the job under strace; true when strace ran and the job succeeded.
bool traced_job(const std::string& kind, const std::string& root, const std::string& file,
                const std::string& floor_path, const std::string& log_path)
{
    const std::string self = self_path();
    const std::vector<std::string> args{"strace", "-f", "-qq", "-y", "-s", "0", "-o", log_path,
                                        self, "--job", kind, root, file, floor_path};
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp("strace", argv.data());
        std::perror("strace (apt-get install -y strace)");
        _exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

std::string by_name(const std::map<std::string, uint64_t>& counts)
{
    std::string text;
    for (const auto& [name, n] : counts)
        text += (text.empty() ? "" : ", ") + name + " " + std::to_string(n);
    return text;
}

std::string against(uint64_t measured, uint64_t floor)
{
    char text[96];
    std::snprintf(text, sizeof text, "%llu (floor %llu, %.2f x)",
                  static_cast<unsigned long long>(measured), static_cast<unsigned long long>(floor),
                  floor ? double(measured) / double(floor) : 0.0);
    return text;
}

// What the drive itself received, by request kind (those on its root apart),
// and the bytes of its reads.
std::string drive_requests(const std::vector<std::string>& lines)
{
    std::map<std::string, uint64_t> kinds;
    uint64_t read_bytes = 0;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string kind, path;
        words >> kind >> path;
        ++kinds[path == "/" ? kind + " /" : kind];
        const size_t size = line.find(" size=");
        if (kind == "read" && size != std::string::npos)
            read_bytes += std::stoull(line.substr(size + 6));
    }
    return by_name(kinds) + "; read bytes " + std::to_string(read_bytes);
}

struct Scenario {
    const char* name;
    std::vector<std::string> devsim_args;
    const char* job;
};

bool measure(const Scenario& s)
{
    std::string error;
    auto m = fusetest::DevsimMount::start(s.devsim_args, error);
    const std::string dir = fusetest::make_scratch_dir("bench");
    if (!m || dir.empty()) {
        std::fprintf(stderr, "%s: devsim did not mount: %s\n", s.name, error.c_str());
        return false;
    }
    const std::string job = s.job;
    const std::string file = dir + (job == "dump" ? "/dump.nes" : "/image.bin");
    if (job == "flash" && !write_flash_image(file)) {
        std::fprintf(stderr, "%s: cannot write the image\n", s.name);
        return false;
    }
    const std::string floor_path = dir + "/floor", log_path = dir + "/strace.log";
    const std::string root = m->mountpoint() + "/";
    if (!traced_job(job, root, file, floor_path, log_path)) {
        std::fprintf(stderr, "%s: the job did not succeed under strace\n", s.name);
        return false;
    }
    Floor floor;
    std::ifstream in(floor_path);
    in >> floor.reads >> floor.read_bytes >> floor.command_files;
    bench::FolderTally tally;
    if (!in || !bench::tally_strace_log(log_path, m->mountpoint(), tally)) {
        std::fprintf(stderr, "%s: no floor or strace log\n", s.name);
        return false;
    }
    std::printf("%s: %llu reads, %llu command files\n", s.name,
                static_cast<unsigned long long>(floor.reads),
                static_cast<unsigned long long>(floor.command_files));
    std::printf("  system calls on the device's files: %s\n    %s\n",
                against(tally.files.total, floor.calls()).c_str(),
                by_name(tally.files.calls).c_str());
    std::printf("  bytes asked by reads: %s\n",
                against(tally.files.read_bytes_asked, floor.read_bytes).c_str());
    std::printf("  system calls on the drive root: %llu%s%s\n",
                static_cast<unsigned long long>(tally.folder.total),
                tally.folder.total ? ": " : "", by_name(tally.folder.calls).c_str());
    std::printf("  requests the drive received (FUSE, the kernel's own included): %s\n",
                drive_requests(m->request_lines()).c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::string(argv[1]) == "--job")
        return job_main(argc, argv);

    const std::string missing = fusetest::missing_prerequisite();
    const std::string no_namespace =
        missing.empty() ? fusetest::enter_private_mount_namespace() : missing;
    if (!no_namespace.empty()) {
        std::fprintf(stderr, "link_cost_bench needs root, FUSE and a mount namespace: %s\n",
                     no_namespace.c_str());
        return 2;
    }
    fusetest::TestWorld& world = fusetest::world();
    const std::string error = world.set_up();
    if (!error.empty()) {
        std::fprintf(stderr, "cannot set up: %s\n", error.c_str());
        world.tear_down();
        return 1;
    }
    const Scenario scenarios[] = {
        {"dump, firmware 402", {"--firmware", "402"}, "dump"},
        {"dump, firmware 403", {"--firmware", "403"}, "dump"},
        {"flash 512 KiB, firmware 402",
         {"--firmware", "402", "--cartridge", "flash", "--flash-size", "524288"},
         "flash"},
        {"flash 512 KiB, firmware 403",
         {"--firmware", "403", "--cartridge", "flash", "--flash-size", "524288"},
         "flash"},
    };
    bool ok = true;
    for (const Scenario& s : scenarios)
        ok = measure(s) && ok;
    world.tear_down();
    return ok ? 0 : 1;
}
