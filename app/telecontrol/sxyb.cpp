// sxyb.cpp — digital meter frame and AT commands (see header).
#include "sxyb_priv.h"

#include "plat_path.h"
#include "rt_crc.h"
#include "rt_le.h"
#include "rt_printf.h"
#include "run_set.h"
#include "soe_def.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "ustimer.h"

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

uint8_t sxyb_buf[SXYB_BUF_SIZE];
int g_sxyb_status = 0;
uint32_t g_us0 = 0;

namespace {

constexpr int PUB_UAB1 = 3;       // entries 3..5 of the station descriptions: UAB1, UBC1, UCA1
constexpr int SW_CHN_BASE = 16;   // channel of switch s, input k: 16 + 8 s + k
constexpr int SW_CHN_STEP = 8;

// One channel's value: magnitude x primary factor (x 1000 for the switch
// channels), rounded half away from zero; 0 below its unit's zero threshold
// when zero suppression is on.
int32_t chan_value(int ch, const mea_desc& desc, bool sw, bool ret_zero)
{
    // A channel outside the g_ui table reads as 0, so its place in the frame is still filled.
    if (ch < 0 || ch >= UI_CHN_NUM) return 0;
    const uint64_t e = ui_ld(g_ui[ch].e);
    if (desc.unit < UNIT_NUM) {
        // The threshold is compared with the raw reading, before the primary factor or the x 1000
        // is applied. A unit outside the table skips suppression altogether.
        const int32_t zero = g_unit[desc.unit].zero;
        if (zero > 0 && e < uint64_t(zero) && ret_zero) return 0;
    }
    // The raw value carries 16 fraction bits: 6553600 is 100.0, which with a factor of 10 gives
    // 1000, or 1000000 for a switch channel.
    double v = double(e) / 65536.0 * double(ui_ld(g_ui[ch].e_ps));
    if (sw) v *= 1000.0;
    v = std::round(v);
    // Clamped while still a double, because converting an out-of-range double to int32_t is
    // undefined.
    if (v > 2147483647.0) return INT32_MAX;
    if (v < -2147483648.0) return INT32_MIN;
    return int32_t(v);
}


// Waits at most `ms` for input on fd: 1 readable, 0 silence, -1 error.
int wait_in(int fd, int ms)
{
    pollfd pf{fd, POLLIN, 0};
    const int r = poll(&pf, 1, ms);
    if (r < 0) return -1;
    return r > 0 && (pf.revents & POLLIN) ? 1 : 0;
}

// Sends cmd and collects the answer until "OK" or '>' appears, which gives 0. Silence, a read
// error or end of input gives -1, with whatever arrived so far left in result.
int at_run(const char* serialname, const char* cmd, int wait_ms, char* result, int size)
{
    if (!serialname || !cmd) return -1;
    const std::string path = plat_path_str(serialname);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        rt_printf("open %s error\n", serialname);
        return -1;
    }
    const int n = int(::write(fd, cmd, std::strlen(cmd)));
    if (n < 0 || size_t(n) != std::strlen(cmd)) {
        rt_printf("write error(%d)\n", n);
        ::close(fd);
        return n;
    }
    int used = 0;   // of result, terminator excluded
    if (result && size > 0) result[0] = 0;
    char ans[AT_ANSWER_BUF + 1];
    int have = 0;
    int ret = -1;
    for (;;) {
        // The wait starts afresh for each piece, so wait_ms limits the silence between pieces, not
        // the whole exchange.
        if (wait_in(fd, wait_ms) != 1) break;
        if (have >= AT_ANSWER_BUF) have = 0;   // full: emptied, reading goes on
        const ssize_t r = ::read(fd, ans + have, size_t(AT_ANSWER_BUF - have));
        if (r <= 0) break;
        if (result && size > 1) {
            // One byte stays reserved for the terminator: with size 8 and 5 used, 2 more fit. Text
            // beyond that is dropped while the search for the end goes on.
            const int room = size - 1 - used;
            const int k = int(r) < room ? int(r) : room;
            if (k > 0) {
                std::memcpy(result + used, ans + have, size_t(k));
                used += k;
                result[used] = 0;
            }
        }
        have += int(r);
        ans[have] = 0;
        // The gathered bytes are searched, not just the new piece, so an 'O' and a 'K' from
        // separate reads still match.
        if (::memmem(ans, size_t(have), "OK", 2) || std::memchr(ans, '>', size_t(have))) {
            ret = 0;
            break;
        }
    }
    ::close(fd);
    return ret;
}

}  // namespace

void sxyb_init(void)
{
    g_sxyb_status = 1;
    g_us0 = 0;
}

void sxyb_build(uint8_t* buf)
{
    const TSET* set = runset_acquire();
    // Without a run set, zero suppression is off.
    const bool ret_zero = set && set->bTT_RET_ZERO;
    if (set) runset_release(set);
    std::memset(buf, 0, SXYB_FRAME_LEN);
    buf[0] = 0x01;
    buf[1] = 0xFE;
    for (int k = 0; k < 3; ++k)
        put_le32(buf + 2 + 4 * k, chan_value(PUB_UAB1 + k, g_pub_ac_desc[PUB_UAB1 + k], false, ret_zero));
    // Each switch takes 12 bytes from offset 14: s = 1, k = 2 puts channel 26 at bytes 34 to 37.
    for (int s = 0; s < SW_NUM_MAX; ++s)
        for (int k = 0; k < 3; ++k)
            put_le32(buf + 14 + 12 * s + 4 * k,
                  chan_value(SW_CHN_BASE + SW_CHN_STEP * s + k, g_sw_ac_desc[k], true, ret_zero));
    const uint16_t crc = Modbus_CRC16(buf, 86);
    buf[86] = uint8_t(crc >> 8);   // first-sent byte in the high half
    buf[87] = uint8_t(crc);
}

int sxyb_App(void)
{
    if (g_sxyb_status < 1) return 0;
    // Status 1 skips this test, so the first call after sxyb_init builds at once.
    if (g_sxyb_status == 2 && ustimer_get_duration(g_us0) <= SXYB_PERIOD_US) return 0;
    sxyb_build(sxyb_buf);
    g_us0 = ustimer_get_origin();
    g_sxyb_status = 2;
    return 1;
}

void sxyb_proc(int) {}

int at_cmd_send(const char* serialname, const char* cmd, int)
{
    return at_run(serialname, cmd, 1000, nullptr, 0);
}

int at_cmd_send_and_ret(const char* serialname, const char* cmd, int, char* result, int size)
{
    return at_run(serialname, cmd, 500, result, size);
}
