// sw_obj.cpp — switch and station records, their name and description tables, building
// them from the equipment configuration and the 50 ms measurement pass.
#include "sw_obj_priv.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "adc.h"
#include "brd_chan.h"
#include "dcfactor.h"
#include "equ.h"
#include "factor.h"
#include "fourier.h"
#include "gx21m15.h"
#include "rt_printf.h"
#include "rt_stat.h"
#include "run_para.h"
#include "run_set.h"
#include "soe_def.h"
#include "sw_adjust_priv.h"
#include "sw_ui_priv.h"
#include "plat_thread.h"
#include "ustimer.h"


// Holds the switch and station records, fills them from the equipment configuration and keeps
// their measured values fresh. sw_init maps the configuration rows, loads the channel factors and
// sets up channels derived from others; until it has succeeded the 50 ms pass does nothing. The
// pass alternates between sampling with Fourier analysis and computing values, angles and power,
// and each fifth computation publishes an average. A hold flag and a busy flag let the adjustment
// in the main loop take over the same channel records without meeting a running pass.
sw g_sw[SW_REC_NUM];
sw_public g_sw_pub;

namespace {
constexpr uint8_t A = SW_UNIT_ANGLE;
}

// The position is the index into ac_in, and the averaging code uses fixed numbers: 8 to 11 for P,
// 12 to 15 for Q, 16 for COS, 17 and 18 for the unbalances. The first eight entries also name the
// current channels. The second field indexes g_unit, where the zero thresholds come from. Moving
// an entry means changing those places too.
const mea_desc g_sw_ac_desc[SW_AC_NUM] = {
    {"BIA", 4, A}, {"BIB", 4, A}, {"BIC", 4, A}, {"I0", 4, A}, {"I0s", 4, A},
    {"CIA", 4, A}, {"CIB", 4, A}, {"CIC", 4, A},
    {"P", 6, 0}, {"Pa", 6, 0}, {"Pb", 6, 0}, {"Pc", 6, 0},
    {"Q", 10, 0}, {"Qa", 10, 0}, {"Qb", 10, 0}, {"Qc", 10, 0},
    {"COS", 24, 0}, {"BI_UNB", 17, 0}, {"CI_UNB", 17, 0},
    {"脉冲计数1", 9, 0}, {"脉冲计数2", 9, 0},
    {"速断电流定值", 0, 0}, {"速断保护时间", 0, 0}, {"过流电流定值", 0, 0}, {"过流保护时间", 0, 0},
    {"零序电流定值", 0, 0}, {"零序保护时间", 0, 0}, {"零序保护模式", 0, 0}, {"一次重合闸时间", 0, 0},
    {"二次重合闸时间", 0, 0}, {"得电闭合时间", 0, 0}, {"无压分闸闭锁时间", 0, 0}, {"工作模式", 0, 0},
    {"YC1", 0, 0}, {"YC2", 0, 0}, {"YC3", 0, 0}, {"YC4", 0, 0}, {"YC5", 0, 0}, {"YC6", 0, 0},
    {"YC7", 0, 0}, {"YC8", 0, 0}, {"YC9", 0, 0}, {"YC10", 0, 0}, {"YC11", 0, 0}, {"YC12", 0, 0},
};

// The first sixteen entries are the voltage channels in channel order. The averaging code writes
// the later ones by number: 16 and 17 unbalance, 18 and 19 frequency, 20 and 21 DC voltage, 22
// temperature.
const mea_desc g_pub_ac_desc[PUB_AC_NUM] = {
    {"UA1", 1, A}, {"UB1", 1, A}, {"UC1", 1, A}, {"UAB1", 1, A}, {"UBC1", 1, A}, {"UCA1", 1, A},
    {"U01", 1, A}, {"US1", 2, A},
    {"UA2", 1, A}, {"UB2", 1, A}, {"UC2", 1, A}, {"UAB2", 1, A}, {"UBC2", 1, A}, {"UCA2", 1, A},
    {"U02", 1, A}, {"US2", 2, A},
    {"V_UNB1", 17, 0}, {"V_UNB2", 17, 0}, {"UF1", 8, 0}, {"UF2", 8, 0},
    {"直流电压1", 3, 0}, {"直流电压2", 3, 0}, {"温度", 21, 0}, {"Ver", 0, 0},
    {"经度", 18, 0}, {"纬度", 18, 0}, {"卫星个数", 9, 0},
    {"YC1", 0, 0}, {"YC2", 0, 0}, {"YC3", 0, 0}, {"YC4", 0, 0},
    {"YC5", 0, 0}, {"YC6", 0, 0}, {"YC7", 0, 0}, {"YC8", 0, 0},
    {"A相故障电流", 4, A}, {"B相故障电流", 4, A}, {"C相故障电流", 4, A}, {"零序电流", 4, A},
};

// Four groups of eight: current, 15-minute frozen, daily frozen, power-flow-change
// frozen; active energy in kWh (unit 14), reactive in kVarh (unit 16).
const mea_desc g_dd_desc[SW_DD_NUM] = {
    {"当前正向有功", 14, 0}, {"当前正向无功", 16, 0}, {"当前一象限无功", 16, 0}, {"当前四象限无功", 16, 0},
    {"当前反向有功", 14, 0}, {"当前反向无功", 16, 0}, {"当前二象限无功", 16, 0}, {"当前三象限无功", 16, 0},
    {"15分冻结正向有功", 14, 0}, {"15分冻结正向无功", 16, 0}, {"15分冻结一象限无功", 16, 0},
    {"15分冻结四象限无功", 16, 0}, {"15分冻结反向有功", 14, 0}, {"15分冻结反向无功", 16, 0},
    {"15分冻结二象限无功", 16, 0}, {"15分冻结三象限无功", 16, 0},
    {"日冻结正向有功", 14, 0}, {"日冻结冻结正向无功", 16, 0}, {"日冻结一象限无功", 16, 0},
    {"日冻结四象限无功", 16, 0}, {"日冻结反向有功", 14, 0}, {"日冻结反向无功", 16, 0},
    {"日冻结二象限无功", 16, 0}, {"日冻结三象限无功", 16, 0},
    {"潮变冻结正向有功", 14, 0}, {"潮变冻结正向无功", 16, 0}, {"潮变冻结一象限无功", 16, 0},
    {"潮变冻结四象限无功", 16, 0}, {"潮变冻结反向有功", 14, 0}, {"潮变冻结反向无功", 16, 0},
    {"潮变冻结二象限无功", 16, 0}, {"潮变冻结三象限无功", 16, 0},
};

// A configuration row of type n belongs to entry n - 1. The same number is used in sw_di_get,
// where 7 is the low gas pressure that can block switching.
const char* const g_sw_di_name[SW_DI_NUM] = {
    "合位开入", "分位开入", "隔离刀闸", "接地刀闸", "弹簧未储能", "弹簧已储能", "气压低", "HQ开入",
    "TQ开入", "电源侧瞬压", "负荷侧瞬压", "手动合闸", "手动分闸", "停用FA及保护", "常规保护压板",
    "重合闸投入压板", "馈线自动化压板", "智能分布式压板", "联络/分段模式", "开关远方", "闭锁重合闸",
    "停用同期压板", "控制回路断线", "脉冲计数1", "脉冲计数2", "就地FA闭锁压板", "停用解列功能压板",
    "开入1", "开入2", "开入3", "开入4", "安全自动控制压板",
};

const char* const g_pub_di_name[PUB_DI_NUM] = {
    "远方", "就地", "柜门位置", "信号复归", "交流失电告警", "电池电源故障", "电池欠压", "电池活化状态",
    "电容器动作", "FA解锁", "装置复位", "功能总压板", "检修状态压板",
    "非电量1开入", "非电量2开入", "非电量3开入", "非电量4开入",
    "非电量5开入", "非电量6开入", "非电量7开入", "非电量8开入",
    "开入1", "开入2", "开入3", "开入4", "开入5", "开入6", "开入7", "开入8",
    "信号复归+FA解锁",
};

// The first six alternate between closing and tripping; sw_do relies on that order to tell the two
// apart.
const char* const g_sw_do_name[SW_DO_NUM] = {
    "合闸", "跳闸", "保护合闸", "保护分闸", "遥控合闸", "遥控分闸", "瞬压复归",
    "瞬压复归1", "瞬压闭锁", "储能信号", "保护动作开出", "同期合闸开出", "开关失灵", "开出14",
};

const char* const g_pub_do_name[PUB_DO_NUM] = {
    "电池活化", "活化退出", "开出03", "开出04", "开出05", "开出06", "开出07", "开出08", "开出09",
    "电压合格率清零", "预控开出", "解除闭锁", "远方重启", "远方复归", "重合软压板合", "重合软压板分",
    "停用保护总软压板合", "停用保护总软压板分", "保护出口软压板合", "保护出口软压板分",
    "常规保护软压板合", "常规保护软压板分", "馈线自动化软压板合", "馈线自动化软压板分",
    "智能分布式软压板合", "智能分布式软压板分", "停用同期软压板合", "停用同期软压板分",
    "分段/联络-合", "分段/联络-分", "停用解列软压板合", "停用解列软压板分",
};

// In the configuration the lamps continue the numbering of the outputs: types 15 to 43 of a switch
// are entries 0 to 28 here.
const char* const g_sw_led_name[SW_LED_NUM] = {
    "综合合位灯", "综合分位灯", "合位灯", "分位灯", "过流灯", "接地灯", "重合闸灯", "充电灯",
    "闭锁灯", "XT灯", "YT灯", "动作灯", "重合闭锁灯", "未储能灯", "已储能灯", "联络灯", "分段灯",
    "重合+FA闭锁灯", "常规保护模式灯", "就地FA模式灯", "分布式模式灯", "X+Y灯", "自动解列功能灯",
    "同期合闸功能灯", "停用保护及FA灯", "停用自动解列灯", "停用同期合闸灯", "跳闸灯", "重合闸充电灯",
};

// Station rows of type 33 to 59 select these entries, after the 32 station outputs.
const char* const g_pub_led_name[PUB_LED_NUM] = {
    "电源灯", "运行灯", "通信数据灯", "通信状态灯", "电池灯", "异常灯", "运行告警灯", "动作灯",
    "远方灯", "就地灯", "232T1", "232R1", "232T2", "232R2", "232T3", "232R3",
    "485T1", "485R1", "485T2", "485R2", "485T3", "485R3", "网口1", "网口2",
    "电池欠压灯", "电池活化灯", "级联异常灯",
};

// ---- building the records and the 50 ms measurement pass ------------------------

std::atomic<int> g_sw_init{0};
// Computation steps already added to the running average, 0 to 4.
int g_mea_cnt = 0;
pq_factor g_pq_factor[SW_NUM_MAX][3];

namespace {

// Row 0 is a valid row, so an unconfigured entry needs a value above any row count.
constexpr uint16_t NO_ROW = 0xFFFF;
constexpr double Q16D = 65536.0;

int g_mea_step = 0;                         // 0: next pass is step A (50 ms thread)
std::atomic<int> g_cal_hold{0};             // writer: the adjustment (main loop)
std::atomic<int> g_cal_busy{0};             // writer: the 50 ms thread, 1 inside a pass

void maps_none(uint16_t* m, int n) { for (int i = 0; i < n; ++i) m[i] = NO_ROW; }

void sw_clear(sw& s)
{
    std::memset(&s, 0, sizeof s);
    // Inputs start at 1 rather than 0, so that reading them before the first scan does not look
    // like an invalid request.
    std::memset(s.di, 1, sizeof s.di);
    maps_none(s.di_cfg_index, SW_DI_NUM);
    maps_none(s.do_cfg_index, SW_DO_NUM);
    maps_none(s.ac_cfg_index, SW_CUR_CHN);
    maps_none(s.led_cfg_index, SW_LED_NUM);
}

void pub_clear(sw_public& s)
{
    std::memset(&s, 0, sizeof s);
    std::memset(s.di, 1, sizeof s.di);
    maps_none(s.di_cfg_index, PUB_DI_NUM);
    maps_none(s.do_cfg_index, PUB_DO_NUM);
    maps_none(s.ac_cfg_index, PUB_VOL_CHN);
    maps_none(s.led_cfg_index, PUB_LED_NUM);
}

// Gain times 256, rounded: 2.5 becomes 640. A missing gain becomes 0, which readers must replace
// before dividing; sw_auto_adjust and sw_ui_printf_m take 256 instead.
int64_t gain_q8(float k) { return k > 0.0f ? int64_t(std::lround(double(k) * 256.0)) : 0; }

// A channel record as the first build leaves it: no input, unit factors, the
// default range's gain.
void ui_clear(int ch)
{
    ui& u = g_ui[ch];
    ui_st(u.chn_index, UI_NO_INPUT);
    ui_st(u.ui_base_make, -1);
    ui_st(u.ri.r, 0), ui_st(u.ri.i, 0);
    for (uint32_t& m : u.m2) ui_st(m, 0u);
    ui_st(u.m2_factor_k, gain_q8(factor_e_k(ch < UI_PUB_NUM ? 1 : 5)));
    ui_st(u.m2_factor_c, 0x10000);
    ui_st(u.fz, 0u);
    for (complex& h : u.h) h = {0.0f, 0.0f};
    ui_st(u.e, uint64_t(0));
    u.e_acc = 0.0f;
    ui_st(u.e_factor0, 1.0f);
    ui_st(u.e_factor, 1.0f);
    ui_st(u.e_ps, 0.0f);
    ui_st(u.p, UI_ANGLE_NONE);
    u.p_acc = 0;
    ui_st(u.p_factor, 0.0f);
    u.p_mark = 0;
    u.pq_factor[0] = u.pq_factor[1] = 0.0f;
    std::memset(u.name, 0, sizeof u.name);
}

// True only for a channel with an input of its own. A derived channel keeps UI_NO_INPUT, so it
// never serves as a source for another derivation.
bool measured(int ch) { return ui_ld(g_ui[ch].chn_index) != UI_NO_INPUT; }
bool no_input(int ch) { return !measured(ch); }

// A derived channel takes the source's factors, no input, and the mean of its
// sources' r.m.s. factors.
void derive(int target, int source, float e_factor0)
{
    ui& t = g_ui[target];
    const ui& s = g_ui[source];
    ui_st(t.m2_factor_k, ui_ld(s.m2_factor_k));
    ui_st(t.m2_factor_c, ui_ld(s.m2_factor_c));
    ui_st(t.p_factor, ui_ld(s.p_factor));
    ui_st(t.e_ps, ui_ld(s.e_ps));
    t.pq_factor[0] = s.pq_factor[0];
    t.pq_factor[1] = s.pq_factor[1];
    ui_st(t.e_factor0, e_factor0);
    // Needed until the next pass, because the 50 ms task is what turns e_factor0 into e_factor.
    ui_st(t.e_factor, e_factor0);   // the temperature step scales it with the next pass
    ui_st(t.chn_index, UI_NO_INPUT);
    // Marks the channel as derived: _sw_temp_factor goes on scaling it, and the measurement
    // getters report it as calculated.
    ui_st(t.ui_base_make, source);
}
float ef0(int ch) { return ui_ld(g_ui[ch].e_factor0); }

// Adds the bit and leaves the others, so several derivations can be recorded in one word.
void set_flag(uint32_t& flags, uint32_t bit) { ui_st(flags, ui_ld(flags) | bit); }

int bTT_U0ZC_on()
{
    const TSET* set = runset_acquire();
    const int on = set ? set->bTT_U0ZC : 0;
    if (set) runset_release(set);
    return on;
}

// Zero-sequence voltage of side k (0, 1) from its phases, when they are measured,
// U0 has no input and the setting asks for it.
void derive_u0(int side, int on)
{
    const int a = side ? UI_UA2 : UI_UA1, u0 = side ? UI_U02 : UI_U01;
    // An input wired for U0 wins over the calculation, and one missing phase is enough to leave U0
    // alone.
    if (!on || !measured(a) || !measured(a + 1) || !measured(a + 2) || !no_input(u0)) return;
    derive(u0, a, (ef0(a) + ef0(a + 1) + ef0(a + 2)) / 3.0f);
    set_flag(g_sw_pub.ui_flags, side ? UI_F_U02 : UI_F_U01);
}

void derive_all()
{
    for (int side = 0; side < 2; ++side) {
        const int a = side ? UI_UA2 : UI_UA1, ab = side ? UI_UAB2 : UI_UAB1;
        // Three phase voltages give all three line voltages. If only UAB and UBC are wired, the
        // third line voltage follows from those two.
        if (measured(a) && measured(a + 1) && measured(a + 2) && no_input(ab) && no_input(ab + 1) && no_input(ab + 2)) {
            derive(ab, a, (ef0(a) + ef0(a + 1)) / 2.0f);
            derive(ab + 1, a, (ef0(a + 1) + ef0(a + 2)) / 2.0f);
            derive(ab + 2, a, (ef0(a) + ef0(a + 2)) / 2.0f);
            set_flag(g_sw_pub.ui_flags, side ? UI_F_LINE2 : UI_F_LINE1);
        } else if (measured(ab) && measured(ab + 1) && no_input(ab + 2)) {
            derive(ab + 2, ab, (ef0(ab) + ef0(ab + 1)) / 2.0f);
            set_flag(g_sw_pub.ui_flags, side ? UI_F_UCA2 : UI_F_UCA1);
        }
    }
    const int u0zc = bTT_U0ZC_on();
    derive_u0(0, u0zc);
    derive_u0(1, u0zc);
    for (int sw = 0; sw < SW_NUM_MAX; ++sw) {
        const int a = ui_sw_chn(sw, UI_BIA), b = a + 1, c = a + 2, i0 = a + 3;
        const int ca = ui_sw_chn(sw, UI_CIA), cb = ca + 1, cc = ca + 2;
        // Covers wiring with transformers in phases A and C only; B is then made from the other
        // two.
        if (measured(a) && measured(c) && no_input(b)) {
            derive(b, a, (ef0(a) + ef0(c)) / 2.0f);
            set_flag(g_sw[sw].ui_flags, UI_F_BIB);
        }
        if (measured(ca) && measured(cc) && no_input(cb)) {
            derive(cb, ca, (ef0(ca) + ef0(cc)) / 2.0f);
            set_flag(g_sw[sw].ui_flags, UI_F_CIB);
        }
        // Asks for a real input in all three phases. Where B was derived just above, measured(b)
        // is false and I0 is not calculated from it.
        if (measured(a) && measured(b) && measured(c) && no_input(i0)) {
            derive(i0, a, (ef0(a) + ef0(b) + ef0(c)) / 3.0f);
            set_flag(g_sw[sw].ui_flags, UI_F_I0);
        }
    }
}

// Station channels take the plain name; switch channels get the switch number in front, so the
// first channel of switch 1 is "01BIA".
void ui_names()
{
    for (int ch = 0; ch < UI_CHN_NUM; ++ch) {
        char* n = g_ui[ch].name;
        if (ch < UI_PUB_NUM) std::snprintf(n, sizeof g_ui[ch].name, "%s", g_pub_ac_desc[ch].name);
        else std::snprintf(n, sizeof g_ui[ch].name, "%02d%s", (ch - UI_PUB_NUM) / 8 + 1, g_sw_ac_desc[(ch - UI_PUB_NUM) % 8].name);
    }
}

void led_map(int slot, int index, int sw, int no)
{
    if (slot < 0 || slot >= EQU_SLOT_MAX || index < 0 || index >= 72) return;
    led_config& l = g_led_slot[slot];
    l.sn[index].sw = int8_t(sw);
    l.sn[index].no = int8_t(no);
    // num is the highest mapped position plus one, so gaps below it are possible: mapping only
    // position 5 gives 6.
    if (l.num < index + 1) l.num = uint8_t(index + 1);
}

bool owner_ok(int i, int owner)
{
    // Owner 0 is the station and 1 to SW_NUM_MAX are switches. Rows of other owners are reported
    // and dropped, since they would index g_sw beyond its used records.
    if (owner <= SW_NUM_MAX) return true;
    rt_printf("switch_init(own):i=%d,owner=%d,SWITCH_NUM_MAX=%d.\r\n", i, owner, SW_NUM_MAX);
    return false;
}

void init_di_rows()
{
    for (uint32_t i = 0; i < g_equ_config->di_num; ++i) {
        const struct equ_config_di& r = g_equ_config_di[i];
        // Type 0 marks an unused row. Types count from 1, so it would otherwise index the map at
        // -1.
        if (!owner_ok(int(i), r.owner) || r.type == 0) continue;
        if (r.owner >= 1) {
            if (r.type >= 33) rt_printf("switch_init(di):i=%d,type=%d,DI_NUM=%d,sw=%d.\r\n", int(i), r.type - 1, SW_DI_NUM, r.owner - 1);
            else g_sw[r.owner - 1].di_cfg_index[r.type - 1] = uint16_t(i);
        } else if (r.type > PUB_DI_NUM) {
            rt_printf("switch_init(di):i=%d,type=%d,DI_NUM=%d.\r\n", int(i), r.type - 1, PUB_DI_NUM);
        } else {
            // If two rows name the same input, the later one replaces the earlier.
            g_sw_pub.di_cfg_index[r.type - 1] = uint16_t(i);
        }
    }
}

void init_do_rows()
{
    for (uint32_t j = 0; j < g_equ_config->do_num; ++j) {
        const struct equ_config_do& r = g_equ_config_do[j];
        if (!owner_ok(int(j), r.owner) || r.type == 0) continue;
        if (r.owner >= 1) {
            sw& s = g_sw[r.owner - 1];
            // Types 1 to 14 are outputs and 15 to 43 lamps. Type 17 becomes lamp 2 and is also
            // entered in the slot's lamp table, so a lamp can be found from either side.
            if (r.type <= 14) s.do_cfg_index[r.type - 1] = uint16_t(j);
            else if (r.type <= 43) {
                s.led_cfg_index[r.type - 15] = uint16_t(j);
                led_map(r.slot, r.index, r.owner, r.type - 15);
            } else rt_printf("switch_init(do):i=%d,type=%d,SW_DO_LED_NUM=%d,sw=%d.\r\n", int(j), r.type - 1, 43, r.owner - 1);
        } else if (r.type <= 32) {
            g_sw_pub.do_cfg_index[r.type - 1] = uint16_t(j);
        } else if (r.type <= 59) {
            g_sw_pub.led_cfg_index[r.type - 33] = uint16_t(j);
            // Owner 0 in the lamp table stands for the station.
            led_map(r.slot, r.index, 0, r.type - 33);
        } else {
            rt_printf("switch_init(do):i=%d,type=%d,PUB_DO_NUM + PUB_LED_NUM=%d.\r\n", int(j), r.type - 1, 59);
        }
    }
}

// Analogue rows: a row of type 0 is not in use and names no channel (it would
// index the map at -1 and write the channel before the owner's first).
void init_ac_rows()
{
    for (uint32_t k = 0; k < g_equ_config->ac_num; ++k) {
        const equ_config_ac& r = g_equ_config_ac[k];
        if (!owner_ok(int(k), r.owner) || r.type == 0) continue;
        int ch;
        if (r.owner >= 1) {
            if (r.type > SW_CUR_CHN) {
                rt_printf("switch_init(ac):i=%d,type=%d,AC_NUM=%d,sw=%d.\r\n", int(k), r.type - 1, SW_CUR_CHN, r.owner - 1);
                continue;
            }
            g_sw[r.owner - 1].ac_cfg_index[r.type - 1] = uint16_t(k);
            ch = ui_sw_chn(r.owner - 1, r.type - 1);
        } else {
            if (r.type > PUB_VOL_CHN) {
                rt_printf("switch_init(ac):i=%d,type=%d,AC_NUM=%d.\r\n", int(k), r.type, PUB_VOL_CHN);
                continue;
            }
            g_sw_pub.ac_cfg_index[r.type - 1] = uint16_t(k);
            ch = r.type - 1;
        }
        ui& u = g_ui[ch];
        float fe = 1.0f, fpe = 1.0f, fp = 0.0f;
        factor_e_c_get(r.slot, r.index, &fe);
        factor_p_e_c_get(r.slot, r.index, &fpe);
        factor_p_c_get(r.slot, r.index, &fp);
        // The gain is divided out for the r.m.s. path, which works with one combined factor: fe =
        // 1.02 and gain 2 give 0.51. The protection path keeps gain and calibration apart, as
        // m2_factor_k times 256 and m2_factor_c times 65536.
        const float gain = factor_e_k(r.scale);
        // A range without a gain publishes 0 rather than dividing by it.
        const float e0 = gain > 0.0f ? fe / gain : 0.0f;
        ui_st(u.chn_index, equ_get_ac_channel(r.slot, r.index));
        // Set explicitly, because the channel may have been a derived one before this build.
        ui_st(u.ui_base_make, -1);
        ui_st(u.e_factor0, e0);
        ui_st(u.e_factor, e0);
        ui_st(u.m2_factor_k, gain_q8(gain));
        ui_st(u.m2_factor_c, int(std::lround(double(fpe) * Q16D)));
        ui_st(u.p_factor, fp);
        const float ps = factor_e_ps(r.scale);
        ui_st(u.e_ps, ps > 0.0f ? ps : 0.0f);
    }
}

// Limits the configured number of switches to the records that exist; a negative number counts as
// none.
int n_sw() { return g_sw_num < 0 ? 0 : (g_sw_num > SW_NUM_MAX ? SW_NUM_MAX : g_sw_num); }

// Returns null without settings or for a switch beyond the setting table, so callers have to test
// it.
const TSETSW* sw_set(const TSET* set, int sw) { return set && sw < RUNSET_SW_NUM ? &set->tSwSet[sw] : nullptr; }

int64_t q16_round(double v) { return int64_t(std::llround(v * Q16D)); }

// Sums over the harmonics of U x I (weighted by both r.m.s. factors).
void pq_sum(int u, int i, float* p, float* q)
{
    const int hn = ui_harmonic_num();
    // Both factors are the same for each harmonic, so they are applied once to the finished sums.
    const float k = ui_ld(g_ui[u].e_factor) * ui_ld(g_ui[i].e_factor);
    float sp = 0.0f, sq = 0.0f;
    for (int j = 1; j <= hn; ++j) {
        const complex U = g_ui[u].h[j], I = g_ui[i].h[j];
        // Real and imaginary part of U times the conjugate of I, starting at harmonic 1. Q is
        // positive when the voltage leads: U = j and I = 1 give P = 0, Q = 1.
        sp += U.r * I.r + U.i * I.i;
        sq += U.i * I.r - U.r * I.i;
    }
    *p = sp * k;
    *q = sq * k;
}
void pq_correct(int i, float* p, float* q)
{
    const float f0 = g_ui[i].pq_factor[0], f1 = g_ui[i].pq_factor[1];
    // Multiplies P + jQ by (1 + f0) + j f1, which corrects size and angle together: f0 = 0, f1 =
    // 0.01 turn 100 and 0 into 100 and 1. Both results need both old values, so they are formed
    // before either is written back.
    const float P = (1.0f + f0) * *p - f1 * *q, Q = (1.0f + f0) * *q + f1 * *p;
    *p = P, *q = Q;
}

}  // namespace

int sw_init(void)
{
    // Records are cleared only on the first build or after one that ended early. A later call
    // writes the configured rows over the existing records and so keeps the running inputs and
    // values.
    if (g_sw_init.load() == 0) {
        pub_clear(g_sw_pub);
        for (int sw = 0; sw < SW_NUM_MAX; ++sw) sw_clear(g_sw[sw]);
        for (int ch = 0; ch < UI_CHN_NUM; ++ch) ui_clear(ch);
    }
    // From here until the 1 at the end no new pass starts. A pass already running is not waited
    // for; a caller that needs this takes sw_cal_hold first, as sw_auto_adjust does.
    g_sw_init.store(0);
    g_factor_sw_reinit = sw_init;
    freq_set_amplitude_source(ui_mag_q16);
    // Without configured slots g_sw_init stays 0, so the measurement pass remains off.
    if (g_equ_config->equ_slot_num == 0) return -1;
    init_di_rows();
    init_do_rows();
    init_ac_rows();
    // First choice is phase A of side 1, then its line voltage, then the line voltage of side 2;
    // -1 means no reference.
    g_ui_angle0.store(measured(UI_UA1) ? UI_UA1 : measured(UI_UAB1) ? UI_UAB1 : measured(UI_UAB2) ? UI_UAB2 : -1);
    // Must come after the analogue rows, because it looks at which channels have inputs and
    // averages their factors.
    derive_all();
    ui_names();
    sw_stat_reset();
    g_sw_init.store(1);
    return 0;
}

// Repeats only the zero-sequence voltages: they depend on a setting, while the other derivations
// depend on the wiring alone.
int sw_ext_init(void)
{
    const int on = bTT_U0ZC_on();
    derive_u0(0, on);
    derive_u0(1, on);
    return 0;
}

int sw_exit(void) { return 0; }

int sw_stat_reset(void)
{
    for (ui& u : g_ui) {
        for (rt_stat* s : {&u.m2_stat, &u.e_stat, &u.p_stat}) {
            // The statistics keep a pointer to the name inside the channel record, so a later
            // change by ui_names shows up without another call.
            s->name.store(u.name);
            rt_stat_reset(s);
        }
    }
    return 0;
}

void sw_cal_hold(void)
{
    // Raises the hold first and then waits for busy to fall. sw_cal_app does the reverse, raising
    // busy before it tests the hold, so at least one side sees the other. Swapping either pair
    // would let a pass start unnoticed. Calling this from within the pass would wait forever.
    g_cal_hold.store(1);
    while (g_cal_busy.load()) plat_sleep_us(1000);
}
void sw_cal_release(void) { g_cal_hold.store(0); }
void sw_cal_restart(void)
{
    // These plain variables belong to the 50 ms thread, so they may be set from outside only
    // between sw_cal_hold and sw_cal_release.
    g_mea_step = 0;
    g_mea_cnt = 0;
}

int sw_cal_app(void)
{
    g_cal_busy.store(1);
    if (g_cal_hold.load() == 0 && g_sw_init.load() == 1) {
        _sw_temp_factor();
        _sw_cal_mea();
    }
    // Cleared even when the pass was skipped, or sw_cal_hold would not return.
    g_cal_busy.store(0);
    return 0;
}

void _sw_cal_mea(void)
{
    const uint32_t t0 = ustimer_get_origin();
    // The work is split over two calls to shorten each one: sampling and Fourier analysis here,
    // the rest on the next call. Both halves are timed separately.
    if (g_mea_step == 0) {
        _sw_get_dots();
        _sw_cal_fft();
        _sw_cal_ri_correct();
        rt_stat_update(&g_stat_other[3], ustimer_get_duration(t0));
        g_mea_step = 1;
        return;
    }
    _sw_cal_make();
    _sw_cal_effect();
    _sw_cal_angle();
    _sw_cal_pq();
    rt_stat_update(&g_stat_other[4], ustimer_get_duration(t0));
    g_mea_step = 0;
    // The fifth computation step publishes, with the count going 0, 1, 2, 3, 4 and back to 0. With
    // two calls per step that is every tenth call, about 500 ms. The 5 passed on must match the
    // number of steps added up.
    if (g_mea_cnt + 1 > 4) {
        g_mea_cnt = 0;
        _sw_cal_average(5);
    } else {
        g_mea_cnt += 1;
    }
}

void _sw_cal_pq(void)
{
    const TSET* set = runset_acquire();
    const int n = n_sw();
    for (int sw = 0; sw < n; ++sw) {
        const TSETSW* ss = sw_set(set, sw);
        const int v2 = ss ? ss->bTT_Power_v2 : 0;
        const int ua = v2 ? UI_UA2 : UI_UA1;
        const int cia = ui_sw_chn(sw, UI_CIA), bia = ui_sw_chn(sw, UI_BIA);
        // Prefers the measuring current inputs and falls back to the protection ones when CIA has
        // no input.
        const int ia = measured(cia) ? cia : bia;
        // Power per phase needs six real inputs; a derived phase voltage or current does not
        // count.
        bool three = measured(ua) && measured(ua + 1) && measured(ua + 2) && measured(ia) && measured(ia + 1) && measured(ia + 2);
        float* acc = g_sw[sw].ac_in_acc;
        if (three) {
            for (int x = 0; x < 3; ++x) {
                float p, q;
                pq_sum(ua + x, ia + x, &p, &q);
                pq_correct(ia + x, &p, &q);
                // Row 8 collects the total and rows 9 to 11 the phases; 12 and 13 to 15 do the
                // same for Q.
                acc[8] += p, acc[9 + x] += p;
                acc[12] += q, acc[13 + x] += q;
            }
            continue;
        }
        int uab, ubc;
        if (v2) {
            uab = UI_UAB2, ubc = UI_UBC2;
        } else {
            // Prefers a wired line voltage of side 1, then of side 2. With neither wired it stays
            // with side 1, which may be a derived channel.
            uab = measured(UI_UAB1) ? UI_UAB1 : measured(UI_UAB2) ? UI_UAB2 : UI_UAB1;
            ubc = measured(UI_UBC1) ? UI_UBC1 : measured(UI_UBC2) ? UI_UBC2 : UI_UBC1;
        }
        float p1, q1, p2, q2;
        // Two-wattmeter method for three-wire networks: total power is UAB with IA plus UCB with
        // IC, so no phase voltage and no IB is needed.
        pq_sum(uab, ia, &p1, &q1);
        pq_correct(ia, &p1, &q1);
        pq_sum(ubc, ia + 2, &p2, &q2);   // U_CB = -U_BC
        // The sign is turned before the correction, so pq_correct works on the true power of this
        // element.
        p2 = -p2, q2 = -q2;
        pq_correct(ia + 2, &p2, &q2);
        acc[8] += p1 + p2, acc[12] += q1 + q2;
        // The two partial results go to the rows of phases A and C; phase B adds nothing and
        // publishes 0.
        acc[9] += p1, acc[13] += q1;
        acc[11] += p2, acc[15] += q2;
    }
    if (set) runset_release(set);
}

void _sw_cal_average(int n)
{
    // n is the divisor for the sums, so it must not be 0.
    if (n <= 0) n = 1;
    _sw_cal_average_ui(n);
    const TSET* set = runset_acquire();
    const int zi = g_unit[4].zero, zq = g_unit[10].zero, zu = g_unit[1].zero;
    for (int k = 0; k < n_sw(); ++k) {
        sw& s = g_sw[k];
        const int i0 = ui_sw_chn(k, UI_I0), i0s = ui_sw_chn(k, UI_I0S);
        if (measured(i0) && measured(i0s)) {
            const double a0 = double(ui_ld(g_ui[i0].e)) / Q16D, as = double(ui_ld(g_ui[i0s].e)) / Q16D;
            // Takes the reading of I0s for I0 when it is at most 0.5 and both agree within 5
            // percent. With I0 = 0.4125 and I0s = 0.4 the difference counts as 12 thousandths, and
            // 12 / 400 = 0.03 is accepted. The test against 0 protects the division.
            if (as != 0.0 && as <= 0.5 && double(int64_t(std::fabs(a0 - as) * 1000.0)) / (as * 1000.0) < 0.05)
                ui_st(s.ac_in[UI_I0], int64_t(ui_ld(g_ui[i0s].e)));
        }
        const TSETSW* ss = sw_set(set, k);
        const bool inv = ss && ss->bTT_Current_Inv;
        for (int row = 8; row <= 15; ++row) {
            int64_t v = q16_round(double(s.ac_in_acc[row]) / n);
            // With the current direction inverted by setting, both P and Q change sign; the power
            // factor below is formed from these values and follows.
            ui_st(s.ac_in[row], inv ? -v : v);
        }
        // Tells whether at least one of three phases is above the zero threshold. Without current
        // an unbalance would only be a ratio of noise, so 0 is published.
        auto over = [&](int first, int zero) {
            for (int c = first; c < first + 3; ++c)
                if (int64_t(ui_ld(g_ui[ui_sw_chn(k, c)].e)) > zero) return true;
            return false;
        };
        ui_st(s.ac_in[17], over(UI_BIA, zi) ? q16_round(double(s.ac_in_acc[17]) / n) : int64_t(0));
        ui_st(s.ac_in[18], over(UI_CIA, zi) ? q16_round(double(s.ac_in_acc[18]) / n) : int64_t(0));
        const int64_t P = ui_ld(s.ac_in[8]), Q = ui_ld(s.ac_in[12]);
        int64_t cs;
        // The shift by 14 leaves two fractional bits: 1000.0 is passed on as 4000. With Q below
        // its threshold the factor is 1 or -1 by the sign of P, and 0 when P is less than about
        // 1.0 either way.
        if ((Q < 0 ? -Q : Q) > zq) cs = _CosPQ(long(P >> 14), long(Q >> 14));
        else cs = P > 0xFFFF ? 0x10000 : (P < -0xFFFF ? -0x10000 : 0);
        ui_st(s.ac_in[16], cs);
        // Starts the next average from zero. Row 16 is absent because it is calculated, not
        // accumulated.
        for (int row : {8, 9, 10, 11, 12, 13, 14, 15, 17, 18}) s.ac_in_acc[row] = 0.0f;
    }

    sw_public& pb = g_sw_pub;
    ui_st(pb.ac_in[18], int64_t(double(freq_get(0)) * Q16D));
    ui_st(pb.ac_in[19], int64_t(double(freq_get(1)) * Q16D));
    const float t = gx21m15_get_temp();
    float d[2];
    // A straight line through the low calibration point: a raw value equal to f_dcL gives exactly
    // dc_adjust[0], and f_dc is the slope.
    for (int k = 0; k < 2; ++k) d[k] = (dc_get(k) - g_dcfactor[k].f_dcL) * g_dcfactor[k].f_dc + dc_adjust[0];
    // An implausible temperature leaves the DC values uncorrected.
    if (t > -80.0f && t < 125.0f) {
        const float tf = 1.0f + (t - g_dc_temp) * (set ? set->f_temp_factor_dc : 0.0f) / 1000000.0f;
        if (tf != 0.0f) d[0] /= tf, d[1] /= tf;
    }
    // With a single DC input configured, the second value is shown as 0 instead of an open input.
    if (set && set->dDc_num == 1) d[1] = 0.0f;
    for (int k = 0; k < 2; ++k) {
        int64_t v = 0;
        // Values below the configured zero limit are published as 0, and so are negative ones.
        if (!(d[k] < tRunPara.wDC_ZERO)) v = int64_t(double(d[k]) * Q16D);
        ui_st(pb.ac_in[20 + k], v < 0 ? int64_t(0) : v);
    }
    ui_st(pb.ac_in[22], int64_t(double(t) * Q16D));
    auto over_v = [&](int first) {
        for (int k = first; k < first + 3; ++k)
            if (int64_t(ui_ld(g_ui[k].e)) > zu) return true;
        return false;
    };
    ui_st(pb.ac_in[16], over_v(UI_UA1) ? q16_round(double(pb.ac_in_acc[16]) / n) : int64_t(0));
    ui_st(pb.ac_in[17], over_v(UI_UA2) ? q16_round(double(pb.ac_in_acc[17]) / n) : int64_t(0));
    ui_st(pb.ac_in[23], int64_t(0x307F0000));
    pb.ac_in_acc[16] = pb.ac_in_acc[17] = 0.0f;
    if (set) runset_release(set);
    _sw_cal_angle_invalid();
}

// Refreshes the DC voltages and the temperature at once, using the same line and temperature
// correction as the average. It applies neither the zero limit nor the cut for a single DC input,
// so its results can be small or negative.
void _sw_cal_zl(void)
{
    const float t = gx21m15_get_temp();
    const TSET* set = runset_acquire();
    for (int k = 0; k < 2; ++k) {
        float d = (dc_get(k) - g_dcfactor[k].f_dcL) * g_dcfactor[k].f_dc + dc_adjust[0];
        if (t > -80.0f && t < 125.0f) {
            const float tf = 1.0f + (t - g_dc_temp) * (set ? set->f_temp_factor_dc : 0.0f) / 1000000.0f;
            if (tf != 0.0f) d /= tf;
        }
        ui_st(g_sw_pub.ac_in[20 + k], int64_t(double(d) * Q16D));
    }
    ui_st(g_sw_pub.ac_in[22], int64_t(double(t) * Q16D));
    if (set) runset_release(set);
}

int sw_di_get(int sw, int no)
{
    // Numbers count from 1, and switch 0 means the station. -1 reports an invalid request, which
    // keeps it apart from the stored values.
    if (no <= 0 || sw < 0 || sw > SW_REC_NUM) return -1;
    if (sw == 0) return no <= PUB_YX_NUM ? ui_ld(g_sw_pub.di[no - 1]) : -1;
    return no <= SW_YX_NUM ? ui_ld(g_sw[sw - 1].di[no - 1]) : -1;
}

int sw_di_set(int sw, int no, int v)
{
    if (no <= 0 || sw < 0 || sw > SW_REC_NUM) return -1;
    if (sw == 0) {
        if (no > PUB_YX_NUM) return -1;
        // Only the low eight bits of v are stored.
        ui_st(g_sw_pub.di[no - 1], uint8_t(v));
        return 0;
    }
    if (no > SW_YX_NUM) return -1;
    ui_st(g_sw[sw - 1].di[no - 1], uint8_t(v));
    return 0;
}

int sw_get_chnl_ps(int index, int prim)
{
    // A row outside the configuration (or no configuration) has no rating.
    if (index < 0 || g_equ_config == nullptr || uint32_t(index) >= g_equ_config->ac_num) return 0;
    const equ_config_ac& r = g_equ_config_ac[index];
    const TSET* set = runset_acquire();
    int v;
    if (r.owner >= 1) {
        // Type 4 is I0 and has its own transformer ratio; types 1 to 3 are the phase currents.
        // Other current rows, and missing settings, give 1.
        if (r.type == 4) v = set ? int(prim ? set->ct0_one : set->ct0_two) : 1;
        else if (r.type >= 1 && r.type <= 3) v = set ? int(prim ? set->ct_one : set->ct_two) : 1;
        else v = 1;
    } else if (r.type == 7 || r.type == 15) {
        // Types 7 and 15 are the zero-sequence voltages U01 and U02, whose secondary rating is
        // fixed here instead of coming from the settings.
        v = prim ? 10000 : 100;
    } else {
        v = prim ? 10000 : (set ? int(set->pt2_two) : 100);
    }
    if (set) runset_release(set);
    return v;
}

// ---- console printers -------------------------------------------------------------

int sw_printf(void) { return 0; }
int sw_pub_printf(void) { return 0; }

namespace {
void print_q16(int64_t v)
{
    // Whole part and four decimals, cut off and not rounded: 98304 prints 1.5000 and 13107 prints
    // 0.1999.
    rt_printf("%ld.%04ld", long(v / 65536), long(((v < 0 ? -v : v) % 65536) * 10000 / 65536));
}
}  // namespace

int sw_printf_v(void)
{
    for (int sw = 0; sw < n_sw(); ++sw) {
        // The first eight rows are channels and print their statistics; the rest have none and
        // print the last published value.
        for (int k = 0; k < 8; ++k) rt_stat_printf_q16(&g_ui[ui_sw_chn(sw, k)].e_stat);
        for (int row = 8; row < SW_AC_NUM; ++row) {
            char v[40];
            const int64_t x = ui_ld(g_sw[sw].ac_in[row]);
            std::snprintf(v, sizeof v, "%f", double(x) / Q16D);
            rt_printf("%s:%s.\r\n", g_sw_ac_desc[row].name, v);
        }
    }
    return 0;
}

int sw_pub_printf_v(void)
{
    for (int ch = 0; ch < UI_PUB_NUM; ++ch) rt_stat_printf_q16(&g_ui[ch].e_stat);
    return 0;
}

int sw_ui_printf(void)
{
    rt_printf("g_harmonic_num=%d.\r\n", g_harmonic_num);
    for (const ui& u : g_ui)
        rt_printf("%s:chn=%d,base=%d,k=%f,c=%f,e=%f,p=%f,ps=%f.\r\n", u.name, ui_ld(u.chn_index), ui_ld(u.ui_base_make),
                  double(ui_ld(u.m2_factor_k)) / 256.0, double(ui_ld(u.m2_factor_c)) / Q16D, double(ui_ld(u.e_factor)),
                  double(ui_ld(u.p_factor)), double(ui_ld(u.e_ps)));
    return 0;
}

int sw_ui_printf_e(void)
{
    for (const ui& u : g_ui) rt_stat_printf_q16(&u.e_stat);
    return 0;
}

int sw_ui_printf_m(void)
{
    for (const ui& u : g_ui) {
        const int64_t k = ui_ld(u.m2_factor_k) > 0 ? ui_ld(u.m2_factor_k) : 256;
        rt_printf("%s:", u.name);
        // Shows the largest protection magnitude as an input value. Multiplying by 256 before
        // dividing by k keeps the fraction: a root of 131072 (2.0) with k = 512 gives 65536,
        // printed as 1.0000. The calibration factor is not divided out here, unlike in
        // sw_auto_adjust.
        print_q16(int64_t(uint64_t(sqrt_32fix(uint32_t(u.m2_stat.max.load() & 0xFFFFFFFFu))) * 256 / uint64_t(k)));
        rt_printf("\r\n");
    }
    return 0;
}

int sw_ui_printf_p(void)
{
    for (const ui& u : g_ui) rt_stat_printf_q16(&u.p_stat);
    return 0;
}
