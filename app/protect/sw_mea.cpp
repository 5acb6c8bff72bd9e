// sw_mea.cpp — measurement getters (see the header).
#include "sw_mea_priv.h"

#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "soe_def.h"
#include "sw_obj.h"
#include "sw_ui_priv.h"
#include "tbl.h"

// Hands the values of the switch and station records to their readers, with small readings
// suppressed and, in remote test mode, one chosen point replaced by a test value. The getters read
// the records directly and take no average of their own. A separate filter compares the station
// and switch values with the last ones it noted and raises byc_filter when one has moved beyond
// its dead band.
RMTYCTEST g_rmt_set_yc;
RMTYCTEST g_rmt_set_dd;
long lMeaVal[MEA_PANEL_NUM];
long lMeaAng[MEA_PANEL_NUM];
int lMeaCal[MEA_PANEL_NUM];
std::atomic<int> byc_filter{0};

namespace {

bool test_mode() { return ui_ld(g_run_stu.bToolRmtTest) || ui_ld(g_run_stu.bHmiRmtTest); }

int ret_zero()
{
    const TSET* set = runset_acquire();
    const int on = set ? set->bTT_RET_ZERO : 0;
    if (set) runset_release(set);
    return on;
}

// A unit outside the table has threshold 0, which the callers take as no suppression.
int32_t zero_of(int unit) { return unit >= 0 && unit < UNIT_NUM ? ui_ld(g_unit[unit].zero) : 0; }

long mag(long v) { return v < 0 ? -v : v; }

bool overridden(const RMTYCTEST& t, int owner, int index)
{
    // The getters count from 0 but indexno counts from 1, so an indexno of 0 matches no valid
    // index.
    return test_mode() && owner == ui_ld(t.owner) && index + 1 == ui_ld(t.indexno);
}

void fresh(long* pVal, long* pAng, int* pCal, const int64_t* ac_in, const mea_desc* desc, int n, int chn0, int nchn)
{
    const int rz = ret_zero();
    for (int i = 0; i < n; ++i) {
        long v = long(ui_ld(ac_in[i]));
        long a = 0;
        int cal = 0;
        // Only the first nchn rows have a channel behind them; later rows report angle 0 and cal
        // 0. A cal of 1 marks a channel derived from others.
        if (i < nchn) {
            a = long(ui_ld(g_ui[chn0 + i].p));
            cal = ui_ld(g_ui[chn0 + i].ui_base_make) != -1 ? 1 : 0;
        }
        const int32_t z = zero_of(desc[i].unit);
        // A suppressed value loses its angle too, since the angle of a near-zero signal means
        // nothing.
        if (z >= 1 && mag(v) < z && rz) {
            v = 0;
            a = long(UI_ANGLE_NONE);
        }
        if (pVal) pVal[i] = v;
        if (pAng) pAng[i] = a;
        if (pCal) pCal[i] = cal;
    }
}

}  // namespace

long GetRmtMeaVal(int owner, int index, uint8_t* link_qds)
{
    long v = 0;
    int unit = -1;
    if (owner == 0) {
        if (index >= 0 && index < PUB_AC_NUM) {
            v = long(ui_ld(g_sw_pub.ac_in[index]));
            unit = g_pub_ac_desc[index].unit;
        }
    } else if (owner >= 1 && owner <= SW_REC_NUM) {
        if (index >= 0 && index < SW_AC_NUM) {
            const sw& s = g_sw[owner - 1];
            v = long(ui_ld(s.ac_in[index]));
            if (link_qds) *link_qds = ui_ld(s.link_qds[index]);
            unit = g_sw_ac_desc[index].unit;
        }
    }
    if (unit >= 0) {
        const int32_t z = zero_of(unit);
        if (z > 0 && mag(v) < z && ret_zero()) v = 0;
    }
    // Comes after the zero suppression, so a small test value is passed on unchanged.
    if (overridden(g_rmt_set_yc, owner, index)) v = ui_ld(g_rmt_set_yc.val);
    return v;
}

float GetRmtDdVal(int owner, int index)
{
    float v = 0.0f;
    if (owner >= 1 && owner <= SW_REC_NUM && index >= 0 && index < SW_DD_NUM) v = ui_ld(g_sw[owner - 1].dd[index].fv);
    // The test value is scaled by 65536: 98304 reads as 1.5.
    if (overridden(g_rmt_set_dd, owner, index)) v = float(ui_ld(g_rmt_set_dd.val)) / 65536.0f;
    return v;
}

int GetRmtDdTmVal(int owner, int index, rtc_time_t* p_ct, float* f_v)
{
    if (owner == 0) return -1;
    if (owner < 0 || owner > SW_REC_NUM) return -2;
    if (index < 0 || index >= SW_DD_NUM) return 0;
    if (overridden(g_rmt_set_dd, owner, index)) {
        if (f_v) *f_v = float(ui_ld(g_rmt_set_dd.val)) / 65536.0f;
        // A test value has no freeze time of its own, so it carries the present local time.
        if (p_ct) timespec_to_rtc(soe_local_time(), p_ct, 1);
        return 0;
    }
    const dd_v& d = g_sw[owner - 1].dd[index];
    if (f_v) *f_v = ui_ld(d.fv);
    if (p_ct) *p_ct = d.ct;
    return 0;
}

uint8_t GetRmtYxVal(int sw, int index)
{
    // Index counts from 1. An invalid request reads 0, unlike the value 1 that the inputs are
    // initialised with.
    if (index <= 0 || sw < 0 || sw > SW_REC_NUM) return 0;
    if (sw == 0) return index <= PUB_YX_NUM ? ui_ld(g_sw_pub.di[index - 1]) : 0;
    return index <= SW_YX_NUM ? ui_ld(g_sw[sw - 1].di[index - 1]) : 0;
}

void FreshMeaPub(long* pVal, long* pAng, int* pCal)
{
    fresh(pVal, pAng, pCal, g_sw_pub.ac_in, g_pub_ac_desc, PUB_AC_NUM, 0, UI_PUB_NUM);
}

void FreshMeaSw(long* pVal, long* pAng, int* pCal, int sw)
{
    if (sw < 1 || sw > SW_NUM_MAX) return;
    fresh(pVal, pAng, pCal, g_sw[sw - 1].ac_in, g_sw_ac_desc, SW_AC_NUM, ui_sw_chn(sw - 1, 0), SW_CUR_CHN);
}

void iec_mea_filter(void)
{
    byc_filter.store(0, std::memory_order_relaxed);
    const TSET* set = runset_acquire();
    const float f = set ? set->f_yc_filter_factor : 0.0f;
    if (set) runset_release(set);
    if (test_mode() || f == 0.0f || g_ac_table == nullptr) return;
    for (uint32_t row = 0; row < g_table_head->ac_num; ++row) {
        const ac_table& r = g_ac_table[row];
        if (r.indexno == 0) continue;
        const int64_t normal = r.normal == 0 ? 65536 : r.normal;
        // The dead band is a percentage of normal, both scaled by 65536: dead_value 65536 (1
        // percent) and normal 327680 (5.0) give 3276.8, which is 0.05 in the scale of ac_in.
        const double a = double(r.dead_value) * double(normal) / 6553600.0;
        if (a == 0.0) continue;
        const int k = r.indexno - 1;
        int64_t* cur = nullptr;
        int64_t* buf = nullptr;
        double lim = 0.0;
        // Index numbers 9 to 17 are the power rows and the power factor; they take no part in the
        // filter.
        if (r.owner >= 1 && r.owner < 32 && r.indexno <= SW_AC_NUM && !(r.indexno >= 9 && r.indexno <= 17)) {
            cur = &g_sw[r.owner - 1].ac_in[k];
            buf = &g_sw[r.owner - 1].ac_in_buf[k];
            lim = 0.05 * a;
        } else if (r.owner == 0 && k <= 38) {
            cur = &g_sw_pub.ac_in[k];
            buf = &g_sw_pub.ac_in_buf[k];
            lim = double(f) * a;
        }
        if (cur == nullptr) continue;
        const int64_t now = ui_ld(*cur);
        const int64_t d = *buf - now;
        // The noted value moves only when the limit is passed, so a slow drift adds up until it is
        // reported.
        if (double(d < 0 ? -d : d) > lim) {
            byc_filter.store(1, std::memory_order_relaxed);
            *buf = now;
        }
    }
}
