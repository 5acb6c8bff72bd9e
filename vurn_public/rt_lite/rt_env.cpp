// rt_env.cpp — boot environment (see rt_env.h).
#include "rt_env_priv.h"

#include "rt_file.h"
#include "rt_printf.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>

// Entry 7 is a line the system does not read: it has no name, never matches,
// and only keeps its position so the lines behind it keep theirs.
env_file g_env_file[ENV_FILE_ROWS] = {
    {"ethact=", nullptr},     {"ipaddr=", nullptr},      {"netmask=", nullptr},
    {"gatewayip=", nullptr},  {"ver_u_boot=", nullptr},  {"ver_kernel=", nullptr},
    {"ver_root_fs=", nullptr}, {nullptr, nullptr}, {"mt_port_on=", nullptr},
    {"pid=", nullptr},        {"net1mac=", nullptr},     {"net2mac=", nullptr},
    {"net3mac=", nullptr},
};

char* g_file_buf = nullptr;

namespace {

constexpr const char* ENV_FILE_PATH = "/tmp/env.dat";

void env_clear()
{
    for (auto& e : g_env_file) e.buf = nullptr;
    std::free(g_file_buf);
    g_file_buf = nullptr;
}

}  // namespace

int env_init()
{
    env_clear();
    int fd = rt_file_open(ENV_FILE_PATH, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        rt_printf("env data open err!\r\n");
        return -1;
    }
    const int size = rt_file_getfile_size(fd);
    if (size < 0) {
        rt_file_close(fd, 0);
        return -4;
    }
    if (size == 0) {
        rt_file_close(fd, 0);
        return -2;
    }
    // One byte more than the file so a last line without LF can be terminated.
    char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (!buf) {
        rt_file_close(fd, 0);
        return -3;
    }
    const int got = rt_file_read(fd, buf, static_cast<size_t>(size), nullptr);
    rt_file_close(fd, 0);
    if (got != size) {
        std::free(buf);
        return -4;
    }
    buf[size] = '\0';
    g_file_buf = buf;

    const size_t total = static_cast<size_t>(size);
    size_t pos = 0;
    for (int k = 0; k < ENV_FILE_ROWS && pos < total; ++k) {
        char* line = buf + pos;
        char* lf = static_cast<char*>(std::memchr(line, '\n', total - pos));
        const size_t len = lf ? static_cast<size_t>(lf - line) : total - pos;   // without LF
        const char* name = g_env_file[k].name;
        const size_t nlen = name ? std::strlen(name) : 0;
        if (name && len >= nlen && std::memcmp(line, name, nlen) == 0) {
            line[len] = '\0';   // the LF, or the spare byte behind the file
            g_env_file[k].buf = line + nlen;
        }
        pos += len + 1;
    }
    return 0;
}

const char* env_get_info(int no)
{
    if (no < 0 || no >= ENV_FILE_ROWS) return nullptr;
    return g_env_file[no].buf;
}

int env_setenv(const char* name, const char* value)
{
    (void)name;
    (void)value;
    return 0;
}

int env_restart()
{
    return 0;
}

int env_exit()
{
    env_clear();
    return 0;
}
