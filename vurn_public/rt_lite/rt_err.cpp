// rt_err.cpp — the error registry (see rt_err.h).
#include "rt_err_priv.h"

#include "rt_log.h"
#include "rt_printf.h"
#include "rt_time.h"

#include <cstdio>
#include <mutex>

namespace {
constexpr uint32_t H = 0;
constexpr uint32_t S = RT_ERR_FLAG_SW;
constexpr uint32_t B = RT_ERR_FLAG_BIT;
}  // namespace

// The index is the error id, so moving or removing a row would give later ids another text and
// class.
const err_t g_err_txt[RT_ERR_NUM] = {
    {H, "OK"},
    {S, "FLASH CRC错误"},
    {S, "RAM CRC错误"},
    {H, "GPS对时错误"},
    {H, "开出自检错误"},
    {H, "报文发送错误"},
    {H, "报文接收错误"},
    {S, "程序更新错误"},
    {H | B, "子板通讯异常"},
    {H | B, "子板故障"},
    {H | B, "ADC初始化错误"},
    {H, "FPGA初始化错误"},
    {H, "E2PROM初始化错误"},
    {H, "FLASH初始化错误"},
    {H, "实时时钟错误"},
    {S | B, "交流系数错误"},
    {S, "直流系数错误"},
    {S, "SWTICH初始化错误"},
    {S, "录波初始化错误"},
    {S, "软件初始化错误"},
    {H, "未知错误"},
    {H, "装置错误"},
    {S, "板卡资源文件错误"},
    {S, "装置配置文件错误"},
    {S, "装置参数错误"},
    {S, "定值无效"},
    {S, "内部定值无效"},
    {S, "公共定值无效"},
    {S, "定值描述文件错误"},
    {S, "定值数据文件错误"},
    {S, "状态板定值错误"},
    {S, "创建资源表错误"},
    {S, "转发表错误"},
    {S, "可编程逻辑错误"},
    {S, "日志文件错误"},
    {S, "版本文件错误"},
    {H, "装置失电"},
    {S, "上电合闸文件错误"},
    {S, "汉字库文件错误"},
    {S, "电池活化文件错误"},
    {H, ""},   // id 40 has no meaning and no raiser
    {H, "加密芯片错误"},
};

std::atomic<uint32_t> g_err_cnt_hw{0};
std::atomic<uint32_t> g_err_cnt_sw{0};

namespace {

// One update of an id's state and its queue entry happens under this lock; it is
// held for a few word updates only, never across printing or file writes.
std::mutex g_err_mutex;
// For a per-bit id this is true exactly while its g_err_arg is not 0.
bool g_err_active[RT_ERR_NUM];                 // guarded by g_err_mutex
// Per-bit ids hold one bit for each argument now raised; other ids hold the argument of the last
// raise, which a clear leaves in place.
uint32_t g_err_arg[RT_ERR_NUM];                // guarded by g_err_mutex

// The uint8_t indices wrap from 255 to 0 by themselves, which fits only a ring of 256 slots. Equal
// indices mean an empty queue.
struct err_msg_q {
    uint8_t head;   // next slot to fill; advanced by raisers and clearers
    uint8_t tail;   // next slot to log; advanced by rt_err_app
    err_msg msg[RT_ERR_QUEUE_SIZE];
};
err_msg_q g_err_queue;                         // guarded by g_err_mutex

std::atomic<uint32_t>& class_count(uint32_t id)
{
    return (g_err_txt[id].flags & RT_ERR_FLAG_SW) ? g_err_cnt_sw : g_err_cnt_hw;
}

void count_down(uint32_t id)
{
    std::atomic<uint32_t>& c = class_count(id);
    // Stops at 0 instead of wrapping to 4294967295; a failed exchange reloads v, and the test is
    // made again.
    uint32_t v = c.load();
    while (v > 0 && !c.compare_exchange_weak(v, v - 1)) {
    }
}

// Queues a change; false when the queue is full. Caller holds g_err_mutex.
bool queue_put(uint32_t id, uint16_t flags, uint32_t arg)
{
    // The cast matters at the ring's end: with head 255 and tail 0 the sum 256 must become 0 to
    // count as full. A full queue drops the new change and keeps the older ones.
    if (static_cast<uint8_t>(g_err_queue.head + 1) == g_err_queue.tail) return false;
    err_msg& m = g_err_queue.msg[g_err_queue.head];
    m.err_code = static_cast<uint16_t>(id);
    m.err_flags = flags;
    m.err_arg = static_cast<int>(arg);
    m.ts = rt_local_now();
    g_err_queue.head = static_cast<uint8_t>(g_err_queue.head + 1);
    return true;
}

}  // namespace

// Updates state, class count and queue in one locked step, then prints. Each new bit of a per-bit
// id is queued, but the id counts once: id 8 raised with 3 and then 5 has argument 0x28, two queue
// entries and one count. A full queue loses only the log entry; the state stands and the result is
// still 0.
int rt_err_set(uint32_t err_code, uint32_t err_arg)
{
    if (err_code > RT_ERR_MAX_ID) return -1;
    const bool per_bit = g_err_txt[err_code].flags & RT_ERR_FLAG_BIT;
    if (per_bit && err_arg > 31) {
        rt_printf("rt_err_set err:err_code=%lu,err_arg=%lu", static_cast<unsigned long>(err_code),
                  static_cast<unsigned long>(err_arg));
        return -2;
    }
    bool queued;
    {
        std::lock_guard<std::mutex> lk(g_err_mutex);
        const bool was_active = g_err_active[err_code];
        if (per_bit) {
            const uint32_t bit = 1u << err_arg;
            const bool had_bit = g_err_arg[err_code] & bit;
            g_err_arg[err_code] |= bit;
            g_err_active[err_code] = true;
            if (had_bit && was_active) return 0;
        } else {
            g_err_arg[err_code] = err_arg;
            g_err_active[err_code] = true;
            // An id that is already active takes the new argument but is neither counted nor
            // queued again.
            if (was_active) return 0;
        }
        if (!was_active) class_count(err_code).fetch_add(1);
        queued = queue_put(err_code, RT_ERR_OCCURS, err_arg);
    }
    if (!queued) rt_printf("rt_err_clr g_err_queue full!\r\n");
    rt_printf("%s产生[错误参数:%lu]!\r\n", g_err_txt[err_code].txt, static_cast<unsigned long>(err_arg));
    return 0;
}

// With a per-bit argument of 0x28, clearing 3 queues a change and leaves 0x20, still active;
// clearing 5 then reaches 0, so the id goes inactive and is counted down. Clearing a bit that is
// not set, or a plain id that is not active, returns 0 with nothing queued or printed.
int rt_err_clr(uint32_t err_code, uint32_t err_arg)
{
    if (err_code > RT_ERR_MAX_ID) return -1;
    const bool per_bit = g_err_txt[err_code].flags & RT_ERR_FLAG_BIT;
    if (per_bit && err_arg > 31) return -2;
    bool queued;
    {
        std::lock_guard<std::mutex> lk(g_err_mutex);
        const bool was_active = g_err_active[err_code];
        if (per_bit) {
            const uint32_t bit = 1u << err_arg;
            const bool had_bit = g_err_arg[err_code] & bit;
            g_err_arg[err_code] &= ~bit;
            if (g_err_arg[err_code] == 0) {
                g_err_active[err_code] = false;
                // An id that was not active has no change to report: the board
                // polling clears the bits of healthy boards every 100 ms, which must
                // not fill the error log.
                if (was_active) count_down(err_code);
                else return 0;
            } else if (!had_bit) {
                return 0;
            }
        } else {
            g_err_active[err_code] = false;
            if (!was_active) return 0;
            count_down(err_code);
        }
        queued = queue_put(err_code, RT_ERR_DISAPPEARS, err_arg);
    }
    if (!queued) rt_printf("rt_err_clr g_err_queue full!\r\n");
    rt_printf("%s消失[错误参数:%d]!\r\n", g_err_txt[err_code].txt, static_cast<int>(err_arg));
    return 0;
}

// Compare the result with 1: the -1 for an unknown id would also pass as true in a condition.
int rt_err_test(uint32_t err_code)
{
    if (err_code > RT_ERR_MAX_ID) return -1;
    std::lock_guard<std::mutex> lk(g_err_mutex);
    return g_err_active[err_code] ? 1 : 0;
}

uint32_t rt_err_arg(uint32_t err_code)
{
    if (err_code > RT_ERR_MAX_ID) return 0;
    std::lock_guard<std::mutex> lk(g_err_mutex);
    return g_err_arg[err_code];
}

int rt_err_count_hw()
{
    return static_cast<int>(g_err_cnt_hw.load());
}

int rt_err_count_sw()
{
    return static_cast<int>(g_err_cnt_sw.load());
}

int rt_err_count()
{
    // These are two separate loads, so a change between them may show in only one part. Ids are
    // counted, not bits.
    return rt_err_count_hw() + rt_err_count_sw();
}

const char* rt_err_msg(uint32_t err_code)
{
    return err_code > RT_ERR_MAX_ID ? nullptr : g_err_txt[err_code].txt;
}

// With out null the oldest entry is dropped unread.
int rt_err_queue_get(err_msg* out)
{
    std::lock_guard<std::mutex> lk(g_err_mutex);
    if (g_err_queue.head == g_err_queue.tail) return 0;
    if (out) *out = g_err_queue.msg[g_err_queue.tail];
    g_err_queue.tail = static_cast<uint8_t>(g_err_queue.tail + 1);
    return 1;
}

int rt_err_app()
{
    err_msg m;
    // Each entry is copied out under the lock but formatted after its release, so raisers never
    // wait for log_str. Entries queued meanwhile are taken in the same run.
    while (rt_err_queue_get(&m)) {
        rtc_time_t rtc{};
        timespec_to_rtc(m.ts, &rtc, 0);
        char buf[512];
        // The seconds come from rtc.ms / 1000, so 12345 prints as 12; the six digits after the
        // point are microseconds from tv_nsec.
        int n = std::snprintf(buf, sizeof buf, "20%02hu-%02hu-%02hu %02hu:%02hu:%02hu.%06lu ",
                              static_cast<unsigned short>(rtc.year), static_cast<unsigned short>(rtc.month),
                              static_cast<unsigned short>(rtc.day), static_cast<unsigned short>(rtc.hour),
                              static_cast<unsigned short>(rtc.min), static_cast<unsigned short>(rtc.ms / 1000),
                              static_cast<unsigned long>(m.ts.tv_nsec / 1000));
        // Without this test, sizeof buf - n below could wrap to a huge size.
        if (n < 0 || n >= static_cast<int>(sizeof buf)) continue;
        std::snprintf(buf + n, sizeof buf - n, m.err_flags == RT_ERR_OCCURS ? "%s产生[错误参数:%d]" : "%s消失[错误参数:%d]",
                      rt_err_msg(m.err_code), m.err_arg);
        log_str(0, buf);
    }
    return 0;
}

int rt_err_printf()
{
    bool active[RT_ERR_NUM];
    {
        std::lock_guard<std::mutex> lk(g_err_mutex);
        // Copied so that printing runs without the lock; the totals are read later and may differ
        // from the ids listed.
        for (uint32_t i = 0; i < RT_ERR_NUM; ++i) active[i] = g_err_active[i];
    }
    rt_printf("\r\n系统错误信息:\r\n");
    for (uint32_t i = 0; i < RT_ERR_NUM; ++i)
        if (active[i]) rt_printf("系统错误(%03d):%s!\r\n", static_cast<int>(i), g_err_txt[i].txt);
    rt_printf("总计%d个错误(g_err_cnt_hw=%d,g_err_cnt_sw=%d).\r\n", rt_err_count(), rt_err_count_hw(),
              rt_err_count_sw());
    return 0;
}

int rt_err_init()
{
    // Ids raised by the board init table before this point stay active; the counts
    // are rebuilt from them so a later clear is counted down correctly.
    std::lock_guard<std::mutex> lk(g_err_mutex);
    uint32_t hw = 0, sw = 0;
    for (uint32_t i = 0; i < RT_ERR_NUM; ++i)
        if (g_err_active[i]) ((g_err_txt[i].flags & RT_ERR_FLAG_SW) ? sw : hw) += 1;
    // Stored with the lock still held, so no raise or clear can fall between the recount and the
    // stores.
    g_err_cnt_hw.store(hw);
    g_err_cnt_sw.store(sw);
    return 0;
}

int rt_err_exit()
{
    return 0;
}
