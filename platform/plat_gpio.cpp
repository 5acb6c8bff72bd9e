// plat_gpio.cpp — sysfs GPIO stand-in (see header).
#include "plat_gpio.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_path.h"

namespace {

// Off the board, lays out plain files below the mapped root in the shape of the sysfs GPIO
// directory; on the board both entry points return 0 and touch nothing. One makes the directory
// and its two control files, the other adds the directory of a single line. What already exists is
// kept, so both can be called again and in either order.
int make_dirs(const std::string& path)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        // Acts only at a slash or the end: "/a/b" makes "/a" at pos 2, then "/a/b" at pos 4.
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    }
    return 0;
}

// Creates `path` holding `bytes` unless it exists.
int make_file(const std::string& path, const char* bytes, size_t len)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno == EEXIST ? 0 : -1;
    ssize_t n = len ? ::write(fd, bytes, len) : 0;
    ::close(fd);
    return n == static_cast<ssize_t>(len) ? 0 : -1;
}

}  // namespace

int plat_gpio_prepare()
{
    if (plat_on_board()) return 0;
    const std::string dir = plat_path_str("/sys/class/gpio");
    if (dir.empty() || make_dirs(dir) != 0) return -1;
    if (make_file(dir + "/export", "", 0) != 0) return -1;
    if (make_file(dir + "/unexport", "", 0) != 0) return -1;
    return 0;
}

int plat_gpio_exported(int line)
{
    if (plat_on_board()) return 0;
    if (line < 0) return -1;
    char fixed[64];
    std::snprintf(fixed, sizeof fixed, "/sys/class/gpio/gpio%d", line);
    const std::string dir = plat_path_str(fixed);
    if (dir.empty() || make_dirs(dir) != 0) return -1;
    if (make_file(dir + "/value", "0", 1) != 0) return -1;
    if (make_file(dir + "/direction", "in", 2) != 0) return -1;
    return 0;
}
