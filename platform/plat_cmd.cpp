// plat_cmd.cpp — argument-vector command runner with the off-board record.
#include "plat_cmd_priv.h"
#include "plat_fresh.h"
#include "plat_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::mutex g_cmd_mutex;   // guards the allow list and the record file appends

constexpr const char* CMD_RECORD_FILE = "/tmp/commands.log";   // off the board: one line per command

std::set<std::string>& allowed()
{
    static std::set<std::string> s{"sync", "true", "false", "echo", "cat"};
    return s;
}

const char* base_name(const char* prog)
{
    const char* slash = std::strrchr(prog, '/');
    return slash ? slash + 1 : prog;
}

// The record file's descriptor for appending when a regular file of one name
// stands at `file`: a symbolic link there is never followed (O_NOFOLLOW), and a
// file with a second name (somebody else's file linked there), a FIFO or a
// device is never opened for writing (a FIFO is not waited for). -1 with errno
// ENXIO for such an entry, EISDIR for a directory; -1 with open's errno else.
int open_own_append(const std::string& file)
{
    struct stat st {};
    auto refused = [&] {
        if (S_ISREG(st.st_mode) && st.st_nlink == 1) return false;
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        return true;
    };
    if (::lstat(file.c_str(), &st) == 0 && refused()) return -1;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          0644);
    if (fd < 0) {
        if (errno == ELOOP) errno = ENXIO;   // a link put there after the look
        return -1;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || refused() || fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// The record file for appending (under g_cmd_mutex: this process is its one
// writer). Only a regular file of one name takes the lines; any other entry at
// the name (a link, a second name of another file, a FIFO, a device) is
// replaced by a fresh empty file, made beside it under a hidden name
// (".commands.log.new.XXXXXX", plat_fresh's one form of a temporary, which no
// listing shows) and renamed onto the name: never followed, waited for nor
// written through. A directory there fails. -1 on failure, errno telling why.
int open_record(const std::string& file)
{
    const int fd = open_own_append(file);
    if (fd >= 0 || errno != ENXIO) return fd;
    // The record of this user with a second name (a copy kept by ln) is still
    // the record: a fresh copy of its lines takes the name and is appended to.
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1 && st.st_uid == ::geteuid()) {
        if (plat_fresh_own_copy(file, st, false) != 0) return -1;
        return open_own_append(file);
    }
    std::string fresh;
    const int nfd = plat_fresh_create(file, PLAT_FRESH_NEW, 0644, O_APPEND, &fresh);
    if (nfd < 0) return -1;
    if (plat_fresh_place(fresh, file, false) != 0) {
        const int e = errno;
        ::close(nfd);
        ::unlink(fresh.c_str());
        errno = e;
        return -1;
    }
    return nfd;
}

// A record that cannot be written is told once per start: one line naming the
// file and the reason (the callers see only the failed status).
void record_failed(const char* fixed, int err)
{
    static bool told = false;   // under g_cmd_mutex
    if (told) return;
    told = true;
    std::printf("write %s failed: %s\r\n", fixed, std::strerror(err));
    std::fflush(stdout);
}

int record(const char* const argv[])
{
    std::string line;
    int n = plat_cmd_format(argv, nullptr, 0);
    line.resize(static_cast<size_t>(n) + 1);
    plat_cmd_format(argv, line.data(), n + 1);
    line.resize(static_cast<size_t>(n));
    line += '\n';

    std::lock_guard<std::mutex> lock(g_cmd_mutex);
    std::string dir = plat_path_str("/tmp");
    ::mkdir(dir.c_str(), 0755);
    int fd = open_record(plat_path_str(CMD_RECORD_FILE));
    if (fd < 0) {
        record_failed(CMD_RECORD_FILE, errno);
        return 127 << 8;
    }
    const char* p = line.data();
    size_t left = line.size();
    int err = 0;
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            err = w < 0 ? errno : EIO;
            break;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    ::close(fd);
    if (left == 0) return 0;
    record_failed(CMD_RECORD_FILE, err);
    return 127 << 8;
}

}  // namespace

int plat_cmd_format(const char* const argv[], char* out, int size)
{
    std::string s;
    for (int i = 0; argv != nullptr && argv[i] != nullptr; ++i) {
        if (i) s += ' ';
        for (const char* c = argv[i]; *c; ++c) {
            if (*c == '\n') s += "\\n";
            else if (*c == '\r') s += "\\r";
            else s += *c;
        }
    }
    if (out != nullptr && size > 0) {
        size_t n = s.size() < static_cast<size_t>(size - 1) ? s.size() : static_cast<size_t>(size - 1);
        std::memcpy(out, s.data(), n);
        out[n] = '\0';
    }
    return static_cast<int>(s.size());
}

void plat_cmd_allow(const char* basename)
{
    if (basename == nullptr) return;
    std::lock_guard<std::mutex> lock(g_cmd_mutex);
    allowed().insert(basename);
}

void plat_cmd_deny(const char* basename)
{
    if (basename == nullptr) return;
    std::lock_guard<std::mutex> lock(g_cmd_mutex);
    allowed().erase(basename);
}

bool plat_cmd_records(const char* const argv[])
{
    if (argv == nullptr || argv[0] == nullptr || plat_on_board()) return false;
    std::lock_guard<std::mutex> lock(g_cmd_mutex);
    return allowed().count(base_name(argv[0])) == 0;
}

int plat_cmd_run(const char* const argv[])
{
    if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') return -1;
    if (plat_cmd_records(argv)) return record(argv);

    pid_t pid = 0;
    char* const* args = const_cast<char* const*>(argv);
    int rc = std::strchr(argv[0], '/') ? posix_spawn(&pid, argv[0], nullptr, nullptr, args, environ)
                                       : posix_spawnp(&pid, argv[0], nullptr, nullptr, args, environ);
    if (rc != 0) return 127 << 8;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}
