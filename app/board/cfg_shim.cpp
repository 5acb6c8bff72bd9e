// cfg_shim.cpp — CRC-16/ARC (0x5678 for empty or all-zero data) while the
// runtime layer's CrcStr is not linked.
#include "cfg_shim.h"

#ifdef CFG_SHIM_OWN_CRC
uint16_t CrcStr(const uint8_t* p, int len)
{
    if (len <= 0) return 0x5678;
    uint16_t crc = 0;
    bool all_zero = true;
    for (int i = 0; i < len; ++i) {
        if (p[i] != 0) all_zero = false;
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return all_zero ? 0x5678 : crc;
}
#endif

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
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
