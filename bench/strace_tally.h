// Tallies the system calls of an strace log (strace -f -y) that touch files
// under one folder: how many of each, and the bytes that reads asked for.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace bench {

struct CallTally {
    std::map<std::string, uint64_t> calls;  // by system call name
    uint64_t total = 0;
    uint64_t read_bytes_asked = 0;  // the count argument of read and pread64
};

struct FolderTally {
    CallTally files;  // calls on files inside the folder
    CallTally folder;  // calls on the folder itself (a stat of the drive root)
};

// Reads the log at path; folder is given without a trailing '/'. A call that
// strace split over two lines (<unfinished ...> and <... resumed>) counts once.
// False when the log cannot be read.
bool tally_strace_log(const std::string& path, const std::string& folder, FolderTally& out);

}  // namespace bench
