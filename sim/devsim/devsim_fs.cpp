#define FUSE_USE_VERSION 31

#include "sim/devsim/devsim_fs.h"

#include "sim/devsim/devsim_trace.h"

#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace devsim {

namespace {

const char kCommandFile[] = "CMD.CMD";
const char* const kDeviceFiles[] = {"CARTLINK.DMP", "DUMP.ROM", kCommandFile};

// Far beyond the largest command file the client writes (132 sectors); it only
// keeps a stray writer from growing a buffer without bound.
constexpr size_t kMaxCommandFile = 16u * 1024 * 1024;

// An open CMD.CMD for writing. The device acts on a command file when it has
// been written and closed, so the bytes are gathered here and handed over whole
// at the close.
struct Writer {
    std::vector<uint8_t> data;
    bool pending = false;  // written or truncated since it was last handed over
};

struct Server {
    sim::DeviceModel& model;
    ServeSettings settings;
    std::map<uint64_t, Writer> writers;  // by file handle
    uint64_t next_handle = 1;            // 0 stands for "no writer"
    time_t mount_time = 0;
    bool trace_broken = false;
    bool request_log_broken = false;
};

Server& server()
{
    return *static_cast<Server*>(fuse_get_context()->private_data);
}

// "/NAME" for one of the device's files, else null.
const char* device_file(const char* path)
{
    if (path == nullptr || path[0] != '/')
        return nullptr;
    for (const char* name : kDeviceFiles)
        if (std::strcmp(path + 1, name) == 0)
            return name;
    return nullptr;
}

bool is_command_file(const char* name)
{
    return name != nullptr && std::strcmp(name, kCommandFile) == 0;
}

Writer* writer_of(Server& s, const fuse_file_info* fi)
{
    if (fi == nullptr || fi->fh == 0)
        return nullptr;
    auto it = s.writers.find(fi->fh);
    return it == s.writers.end() ? nullptr : &it->second;
}

// The most recently opened writer still open, which is what the command file
// holds as far as anyone looking at it through the mount can tell.
Writer* latest_writer(Server& s)
{
    return s.writers.empty() ? nullptr : &s.writers.rbegin()->second;
}

// Hands the gathered command file to the device. False when the device did not
// take it (it is gone).
bool hand_over(Server& s, Writer& w)
{
    static const uint8_t nothing = 0;
    w.pending = false;
    const bool taken = s.model.write_command_file(w.data.empty() ? &nothing : w.data.data(),
                                                  w.data.size());
    if (s.settings.trace != nullptr && !s.model.trace().empty() &&
        !write_trace(s.settings.trace, s.model.trace()) && !s.trace_broken) {
        s.trace_broken = true;
        std::fprintf(stderr, "devsim: cannot write the trace file: %s\n", std::strerror(errno));
    }
    // The trace file is the record; the model's copy would only grow.
    s.model.clear_trace();
    return taken;
}

// Records a request as the kernel passed it on, before it is served.
void log_request(Server& s, const std::string& line)
{
    if (s.settings.request_log == nullptr || write_line(s.settings.request_log, line) ||
        s.request_log_broken)
        return;
    s.request_log_broken = true;
    std::fprintf(stderr, "devsim: cannot write the request log: %s\n", std::strerror(errno));
}

bool resize_writer(Writer& w, uint64_t size)
{
    if (size > kMaxCommandFile)
        return false;
    w.data.resize(static_cast<size_t>(size));
    w.pending = true;
    return true;
}

void fill_times(struct stat* st, time_t t)
{
    // One fixed time: the device changes its files without telling the host,
    // as a drive does whose content changes under it; a cache that trusts the
    // time stamps keeps its old pages.
    st->st_atime = t;
    st->st_mtime = t;
    st->st_ctime = t;
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info* fi)
{
    log_request(server(), request_line("getattr", path));
    Server& s = server();
    std::memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    fill_times(st, s.mount_time);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    const char* name = device_file(path);
    if (name == nullptr)
        return -ENOENT;
    st->st_nlink = 1;
    if (is_command_file(name)) {
        st->st_mode = S_IFREG | 0644;
        Writer* w = writer_of(s, fi);
        if (w == nullptr)
            w = latest_writer(s);
        if (w != nullptr) {
            st->st_size = static_cast<off_t>(w->data.size());
            return 0;
        }
    } else {
        st->st_mode = S_IFREG | 0444;
    }
    if (!s.model.has_file(name))
        return -ENOENT;
    st->st_size = static_cast<off_t>(s.model.file_size(name));
    return 0;
}

int fs_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info*,
               fuse_readdir_flags)
{
    log_request(server(), request_line("readdir", path));
    if (std::strcmp(path, "/") != 0)
        return -ENOTDIR;
    Server& s = server();
    filler(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    filler(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const char* name : kDeviceFiles) {
        const bool shown = s.model.has_file(name) || (is_command_file(name) && latest_writer(s));
        if (shown)
            filler(buf, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

int open_writer(Server& s, fuse_file_info* fi, bool truncate)
{
    Writer w;
    if (!truncate) {
        if (Writer* latest = latest_writer(s))
            w.data = latest->data;
        else
            w.data = s.model.command_file();
    }
    w.pending = truncate;
    const uint64_t handle = s.next_handle++;
    s.writers.emplace(handle, std::move(w));
    fi->fh = handle;
    fi->direct_io = 0;
    return 0;
}

int fs_open(const char* path, fuse_file_info* fi)
{
    log_request(server(), request_line("open", path));
    Server& s = server();
    const char* name = device_file(path);
    if (name == nullptr)
        return -ENOENT;
    const bool exists = s.model.has_file(name) || (is_command_file(name) && latest_writer(s));
    if (!exists)
        return -ENOENT;
    const int access = fi->flags & O_ACCMODE;
    fi->fh = 0;
    fi->direct_io = 0;  // the caller's O_DIRECT alone decides whether the cache is bypassed
    if (access == O_RDONLY)
        return 0;
    if (!is_command_file(name))
        return -EACCES;
    return open_writer(s, fi, (fi->flags & O_TRUNC) != 0);
}

int fs_create(const char* path, mode_t, fuse_file_info* fi)
{
    log_request(server(), request_line("create", path));
    Server& s = server();
    const char* name = device_file(path);
    if (!is_command_file(name))
        return -EACCES;  // the host writes nothing but the command file on the device
    if (s.model.gone())
        return -EIO;
    return open_writer(s, fi, true);
}

int fs_read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi)
{
    log_request(server(), request_line("read", path, static_cast<uint64_t>(offset), size));
    Server& s = server();
    if (offset < 0)
        return -EINVAL;
    if (Writer* w = writer_of(s, fi)) {
        if (static_cast<uint64_t>(offset) >= w->data.size())
            return 0;
        const size_t n = std::min(size, w->data.size() - static_cast<size_t>(offset));
        std::memcpy(buf, w->data.data() + offset, n);
        return static_cast<int>(n);
    }
    const char* name = device_file(path);
    if (name == nullptr)
        return -ENOENT;
    const uint32_t n = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(size);
    uint32_t count = 0;
    if (!s.model.read_file(name, static_cast<uint64_t>(offset), buf, n, count))
        return -EIO;  // the file went away while open: the device is gone
    return static_cast<int>(count);
}

int fs_write(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info* fi)
{
    log_request(server(), request_line("write", path, static_cast<uint64_t>(offset), size));
    Server& s = server();
    Writer* w = writer_of(s, fi);
    if (w == nullptr)
        return -EBADF;
    if (offset < 0)
        return -EINVAL;
    const uint64_t end = static_cast<uint64_t>(offset) + size;
    if (end > kMaxCommandFile)
        return -EFBIG;
    if (end > w->data.size())
        w->data.resize(static_cast<size_t>(end));
    std::memcpy(w->data.data() + offset, buf, size);
    w->pending = true;
    return static_cast<int>(size);
}

int fs_truncate(const char* path, off_t size, fuse_file_info* fi)
{
    log_request(server(), request_line("truncate", path));
    Server& s = server();
    const char* name = device_file(path);
    if (name == nullptr)
        return -ENOENT;
    if (!is_command_file(name))
        return -EACCES;
    if (size < 0)
        return -EINVAL;
    Writer* w = writer_of(s, fi);
    if (w == nullptr)
        w = latest_writer(s);
    // Without an open writer there is no close at which the device would act.
    if (w == nullptr)
        return -EPERM;
    return resize_writer(*w, static_cast<uint64_t>(size)) ? 0 : -EFBIG;
}

int fs_flush(const char* path, fuse_file_info* fi)
{
    log_request(server(), request_line("flush", path));
    Server& s = server();
    Writer* w = writer_of(s, fi);
    if (w == nullptr || !w->pending)
        return 0;
    return hand_over(s, *w) ? 0 : -EIO;
}

int fs_release(const char* path, fuse_file_info* fi)
{
    log_request(server(), request_line("release", path));
    Server& s = server();
    auto it = s.writers.find(fi->fh);
    if (it == s.writers.end())
        return 0;
    // Normally the flush at close has handed the file over already.
    if (it->second.pending)
        hand_over(s, it->second);
    s.writers.erase(it);
    return 0;
}

int fs_fsync(const char* path, int, fuse_file_info*)
{
    log_request(server(), request_line("fsync", path));
    return 0;  // the device acts at the close, not here
}

int fs_utimens(const char* path, const timespec*, fuse_file_info*)
{
    log_request(server(), request_line("utimens", path));
    return device_file(path) != nullptr || std::strcmp(path, "/") == 0 ? 0 : -ENOENT;
}

void* fs_init(fuse_conn_info*, fuse_config* cfg)
{
    Server& s = server();
    cfg->kernel_cache = s.settings.kernel_cache ? 1 : 0;
    cfg->auto_cache = 0;
    cfg->direct_io = 0;
    // Names and sizes are asked for every time: a device that is gone loses
    // its files at once.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return &s;
}

fuse_operations make_operations()
{
    fuse_operations ops;
    std::memset(&ops, 0, sizeof ops);
    ops.getattr = fs_getattr;
    ops.readdir = fs_readdir;
    ops.open = fs_open;
    ops.create = fs_create;
    ops.read = fs_read;
    ops.write = fs_write;
    ops.truncate = fs_truncate;
    ops.flush = fs_flush;
    ops.release = fs_release;
    ops.fsync = fs_fsync;
    ops.utimens = fs_utimens;
    ops.init = fs_init;
    return ops;
}

}  // namespace

int serve(const std::string& program, const std::string& mountpoint, sim::DeviceModel& model,
          const ServeSettings& settings)
{
    Server s{model, settings, {}, 1, std::time(nullptr), false, false};

    std::string mount_options = "fsname=devsim,subtype=devsim";
    if (settings.allow_other)
        mount_options += ",allow_other";
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    if (fuse_opt_add_arg(&args, program.c_str()) != 0 || fuse_opt_add_arg(&args, "-o") != 0 ||
        fuse_opt_add_arg(&args, mount_options.c_str()) != 0) {
        fuse_opt_free_args(&args);
        std::fprintf(stderr, "devsim: out of memory\n");
        return 1;
    }

    const fuse_operations ops = make_operations();
    fuse* f = fuse_new(&args, &ops, sizeof ops, &s);
    fuse_opt_free_args(&args);
    if (f == nullptr) {
        std::fprintf(stderr, "devsim: cannot set up the file system\n");
        return 1;
    }
    if (fuse_mount(f, mountpoint.c_str()) != 0) {
        std::fprintf(stderr, "devsim: cannot mount on %s\n", mountpoint.c_str());
        fuse_destroy(f);
        return 1;
    }
    fuse_session* session = fuse_get_session(f);
    const bool signals = fuse_set_signal_handlers(session) == 0;
    // One request at a time: the device carries commands out in order.
    const int result = fuse_loop(f);
    if (signals)
        fuse_remove_signal_handlers(session);
    fuse_unmount(f);
    fuse_destroy(f);
    if (result < 0) {
        std::fprintf(stderr, "devsim: serving failed: %s\n", std::strerror(-result));
        return 1;
    }
    return 0;
}

}  // namespace devsim
