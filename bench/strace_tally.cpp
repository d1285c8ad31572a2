#include "strace_tally.h"

#include <cstdlib>
#include <fstream>
#include <vector>

namespace bench {

namespace {

const char kUnfinished[] = " <unfinished ...>";

// "1234  name(args) = result": the pid, and the rest after the blanks.
bool split_pid(const std::string& line, std::string& pid, std::string& rest)
{
    const size_t blank = line.find(' ');
    if (blank == std::string::npos || blank == 0)
        return false;
    pid = line.substr(0, blank);
    const size_t text = line.find_first_not_of(' ', blank);
    rest = text == std::string::npos ? std::string() : line.substr(text);
    return true;
}

// The arguments after the buffer of read(fd, buf, count) or
// pread64(fd, buf, count, offset), taken from the end of the call, since the
// buffer's text may hold commas of its own.
std::vector<std::string> trailing_arguments(const std::string& call, size_t wanted)
{
    std::vector<std::string> args;
    const size_t close = call.rfind(") = ");
    if (close == std::string::npos)
        return args;
    size_t end = close;
    while (args.size() < wanted) {
        const size_t comma = call.rfind(", ", end - 1);
        if (comma == std::string::npos)
            break;
        args.insert(args.begin(), call.substr(comma + 2, end - comma - 2));
        end = comma;
    }
    return args;
}

void count(CallTally& tally, const std::string& name, const std::string& call)
{
    ++tally.calls[name];
    ++tally.total;
    std::vector<std::string> args;
    if (name == "read")
        args = trailing_arguments(call, 1);
    else if (name == "pread64")
        args = trailing_arguments(call, 2);
    if (!args.empty())
        tally.read_bytes_asked += std::strtoull(args.front().c_str(), nullptr, 10);
}

void classify(const std::string& call, const std::string& folder, FolderTally& out)
{
    const size_t paren = call.find('(');
    if (paren == std::string::npos || call.rfind(") = ") == std::string::npos)
        return;  // a signal, an exit, or a call cut off at the end of the log
    const std::string name = call.substr(0, paren);
    if (name == "execve")
        return;  // the measured program's own start, whose arguments name the folder
    // Paths appear quoted as arguments, and after descriptors as <path> (-y).
    const std::string inside = folder + "/";
    for (const char quote : {'"', '<'}) {
        const size_t at = call.find(quote + inside);
        if (at == std::string::npos)
            continue;
        const char after = call[at + 1 + inside.size()];
        const bool folder_itself = after == '"' || after == '>';
        count(folder_itself ? out.folder : out.files, name, call);
        return;
    }
    if (call.find("<" + folder + ">") != std::string::npos)
        count(out.folder, name, call);
}

}  // namespace

bool tally_strace_log(const std::string& path, const std::string& folder, FolderTally& out)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::map<std::string, std::string> pending;  // unfinished calls by pid
    std::string line;
    while (std::getline(in, line)) {
        std::string pid, call;
        if (!split_pid(line, pid, call))
            continue;
        const size_t cut = call.find(kUnfinished);
        if (cut != std::string::npos) {
            pending[pid] = call.substr(0, cut);
            continue;
        }
        if (call.rfind("<... ", 0) == 0) {
            const size_t resumed = call.find(" resumed>");
            auto it = pending.find(pid);
            if (resumed == std::string::npos || it == pending.end())
                continue;
            call = it->second + call.substr(resumed + 9);
            pending.erase(it);
        }
        classify(call, folder, out);
    }
    return true;
}

}  // namespace bench
