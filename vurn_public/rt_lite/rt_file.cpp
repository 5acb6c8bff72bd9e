// rt_file.cpp — file wrappers and file helpers (see rt_file.h).
#include "rt_file_priv.h"

#include "plat_cmd.h"
#include "plat_fresh.h"
#include "plat_path.h"
#include "rt_printf.h"

#include <cerrno>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<int> g_sync_cnt_ms{0};
int (*rt_file_mv_link)(const char* from, const char* to) = nullptr;
void (*rt_file_mv_point)(int step) = nullptr;

namespace {

constexpr size_t COPY_CHUNK = 64 * 1024;   // bytes per read/write while copying

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool is_dir(const std::string& p)
{
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string base_name(const std::string& p)
{
    size_t end = p.size();
    while (end > 1 && p[end - 1] == '/') --end;
    const size_t slash = end ? p.rfind('/', end - 1) : std::string::npos;
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return p.substr(start, end - start);
}

// A destination that is an existing directory takes the source's base name.
std::string into_dir(const std::string& src, const std::string& dst)
{
    if (!is_dir(dst)) return dst;
    std::string d = dst;
    if (d.empty() || d.back() != '/') d += '/';
    return d + base_name(src);
}

bool write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w == 0) errno = EIO;   // nothing written and no error told: never a stale errno
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool copy_fd(int in, int out)
{
    static thread_local char buf[COPY_CHUNK];
    for (;;) {
        ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        if (!write_all(out, buf, static_cast<size_t>(r))) return false;
    }
}

// A fresh hidden file beside `path` (".<base>.new.XXXXXX") with the permission
// bits `mode` exactly; *name gets it. The descriptor, or -1.
int create_fresh(const std::string& path, int mode, std::string* name)
{
    return plat_fresh_create(path, PLAT_FRESH_NEW, mode, 0, name);
}

// The permission bits a creating open gives `mode` under the process's umask.
// The umask is read from the kernel's status of the process, never by setting
// it (umask(2) is process-wide: another thread creating a file in between
// would get none); where that status is missing, the umask read at start.
const mode_t g_start_umask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}();
mode_t less_umask(mode_t mode)
{
    mode_t mask = g_start_umask;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[128];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
                break;
            }
        std::fclose(f);
    }
    return mode & ~mask;
}

// An open that writes: write access, or one that may create or truncate.
bool writes(int flags)
{
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

// What stands at `p` is no file this open may take (*not_regular and errno
// set): for every open anything but a regular file (EISDIR for a directory,
// ENXIO for the rest); for an open that writes also a symbolic link (never
// followed: its target is somebody else's file) and a regular file with a
// second hard link (writing it would write that other name's file).
bool refuse_entry(const struct stat& st, bool write, bool* not_regular)
{
    const bool refused = !S_ISREG(st.st_mode) || (write && st.st_nlink > 1);
    if (refused) {
        *not_regular = true;
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    }
    return refused;
}

// One open of `p` that waits for nothing and gives only a regular file. An
// entry that is no regular file is not opened at all (a device's open may act);
// one put there between that look and the open is not waited for (O_NONBLOCK:
// a FIFO without a partner) and is refused on the descriptor's own status. An
// open that writes never follows a link at the name (O_NOFOLLOW, lstat) and
// takes no file with a second name; its truncation is done only once the
// descriptor is known to be such a file. The descriptor keeps the caller's
// flags (O_NONBLOCK only when asked for). -1 otherwise; *not_regular tells
// that something other than a file this open may take stands at the name
// (errno EISDIR for a directory, ENXIO for the rest).
int open_regular(const std::string& p, int flags, int mode, bool* not_regular)
{
    *not_regular = false;
    const bool write = writes(flags);
    auto look = [&](struct stat* st) { return write ? ::lstat(p.c_str(), st) : ::stat(p.c_str(), st); };
    struct stat st{};
    const bool exclusive = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);   // opens no existing entry
    if (!exclusive && look(&st) == 0 && refuse_entry(st, write, not_regular)) return -1;
    int open_flags = flags | O_NONBLOCK | O_NOCTTY;
    if (write) open_flags = (open_flags | O_NOFOLLOW) & ~O_TRUNC;
    const int fd = ::open(p.c_str(), open_flags, static_cast<mode_t>(mode));
    if (fd < 0) {
        const int e = errno;
        if (!exclusive && look(&st) == 0 && refuse_entry(st, write, not_regular)) return -1;
        errno = e;   // missing, or a regular file this open may not have
        return -1;
    }
    if (::fstat(fd, &st) != 0 || refuse_entry(st, write, not_regular)) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    if (!(flags & O_NONBLOCK)) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Says once per start, naming the file, why an open that writes did not take
// what stands at its name (an operator then sees why a stored file counts as
// missing or starts empty).
void tell_not_taken(const char* shown, const char* why)
{
    static std::mutex lock;
    static std::set<std::string> told;
    const std::string name = shown ? shown : "?";
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!told.insert(name).second) return;
    }
    rt_printf("%s: %s\r\n", name.c_str(), why);
}

// Opens the stored file at host path `p` (open(2)'s flags and mode; `shown` is
// the caller's name for it) so that nothing standing at the name can hold the
// caller or take its bytes: only a regular file is opened. An open that writes
// never follows a link at the name nor writes a file that has a second name:
// - the terminal's own regular file (owned by this process's user) with a
//   second name is still its file: a fresh copy of its bytes takes the name
//   first (an empty file for an open that truncates) and that is opened, so
//   the other name keeps its bytes and no data are lost;
// - a symbolic link, or a file of another user with a second name, is not
//   taken: a file that is not there, or with O_CREAT (without O_EXCL) a fresh
//   file put in its place (created beside it and renamed onto the name); said
//   once on the console.
// A directory is never replaced: the open fails.
int open_stored(const std::string& p, const char* shown, int flags, int mode)
{
    bool not_regular = false;
    int fd = open_regular(p, flags, mode, &not_regular);
    if (fd >= 0 || !not_regular || errno == EISDIR || !writes(flags)) return fd;
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) {
        errno = ENOENT;   // gone meanwhile: the file is not there
        if (!(flags & O_CREAT)) return -1;
        return open_regular(p, flags, mode, &not_regular);
    }
    if (S_ISREG(st.st_mode) && st.st_nlink > 1 && st.st_uid == ::geteuid()) {
        if (plat_fresh_own_copy(p, st, (flags & O_TRUNC) != 0) != 0) return -1;
        start_sync();
        return open_regular(p, flags, mode, &not_regular);
    }
    const bool create = (flags & O_CREAT) && !(flags & O_EXCL);
    const char* what = S_ISLNK(st.st_mode)   ? "a symbolic link stands at the name"
                       : S_ISREG(st.st_mode) ? "a file of another user with a second name stands at the name"
                                             : "no regular file stands at the name";
    const std::string why = std::string(what) + (S_ISLNK(st.st_mode) ? "; not followed" : "; not written") +
                            (create ? ", a fresh file takes its place" : ", the file counts as missing");
    tell_not_taken(shown, why.c_str());
    if (!create) {
        errno = ENXIO;
        return -1;
    }
    std::string fresh;
    const int nfd = create_fresh(p, static_cast<int>(less_umask(static_cast<mode_t>(mode))), &fresh);
    if (nfd < 0) return -1;
    ::close(nfd);
    if (::rename(fresh.c_str(), p.c_str()) != 0) {
        const int e = errno;
        ::unlink(fresh.c_str());
        errno = e;
        return -1;
    }
    return open_regular(p, flags, mode, &not_regular);
}

// Opens src for copying: a regular file (open_stored). *st gets its status.
int open_source(const std::string& src, struct stat* st)
{
    int fd = open_stored(src, nullptr, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::fstat(fd, st) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool same_file(const struct stat& a, const std::string& path)
{
    struct stat b{};
    return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens a file of its own for reading: a regular file with one name, not a
// link at its own name. O_NONBLOCK: a FIFO put there must not hold the caller.
// *st gets its status.
int open_own(const std::string& p, struct stat* st)
{
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The entry at `path` itself (not what a link there points to) is the regular
// file `a`, and with one_name it has no other name.
bool same_entry(const struct stat& a, const std::string& path, bool one_name)
{
    struct stat b{};
    return ::lstat(path.c_str(), &b) == 0 && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           (!one_name || b.st_nlink == 1);
}

int print_file(const char* pathname)
{
    if (!pathname) return RT_FILE_SHELL_FAIL;
    std::string p = plat_path_str(pathname);
    Fd in(open_stored(p, pathname, O_RDONLY | O_CLOEXEC, 0));
    if (in.fd < 0) return RT_FILE_SHELL_FAIL;
    std::fflush(stdout);
    return copy_fd(in.fd, STDOUT_FILENO) ? 0 : RT_FILE_SHELL_FAIL;
}

}  // namespace

void start_sync()
{
    g_sync_cnt_ms.store(RT_SYNC_DELAY_MS, std::memory_order_relaxed);
}

int rt_sync_tick(int elapsed_ms)
{
    int cur = g_sync_cnt_ms.load(std::memory_order_relaxed);
    for (;;) {
        if (cur < 1) return 0;
        const int next = (elapsed_ms >= cur) ? 0 : cur - (elapsed_ms > 0 ? elapsed_ms : 0);
        if (g_sync_cnt_ms.compare_exchange_weak(cur, next, std::memory_order_relaxed))
            return next == 0 ? 1 : 0;
    }
}

int rt_file_open(const char* filename, int flags, int mode)
{
    if (!filename) return -1;
    return open_stored(plat_path_str(filename), filename, flags, mode);
}

FILE* rt_file_fopen(const char* filename, const char* how)
{
    if (!filename || !how) return nullptr;
    int flags = 0;
    switch (how[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return nullptr;
    }
    for (const char* c = how + 1; *c; ++c) {
        if (*c == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
        else if (*c != 'b') return nullptr;
    }
    const int fd = rt_file_open(filename, flags | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, how);
    if (f == nullptr) ::close(fd);
    return f;
}

int rt_file_close(int fd, int id)
{
    (void)id;
    return ::close(fd);
}

int rt_file_llseek(int fd, long offset, int origin)
{
    return static_cast<int>(::lseek(fd, static_cast<off_t>(offset), origin));
}

int rt_file_read(int fd, void* buf, size_t count, long* pos)
{
    if (pos) {
        ::lseek(fd, static_cast<off_t>(*pos), SEEK_SET);
        *pos += static_cast<long>(count);
    }
    ssize_t r;
    do {
        r = ::read(fd, buf, count);
    } while (r < 0 && errno == EINTR);
    return static_cast<int>(r);
}

int rt_file_write(int fd, const void* buf, size_t count, long* pos)
{
    if (pos) {
        ::lseek(fd, static_cast<off_t>(*pos), SEEK_SET);
        *pos += static_cast<long>(count);
    }
    ssize_t w;
    do {
        w = ::write(fd, buf, count);
    } while (w < 0 && errno == EINTR);
    start_sync();
    return static_cast<int>(w);
}

int rt_file_getfile_size(int fd)
{
    if (fd < 0) return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0) return -2;
    return static_cast<int>(st.st_size);
}

int rt_file_touch_dir(const char* dir)
{
    if (dir == nullptr) return -1;
    const std::string path = plat_path_str(dir);
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return -1;
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        // The entry itself: a link there is touched, never the file it names.
        ::utimensat(::dirfd(d), e->d_name, nullptr, AT_SYMLINK_NOFOLLOW);
    }
    ::closedir(d);
    return 0;
}

namespace {

// The whole of the open file `fd` (closed here) into a fresh heap buffer:
// rt_file_load's results.
int load_fd(int fd, uint8_t** out, size_t* size)
{
    int len = rt_file_getfile_size(fd);
    if (len <= 0) {
        rt_file_close(fd, 0);
        return -11;
    }
    auto* buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(len)));
    if (buf == nullptr) {
        rt_file_close(fd, 0);
        return -2;
    }
    size_t got = 0;
    while (got < static_cast<size_t>(len)) {
        ssize_t n = ::read(fd, buf + got, static_cast<size_t>(len) - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    rt_file_close(fd, 0);
    if (got != static_cast<size_t>(len)) {
        std::free(buf);
        return -3;
    }
    *out = buf;
    *size = got;
    return 0;
}

}  // namespace

int rt_file_load(const char* filename, int flags, uint8_t** out, size_t* size)
{
    if (out == nullptr || size == nullptr) return -1;
    int fd = rt_file_open(filename, flags, 0);
    if (fd < 0) return -1;
    return load_fd(fd, out, size);
}

int rt_file_load_own(const char* filename, uint8_t** out, size_t* size)
{
    if (out == nullptr || size == nullptr) return -1;
    int fd = rt_file_open_own(filename);
    if (fd < 0) return -1;
    return load_fd(fd, out, size);
}

int rt_file_cp(const char* src, const char* dst)
{
    if (!src || !dst) return RT_FILE_SHELL_FAIL;
    const std::string s = plat_path_str(src);
    const std::string d = into_dir(s, plat_path_str(dst));
    struct stat st{};
    Fd in(open_source(s, &st));
    if (in.fd < 0 || same_file(st, d)) return RT_FILE_SHELL_FAIL;
    // Like cp, an existing destination keeps its permissions and a new one
    // gets the source's (less the umask); but the copy is made whole in a
    // fresh name and then takes dst's: a cut leaves the old dst or the copy,
    // and what stood at dst (a link, a second name) is replaced, not written.
    mode_t mode = st.st_mode & 07777;
    struct stat old{};
    if (::lstat(d.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
    } else {
        mode = less_umask(mode);
    }
    RtFileFresh out;
    if (rt_file_fresh(d.c_str(), static_cast<int>(mode), &out) < 0) return RT_FILE_SHELL_FAIL;
    if (!copy_fd(in.fd, out.fd)) {
        rt_file_abandon(&out);
        return RT_FILE_SHELL_FAIL;
    }
    return rt_file_commit(&out, false) == 0 ? 0 : RT_FILE_SHELL_FAIL;
}

namespace {

// The second name a move gives its source beside the destination.
int move_link(const std::string& s, const std::string& d, std::string* tmp)
{
    if (!rt_file_mv_link) return plat_fresh_link(s, d, PLAT_FRESH_MOVE, tmp);
    *tmp = plat_fresh_beside(d, PLAT_FRESH_MOVE, "seam00");
    return rt_file_mv_link(s.c_str(), tmp->c_str());
}

void move_point(int step)
{
    if (rt_file_mv_point) rt_file_mv_point(step);
}

// Across file systems: the examined file's bytes and permission bits copied
// into a fresh file beside dst (a partial copy is the fresh form a start
// drops), synced, renamed onto dst only when whole; then the source name goes
// while it still names the file copied.
int move_by_copy(int in, const struct stat& st, const std::string& s, const std::string& d)
{
    std::string tmp;
    const int out = create_fresh(d, static_cast<int>(st.st_mode & 07777), &tmp);
    if (out < 0) return RT_FILE_SHELL_FAIL;
    if (!copy_fd(in, out)) {
        ::close(out);
        ::unlink(tmp.c_str());
        return RT_FILE_SHELL_FAIL;
    }
    if (plat_fresh_commit(out, tmp, d, false, false) != 0) return RT_FILE_SHELL_FAIL;
    move_point(RT_FILE_MV_PLACED);
    start_sync();
    if (!same_entry(st, s, false)) return 0;
    return ::unlink(s.c_str()) == 0 ? 0 : RT_FILE_SHELL_FAIL;
}

// Where the file system has no hard links: the source renamed to a hidden
// move name beside dst (a whole file: a start that finds it gives it its name
// back when that is free), checked to be the file examined, then renamed onto dst.
int move_by_rename(const struct stat& st, const std::string& s, const std::string& d)
{
    std::string tmp;
    const int hold = plat_fresh_create(d, PLAT_FRESH_MOVE, 0600, 0, &tmp);
    if (hold < 0) return RT_FILE_SHELL_FAIL;
    ::close(hold);
    if (::rename(s.c_str(), tmp.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return RT_FILE_SHELL_FAIL;
    }
    move_point(RT_FILE_MV_TAKEN);
    if (same_entry(st, tmp, true) && ::rename(tmp.c_str(), d.c_str()) == 0) {
        move_point(RT_FILE_MV_PLACED);
        start_sync();
        return 0;
    }
    if (::rename(tmp.c_str(), s.c_str()) != 0) ::unlink(tmp.c_str());
    return RT_FILE_SHELL_FAIL;
}

}  // namespace

int rt_file_mv(const char* src, const char* dst)
{
    if (!src || !dst) return RT_FILE_SHELL_FAIL;
    const std::string s = plat_path_str(src);
    const std::string d = into_dir(s, plat_path_str(dst));
    struct stat st{};
    Fd in(open_own(s, &st));
    if (in.fd < 0) return RT_FILE_SHELL_FAIL;
    // The examined file is made durable first: on one file system the move is
    // names only, and a cut after them must not leave a name without its bytes.
    if (::fsync(in.fd) != 0) return RT_FILE_SHELL_FAIL;
    // A second name beside dst, the source's name removed, then that name
    // renamed onto dst: whatever step a cut stops, the whole file stands at the
    // source's name, at dst's, or alone at the move name (a whole file, which
    // the start gives dst's name); a second name left beside dst is dropped.
    std::string tmp;
    if (move_link(s, d, &tmp) != 0) {
        if (errno == EXDEV) return move_by_copy(in.fd, st, s, d);
        if (errno == EPERM || errno == EOPNOTSUPP) return move_by_rename(st, s, d);
        return RT_FILE_SHELL_FAIL;
    }
    move_point(RT_FILE_MV_LINKED);
    // What was linked must be the file examined, with no other name given to it
    // meanwhile (the source's and this one), and still at the source's name; a
    // link or another file put there after it was examined is not moved on.
    struct stat at{};
    const bool same = ::lstat(tmp.c_str(), &at) == 0 && S_ISREG(at.st_mode) && at.st_dev == st.st_dev &&
                      at.st_ino == st.st_ino && at.st_nlink == 2 && same_entry(st, s, false);
    if (!same || ::unlink(s.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return RT_FILE_SHELL_FAIL;
    }
    move_point(RT_FILE_MV_TAKEN);
    if (::rename(tmp.c_str(), d.c_str()) != 0) {
        // dst stays as it was; the file goes back to the source's name.
        if (::rename(tmp.c_str(), s.c_str()) != 0) rt_file_write_failed(s.c_str(), errno);
        return RT_FILE_SHELL_FAIL;
    }
    move_point(RT_FILE_MV_PLACED);
    start_sync();
    return 0;
}

int rt_file_open_own(const char* filename)
{
    if (!filename) return -1;
    struct stat st{};
    return open_own(plat_path_str(filename), &st);
}

int rt_file_fresh(const char* filename, int mode, RtFileFresh* f)
{
    if (f == nullptr || filename == nullptr) {
        errno = EINVAL;
        return -1;
    }
    rt_file_abandon(f);
    f->dest = plat_path_str(filename);
    if (f->dest.empty() || f->dest.back() == '/') {   // no file named: nothing is made anywhere
        f->dest.clear();
        errno = EINVAL;
        return -1;
    }
    const int fd = create_fresh(f->dest, mode, &f->host);
    if (fd < 0) {
        const int e = errno;
        f->host.clear();
        f->dest.clear();
        errno = e;
        return -1;
    }
    f->fd = fd;
    return fd;
}

int rt_file_commit(RtFileFresh* f, bool no_replace, bool flush_dir)
{
    if (f == nullptr || f->host.empty()) return -EINVAL;
    const int e = plat_fresh_commit(f->fd, f->host, f->dest, no_replace, false);
    f->fd = -1;
    start_sync();
    int r = e;
    if (e == 0 && flush_dir && plat_fresh_flush_dir(f->dest) != 0) {
        r = 1;   // in place, its directory not flushed
        rt_file_write_failed(f->dest.c_str(), errno);
    }
    f->host.clear();
    f->dest.clear();
    return r;
}

int rt_file_close_fresh(RtFileFresh* f)
{
    if (f == nullptr || f->fd < 0) return -EINVAL;
    int e = 0;
    if (::fsync(f->fd) != 0) e = errno;
    if (::close(f->fd) != 0 && e == 0) e = errno;
    f->fd = -1;
    if (e != 0) rt_file_abandon(f);
    return -e;
}

void rt_file_abandon(RtFileFresh* f)
{
    if (f == nullptr) return;
    if (f->fd >= 0) ::close(f->fd);
    if (!f->host.empty()) ::unlink(f->host.c_str());
    f->fd = -1;
    f->host.clear();
    f->dest.clear();
}

int rt_file_write_new(const char* filename, const void* data, size_t len, int mode)
{
    if (!filename || (!data && len > 0)) {
        errno = EINVAL;
        return -1;
    }
    RtFileFresh f;
    if (rt_file_fresh(filename, mode, &f) < 0) return -1;
    if (!write_all(f.fd, static_cast<const char*>(data), len)) {
        const int e = errno;
        rt_file_abandon(&f);
        errno = e == 0 ? EIO : e;
        return -2;
    }
    const int e = rt_file_commit(&f, false, false);
    if (e != 0) {
        errno = -e;
        return -2;
    }
    return 0;
}

void rt_file_write_failed(const char* filename, int err)
{
    static std::mutex lock;
    static std::set<std::string> told;
    const std::string name = filename ? filename : "?";
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!told.insert(name).second) return;
    }
    rt_printf("write %s failed: %s\r\n", name.c_str(), std::strerror(err));
}

int rt_file_del(const char* pathname)
{
    if (!pathname) return RT_FILE_SHELL_FAIL;
    const std::string p = plat_path_str(pathname);
    if (::unlink(p.c_str()) == 0 || errno == ENOENT) return 0;
    return RT_FILE_SHELL_FAIL;
}

int rt_file_mkdir(const char* dir)
{
    if (!dir || !*dir) return RT_FILE_SHELL_FAIL;
    const std::string p = plat_path_str(dir);
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return 1;
    }
    // Every component in turn; one that exists must be a directory.
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/') continue;
        if (p[i - 1] == '/') continue;          // empty component ("//") or trailing slash
        const std::string part = p.substr(0, i);
        if (::mkdir(part.c_str(), 0777) != 0 && !(errno == EEXIST && is_dir(part)))
            return RT_FILE_SHELL_FAIL;
    }
    return 0;
}

int rt_file_ln(const char* src, const char* dst)
{
    if (!src || !dst) return RT_FILE_SHELL_FAIL;
    const std::string s = plat_path_str(src);
    const std::string d = into_dir(s, plat_path_str(dst));
    return ::symlink(s.c_str(), d.c_str()) == 0 ? 0 : RT_FILE_SHELL_FAIL;
}

int call_usermodehelper(const char* cmd, const char* const cmd_and_argv[],
                        const char* const envp[], int flag)
{
    (void)cmd;
    (void)envp;
    (void)flag;
    if (!cmd_and_argv || !cmd_and_argv[0]) return -1;
    return plat_cmd_run(cmd_and_argv);
}

int rt_rootfs_version(const char* pathname)
{
    return print_file(pathname);
}

int rt_kernel_version(const char* pathname)
{
    return print_file(pathname);
}

int rt_printenv_version(const char* pathname)
{
    return print_file(pathname);
}

int rt_rootfs_version1(const char* p1, const char* p2, const char* p3)
{
    (void)p1;
    (void)p2;
    (void)p3;
    return 0;
}
