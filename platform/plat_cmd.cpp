// plat_cmd.cpp — argument-vector command runner with the off-board record.
#include "plat_cmd_priv.h"
#include "plat_path.h"

#include <cerrno>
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

// The record file for appending (under g_cmd_mutex: this process is its one
// writer). Only a regular file takes the lines: what else stands at its name (a
// FIFO, a device, a link to one) is removed and the file made afresh there,
// never waited for nor written through; a directory there fails. -1 on failure.
int open_record(const std::string& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode) || ::unlink(file.c_str()) != 0) return -1;
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const int fl = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) {
        ::close(fd);
        return -1;
    }
    return fd;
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
    int fd = open_record(plat_path_str("/tmp/commands.log"));
    if (fd < 0) return 127 << 8;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        p += w;
        left -= static_cast<size_t>(w);
    }
    ::close(fd);
    return left == 0 ? 0 : (127 << 8);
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
