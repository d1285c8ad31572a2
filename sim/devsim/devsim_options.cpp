/*
 * Turns devsim's argument list into an Options value in one pass over argv. Each argument is help,
 * the "--" end marker, a long option or a positional. Long options are looked up in the two name
 * tables, and apply_value checks and stores those that take a value. After the pass, help ends
 * parsing early, exactly one positional becomes the mount point, and check_cartridge rejects
 * options meant for the other cartridge. Every error leaves through failure, so ok stays false and
 * error explains it.
 */
#include "sim/devsim/devsim_options.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace devsim {

namespace {

// Whole-text integer in [lo, hi]; decimal, or hexadecimal with 0x.
bool parse_integer(const std::string& text, long long lo, long long hi, long long& out)
{
    // Needed: on empty text strtoll consumes nothing, so end would equal the text's end and the
    // whole-text test below would accept it as 0.
    if (text.empty())
        return false;
    // The prefix needs a digit after it: "0x" alone stays decimal, strtoll stops after the 0, and
    // the whole-text check refuses it. In base 16 strtoll skips the 0x itself.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // strtoll sets errno only on overflow, so a value left from an earlier call must be cleared,
    // or a good number would be refused.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    // Accepts only when every character was consumed and the value is in range: "0x1F" gives 31,
    // "12abc" stops at 'a' and fails, and a decimal past long long sets ERANGE.
    if (errno != 0 || end != text.c_str() + text.size() || value < lo || value > hi)
        return false;
    out = value;
    return true;
}

// Reads the 16 digits as eight two-digit hexadecimal pairs, the first pair into key[0]: "A1..."
// puts 0xA1 there. On a bad pair the bytes before it have already been written.
bool parse_key(const std::string& text, std::array<uint8_t, 8>& key)
{
    if (text.size() != 16)
        return false;
    for (size_t i = 0; i < 8; ++i) {
        long long byte = 0;
        if (!parse_integer("0x" + text.substr(2 * i, 2), 0, 255, byte))
            return false;
        key[i] = static_cast<uint8_t>(byte);
    }
    return true;
}

bool parse_bank_failure(const std::string& text, BankFailure& out)
{
    // Splits at the first colon, so "3:2:1" leaves "2:1" for the count, which fails the whole-text
    // check; "2:5" gives bank 2 with five failing reads.
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    long long bank = 0;
    long long times = 0;
    if (!parse_integer(text.substr(0, colon), 0, 6, bank) ||
        !parse_integer(text.substr(colon + 1), 1, std::numeric_limits<int>::max(), times))
        return false;
    out.bank = static_cast<int>(bank);
    out.times = static_cast<int>(times);
    return true;
}

ParseResult failure(std::string error)
{
    ParseResult result;
    result.error = std::move(error);
    return result;
}

bool is_power_of_two(long long v)
{
    // A power of two has one bit set, and v & (v - 1) clears the lowest set bit: 524288 (2^19)
    // gives 0, while 786432 keeps a bit and fails.
    return v > 0 && (v & (v - 1)) == 0;
}

// Options that take no value; each name here needs its branch in apply_flag, which does nothing
// for names it does not know.
const char* const kFlagOptions[] = {"--boot-record", "--gone", "--no-program", "--kernel-cache",
                                    "--allow-other"};

bool is_flag(const std::string& name)
{
    for (const char* option : kFlagOptions)
        if (name == option)
            return true;
    return false;
}

void apply_flag(Options& o, const std::string& name)
{
    if (name == "--boot-record")
        o.device.boot_record = true;
    else if (name == "--gone")
        o.gone = true;
    else if (name == "--no-program")
        o.no_program = true;
    else if (name == "--kernel-cache")
        o.kernel_cache = true;
    else if (name == "--allow-other")
        o.allow_other = true;
}

// Options that take a value. A name listed here but missing from apply_value passes parsing with
// its value dropped, since apply_value returns no error for names it does not handle.
const char* const kValueOptions[] = {
    "--firmware", "--cartridge", "--identity", "--boot-identity", "--info-word0", "--info-word1",
    "--key", "--flash-chip", "--flash-size", "--erase-busy-polls", "--fail-bank",
    "--fixed-bank-crc", "--gone-after", "--exchange-size", "--stuck-sector", "--trace",
    "--request-log"};

bool takes_value(const std::string& name)
{
    for (const char* option : kValueOptions)
        if (name == option)
            return true;
    return false;
}

// Options with a value; the error text, empty when the value was taken.
std::string apply_value(Options& o, const std::string& name, const std::string& value)
{
    constexpr long long kInt32Min = std::numeric_limits<int32_t>::min();
    constexpr long long kInt32Max = std::numeric_limits<int32_t>::max();
    constexpr long long kUint32Max = std::numeric_limits<uint32_t>::max();
    long long n = 0;
    if (name == "--firmware") {
        if (!parse_integer(value, kInt32Min, kInt32Max, n))
            return "not a 32-bit number: " + value;
        o.device.firmware = static_cast<int>(n);
    } else if (name == "--cartridge") {
        if (value != "known" && value != "flash")
            return "expected known or flash: " + value;
        o.cartridge = value;
    } else if (name == "--identity") {
        o.device.identity = value;
    } else if (name == "--boot-identity") {
        o.device.boot_identity = value;
    } else if (name == "--info-word0" || name == "--info-word1") {
        if (!parse_integer(value, 0, kUint32Max, n))
            return "not a 32-bit unsigned number: " + value;
        (name == "--info-word0" ? o.device.info_word0 : o.device.info_word1) =
            static_cast<uint32_t>(n);
    } else if (name == "--key") {
        // parse_key writes straight into the device key, so a failed --key may leave its first
        // bytes changed; parsing stops with an error anyway.
        if (!parse_key(value, o.device.key))
            return "not 16 hexadecimal digits: " + value;
    } else if (name == "--flash-chip") {
        if (value != "29gl" && value != "m29w640ft")
            return "expected 29gl or m29w640ft: " + value;
        o.flash_chip = value;
    } else if (name == "--flash-size") {
        // The range check runs first; 8388608 (8 MiB) passes both tests, while 1000000 is in range
        // but fails the power-of-two test.
        if (!parse_integer(value, 512 * 1024, 128 * 1024 * 1024, n) || !is_power_of_two(n))
            return "expected a power of two from 524288 to 134217728: " + value;
        o.flash_size = static_cast<uint32_t>(n);
    } else if (name == "--erase-busy-polls") {
        if (!parse_integer(value, 0, kInt32Max, n))
            return "not a count of polls: " + value;
        o.erase_busy_polls = static_cast<int>(n);
    } else if (name == "--fail-bank") {
        BankFailure f;
        if (!parse_bank_failure(value, f))
            return "expected BANK:TIMES with BANK 0 to 6 and TIMES 1 or more: " + value;
        // Repeatable: each use appends, and main hands the entries to the known cartridge in
        // command-line order.
        o.bank_failures.push_back(f);
    } else if (name == "--fixed-bank-crc") {
        if (!parse_integer(value, 0, kUint32Max, n))
            return "not a 32-bit unsigned number: " + value;
        // Any 32-bit value, 0 included, is a valid CRC, so a separate flag records that the option
        // was given.
        o.fixed_bank_crc_set = true;
        o.fixed_bank_crc = static_cast<uint32_t>(n);
    } else if (name == "--gone-after") {
        if (!parse_integer(value, 0, kInt32Max, n))
            return "not a count of command files: " + value;
        o.gone_after = static_cast<int>(n);
    } else if (name == "--exchange-size") {
        // The upper bound comes from the device model, so the exchange file can only be shortened,
        // never lengthened.
        if (!parse_integer(value, 0, sim::DeviceModel::kExchangeSize, n))
            return "expected 0 to " + std::to_string(sim::DeviceModel::kExchangeSize) + ": " +
                   value;
        o.device.exchange_size = static_cast<uint32_t>(n);
    } else if (name == "--stuck-sector") {
        if (!parse_integer(value, 0, kUint32Max, n))
            return "not a flash offset: " + value;
        // Kept as int64_t so that -1 can still mean no stuck sector while every 32-bit offset is
        // accepted.
        o.stuck_sector = n;
    } else if (name == "--trace") {
        // An empty path is refused because main's open_output takes an empty path to mean no file
        // at all.
        if (value.empty())
            return "needs a file name";
        o.trace_path = value;
    } else if (name == "--request-log") {
        if (value.empty())
            return "needs a file name";
        o.request_log_path = value;
    }
    return {};
}

// Faults and settings that belong to the other cartridge.
std::string check_cartridge(const Options& o)
{
    // Settings are compared with a default-built Options, so a value given but equal to its
    // default, such as --flash-chip 29gl with the known cartridge, is not noticed.
    const Options defaults;
    if (o.cartridge == "known") {
        if (o.flash_chip != defaults.flash_chip || o.flash_size != 0 ||
            o.erase_busy_polls != defaults.erase_busy_polls || o.stuck_sector >= 0 ||
            o.no_program)
            return "--flash-chip, --flash-size, --erase-busy-polls, --stuck-sector and "
                   "--no-program need --cartridge flash";
        return {};
    }
    if (!o.bank_failures.empty() || o.fixed_bank_crc_set)
        return "--fail-bank and --fixed-bank-crc need --cartridge known";
    // Only the 29gl configuration takes a size; main ignores flash_size for the other chip.
    if (o.flash_size != 0 && o.flash_chip != "29gl")
        return "--flash-size needs --flash-chip 29gl";
    return {};
}

}  // namespace

ParseResult parse_options(int argc, const char* const* argv)
{
    ParseResult result;
    Options& o = result.options;
    std::vector<std::string> positional;

    // Starts at 1 to skip the program name. A later use of a single-value option overwrites an
    // earlier one.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help is recorded and parsing goes on, so an error later on the line still fails, as with
        // --help --bogus.
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            continue;
        }
        // Everything after "--" is positional, even when it starts with a dash.
        if (arg == "--") {
            for (++i; i < argc; ++i)
                positional.emplace_back(argv[i]);
            break;
        }
        // Single-dash options other than -h are refused; a lone "-" has one character and falls
        // through as a positional.
        if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-')
            return failure("unknown option: " + arg);
        if (arg.rfind("--", 0) != 0) {
            positional.push_back(arg);
            continue;
        }
        // --name=value or --name value
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        if (takes_value(name)) {
            std::string value;
            // Without '=' the next argument is taken as the value whatever it looks like, so
            // --trace --gone names a trace file "--gone".
            if (eq != std::string::npos)
                value = arg.substr(eq + 1);
            else if (i + 1 < argc)
                value = argv[++i];
            else
                return failure(name + " needs a value");
            const std::string error = apply_value(o, name, value);
            if (!error.empty())
                return failure(name + ": " + error);
        } else if (is_flag(name)) {
            if (eq != std::string::npos)
                return failure(name + " takes no value");
            apply_flag(o, name);
        } else {
            return failure("unknown option: " + arg);
        }
    }

    if (o.help) {
        result.ok = true;
        return result;
    }
    if (positional.size() != 1)
        return failure(positional.empty() ? "no mount point given"
                                          : "more than one mount point given");
    o.mountpoint = positional[0];
    const std::string mismatch = check_cartridge(o);
    if (!mismatch.empty())
        return failure(mismatch);
    result.ok = true;
    return result;
}

// Fixed text: the defaults it names are not read from Options or DeviceConfig, so changing a
// default there needs this text changed too.
std::string usage_text(const std::string& program)
{
    return "Usage: " + program + " MOUNTPOINT [options]\n"
        "Serves a simulated cartridge reader as a file system (CARTLINK.DMP, DUMP.ROM,\n"
        "CMD.CMD) until it is unmounted. A command file is carried out when it is\n"
        "closed. Numbers are decimal, or hexadecimal with 0x.\n"
        "\n"
        "Device:\n"
        "  --firmware N            firmware number (default 403; below 403 the old\n"
        "                          protocol)\n"
        "  --cartridge NAME        the cartridge in the device: known (default), or\n"
        "                          flash (a rewritable one)\n"
        "  --identity TEXT         identity text (default DOZ_IVA02_RA and the firmware\n"
        "                          number)\n"
        "  --boot-record           a second record BOOT... with the information words\n"
        "  --boot-identity TEXT    its text (default BOOT_IVA02)\n"
        "  --info-word0 N          first information word\n"
        "  --info-word1 N          second information word\n"
        "  --key HEX               the device key, 16 hexadecimal digits\n"
        "\n"
        "Flash cartridge:\n"
        "  --flash-chip NAME       29gl (default) or m29w640ft\n"
        "  --flash-size N          29gl chip size in bytes, a power of two from 512 KiB\n"
        "                          to 128 MiB (default 8 MiB)\n"
        "  --erase-busy-polls N    status polls an erase stays busy for\n"
        "\n"
        "Faults:\n"
        "  --fail-bank BANK:TIMES  known: the next TIMES reads of bank BANK (0 to 6)\n"
        "                          come back corrupted (repeatable)\n"
        "  --fixed-bank-crc N      known: the fixed bank has this CRC-32 instead of\n"
        "                          its own\n"
        "  --gone                  the device is gone: no file exists\n"
        "  --gone-after N          the device is gone after N more command files\n"
        "  --exchange-size N       a short exchange file of N bytes (at most 16384)\n"
        "  --stuck-sector N        flash: an erase of the sector holding offset N\n"
        "                          never finishes\n"
        "  --no-program            flash: data writes leave the chip as it was\n"
        "\n"
        "Serving:\n"
        "  --trace FILE            write one line per command carried out: class,\n"
        "                          code, address, length, command file length\n"
        "  --request-log FILE      write one line per file request the kernel passes\n"
        "                          on: its kind and path, and a read's or write's\n"
        "                          offset and size\n"
        "  --kernel-cache          keep file pages in the kernel's cache across opens,\n"
        "                          so that reads which do not bypass the cache see\n"
        "                          stale answers\n"
        "  --allow-other           let users other than the one who mounted use it\n"
        "  -h, --help              this text\n";
}

}  // namespace devsim
