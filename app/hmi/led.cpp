// led.cpp — the LED logic (see header).
#include "led_priv.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "equ.h"
#include "iec_comm.h"
#include "lcd_comm_priv.h"
#include "fa_goose.h"
#include "pro_vol.h"
#include "protect_rec.h"
#include "sw_do.h"
#include "rt_crc.h"
#include "rt_err.h"
#include "rt_file.h"
#include "rt_le.h"
#include "rt_printf.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_obj.h"
#include "ustimer.h"

// Turns run status, settings, events and communication requests into a table of LED states, with
// row 0 for the unit and row n for switch n-1. A timed rules pass holds one settings set while it
// rewrites row 0 and then the switch rows; some LEDs keep their state when their source goes idle.
// Communication code only posts request flags, which a pulse step turns into lit LEDs and a clear
// step puts out again. The table is packed two bits per LED for the panel. It is also written to a
// file once a watched change has lasted, and read back into both the table and the run status.
uint8_t g_led_save[LED_STU_OWNERS][LED_STU_NUM];
const led_config* g_led_hmi = nullptr;
uint32_t g_dw_led[2];
uint32_t g_dw_ledsave[2];
std::atomic<int> g_bCommLed{0};
std::atomic<int> g_led_aux_test_st{0};
std::atomic<int> g_led_kz_test_st{0};

const char* m_Ledbh = "退出";
const char* m_Ledfa = "退出";
const char* m_Ledgoose = "退出";
const char* m_Ledjzs = "退出";
const char* m_Bh_chr = "----  ";
const char* m_Fa_sl = "----";
const char* m_Fa_chr = "----  ";
const char* m_Goose_chr = "----  ";
const char* m_Tqhz_chr = "退出";
const char* m_Zdjl_chr = "退出";
const char* m_StopFun_chr = "停用所有功能";
const char* m_Yftr_chr = "退出";
const char* m_Mode_chr = "----";

int led_save_flag = 0;           // a latched LED differs from the saved table
namespace {
uint32_t g_rule_origin = 0;      // main loop: last rules pass
uint32_t g_save_first_us = 0;    // time of the first unsaved change

constexpr const char* TXT_ON = "投入";
constexpr const char* TXT_OFF = "退出";
constexpr const char* TXT_CHARGED = "已充电";
constexpr const char* TXT_UNCHARGED = "未充电";
// Six columns wide, as three double-width characters are, so it covers the charged and uncharged
// texts it alternates with.
constexpr const char* TXT_NONE6 = "----  ";
constexpr const char* TXT_NONE4 = "----";

// Event codes the rules watch.
constexpr uint32_t EV_BAT_LOW = 1163;
constexpr uint32_t EV_BAT_HIGH = 1164;
constexpr uint32_t EV_ABNORMAL = 1175;

// Protection state is written by the 5 ms task: read each byte whole.
inline uint8_t rd(const uint8_t& b) { return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(b)).load(std::memory_order_relaxed); }
// The loads are relaxed and separate, so two fields may come from different moments. A value that
// drives several LEDs is therefore read once into a local.
inline uint32_t rd(const uint32_t& b) { return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(b)).load(std::memory_order_relaxed); }

// No range check here: callers pass constants or check row and no first.
inline void set(int row, int no, int state) { g_led_stu[row][no].store(static_cast<uint8_t>(state), std::memory_order_relaxed); }
inline uint8_t get(int row, int no) { return g_led_stu[row][no].load(std::memory_order_relaxed); }

// The switch's run status (the protection record of switch sw, 0-based).
inline const RUN_STU_SW& sw_stu(int sw) { return g_tRelay[sw].run_stu; }

// Rewrites its row 0 LEDs on every pass, so none of them latches and a value set by hand on one
// lasts only until the next pass.
void public_rules(const TSET* s)
{
    (void)s;
    // Power LED: 3 with the supply present; with it lost, 1 if dcqy is set and 2 if not.
    const bool supply_lost = rd(g_run_stu.dcjlsd) != 0;
    const bool dcqy = rd(g_run_stu.dcqy) != 0;
    set(0, LED_PUB_POWER, !supply_lost ? 3 : (dcqy ? 1 : 2));
    const bool err = rt_err_count() > 0;
    set(0, LED_PUB_RUN, err ? 3 : 2);
    set(0, LED_PUB_COMM, g_bCommStatus.load(std::memory_order_relaxed) ? 3 : 0);
    // Kept in a local because two LEDs use it and must agree within the pass.
    const bool bat_low_ev = soe_check(EV_BAT_LOW) != 0;
    set(0, LED_PUB_BAT, (bat_low_ev || soe_check(EV_BAT_HIGH) || dcqy) ? 3 : 0);
    bool exerr = false, qyd = false;
    // The flags are ORed over the switches, so one switch is enough to raise the common LEDs. The
    // second bound keeps the index in range should g_sw_num exceed SW_NUM_MAX.
    for (int sw = 0; sw < g_sw_num && sw < SW_NUM_MAX; ++sw) {
        exerr = exerr || rd(sw_stu(sw).exerr) != 0;
        qyd = qyd || rd(sw_stu(sw).qyd) != 0;
    }
    const bool commerr = fa_g_commerr() > 0;
    set(0, LED_PUB_ERR, (exerr || err || commerr || soe_check(EV_ABNORMAL)) ? 3 : 0);
    set(0, LED_PUB_ALARM, (exerr || qyd || pt_yc_abnormal() || commerr) ? 3 : 0);
    set(0, LED_PUB_ACT, rd(g_run_stu.pubdz) == 2 ? 1 : 0);
    set(0, LED_PUB_REMOTE, rd(g_run_stu.yf) ? 3 : 0);
    set(0, LED_PUB_LOCAL, rd(g_run_stu.jd) ? 3 : 0);
    set(0, LED_PUB_BAT_LOW, (bat_low_ev || dcqy) ? 3 : 0);
    set(0, LED_PUB_BAT_ACT, rd(g_run_stu.dchh) ? 3 : 0);
    set(0, LED_PUB_CASCADE, getIecLink101Status() ? 3 : 0);
}

// Fills row sw + 1 from the switch's run status. The caller keeps s acquired for the whole call,
// and sw must already be in range because nothing is checked here.
void switch_rules(int sw, const TSET* s)
{
    const RUN_STU_SW& r = sw_stu(sw);
    const int row = sw + 1;
    // Common condition of G, F and B: when it fails, LEDs 18 to 20 go to 0 and LEDs 24, 25 and 26
    // to 3.
    const bool P = rd(g_run_stu.bhall) && s->bTT_BH_YB && rd(r.bhztt) && fa_fun_true(sw);
    // G outranks B and F in the display: with all three true, LED 20 shows 3 while LEDs 18 and 19
    // show 0.
    const bool G = P && rd(r.fa_g_tt) && s->bTT_SOFT_GOOSE_YB && s->tSwSet[sw].tGocSet.bTT_gooseFA;
    const bool F = P && s->bTT_SOFT_FA_YB && rd(r.fatt);
    const bool B = P && s->bTT_SOFT_BH_YB && rd(r.bhtt);

    // LEDs 0 and 1 show the position as a pair: code 2 gives 3/0, code 1 gives 0/3, code 3 gives
    // 2/2 and other codes give 0/0.
    switch (rd(r.sw)) {
    case 2: set(row, 0, 3); set(row, 1, 0); break;
    case 1: set(row, 0, 0); set(row, 1, 3); break;
    case 3: set(row, 0, 2); set(row, 1, 2); break;
    default: set(row, 0, 0); set(row, 1, 0); break;
    }
    const bool hw = rd(r.hw) != 0;
    set(row, 2, hw ? 3 : 0);
    if (hw) sw_do(sw, 10, 0);   // the closed position releases the protection-action output
    set(row, 3, rd(r.tw) ? 3 : 0);
    const uint8_t gl = rd(r.gl), jd = rd(r.jd);
    // LEDs 4 and 5 latch: code 0 matches neither branch, so the last state stays. LED 6 below
    // likewise is set here but not cleared.
    if (gl == 1) set(row, 4, 3); else if (gl == 2) set(row, 4, 1);
    if (jd == 1) set(row, 5, 3); else if (jd == 2) set(row, 5, 1);
    if (rd(r.chzdz)) set(row, 6, 3);
    const bool chzcd = rd(r.chzcd) != 0;
    const bool goose_cd = rd(r.goose_qccd) || rd(r.goose_glcd) || rd(r.goose_ll_cd);
    set(row, 7, (chzcd || rd(r.fa_ll_cd) || goose_cd) ? 3 : 0);
    const bool bs = rd(r.bs) != 0;
    set(row, 8, (bs || rd(r.fgbs)) ? 3 : 0);
    // LED 11 follows dz and drops to 0 with it, whereas LED 27 keeps its 3 after dz has returned
    // to 0.
    switch (rd(r.dz)) {
    case 1: set(row, 11, 3); set(row, 27, 3); break;
    case 2: set(row, 11, 1); set(row, 27, 3); break;
    default: set(row, 11, 0); break;
    }
    const uint8_t pos = rd(r.sw);
    // Only the two definite positions update LEDs 13 and 14; for other codes the pair keeps its
    // last state.
    if (pos == 1 || pos == 2) {
        const bool wcn = rd(r.wcn) != 0;
        set(row, 13, wcn ? 3 : 0);
        set(row, 14, wcn ? 0 : 3);
    }
    // LEDs 15 and 16 are opposites while G or F holds, and both 0 otherwise. G is tested first
    // because F can be true at the same time.
    if (G) {
        const bool tie = fa_g_tie_charged(sw);
        set(row, 15, tie ? 3 : 0); set(row, 16, tie ? 0 : 3);
    } else if (F) {
        const bool ls = rd(r.fa_ls) != 0;
        set(row, 15, ls ? 3 : 0); set(row, 16, ls ? 0 : 3);
    } else {
        set(row, 15, 0); set(row, 16, 0);
    }
    set(row, 17, (bs || rd(r.chzbs)) ? 3 : 0);
    set(row, 18, (B && !G) ? 3 : 0);
    set(row, 19, (F && !G) ? 3 : 0);
    set(row, 20, G ? 3 : 0);
    const bool jl = P && rd(r.safe_auto) && rd(r.freq_vol) && s->bTT_JL_YB;
    set(row, 22, jl ? 3 : 0); set(row, 25, jl ? 0 : 3);
    const bool tq = P && rd(r.safe_auto) && rd(r.bTQ) && s->bTT_TQ_YB && !rd(r.tytq);
    set(row, 23, tq ? 3 : 0); set(row, 26, tq ? 0 : 3);
    set(row, 24, P ? 0 : 3);
    set(row, 28, chzcd ? 3 : 0);

    // Main-page texts: after the pass they describe the last switch.
    m_Ledbh = (B && !G) ? TXT_ON : TXT_OFF;
    m_Ledfa = (F && !G) ? TXT_ON : TXT_OFF;
    m_Ledgoose = G ? TXT_ON : TXT_OFF;
    // Dashes mean that the function is not in use: charge is shown only with the setting and chzyb
    // on and bsch clear.
    m_Bh_chr = (s->bTT_CHZ_YB && rd(r.chzyb) && !rd(r.bsch)) ? (chzcd ? TXT_CHARGED : TXT_UNCHARGED) : TXT_NONE6;
    if (F && !G) {
        if (rd(r.fa_ls)) { m_Fa_sl = "联络"; m_Fa_chr = rd(r.fa_ll_cd) ? TXT_CHARGED : TXT_UNCHARGED; }
        else { m_Fa_sl = "分段"; m_Fa_chr = TXT_NONE6; }
    } else {
        m_Fa_sl = TXT_NONE4;
        m_Fa_chr = TXT_NONE6;
    }
    m_Goose_chr = G ? (goose_cd ? TXT_CHARGED : TXT_UNCHARGED) : TXT_NONE6;
    m_Tqhz_chr = tq ? TXT_ON : TXT_OFF;
    m_Zdjl_chr = jl ? TXT_ON : TXT_OFF;
    m_StopFun_chr = P ? "退出停用功能" : "停用所有功能";
    m_Yftr_chr = s->bTT_EDIT_YB ? TXT_ON : TXT_OFF;
    // In the other case the text is left as it stands.
    if (!((B || F) && !G)) m_Mode_chr = TXT_NONE4;
}

// Inverse of the rules for the latched LEDs: code 1 is shown as state 3 and code 2 as state 1, so
// a saved 3 gives 1 and a saved 1 gives 2. Any other byte gives 0.
uint8_t state_to_code(uint8_t st) { return st == 3 ? 1 : (st == 1 ? 2 : 0); }
}  // namespace

// Zeroes the live and the saved table together, so that _led_status_save sees no difference until
// a watched LED changes.
void led_init(void)
{
    for (auto& row : g_led_stu)
        for (auto& v : row) v.store(0, std::memory_order_relaxed);
    std::memset(g_led_save, 0, sizeof g_led_save);
}

// Without a panel slot the pointer stays null, and led_to_hmi then delivers two zero words.
void led_init_hmi(void)
{
    const int slot = hmi_panel_slot();
    g_led_hmi = (slot >= 0 && slot < EQU_SLOT_MAX) ? &g_led_slot[slot] : nullptr;
    m_Goose_chr = m_Fa_chr = m_Bh_chr = TXT_NONE6;
    m_Fa_sl = TXT_NONE4;
    m_Ledjzs = m_Ledfa = m_Ledbh = m_Ledgoose = TXT_OFF;
}

void led_polling_app(void)
{
    // Either running test switches the rules pass to the test period.
    const bool test = g_led_aux_test_st.load(std::memory_order_relaxed) || g_led_kz_test_st.load(std::memory_order_relaxed);
    if (ustimer_delay_origin2(&g_rule_origin, test ? LED_RULE_TEST_US : LED_RULE_US) == 1) _led_update_status();
}

void led_set_pub(int no, int state)
{
    if (no >= 0 && no < LED_STU_NUM) set(0, no, state);
}

void led_set_sw(int sw, int no, int state)
{
    if (sw >= 0 && sw < LED_STU_OWNERS - 1 && no >= 0 && no < LED_STU_NUM) set(sw + 1, no, state);
}

// An index out of range reads as 0, which a caller cannot tell from an LED in state 0.
uint8_t led_get(int row, int no)
{
    return (row >= 0 && row < LED_STU_OWNERS && no >= 0 && no < LED_STU_NUM) ? get(row, no) : 0;
}

void _led_update_status(void)
{
    // One settings set serves the whole pass, so all rows are judged by the same settings. Each
    // successful acquire needs the release below; without a set the LEDs keep their states.
    const TSET* s = runset_acquire();
    if (s == nullptr) return;
    public_rules(s);
    for (int sw = 0; sw < g_sw_num && sw < SW_NUM_MAX; ++sw) switch_rules(sw, s);
    runset_release(s);
}

// Packs the panel's LEDs in slot order, 16 to a word, two bits each. Entry 17 in state 3 goes to
// word 1, shifted by 2, and adds 0xC.
void led_to_hmi(void)
{
    g_dw_led[0] = g_dw_led[1] = 0;
    if (g_led_hmi == nullptr) return;
    // Two words hold 32 LEDs, so later entries of the slot are not sent.
    const int num = g_led_hmi->num < 32 ? g_led_hmi->num : 32;
    for (int i = 0; i < num; ++i) {
        const led_sn& e = g_led_hmi->sn[i];
        // A skipped entry still uses up its position: its bits stay 0 and the following LEDs do
        // not move.
        if (e.no == -1 || e.sw < 0 || e.sw >= LED_STU_OWNERS || e.no < 0 || e.no >= LED_STU_NUM) continue;
        const uint32_t st = get(e.sw, e.no);
        if (st >= 1 && st <= 3) g_dw_led[i / 16] |= st << ((i % 16) * 2);
    }
}

void led_pulse_step(void)
{
    for (int k = 0; k < LED_REQ_NUM; ++k) {
        // Reading and clearing in one step means that a request posted meanwhile is kept for the
        // next call. Several posts between two calls merge into one flash.
        if (std::atomic_ref<uint8_t>(g_run_stu.led[k]).exchange(0, std::memory_order_relaxed) == 0) continue;
        // The network threads post requests 22 and 23 for their two ports: they
        // flash "网口1" and "网口2" (LEDs 22, 23), as requests 12 and 13 do.
        if (k == LED_PUB_NET1 || k == LED_PUB_NET2) set(0, k, 1);
        else if (LED_PUB_PULSE_FIRST + k < LED_STU_NUM) set(0, LED_PUB_PULSE_FIRST + k, 1);
    }
    if (g_bCommLed.exchange(0, std::memory_order_relaxed)) set(0, LED_PUB_COMM_DATA, 1);
}

// Second half of a flash: LEDs set to 1 by led_pulse_step stay lit until this runs.
void led_pulse_clear(void)
{
    // Only the pulse LEDs: 24 to 26 belong to the rules and stay as they are.
    set(0, LED_PUB_COMM_DATA, 0);
    for (int no = LED_PUB_PULSE_FIRST; no <= LED_PUB_NET2; ++no) set(0, no, 0);
    set(0, 27, 0);
    set(0, 28, 0);
}

// Only raises a flag, so a communication thread does not touch the LED table; led_pulse_step does
// the lighting. Numbers out of range are ignored.
void led_comm_request(int req)
{
    if (req >= 0 && req < LED_REQ_NUM) std::atomic_ref<uint8_t>(g_run_stu.led[req]).store(1, std::memory_order_relaxed);
}

void led_info_printf(void)
{
    rt_printf("\r\nslot\tindex\towner\tno\tvalue\tname\r\n");
    for (int slot = 0; slot < EQU_SLOT_MAX; ++slot) {
        const led_config& c = g_led_slot[slot];
        rt_printf("slot%02d:num=%d.\r\n", slot, c.num);
        const int num = c.num < 72 ? c.num : 72;
        for (int i = 0; i < num; ++i) {
            const led_sn& e = c.sn[i];
            if (e.no < 0 || e.no >= LED_STU_NUM || e.sw < 0 || e.sw >= LED_STU_OWNERS) continue;
            const char* name = "";
            // Public names have their own, separately bounded table; a public LED beyond it is
            // printed without a name.
            if (e.sw == 0) name = e.no < PUB_LED_NUM ? g_pub_led_name[e.no] : "";
            else name = g_sw_led_name[e.no];
            rt_printf("%02d\t%02d\t%02d\t%d\t%d\t%s\r\n", slot, i, e.sw, e.no, get(e.sw, e.no), name);
        }
    }
}

// Must be called repeatedly, as it waits by returning. If LED 4 of a row goes from 0 to 3, the
// first call notes the time, and a call after LED_SAVE_DELAY_US writes the file. If the LED is
// back at 0 before that, the wait is dropped and nothing is written.
void _led_status_save(void)
{
    bool differs = get(0, LED_PUB_ACT) != g_led_save[0][LED_PUB_ACT];
    for (int row = 1; row < LED_STU_OWNERS && !differs; ++row) {
        // Only these LEDs trigger a save, which spares the file from ordinary LED changes; the
        // file still receives the whole table.
        for (int no : {4, 5, 6, 11}) differs = differs || get(row, no) != g_led_save[row][no];
    }
    if (!differs) {
        led_save_flag = 0;
        return;
    }
    if (!led_save_flag) {
        led_save_flag = 1;
        g_save_first_us = ustimer_get_origin();
        return;
    }
    if (ustimer_get_duration(g_save_first_us) < LED_SAVE_DELAY_US) return;
    led_save_flag = 0;
    for (int row = 0; row < LED_STU_OWNERS; ++row)
        for (int no = 0; no < LED_STU_NUM; ++no) g_led_save[row][no] = get(row, no);
    rt_printf("\r\n led save len=%d", LED_TABLE_BYTES);
    // Starts zeroed so that bytes between the fields have a fixed value under the CRC. Signature
    // at 0, version at 4, table from 16, and the CRC covers everything before itself.
    uint8_t f[LED_FILE_SIZE] = {};
    put_le32(f, LED_FILE_SIG);
    put_le32(f + 4, LED_FILE_VER);
    std::memcpy(f + 16, g_led_save, LED_TABLE_BYTES);
    put_le16(f + LED_FILE_CRC_AT, CrcStr(f, LED_FILE_CRC_AT));
    // Written whole under a fresh name beside the file, synced and renamed over
    // it: a power loss leaves the old table or the new one, and a link standing
    // at the name is replaced, never written through.
    if (rt_file_write_new(LED_FILE, f, sizeof f, 0644) != 0) rt_printf("\r\n create led save file fail");
}

// Returns 0, the loader's own error, -6 for a wrong size, -4 for a wrong CRC or -5 for a wrong
// signature. On an error the LED table and run status stay untouched.
int _led_readfile(void)
{
    uint8_t* buf = nullptr;
    size_t size = 0;
    const int r = rt_file_load(LED_FILE, O_RDONLY, &buf, &size);
    if (r != 0) return r;
    int res = 0;
    // The size comes first because the checks after it read at fixed offsets in the buffer.
    if (size != LED_FILE_SIZE) res = -6;
    else if (CrcStr(buf, LED_FILE_CRC_AT) != get_le16(buf + LED_FILE_CRC_AT)) res = -4;
    else if (get_le32(buf) != LED_FILE_SIG) res = -5;
    if (res != 0) {
        std::free(buf);
        return res;
    }
    const uint8_t* t = buf + 16;
    for (int row = 0; row < LED_STU_OWNERS; ++row)
        for (int no = 0; no < LED_STU_NUM; ++no) set(row, no, t[row * LED_STU_NUM + no]);
    const uint8_t act = t[LED_PUB_ACT];
    if (act == 3) g_run_stu.pubdz = 1;
    else if (act == 1) g_run_stu.pubdz = 2;
    // The run status must be restored before the rules pass below: with dz still 0, that pass
    // would clear the LED 11 just loaded.
    for (int sw = 0; sw < SW_NUM_MAX; ++sw) {
        RUN_STU_SW& s = g_tRelay[sw].run_stu;
        const uint8_t* row = t + (sw + 1) * LED_STU_NUM;
        s.gl = state_to_code(row[4]);
        s.jd = state_to_code(row[5]);
        s.chzdz = state_to_code(row[6]);
        s.dz = state_to_code(row[11]);
    }
    std::free(buf);
    _led_update_status();
    // The reference is taken after the rules pass, so changes made by the pass itself do not start
    // a save.
    for (int row = 0; row < LED_STU_OWNERS; ++row)
        for (int no = 0; no < LED_STU_NUM; ++no) g_led_save[row][no] = get(row, no);
    return 0;
}

int led_exit(void)
{
    return 0;
}

void led_net_pulse(int port)
{
    // Port 0 posts LED_REQ_NET1 and port 1 the request after it; other ports are ignored.
    if (port == 0 || port == 1) led_comm_request(LED_REQ_NET1 + port);
}
