// vurn_shm_app.cpp — region set-up, window access and the packet frame shared
// with the co-processor (see the header).
#include "vurn_shm_app_priv.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "plat_path.h"
#include "plat_thread.h"
#include "rt_crc.h"
#include "rt_file.h"
#include "rt_le.h"
#include "rt_printf.h"
#include "watchdog.h"

// Maps the memory shared with the co-processor, splits it into a write half and a read half, and
// moves raw bytes or checked packets through them. shm_init has to run first: it publishes the two
// window bases and their length, and hands the file and heartbeat steps to the watchdog. Until
// then the accessors find a null base and return -1. Packet calls end in shm_frame_write and
// shm_frame_read, which use two counters and a CRC to detect a half-written record, and the retry
// wrappers repeat a failed attempt. The mailbox functions at the end keep their own descriptor on
// the same device.
shmem_fd g_shmem_fd{-1, 0, nullptr, nullptr, 0, 0, 0, 0};
std::atomic<uint8_t*> SHM_BASE_W{nullptr};
std::atomic<uint8_t*> SHM_BASE_R{nullptr};
mb_co* pmb = nullptr;

namespace {

std::atomic<SHM_RETRY_WAIT> g_retry_wait{nullptr};
std::atomic<uint32_t> g_win_len{0};      // usable window length: min(0x400000, half - 8)
std::atomic<int> g_file_refused{0};      // the over-long offer was reported once

uint16_t load16(const uint8_t* p)
{
    return __atomic_load_n(reinterpret_cast<const uint16_t*>(p), __ATOMIC_ACQUIRE);
}
void store16(uint8_t* p, uint16_t v, int order)
{
    __atomic_store_n(reinterpret_cast<uint16_t*>(p), v, order);
}

// Compares len with the space left rather than adding it to addr, because the sum can wrap: addr
// 0x3FFFF0 plus len 0xFFFFFFF0 gives 0x3FFFE0 in 32 bits and would pass for a window of 0x400000.
bool in_window(uint32_t win_len, uint32_t addr, uint32_t len)
{
    return len != 0 && addr < win_len && len <= win_len - addr;
}

void retry_wait(int attempt)
{
    if (auto fn = g_retry_wait.load()) fn(attempt);
    else plat_sleep_us(SHM_RETRY_WAIT_US);
}

template <typename Op>
int with_retry(Op op)
{
    int r = -1;
    // Four tries have three waits between them and none after the last, so a lasting failure costs
    // at least 90 us with the default wait. Any result of 0 or below is retried, refused arguments
    // included, and the last one is returned.
    for (int i = 1; i <= SHM_RETRY_TRIES; ++i) {
        r = op();
        if (r > 0) return r;
        if (i < SHM_RETRY_TRIES) retry_wait(i);
    }
    return r;
}

}  // namespace

// ---- region ---------------------------------------------------------------------

int shmem_init(shmem_fd* p)
{
    std::string path = plat_path_str(SHMEM_DEV_PATH);
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) {
        rt_printf("can not open file /dev/arv-shmem\n");
        return fd;
    }
    // The device reports the region length through request 16; off the board the
    // region is a regular file and its size is that length.
    int len = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A size that does not fit an int becomes 0 and is refused by the length check below.
        len = st.st_size > 0x7FFFFFFF ? 0 : static_cast<int>(st.st_size);
    } else if (::ioctl(fd, SHMEM_IOCTL_GET_LEN, &len) < 0) {
        len = 0;
    }
    if (len <= 0) {
        rt_printf("failed to get the len of shmem\n");
        ::close(fd);
        return -1;
    }
    rt_printf("shmem len: 0x%x\n", len);
    if (static_cast<uint32_t>(len) < SHMEM_MIN_LEN) {
        // Shorter halves would put the fixed records (sample ring at 0x40000) past
        // the end of the mapping.
        rt_printf("failed to get shmem\n");
        ::close(fd);
        return -1;
    }
    void* base = ::mmap(nullptr, static_cast<size_t>(len), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        rt_printf("failed to get shmem\n");
        ::close(fd);
        return -1;
    }
    rt_printf("mmap: %llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(base)));
    // *p is filled in only after the mapping succeeded, so each failure above leaves it as the
    // caller passed it.
    p->fd = fd;
    p->shmem_len = len;
    p->linux_write_len = p->linux_read_len = len / 2;
    p->linux_write_data_len = p->linux_read_data_len = len / 2 - static_cast<int>(SHMEM_HEAD_LEN);
    p->linux_write = static_cast<shmem_block*>(base);
    p->linux_read = reinterpret_cast<shmem_block*>(static_cast<uint8_t*>(base) + len / 2);
    return 0;
}

int shmem_exit(shmem_fd* p)
{
    if (p == nullptr) return 0;
    // linux_write is also the start of the whole mapping, so one munmap over shmem_len releases
    // both halves.
    if (p->linux_write != nullptr) ::munmap(p->linux_write, static_cast<size_t>(p->shmem_len));
    if (p->fd >= 0) ::close(p->fd);
    *p = shmem_fd{-1, 0, nullptr, nullptr, 0, 0, 0, 0};
    return 0;
}

int shm_init()
{
    // Bases and length go first, so calls that start during a new init are refused rather than
    // sent to the old mapping.
    SHM_BASE_W.store(nullptr);
    SHM_BASE_R.store(nullptr);
    g_win_len.store(0);
    if (g_shmem_fd.linux_write != nullptr) shmem_exit(&g_shmem_fd);   // a second init maps afresh
    if (shmem_init(&g_shmem_fd) != 0) {
        rt_printf("shmem_init failed!\n");
        return -1;
    }
    uint8_t* w = reinterpret_cast<uint8_t*>(g_shmem_fd.linux_write) + SHMEM_HEAD_LEN;
    uint8_t* r = reinterpret_cast<uint8_t*>(g_shmem_fd.linux_read) + SHMEM_HEAD_LEN;
    uint32_t data_len = static_cast<uint32_t>(g_shmem_fd.linux_write_data_len);
    // A region of 0x800000 has halves of 0x400000; less the 8 head bytes, the window is 0x3FFFF8
    // long.
    g_win_len.store(data_len < SHM_WINDOW_LEN ? data_len : SHM_WINDOW_LEN);
    // Clearing happens before the bases are published. It also sets the packet counters to 0, so
    // the first frame written to a record carries 1.
    std::memset(w, 0, SHM_PACKET_AREA);
    std::memset(r, 0, SHM_PACKET_AREA);
    g_file_refused.store(0);
    SHM_BASE_W.store(w);
    SHM_BASE_R.store(r);
    // Static, so the address given to the watchdog stays valid after this function returns.
    static const WDT_LINK_HOOKS hooks{shm_take_offered_file, shm_send_heartbeat};
    watchdog_set_link_hooks(&hooks);
    return 0;
}

// The mapping and the published bases stay in place; a later shm_init replaces them.
int shm_exit() { return 0; }

// ---- frame ------------------------------------------------------------------------

int shm_frame_write(uint8_t* win, uint32_t win_len, uint32_t addr, const void* data, uint32_t len)
{
    // A record holds counter A at 0, counter B at 2, the payload from 4 and the CRC in its last
    // two bytes, low byte first. The smallest length is therefore 6, with an empty payload. The
    // caller's own A, B and CRC are ignored.
    if (win == nullptr || data == nullptr || len < 6 || !in_window(win_len, addr, len)) return -1;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    uint8_t* dst = win + addr;
    // A first: from here on a reader sees B != A until the record is complete.
    uint16_t a = static_cast<uint16_t>(load16(dst) + 1);
    // A is loaded and stored in separate steps, so a record needs a single writer. Wrapping from
    // 65535 to 0 does no harm, since the counters are compared for equality only.
    store16(dst, a, __ATOMIC_RELAXED);
    // Keeps the new A ahead of the payload bytes; otherwise a reader could see new payload under
    // the old, still matching counters.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::memcpy(dst + 4, src + 4, len - 6);
    uint16_t crc = CrcStr(src + 4, static_cast<int>(len - 6));
    dst[len - 2] = static_cast<uint8_t>(crc);
    dst[len - 1] = static_cast<uint8_t>(crc >> 8);
    // The release order makes payload and CRC visible before the matching B.
    store16(dst + 2, a, __ATOMIC_RELEASE);   // B last
    return static_cast<int>(len);
}

// Returns len, -1 for refused arguments, -2 for differing counters or -3 for a wrong CRC. After -2
// and -3 the output already holds the rejected bytes, so callers must test the result before using
// them.
int shm_frame_read(const uint8_t* win, uint32_t win_len, uint32_t addr, uint32_t len, void* out_data,
                   uint32_t out_data_size)
{
    if (win == nullptr || out_data == nullptr || len == 0 || out_data_size == 0) return -1;
    if (out_data_size < len || !in_window(win_len, addr, len)) return -1;
    uint8_t* out = static_cast<uint8_t*>(out_data);
    // B before the copy and the live A after it: a write that began or ended
    // while the snapshot was taken leaves them different (A is written first).
    uint16_t b = load16(win + addr + 2);
    std::atomic_thread_fence(std::memory_order_acquire);
    std::memcpy(out, win + addr, len);
    std::atomic_thread_fence(std::memory_order_acquire);
    // Too short to hold both counters and a CRC, so the bytes are returned unchecked.
    if (len < 6) return static_cast<int>(len);
    uint16_t a_live = load16(win + addr);
    uint16_t a = get_le16(out), b_copy = get_le16(out + 2);
    // Say both counters are 7 and a write starts just after the copy: the snapshot shows 7 and 7,
    // but the live A is 8, so it is rejected.
    if (a != b_copy || b != b_copy || a_live != b_copy) return -2;
    uint16_t crc = CrcStr(out + 4, static_cast<int>(len - 6));
    if (crc != get_le16(out + len - 2)) return -3;
    return static_cast<int>(len);
}

// ---- window access -------------------------------------------------------------------

int shm_read(uint32_t addr, uint32_t len, void* out_data, uint32_t out_data_size)
{
    const uint8_t* r = SHM_BASE_R.load();
    if (r == nullptr || out_data == nullptr || len == 0 || out_data_size == 0) return -1;
    // addr counts from the end of the half's head. The copy has no counter or CRC check, so it may
    // mix old and new bytes while the other side is writing.
    if (out_data_size < len || !in_window(g_win_len.load(), addr, len)) return -1;
    std::memcpy(out_data, r + addr, len);
    return static_cast<int>(len);
}

int shm_write(uint32_t addr, const void* data, uint32_t len)
{
    uint8_t* w = SHM_BASE_W.load();
    if (w == nullptr || data == nullptr || len == 0 || !in_window(g_win_len.load(), addr, len)) return -1;
    std::memcpy(w + addr, data, len);
    return static_cast<int>(len);
}

int shm_comm_packet_write(uint32_t addr, const void* data, uint32_t len)
{
    // Writes go to the write half and reads come from the read half, so a packet sent here cannot
    // be read back with shm_comm_packet_read.
    return shm_frame_write(SHM_BASE_W.load(), g_win_len.load(), addr, data, len);
}

int shm_comm_packet_read(uint32_t addr, uint32_t len, void* out_data, uint32_t out_data_size)
{
    return shm_frame_read(SHM_BASE_R.load(), g_win_len.load(), addr, len, out_data, out_data_size);
}

int shm_comm_packet_read_noABcrc(uint32_t addr, uint32_t len, void* out_data, uint32_t out_data_size)
{
    return shm_read(addr, len, out_data, out_data_size);
}

int shm_packet_read_retry(uint32_t addr, uint32_t len, void* out_data, uint32_t out_data_size)
{
    return with_retry([&] { return shm_comm_packet_read(addr, len, out_data, out_data_size); });
}

int shm_packet_write_retry(uint32_t addr, const void* data, uint32_t len)
{
    // A write fails only on its arguments or an unmapped window, so repeating helps only if
    // shm_init completes in between.
    return with_retry([&] { return shm_comm_packet_write(addr, data, len); });
}

int shm_raw_read_retry(uint32_t addr, uint32_t len, void* out_data, uint32_t out_data_size)
{
    return with_retry([&] { return shm_comm_packet_read_noABcrc(addr, len, out_data, out_data_size); });
}

// The function gets the number of the failed attempt, 1 to 3; nullptr brings back the plain sleep.
void shm_set_retry_wait(SHM_RETRY_WAIT fn) { g_retry_wait.store(fn); }

int write_freq_tr(const SHM_FREQ_TR_T* data)
{
    if (data == nullptr) return -1;
    // The frame writer supplies the counters and the CRC, so the caller need not fill them in.
    return shm_packet_write_retry(SHM_W_FREQ_TR, data, sizeof *data);
}

// ---- the watchdog thread's steps --------------------------------------------------------

int shm_send_heartbeat(uint16_t heartbeat)
{
    HB_T hb{};
    hb.heartbeat_A = heartbeat;
    hb.heartbeat_B = heartbeat;
    return shm_packet_write_retry(SHM_W_HB, &hb, sizeof hb);
}

int shm_take_offered_file()
{
    SHM_E907_PRO_W_F_T f{};
    if (shm_packet_read_retry(SHM_R_FILE_FLAG, sizeof f, &f, sizeof f) <= 0) return 0;
    if (f.finish_flag != SHM_FILE_READY || f.len < SHM_FILE_MIN_LEN) return 0;
    // The length comes from the co-processor: a file that would run past the read
    // window is refused (reported once) instead of copying bytes beyond it.
    uint32_t win = g_win_len.load();
    // Gives 0 when the window ends before the file area; the plain unsigned subtraction would wrap
    // to a huge room.
    uint32_t room = win > SHM_R_FILE ? win - SHM_R_FILE : 0;
    if (f.len > room) {
        // The exchange lets one report through until shm_init clears the mark.
        if (g_file_refused.exchange(1) == 0)
            rt_printf("e907 file len %u exceeds its window (%u)\r\n", static_cast<unsigned>(f.len),
                      static_cast<unsigned>(room));
        return 0;
    }
    int fd = rt_file_open(SHM_FILE_SAVE_PATH, O_RDWR | O_CREAT, 0644);
    // 1 means that an acceptable offer was found, even when the local file could not be opened.
    if (fd < 0) return 1;
    const uint8_t* r = SHM_BASE_R.load();
    long pos = 0;
    rt_file_write(fd, r + SHM_R_FILE, f.len, &pos);
    rt_file_close(fd, 0);
    return 1;
}

// ---- mailbox device -----------------------------------------------------------------

int mb_init()
{
    static mb_co handle;
    // Set before the open, so after a failure pmb is valid and fd_co is 0, which mb_exit takes as
    // nothing to close.
    pmb = &handle;
    std::memset(&handle, 0, sizeof handle);
    std::snprintf(handle.name, sizeof handle.name, "%s", SHMEM_DEV_PATH);
    rt_printf("open co mb dev %s\n", handle.name);
    std::string path = plat_path_str(SHMEM_DEV_PATH);
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) {
        rt_printf("open co dev failed");
        rt_printf("open mb error\r");
        return -1;
    }
    handle.fd_co = fd;
    return 0;
}

int mb_exit()
{
    if (pmb != nullptr && pmb->fd_co != 0) {
        ::close(pmb->fd_co);
        pmb->fd_co = 0;
    }
    return 0;
}

// These four calls send nothing and leave the device untouched, so their 0 does not mean that a
// notice was delivered.
int mb_write(int, const void*, int) { return 0; }
int mb_notice_time_update() { return 0; }
int mb_notice_freqTr_update() { return 0; }
int mb_notice_RfV_update(int) { return 0; }
