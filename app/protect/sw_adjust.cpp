// sw_adjust.cpp — temperature factor, automatic AC adjustment, DC calibration (see the header).
#include "sw_adjust_priv.h"

#include <cmath>
#include <cstring>

#include "adc.h"
#include "brd_chan.h"
#include "dcfactor.h"
#include "equ.h"
#include "factor.h"
#include "gx21m15.h"
#include "plat_thread.h"
#include "rt_crc.h"
#include "rt_file.h"
#include "rt_printf.h"
#include "rt_stdlib.h"
#include "run_set.h"
#include "soe.h"
#include "soe_def.h"
#include "sw_obj_priv.h"
#include "sw_ui_priv.h"
#include "watchdog.h"

// Calibrates the analogue inputs with an automatic AC adjustment against recognised nominal
// values, a two-point DC adjustment and a temperature factor laid over the AC r.m.s. factors. The
// AC adjustment stops the 50 ms task, runs one measurement pass itself with neutral factors, works
// out new factors per channel and writes them to file; a refused reading puts the earlier factors
// back. The low DC step must come before the high one, because only the high step saves, and it
// saves both readings.
float g_temp_factor = 1.0f;
float g_dc_factor[2][2] = {{1.0f, 1.0f}, {1.0f, 1.0f}};

namespace {

void wait_30ms() { plat_sleep_us(30000); }

struct Nominal {
    float above, min, max, base;
};
// Voltage channels by the measured uncalibrated value; the last row (1.5 V or
// less) is chosen when no other matches.
const Nominal kVoltage[] = {
    {200.0f, 198.0f, 242.0f, 220.0f},   {155.88f, 155.88f, 190.52f, 173.2f}, {120.0f, 117.0f, 143.0f, 130.0f},
    {90.0f, 90.0f, 110.0f, 100.0f},     {50.0f, 51.9615f, 63.5085f, 57.735f}, {16.0f, 18.0f, 22.0f, 20.0f},
    {8.0f, 9.0f, 11.0f, 10.0f},         {6.0f, 5.85f, 7.15f, 6.5f},          {2.0f, 2.7f, 3.3f, 3.0f},
    {1.5f, 1.6887487f, 2.0640261f, 1.8763875f},
};
// A reading of 1.5 or less gets this row, whose min it cannot reach, so sw_auto_adjust skips an
// input with no voltage applied instead of refusing the adjustment.
const Nominal kVoltageLow = {0.0f, 51.9615f, 63.5085f, 57.735f};

Nominal nominal_of(int ch, float fv, int scale)
{
    if (ch < UI_PUB_NUM) {
        for (const Nominal& n : kVoltage)
            if (fv > n.above) return n;
        return kVoltageLow;
    }
    // Two scales have one fixed nominal; for the others the reading decides. A current of 4.2
    // takes the 5.0 row, falls below its min of 4.5 and is skipped.
    if (scale == 6) return {0, 0.9f, 1.1f, 1.0f};
    if (scale == 15) return {0, 0.45f, 0.55f, 0.5f};
    if (fv > 4.0f) return {0, 4.5f, 5.5f, 5.0f};
    if (fv > 2.0f) return {0, 2.7f, 3.3f, 3.0f};
    return {0, 0.9f, 1.1f, 1.0f};
}

// Configuration row of a channel, -1 none.
int row_of(int ch)
{
    // ch % 8 equals the position inside the switch only while UI_PUB_NUM is a multiple of eight.
    uint16_t r = ch < UI_PUB_NUM ? g_sw_pub.ac_cfg_index[ch] : g_sw[(ch - UI_PUB_NUM) / 8].ac_cfg_index[ch % 8];
    return (r == 0xFFFF || r >= g_equ_config->ac_num) ? -1 : r;
}

bool factor_ok(float f) { return CheckFloatSet(&f, 1.5f, 0.5f) == 0; }

// Holds the 50 ms task for the adjustment; the destructor releases it on every return.
struct CalHold {
    CalHold() { sw_cal_hold(); }
    ~CalHold() { sw_cal_release(); }
};

// What was in force before an adjustment, put back when it is refused.
struct Saved {
    ac_slot_factor factors;
    pq_factor pq[SW_NUM_MAX][3];
    uint32_t version;
    int angle0;
};

void restore(const Saved& s)
{
    g_ac_factor = s.factors;
    std::memcpy(g_pq_factor, s.pq, sizeof g_pq_factor);
    g_factor_version = s.version;
    // Has to follow the factor copy, since it recomputes the configured channels from those
    // factors. It also picks the angle reference anew and sets e_factor without temperature, so
    // the saved reference and the temperature factor come after it.
    sw_init();
    g_ui_angle0.store(s.angle0);
    _sw_temp_factor();
}

}  // namespace

void (*g_sw_adjust_wait)() = wait_30ms;

void _sw_temp_factor(void)
{
    const float t = gx21m15_get_temp();
    if (t < -80.0f || t > 125.0f) {
        g_temp_factor = 1.0f;
    } else {
        float cal = 35.0f;
        factor_temp_get(g_ac_slot_begin, &cal);
        const TSET* set = runset_acquire();
        const float ppm = set ? set->f_temp_factor_ac : 0.0f;
        if (set) runset_release(set);
        // With t = 55, cal = 35 and ppm = 50 this is 1 + 20 * 50 / 1000000 = 1.001. Without a
        // setting ppm is 0 and the factor 1.
        g_temp_factor = 1.0f + (t - cal) * ppm / 1000000.0f;
    }
    for (ui& u : g_ui) {
        if (ui_ld(u.chn_index) == UI_NO_INPUT && ui_ld(u.ui_base_make) == -1) continue;
        // Starts from e_factor0 on each call, so the temperature factor does not build up from
        // pass to pass.
        ui_st(u.e_factor, g_temp_factor * ui_ld(u.e_factor0));
    }
}

int sw_auto_adjust(int ui_angle0)
{
    Saved saved;
    saved.factors = g_ac_factor;
    std::memcpy(saved.pq, g_pq_factor, sizeof saved.pq);
    saved.version = g_factor_version;
    saved.angle0 = g_ui_angle0.load();

    if (ui_angle0 >= 0 && ui_angle0 < UI_CHN_NUM) g_ui_angle0.store(ui_angle0);
    g_factor_version = ACFACTOR_VERSION;

    // Stays in scope until the function returns, so restore and sw_init also run while the 50 ms
    // task is held.
    CalHold hold;
    for (int ch = 0; ch < UI_CHN_NUM; ++ch) {
        ui& u = g_ui[ch];
        if (ui_ld(u.chn_index) == UI_NO_INPUT) continue;
        ui_st(u.e, uint64_t(0));
        u.e_acc = 0.0f;
        ui_st(u.p, int64_t(0));
        u.p_acc = 0;
        u.p_mark = 0;
        ui_st(u.p_factor, 0.0f);
        const int row = row_of(ch);
        const float k = row >= 0 ? factor_e_k(g_equ_config_ac[row].scale) : 0.0f;
        // Only the range gain remains in e_factor, without calibration or temperature, and
        // p_factor is 0; the factors worked out below are therefore absolute ones.
        ui_st(u.e_factor, k > 0.0f ? 1.0f / k : 0.0f);
    }
    for (auto& sw : g_pq_factor)
        for (pq_factor& f : sw) f = {-1, {0.0f, 0.0f}};
    sw_stat_reset();
    // Accumulations of the interrupted average do not belong to this measurement.
    for (int sw = 0; sw < SW_NUM_MAX; ++sw) std::memset(g_sw[sw].ac_in_acc, 0, sizeof g_sw[sw].ac_in_acc);
    std::memset(g_sw_pub.ac_in_acc, 0, sizeof g_sw_pub.ac_in_acc);

    watchdog_feed_mainloop();
    _sw_get_dots();
    _sw_cal_fft();
    _sw_cal_ri_correct();
    _sw_cal_make();
    _sw_cal_effect();
    _sw_cal_angle();
    _sw_cal_pq();
    if (g_sw_adjust_wait) g_sw_adjust_wait();
    watchdog_feed_mainloop();
    _sw_cal_average(1);
    // Lets the 50 ms task begin with its first step and a fresh count after the release, instead
    // of resuming the average that was interrupted.
    sw_cal_restart();

    uint16_t base_v = 0, base_i = 0;
    const float temp = gx21m15_get_temp();
    for (int ch = 0; ch < UI_CHN_NUM; ++ch) {
        const ui& u = g_ui[ch];
        if (ui_ld(u.chn_index) == UI_NO_INPUT) continue;
        const int row = row_of(ch);
        if (row < 0) continue;
        const equ_config_ac& r = g_equ_config_ac[row];
        const float fv = float(double(ui_ld(u.e)) / 65536.0);
        const int64_t k = ui_ld(u.m2_factor_k) > 0 ? ui_ld(u.m2_factor_k) : 256;   // no gain: factor 1.0
        // The protection path keeps its calibration factor in force while the
        // adjustment runs (it goes on protecting), so its magnitude carries that
        // factor: divide it out, or a second adjustment would store the factor
        // relative to the first one as an absolute one and undo it.
        const int fc = ui_ld(u.m2_factor_c);
        // m2_factor_k is a gain times 256 and m2_factor_c a factor times 65536: a root of 2.0 with
        // k = 512 gives 1.0, and fc = 0x20000 would then make fvp 0.5.
        const double mag = double(sqrt_32fix(ui_ld(u.m2[0]))) / 65536.0 * 256.0 / double(k);
        const float fvp = fc > 0 ? float(mag * 65536.0 / double(fc)) : 0.0f;
        const Nominal n = nominal_of(ch, fv, r.scale);
        // Too low a reading leaves this channel's factors as they were and the others go on. Too
        // high a reading ends the whole adjustment: 195 V picks the 173.2 row, exceeds its 190.52
        // and returns -1.
        if (fv < n.min) {
            rt_printf("sw_auto_adjust(invalid):i=%d,fv=%f,minfv=%f\r\n", ch, double(fv), double(n.min));
            continue;
        }
        if (fv > n.max) {
            rt_printf("sw_auto_adjust(err):i=%d,fv=%f,maxfv=%f\r\n", ch, double(fv), double(n.max));
            restore(saved);
            return -1;
        }
        const float fe = n.base / fv;
        if (!factor_ok(fe)) {
            rt_printf("sw_auto_adjust(err):i=%d,fv=%f,factor=%f.\r\n", ch, double(fv), double(fe));
            restore(saved);
            return -2;
        }
        factor_e_c_set(r.slot, r.index, fe);
        const float fp = fvp > 0.0f ? n.base / fvp : 0.0f;
        rt_printf("fv_p=%f,baseValue=%f,factor=%f\r\n", double(fvp), double(n.base), double(fp));
        // Unlike fv, fvp had no band check of its own. A protection magnitude of 0 gives fp = 0
        // and is refused here.
        if (!factor_ok(fp)) {
            rt_printf("sw_auto_adjust(err) protect ac:i=%d,fv=%f,factor_p=%f.\r\n", ch, double(fv), double(fp));
            restore(saved);
            return -2;
        }
        factor_p_e_c_set(r.slot, r.index, fp);
        if (ch >= UI_PUB_NUM && (ch - UI_PUB_NUM) % 8 <= 2) g_pq_factor[(ch - UI_PUB_NUM) / 8][(ch - UI_PUB_NUM) % 8].cfg_index = row;
        const float measured = float(double(ui_ld(u.p)) / 65536.0);
        // Wrapped into -180 to 180 before the limits are tested: an expected 240 and a measured
        // -119.5 give 359.5, which becomes -0.5.
        float corr = _sw_base_angle(ch) - measured;
        while (corr > 180.0f) corr -= 360.0f;
        while (corr < -180.0f) corr += 360.0f;
        rt_printf("sw_auto_adjust(ang):i=%d,fv=%f,factor=%f.\r\n", ch, double(measured), double(corr));
        if (corr < -10.0f) { restore(saved); return -3; }
        if (corr > 10.0f) { restore(saved); return -4; }
        if (CheckFloatSet(&corr, 10.0f, -10.0f) != 0) { restore(saved); return -5; }
        // The reference channel defines the zero angle, so its own stored angle is left alone.
        if (ch != g_ui_angle0.load()) factor_p_c_set(r.slot, r.index, corr);
        factor_temp_set(r.slot, temp);
        if (ch < UI_PUB_NUM) base_v = uint16_t(n.base);
        else base_i = uint16_t(n.base);
    }
    // Brings the new factors into the channel records. It also chooses the angle reference again,
    // so a ui_angle0 given by the caller holds for this measurement only.
    sw_init();
    if (factor_write_all(base_v, base_i) != 0) return -6;
    sw_factor_cp();
    soe_record_opt(EV_CHNZJS, 0);
    return 0;
}

void sw_factor_cp(void)
{
    for (uint32_t k = 0; k < g_equ_config->ac_num; ++k) {
        const equ_config_ac& r = g_equ_config_ac[k];
        if (r.owner != 1 || r.type != 1) continue;
        const char* dst = nullptr;
        switch (r.scale) {
        case 5: dst = "/app/data/acfactor_100A.bin"; break;
        case 8: dst = "/app/data/acfactor_50A.bin"; break;
        case 14: dst = "/app/data/acfactor_10A.bin"; break;
        case 15: dst = "/app/data/acfactor_20A.bin"; break;
        default: break;
        }
        if (dst) rt_file_cp(ACFACTOR_FILE, dst);
        return;
    }
}

namespace {
// Takes one raw reading per configured DC input, two at most, and keeps it if it lies within half
// to one and a half times the reference: 12 to 36 for a reference of 24.
int dc_step(int ref)
{
    const TSET* set = runset_acquire();
    uint32_t num = set ? set->dDc_num : 0;
    if (set) runset_release(set);
    if (num > 2) num = 2;
    for (uint32_t k = 0; k < num; ++k) {
        const float raw = dc_get(int(k));
        if (raw < 0.5f * dc_adjust[ref]) return -1;
        if (raw > 1.5f * dc_adjust[ref]) return -2;
        g_dc_factor[k][ref] = raw;
    }
    return 0;
}
}  // namespace

int sw_adjust_dc_0(void) { return dc_step(0); }

int sw_adjust_dc_1(void)
{
    // The low readings of sw_adjust_dc_0 must already be in g_dc_factor[k][0]; without that step
    // their start value of 1.0 would be saved.
    const int r = dc_step(1);
    if (r != 0) return r;
    // A calibration whose file was not written is not in force after a restart:
    // the caller is told so.
    if (_sw_save_dc_factor(g_dc_factor[0][1], g_dc_factor[0][0], g_dc_factor[1][1], g_dc_factor[1][0]) != 0) return -3;
    return 0;
}

int _sw_save_dc_factor(float dc1_H, float dc1_L, float dc2_H, float dc2_L)
{
    static const uint8_t kId[8] = {'P', 'L', 'E', 'N', 'W', 'I', 'C', 'K'};
    dc_factor_save rec[2] = {};
    const float h[2] = {dc1_H, dc2_H}, l[2] = {dc1_L, dc2_L};
    for (int k = 0; k < 2; ++k) {
        // Zero stands for a value not given: the field stays 0, and adjust_set is raised once
        // either reference of that input is present.
        if (h[k] != 0.0f) rec[k].dc_h = h[k], rec[k].adjust_set = 1;
        if (l[k] != 0.0f) rec[k].dc_l = l[k], rec[k].adjust_set = 1;
    }
    if (dcfactor_createfile(kId, rec) != 0) {
        rt_printf("直流系数文件保存失败\r\n");
        return -1;
    }
    return 0;
}

int sw_ui_temp(void)
{
    rt_printf("温度校正系数[当前温度:%f]:\r\n", double(gx21m15_get_temp()));
    float cal = 0.0f;
    factor_temp_get(g_ac_slot_begin, &cal);
    rt_printf("%d[slot=%02d,temp=%f]:%f.\r\n", 0, g_ac_slot_begin, double(cal), double(g_temp_factor));
    rt_printf("谐波校正系数[次数=%d]:\r\n", g_harmonic_num);
    for (int j = 0; j < 16; ++j) rt_printf("%02d\t%f.\r\n", j, double(g_harmonic_factor[j]));
    return 0;
}

void _sw_auto_adjust_pq(void)
{
    const int hn = ui_harmonic_num();
    for (int sw = 0; sw < SW_NUM_MAX; ++sw) {
        for (int ph = 0; ph < 3; ++ph) {
            const int u = UI_UA1 + ph, i = ui_sw_chn(sw, ph);
            const float k = ui_ld(g_ui[u].e_factor) * ui_ld(g_ui[i].e_factor);
            float P = 0.0f, Q = 0.0f;
            for (int j = 1; j <= hn; ++j) {
                const complex U = g_ui[u].h[j], I = g_ui[i].h[j];
                P += (U.r * I.r + U.i * I.i) * k;
                Q += (U.i * I.r - U.r * I.i) * k;
            }
            const float a = P * P + Q * Q;
            if (a == 0.0f) continue;
            // Solves pq_correct for a target of P = 250 and Q = 433, that is 500 at 60 degrees: (1
            // + pq[0]) + j pq[1] is the target divided by the measured P + jQ. A measured P = 500,
            // Q = 0 gives -0.5 and 0.866, which turn it into 250 and 433. The result is added to
            // the stored pair, which sw_auto_adjust sets to 0.
            g_pq_factor[sw][ph].pq[0] += (433.0f * Q + 250.0f * P) / a - 1.0f;
            g_pq_factor[sw][ph].pq[1] += (433.0f * P - 250.0f * Q) / a;
        }
    }
}
