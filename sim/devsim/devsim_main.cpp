// devsim: the simulated cartridge reader served as a file system, for trying
// the client and for tests of the real drive layer.
#include "sim/devsim/devsim_fs.h"
#include "sim/devsim/devsim_options.h"
#include "sim/flash_cartridge.h"
#include "sim/known_cartridge.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The cartridge named on the command line, with its faults. The options have
// been checked to fit it.
std::unique_ptr<sim::Cartridge> make_cartridge(const devsim::Options& o)
{
    if (o.cartridge == "flash") {
        sim::FlashChipConfig chip = o.flash_chip == "m29w640ft"
                                        ? sim::flash_m29w640ft_config()
                                        : o.flash_size != 0 ? sim::flash_29gl_config(o.flash_size)
                                                            : sim::flash_29gl_config();
        if (o.erase_busy_polls >= 0)
            chip.erase_busy_polls = o.erase_busy_polls;
        chip.stuck_sector = o.stuck_sector;
        chip.programs = !o.no_program;
        return std::make_unique<sim::FlashCartridge>(chip);
    }
    auto known = std::make_unique<sim::KnownCartridge>();
    for (const devsim::BankFailure& f : o.bank_failures)
        known->fail_bank_reads(f.bank, f.times);
    if (o.fixed_bank_crc_set)
        known->set_fixed_bank_crc(o.fixed_bank_crc);
    return known;
}

// Creates the file at path for writing; an empty path asks for none. False,
// with a message printed, when it cannot be created.
bool open_output(const std::string& path, std::FILE*& file)
{
    file = nullptr;
    if (path.empty())
        return true;
    file = std::fopen(path.c_str(), "w");
    if (file != nullptr)
        return true;
    std::fprintf(stderr, "devsim: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

// False when what was written could not all be kept.
bool close_output(std::FILE* file)
{
    return file == nullptr || std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string program = argc > 0 ? argv[0] : "devsim";
    const devsim::ParseResult parsed = devsim::parse_options(argc, argv);
    if (!parsed.ok) {
        std::fprintf(stderr, "devsim: %s\nTry '%s --help' for the options.\n",
                     parsed.error.c_str(), program.c_str());
        return 2;
    }
    const devsim::Options& o = parsed.options;
    if (o.help) {
        std::fputs(devsim::usage_text(program).c_str(), stdout);
        return 0;
    }

    sim::DeviceModel model(o.device, make_cartridge(o));
    if (o.gone)
        model.set_gone(true);
    if (o.gone_after >= 0)
        model.set_gone_after_commands(o.gone_after);

    std::FILE* trace = nullptr;
    std::FILE* request_log = nullptr;
    if (!open_output(o.trace_path, trace) || !open_output(o.request_log_path, request_log)) {
        close_output(trace);
        return 1;
    }

    devsim::ServeSettings settings;
    settings.kernel_cache = o.kernel_cache;
    settings.allow_other = o.allow_other;
    settings.trace = trace;
    settings.request_log = request_log;
    const int status = devsim::serve(program, o.mountpoint, model, settings);
    const bool trace_kept = close_output(trace);
    const bool log_kept = close_output(request_log);
    return status == 0 && !(trace_kept && log_kept) ? 1 : status;
}
