// e2prom.cpp — the emulated EEPROM file.
#include "e2prom_priv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "rt_err.h"
#include "rt_file.h"
#include "rt_printf.h"
#include "ustimer.h"

// Keeps the EEPROM contents in a file of exactly E2P_SIZE bytes, reached through one shared
// descriptor. e2prom_init opens the file, fills a new one with 0xFF and refuses any other size;
// until it succeeds, reads, writes and erases return -1. Transfers are positioned, so they neither
// use nor move a file offset, and each write or erase piece asks for a flush through start_sync.
// e2prom_reinit is the way back when init has refused the file, at the cost of its contents.
int gf_e2prom = -1;

namespace {

// Positioned transfers of the whole count; returns the bytes moved (short only
// at end of file or on an error).
ssize_t full_pread(int fd, void* buf, size_t len, off_t pos)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::pread(fd, static_cast<char*>(buf) + done, len - done, pos + static_cast<off_t>(done));
        // A signal that interrupts the call before any byte moved is no error, so the same piece
        // is tried again.
        if (n < 0 && errno == EINTR) continue;
        // 0 is the end of the file; the callers notice it because the count comes back short.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t full_pwrite(int fd, const void* buf, size_t len, off_t pos)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::pwrite(fd, static_cast<const char*>(buf) + done, len - done, pos + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int open_file()
{
    return rt_file_open(E2PROM_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

bool fits(uint32_t offset, uint32_t length)
{
    // Offset E2P_SIZE with length 0 still fits, while one byte there does not.
    return static_cast<uint64_t>(offset) + length <= E2P_SIZE;   // 64-bit: no wrap
}

}  // namespace

int32_t e2prom_init()
{
    // A repeated call closes the old descriptor first, so none leaks.
    if (gf_e2prom >= 0) e2prom_exit();
    int fd = open_file();
    if (fd < 0) {
        std::fputs("e2prom file open err!\r", stdout);
        std::fflush(stdout);
        return -1;
    }
    // Stored before the size check because e2prom_erase works through gf_e2prom.
    gf_e2prom = fd;
    struct stat st {};
    int32_t ret = 0;
    // An empty file is one that O_CREAT has just made, or one never filled, and gets its 0xFF
    // here. Any other wrong size gives -3 and the contents are left alone.
    if (::fstat(fd, &st) != 0) ret = -2;
    else if (st.st_size == static_cast<off_t>(E2P_SIZE)) ret = 0;
    else if (st.st_size == 0) ret = e2prom_erase(0, E2P_SIZE) == 0 ? 0 : -4;
    else ret = -3;
    // After any failure the descriptor is -1 again, so later accesses fail instead of working on a
    // doubtful file.
    if (ret != 0) e2prom_exit();
    return ret;
}

int32_t e2prom_exit()
{
    if (gf_e2prom >= 0) rt_file_close(gf_e2prom, 0);
    gf_e2prom = -1;
    return 0;
}

int32_t e2prom_read(uint32_t offset, void* buffer, uint32_t length)
{
    // The checks come before the zero-length shortcut, so a null buffer gives -1 even for length
    // 0.
    if (gf_e2prom < 0 || buffer == nullptr || !fits(offset, length)) return -1;
    if (length == 0) return 0;
    return full_pread(gf_e2prom, buffer, length, offset) == static_cast<ssize_t>(length) ? 0 : -2;
}

int32_t e2prom_write(uint32_t offset, const void* buffer, uint32_t length)
{
    if (gf_e2prom < 0 || buffer == nullptr || !fits(offset, length)) return -1;
    if (length == 0) return 0;
    const bool ok = full_pwrite(gf_e2prom, buffer, length, offset) == static_cast<ssize_t>(length);
    // Asked for even after a short write, since part of the data may have reached the file.
    start_sync();   // the file systems are flushed once after a burst of writes
    return ok ? 0 : -2;
}

int32_t e2prom_erase(uint32_t offset, uint32_t length)
{
    if (gf_e2prom < 0) return -1;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[E2P_SIZE]);
    if (!buf) return -2;
    std::memset(buf.get(), 0xFF, E2P_SIZE);
    uint64_t pos = offset;
    uint32_t left = length;
    while (left > 0) {
        // A length of 600 KiB goes out as 256, 256 and 88 KiB. If a piece fails, the ones before
        // it stay erased.
        uint32_t piece = left < E2P_SIZE ? left : E2P_SIZE;
        const bool ok = full_pwrite(gf_e2prom, buf.get(), piece, static_cast<off_t>(pos)) == static_cast<ssize_t>(piece);
        start_sync();
        if (!ok) return -3;
        pos += piece;
        left -= piece;
    }
    return 0;
}

int32_t e2prom_reinit()
{
    // Opens without the size check of e2prom_init, so a file refused there with -3 can be taken
    // here and brought back to size. The error is cleared only when the file had to be reopened.
    if (gf_e2prom < 0) {
        int fd = open_file();
        if (fd < 0) return -1;
        gf_e2prom = fd;
        rt_err_clr(ERR_E2PROM_INIT, 0);
    }
    e2prom_erase(0, E2P_SIZE);
    // A file that was too long keeps nothing beyond the EEPROM's size.
    if (::ftruncate(gf_e2prom, E2P_SIZE) != 0) { /* the erased 256 KiB still stand */ }
    return 0;
}

namespace {
constexpr uint32_t kTestPiece = 1044;   // bytes per test piece

void test_fill(uint8_t* buf, uint32_t offset, uint32_t len)
{
    for (uint32_t k = 0; 2 * k + 1 < len; ++k) {
        // Words count up from a start that depends on the offset, low byte first: the piece at
        // 1044 starts with 0x5969, stored as 69 59. Neighbouring pieces therefore differ, and data
        // from the wrong place shows up.
        uint16_t w = static_cast<uint16_t>(offset + 0x5555 + k);
        buf[2 * k] = static_cast<uint8_t>(w);
        buf[2 * k + 1] = static_cast<uint8_t>(w >> 8);
    }
}

unsigned long us_since(uint32_t origin) { return static_cast<unsigned long>(ustimer_get_duration(origin)); }
}  // namespace

int32_t e2prom_test()
{
    uint8_t buf[kTestPiece];
    uint8_t want[kTestPiece];
    // The whole file is written before anything is read back, so a piece that lands on another one
    // is found too. 256 KiB make 251 full pieces and a last one of 100 bytes.
    for (uint32_t off = 0; off < E2P_SIZE; off += kTestPiece) {
        uint32_t len = E2P_SIZE - off < kTestPiece ? E2P_SIZE - off : kTestPiece;
        test_fill(buf, off, len);
        uint32_t t0 = ustimer_get_origin();
        int32_t ret = e2prom_write(off, buf, len);
        rt_printf("e2prom_write:(offset=%lu,ret=%d,us=%lu)\r\n", static_cast<unsigned long>(off), ret, us_since(t0));
        if (ret != 0) {
            rt_printf("e2prom_test fail!\r\n\n");
            return 0;
        }
    }
    for (uint32_t off = 0; off < E2P_SIZE; off += kTestPiece) {
        uint32_t len = E2P_SIZE - off < kTestPiece ? E2P_SIZE - off : kTestPiece;
        uint32_t t0 = ustimer_get_origin();
        int32_t ret = e2prom_read(off, buf, len);
        rt_printf("e2prom_read:(offset=%lu,ret=%d,us=%lu)\r\n", static_cast<unsigned long>(off), ret, us_since(t0));
        if (ret != 0) {
            rt_printf("e2prom_test fail!\r\n\n");
            return 0;
        }
        test_fill(want, off, len);
        uint32_t i = 0;
        for (; 2 * i + 1 < len; ++i) {
            if (buf[2 * i] != want[2 * i] || buf[2 * i + 1] != want[2 * i + 1]) break;
        }
        // i stops short of the end only on a mismatch, and then gives the index of the first
        // differing word. A full piece that matches ends with i = 522.
        if (2 * i + 1 < len) {
            rt_printf("compare error(offset=%lu,i=%lu)!\r\n", static_cast<unsigned long>(off), static_cast<unsigned long>(i));
            rt_printf("e2prom_test fail!\r\n\n");
            return 0;
        }
        rt_printf("compare ok(offset=%lu,i=%lu)!\r\n", static_cast<unsigned long>(off), static_cast<unsigned long>(i));
    }
    rt_printf("e2prom_test ok!\r\n\n");
    return 0;
}
