// adc.cpp — sample acquisition and sample rings (see the header).
#include "adc_priv.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "brd_chan_priv.h"
#include "dido_priv.h"
#include "equ.h"
#include "plat_clock.h"
#include "protect.h"
#include "plc.h"
#include "rt_printf.h"
#include "sw_obj.h"

// Moves samples from the co-processor's shared ring into process memory. Each adc_isr pass reads
// the write index, then hands the entries up to it one by one to process_sample, which polls the
// digital inputs, fills the rings, applies the wiring inversion and raises the counts last.
// adc_init has to allocate the rings before a pass can store anything. The Fourier window and DC
// mean functions work on the same rings, and the range functions build and send the converter's
// range word from the channel configuration.
int16_t (*g_adc_dots)[ADC_DOTS_ROW] = nullptr;
struct timespec ts_adc_dots[ADC_DOTS_RING];
std::atomic<unsigned long> g_adc_dots_count{0};
int16_t (*g_adc_dots_rec)[ADC_CH_NUM] = nullptr;
std::atomic<unsigned long> g_adc_dots_data_count{0};
uint16_t g_adc_dots_dc[1][ADC_DC_RING];
std::atomic<int> g_adc_sync{ADC_SYNC_START};
std::atomic<uint32_t> dTCounter{0};
std::atomic<int> prt_flag{0};
std::atomic<uint32_t> g_yx_buf[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
std::atomic<uint32_t> adc_wp{0};
std::atomic<uint32_t> adc_rp{0};
SHM_VER_T g_e907_version;
std::atomic<int> g_e907_version_ok{0};
std::atomic<int> g_adc_di_ready{0};
std::atomic<int64_t> g_adc_init_ns{-1};
int16_t sam_buf[ADC_CH_NUM][ADC_FOURIER_N];
// The extra last entry receives no samples; adc_init names it with the end address of the
// decimated rings.
rt_stat g_stat_adc[ADC_CH_NUM + 1];
char g_adc_name[ADC_CH_NUM + 1][32];
std::atomic<int> g_adc_stat_flag{0};
float g_freq = 50.0f;
int (*g_adc_tbl_qd)() = protect_tbl_qd;

namespace {

// Private to the sampling thread.
int start_flag = 0;        // read index initialised
int recv_init = 0;         // first sample seen
int get_version_flag = 0;  // version read

// A failed read leaves get_version_flag at 0, so the next pass tries again. A version number of
// 105 prints as v1.05.
void read_version()
{
    SHM_VER_T v{};
    if (shm_packet_read_retry(SHM_R_VER, sizeof v, &v, sizeof v) <= 0) return;
    v.time[sizeof v.time - 1] = '\0';   // the text is the co-processor's: keep it terminated
    g_e907_version = v;
    g_e907_version_ok.store(1, std::memory_order_release);
    get_version_flag = 1;
    rt_printf("裸核版本号: ver=v%d.%02d,%s,crc=%X\r\n", v.ver / 100, v.ver % 100, v.time, v.v_crc);
}

// One raw sample into the rings (steps 2 .. 8 of a pass for one entry).
void process_sample(const SHM_SAMPLE_T& s)
{
    // Relaxed loads are enough here because the sampling thread is itself the writer of both
    // counts.
    unsigned long d = g_adc_dots_data_count.load(std::memory_order_relaxed);
    unsigned long c = g_adc_dots_count.load(std::memory_order_relaxed);
    g_yx_buf[0].store(s.yx_buf[0], std::memory_order_relaxed);
    g_yx_buf[1].store(s.yx_buf[1], std::memory_order_relaxed);
    if (!recv_init) {   // the input images and the logic start from the real input state
        recv_init = 1;
        dido_init_di();
        plc_init();
        g_adc_di_ready.store(1, std::memory_order_release);
    }
    dido_di_poll(&s);   // before the sample is counted: a change starts at count d

    // Raw samples 0, 4, 8 and so on are decimated, so the very first one already fills slot 0.
    const bool decimated = d % ADC_DECIMATE == 0;
    const unsigned slot = static_cast<unsigned>(c % ADC_DOTS_RING);
    int16_t* rec = g_adc_dots_rec[d % ADC_REC_RING];
    for (int i = 0; i < ADC_CH_NUM; ++i) {
        rec[i] = static_cast<int16_t>(s.sample_buf[i]);
        if (decimated) g_adc_dots[i][slot] = static_cast<int16_t>(s.sample_buf[i]);
    }
    // The DC ring is averaged by the 50 ms thread while this one writes it.
    std::atomic_ref<uint16_t>(g_adc_dots_dc[0][d % ADC_DC_RING])
        .store(static_cast<uint16_t>(s.sample_buf[ADC_DC_CH]), std::memory_order_relaxed);
    if (decimated) {
        ts_adc_dots[slot].tv_sec = static_cast<time_t>(s.ts.tv_sec);
        ts_adc_dots[slot].tv_nsec = static_cast<long>(s.ts.tv_nsec);
        if (g_adc_stat_flag.load(std::memory_order_relaxed)) {
            // Adding 0x8000 shifts the signed reading into unsigned order for the statistics:
            // -32768 becomes 0, 0 becomes 32768. This runs before the inversion below, so the
            // statistics see the received sign.
            for (int i = 0; i < ADC_CH_NUM; ++i)
                rt_stat_update(&g_stat_adc[i], static_cast<uint16_t>(g_adc_dots[i][slot] + 0x8000));
        }
        // Current transformers wired in reverse: the decimated value is negated,
        // the raw ring keeps what was received.
        int inv_num = g_equ_adc_inv_num < ADC_CH_NUM ? g_equ_adc_inv_num : ADC_CH_NUM;
        // The negation has to finish before the count is raised, or a reader could see the
        // uninverted value.
        for (int k = 0; k < inv_num; ++k) {
            uint8_t ch = g_equ_adc_inv[k];
            if (ch < ADC_CH_NUM) g_adc_dots[ch][slot] = static_cast<int16_t>(-g_adc_dots[ch][slot]);
        }
        // Counts from -257 up to 1 and stays there. The 258th decimated sample makes it 1, and the
        // check further down already runs for that same sample.
        int sync = g_adc_sync.load(std::memory_order_relaxed);
        if (sync <= 0) g_adc_sync.store(sync + 1, std::memory_order_relaxed);
        // Publishes the slot's values and its time stamp together, so both must be final by now.
        g_adc_dots_count.store(c + 1, std::memory_order_release);
        uint32_t t = dTCounter.load(std::memory_order_relaxed) + 1;
        dTCounter.store(t, std::memory_order_release);
        if (t % ADC_PRT_TICKS == 0) prt_flag.store(1, std::memory_order_release);
        // Runs after the decimated count is raised, so the check finds this sample in the ring,
        // while the raw count still reads d.
        if (g_adc_sync.load(std::memory_order_relaxed) == 1 && g_sw_init == 1 && g_adc_tbl_qd) g_adc_tbl_qd();
    }
    g_adc_dots_data_count.store(d + 1, std::memory_order_release);
}

}  // namespace

// Leaves rings, counts and g_adc_sync as they are; the next pass jumps to the current write index.
void adc_reset_state()
{
    start_flag = 0;
    recv_init = 0;
    g_adc_di_ready.store(0, std::memory_order_relaxed);
    get_version_flag = 0;
    g_e907_version_ok.store(0);
}

int adc_init()
{
    std::memset(&g_e907_version, 0, sizeof g_e907_version);
    g_e907_version_ok.store(0);
    g_adc_dots_count.store(0);
    prt_flag.store(0);
    // Frees rings left by an earlier adc_init, so a repeated call does not leak them. The sampling
    // thread must not be running then.
    adc_exit();
    g_adc_dots = static_cast<int16_t (*)[ADC_DOTS_ROW]>(std::malloc(sizeof(int16_t) * ADC_CH_NUM * ADC_DOTS_ROW));
    if (g_adc_dots == nullptr) {
        rt_printf("g_adc_dots 分配失败!\r\n");
        return -1;
    }
    std::memset(g_adc_dots, 0x55, sizeof(int16_t) * ADC_CH_NUM * ADC_DOTS_ROW);
    g_adc_dots_data_count.store(0);
    g_adc_dots_rec = static_cast<int16_t (*)[ADC_CH_NUM]>(std::malloc(sizeof(int16_t) * ADC_REC_RING * ADC_CH_NUM));
    if (g_adc_dots_rec == nullptr) {
        rt_printf("g_adc_dots_rec 分配失败!\r\n");
        // Releases the first ring too, so a failed start leaves both pointers null, which adc_isr
        // tests.
        std::free(g_adc_dots);
        g_adc_dots = nullptr;
        return -1;
    }
    for (int i = 0; i <= ADC_CH_NUM; ++i) {
        const void* addr = i < ADC_CH_NUM ? static_cast<const void*>(g_adc_dots[i])
                                          : static_cast<const void*>(g_adc_dots[ADC_CH_NUM - 1] + ADC_DOTS_ROW);
        std::snprintf(g_adc_name[i], sizeof g_adc_name[i], "adc%02d[%08lx]", i,
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(addr)));
        g_stat_adc[i].name.store(g_adc_name[i]);
        rt_stat_reset(&g_stat_adc[i]);
    }
    g_adc_sync.store(ADC_SYNC_START);
    adc_reset_state();
    g_adc_init_ns.store(plat_clock_monotonic_ns(), std::memory_order_relaxed);
    adc_get_range_config(0, g_ac_slot_begin);
    return 0;
}

// The pointers are cleared after freeing, so a second call is harmless. Threads that use the rings
// must have stopped first.
int adc_exit()
{
    std::free(g_adc_dots);
    g_adc_dots = nullptr;
    std::free(g_adc_dots_rec);
    g_adc_dots_rec = nullptr;
    return 0;
}

int adc_isr(int)
{
    SHM_WP_T wp{};
    if (shm_packet_read_retry(SHM_R_WP, sizeof wp, &wp, sizeof wp) <= 0) return -1;
    if (!get_version_flag) read_version();
    if (g_adc_dots == nullptr || g_adc_dots_rec == nullptr) return 0;   // adc_init failed: nowhere to store

    uint32_t w = wp.wp;
    uint32_t rp = adc_rp.load(std::memory_order_relaxed);
    if (!start_flag) {   // entries written before the first pass are skipped
        start_flag = 1;
        rp = w;
    }
    // An index outside the ring counts as 0. On the first pass both indexes get the same
    // treatment, so they stay equal and nothing is drained.
    if (w >= SHM_SAMPLE_NUM) w = 0;
    if (rp >= SHM_SAMPLE_NUM) rp = 0;
    adc_wp.store(w, std::memory_order_relaxed);

    // Failures add up over the whole pass, not per entry. The fourth ends it, and because rp has
    // not moved, the next pass starts again at the unread entry.
    int failed = 0;
    while (rp != w) {
        SHM_SAMPLE_T s;
        int r = shm_raw_read_retry(SHM_R_SAMPLE + static_cast<uint32_t>(sizeof s) * rp, sizeof s, &s, sizeof s);
        if (r <= 0) {
            if (++failed >= ADC_FAIL_ROUNDS) {
                rt_printf("get_adc_sample 返回错误值, ret=%d!\r\n", r);
                break;
            }
            continue;
        }
        process_sample(s);
        // Wraps at the ring's end: with rp 2338 and w 1, entries 2338, 2339 and 0 are read.
        rp = rp + 1 >= SHM_SAMPLE_NUM ? 0 : rp + 1;
        adc_rp.store(rp, std::memory_order_relaxed);
    }
    adc_rp.store(rp, std::memory_order_relaxed);
    return 0;
}

uint32_t adc_range_word(int slot)
{
    uint32_t word = 0;
    int n = equ_get_ac_num(slot);
    if (n > ADC_CH_NUM) n = ADC_CH_NUM;
    for (int i = 0; i < n; ++i) {
        int ch = equ_get_ac_channel(slot, i);
        if (ch < 0) continue;
        uint32_t code = 0;
        // The DC input gets code 2 whatever its configured scale.
        if (ch % 16 == ADC_DC_CH) {
            code = 2;
        } else {
            switch (equ_get_ac_scale(slot, i)) {
            case 0: case 2: case 4: case 5: case 9: case 13: case 15: case 16: case 17: case 18: code = 2; break;
            case 1: case 8: case 10: case 11: case 12: case 14: code = 1; break;
            case 3: case 6: case 7: code = 3; break;
            default: code = 0; break;   // DC inputs and unknown scales: no range bits
            }
        }
        // Each channel has two bits: even channels sit in the low half-word at their own number,
        // odd ones in the high half-word. Channel 4 lands at bit 4 and channel 5 at bit 20, so
        // code 2 on channel 5 gives 0x00200000.
        int pos = (ch & ~1 & 15) + 16 * (ch & 1);
        word |= code << pos;
    }
    return word;
}

int adc_set_v_default(int no, uint32_t value)
{
    SHM_RFV_T p{};
    p.rc = value;
    return shm_packet_write_retry(SHM_W_RFV + SHM_W_RFV_STRIDE * static_cast<uint32_t>(no & 0xFF), &p, sizeof p);
}

void adc_get_range_config(int no, int slot)
{
    // The word is written before the notice goes out, so whoever acts on the notice finds the new
    // value.
    adc_set_v_default(no, adc_range_word(slot));
    mb_notice_RfV_update(0);
}

int adc_slot_is_ok(int) { return 0; }

// Returns the 32 samples before index, which is reduced to 0 .. 255 and rounded down to even.
// Index 100 gives a pointer straight to slots 68 .. 99. Index 10 copies slots 234 .. 255 and then
// 0 .. 9 into sam_buf, and that result lasts until the next wrapped request for the same channel.
const int16_t* adc_fourier_address(int channel, int index)
{
    if (g_adc_dots == nullptr || channel < 0 || channel >= ADC_CH_NUM) return nullptr;
    int e = (index & 0xFF) & ~1;
    if (e >= ADC_FOURIER_N) return &g_adc_dots[channel][e - ADC_FOURIER_N];
    // The window wraps: copy it oldest first.
    int head = ADC_FOURIER_N - e;   // slots 224 + e .. 255
    std::memcpy(sam_buf[channel], &g_adc_dots[channel][ADC_DOTS_RING - head], sizeof(int16_t) * head);
    std::memcpy(sam_buf[channel] + head, &g_adc_dots[channel][0], sizeof(int16_t) * e);
    return sam_buf[channel];
}

const int16_t* adc_fourier_address_half(int channel, int index)
{
    if (g_adc_dots == nullptr || channel < 0 || channel >= ADC_CH_NUM) return nullptr;
    // Starts 16 slots before index, with odd values rounded up: 20 gives slot 4, and 0 gives slot
    // 240. Nothing is copied, so reading past slot 255 continues into the upper half of the row.
    int start = ((index + 241) & ~1) % ADC_DOTS_RING;
    return &g_adc_dots[channel][start];
}

float dc_get(int index)
{
    // One DC record exists; a second DC input asked for by index 1 has no samples.
    if (index != 0) return 0.0f;
    // The ring spans 256 raw samples, or 40 ms. Slots not yet written count as zero, so the mean
    // is low until it has filled once. The largest sum, 256 x 65535, still fits a float exactly.
    long sum = 0;
    for (int i = 0; i < ADC_DC_RING; ++i) sum += std::atomic_ref<uint16_t>(g_adc_dots_dc[0][i]).load(std::memory_order_relaxed);
    return static_cast<float>(sum) / ADC_DC_RING / ADC_DC_SCALE;
}

void adc_stat_reset()
{
    // Collection is switched off before the records are cleared, so later samples leave them
    // alone.
    g_adc_stat_flag.store(0);
    for (auto& s : g_stat_adc) rt_stat_reset(&s);
}

void adc_stat_printf()
{
    // The first call after a reset switches collection on, so its table holds no samples from
    // before that; later calls show what has gathered since.
    if (!g_adc_stat_flag.exchange(1)) rt_printf("\r\n!!!ADC采样统计启动, 执行reset命令关闭。!!!\r\n");
    rt_printf("\r\n频率跟踪:%fHZ.\r\n", static_cast<double>(g_freq));
    rt_printf("\r\n[ADC抖动统计]\r\n");
    for (const auto& s : g_stat_adc) {
        uint64_t mn = s.min.load(), mx = s.max.load();
        rt_printf("%-24s%lu\t%lu\t%lu\t%lu\t%-16lu%lu\r\n", s.name.load() ? s.name.load() : "",
                  static_cast<unsigned long>(mn), static_cast<unsigned long>(mx),
                  static_cast<unsigned long>(mx - mn), static_cast<unsigned long>(rt_stat_average(&s)),
                  static_cast<unsigned long>(s.sum.load()), static_cast<unsigned long>(s.cnt.load()));
    }
}

int adc_test() { return 0; }
