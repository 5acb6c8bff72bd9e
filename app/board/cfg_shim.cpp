// cfg_shim.cpp — atomic replacement of a stored file.
#include "cfg_shim.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "plat_path.h"
#include "rt_file.h"

int cfg_write_file_atomic(const char* fixed, const void* data, size_t len)
{
    const std::string path = plat_path_str(fixed);
    if (path.empty()) return -1;
    const std::string tmp = path + ".tmp";
    int fd = rt_file_open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::write(fd, static_cast<const char*>(data) + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == len && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return -2;
    }
    start_sync();
    return 0;
}
