// gx21m15.cpp — board temperature (see header).
#include "gx21m15_priv.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "plat_path.h"

// Reads the sensor's text in thousandths of a degree and converts it, so "23500" gives 23.5. A
// failed open or an empty read returns 0, which looks the same as a real zero.
float gx21m15_get_temp()
{
    const std::string p = plat_path_str(GX21M15_TEMP_FILE);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0.0f;
    char buf[9] = {};
    ssize_t n = ::read(fd, buf, 8);
    ::close(fd);
    if (n <= 0) return 0.0f;
    buf[n] = 0;
    const long milli = std::strtol(buf, nullptr, 10);
    return static_cast<float>(milli) / 1000.0f;
}
