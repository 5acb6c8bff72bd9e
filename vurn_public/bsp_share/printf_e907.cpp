// printf_e907.cpp — the co-processor log copy (see the header).
#include "printf_e907_priv.h"

#include <cstring>

#include "plat_thread.h"
#include "rt_printf.h"
#include "rt_run.h"
#include "vurn_shm_app_priv.h"
#include "watchdog.h"

uint8_t p_buf[4096];
std::atomic<uint16_t> w_p{0};
std::atomic<uint16_t> r_p{0};

namespace {

// The thread is started by the main loop and joined by the soft-interrupt thread's
// stop: the id is written before g_started is set and read only after it was seen.
pthread_t printf_e907_tid{};
std::atomic<bool> g_started{false};   // writers: printf_e907_init, printf_e907_exit
std::atomic<int> exit_flag{0};

void* printf_e907_func(void*)
{
    printf_e907_reset();
    int id = -1;
    if (watchdog_add_item("printf_e907_func", &id, PRINTF_E907_WDT_S) != 0) {
        rt_printf("can not add printf_e907_func task to wdt\r");
        return nullptr;
    }
    plat_thread_set_name("printf_e907");
    while (!exit_flag.load()) {
        plat_sleep_us(PRINTF_E907_PERIOD_US);
        watchdog_feed(id);
        if (quorlet_is_exit() != 0) break;   // the process is shutting down
        printf_e907_once();
    }
    watchdog_remove_item(id);
    return nullptr;
}

}  // namespace

void printf_e907_reset()
{
    std::memset(p_buf, 0, sizeof p_buf);
    w_p.store(0);
    r_p.store(0);
}

int printf_e907_once()
{
    SHM_PRINTF_T idx{};
    // An index that cannot be read, or one outside the ring, keeps the last good
    // one: taking it as 0 would reprint the ring's old tail as if it were new.
    if (shm_packet_read_retry(SHM_R_PRINTF, sizeof idx, &idx, sizeof idx) > 0 && idx.w < SHM_LOG_LEN)
        w_p.store(idx.w);
    const uint32_t w = w_p.load(), r = r_p.load();
    if (w == r) return 0;

    std::memset(p_buf, 0, sizeof p_buf);
    uint32_t n = 0;
    uint32_t next = r;
    if (r < w) {
        if (shm_read(SHM_R_LOG + r, w - r, p_buf, sizeof p_buf) > 0) {
            n = w - r;
            next = w;
        }
    } else {   // the writer wrapped: the tail of the ring, then its start
        if (shm_read(SHM_R_LOG + r, SHM_LOG_LEN - r, p_buf, sizeof p_buf) > 0) {
            n = SHM_LOG_LEN - r;
            next = 0;
            if (w != 0 && shm_read(SHM_R_LOG, w, p_buf + n, sizeof p_buf - n) > 0) {
                n += w;
                next = w;
            }
        }
    }
    if (next >= SHM_LOG_LEN) next = 0;
    r_p.store(static_cast<uint16_t>(next));
    p_buf[sizeof p_buf - 1] = 0;
    if (n == 0) return 0;
    // In pieces: one console line holds less than the ring, and the text is
    // printed as it stands ("%" included).
    const char* text = reinterpret_cast<const char*>(p_buf);
    size_t left = std::strlen(text);
    while (left > 0) {
        int piece = static_cast<int>(left < PRINTF_E907_PIECE ? left : PRINTF_E907_PIECE);
        rt_printf("%.*s", piece, text);
        text += piece;
        left -= static_cast<size_t>(piece);
    }
    rt_printf("\r\n");
    return static_cast<int>(n);
}

int printf_e907_init()
{
    exit_flag.store(0);
    PLAT_THREAD_ATTR attr{"printf_e907", SCHED_OTHER, 0, -1, false};
    int ret = plat_thread_create(&printf_e907_tid, &attr, printf_e907_func, nullptr);
    if (ret != 0) {
        rt_printf("ret = %d, err = %s\r\n", ret, std::strerror(ret));
        printf_e907_tid = pthread_t{};
        g_started.store(false);
        return ret;
    }
    g_started.store(true);
    return 0;
}

int printf_e907_exit()
{
    exit_flag.store(1);
    // Taking the flag makes the join happen once, however many times exit runs.
    if (g_started.exchange(false)) pthread_join(printf_e907_tid, nullptr);
    return 0;
}
