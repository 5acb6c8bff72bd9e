// hmi_evt.cpp — record browsers, pop-up, clearing and clock page (see header).
#include "hmi_evt.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "e2prom.h"
#include "e2prom_map.h"
#include "equ.h"
#include "hmi_localtime.h"
#include "hmi_page_priv.h"
#include "hmi_set_priv.h"
#include "lcd_comm.h"
#include "plat_clock.h"
#include "rmt_ctrl.h"
#include "rt_crc.h"
#include "rt_time.h"
#include "run_stu.h"
#include "soe.h"
#include "soe_def.h"
#include "soe_save.h"
#include "sw_obj.h"
#include "sys_time.h"

// Pages through the stored event, operation and key records on the screen, pops up a new event,
// clears records and sets the clock. The open and next functions all go through open_area and
// move, which take the counters from g_soe_info, read one record from the E2PROM into m_tEvent and
// have mmd_GetEventShow turn it into text. m_tEvent also holds the position, so an area must be
// opened before it is paged. The fault value list reads the same raw record and so belongs to the
// event on show.
EVENT_SHOW m_tEvent = {};
TIME_SHOW m_SetTime = {};

namespace {

void warn(const char* text) { std::snprintf(m_WarningStr, sizeof m_WarningStr, "%s", text); }

enum Area { AREA_EV, AREA_OPE, AREA_VIP, AREA_DEBUG };
struct AreaDef {
    uint32_t base;
    uint16_t cap;
    const char* empty;
};
// Indexed by Area, so the rows must keep the order of the enum. The debug row reads the same
// storage as the important records and differs only in its message.
const AreaDef k_area[4] = {
    {E2P_EVENT_AREA, uint16_t(E2P_EVENT_AREA_RECS), "无事件记录信息"},
    {E2P_OPER_AREA, uint16_t(E2P_OPER_AREA_RECS), "无操作记录信息"},
    {E2P_IMPORTANT_AREA, uint16_t(E2P_IMPORTANT_AREA_RECS), "无关键记录信息"},
    {E2P_IMPORTANT_AREA, uint16_t(E2P_IMPORTANT_AREA_RECS), "无调试记录信息"},
};

void counts(int a, uint16_t* number, uint16_t* newest)
{
    switch (a) {
    case AREA_EV: *number = g_soe_info.wEvNumber; *newest = g_soe_info.wEvIndex; break;
    case AREA_OPE: *number = g_soe_info.wOpNumber; *newest = g_soe_info.wOpIndex; break;
    case AREA_VIP: *number = g_soe_info.wVipNumber; *newest = g_soe_info.wVipIndex; break;
    default: *number = g_soe_info.wDebugNumber; *newest = g_soe_info.wDebugIndex; break;
    }
}

// Reads record `index` of area `a` into the shown record; false leaves it as it was.
bool read_record(int a, uint16_t index)
{
    // An index past the capacity would address storage outside this area.
    if (index >= k_area[a].cap) return false;
    EVENT_SAVE rec{};
    if (e2prom_read(k_area[a].base + uint32_t(index) * E2P_EVENT_REC_LEN, &rec, sizeof rec) < 0) return false;
    // A slot without the saved flag is not shown, and the record on screen stays.
    if (rec.es_flag != SOE_ES_FLAG_SAVED) return false;
    std::memcpy(m_tEvent.tEv, &rec.es_ev, sizeof m_tEvent.tEv);
    mmd_GetEventShow(&m_tEvent, 0);
    return true;
}

// Starts at the newest record, shown as number n of n. Returns 2 with a record opened, or 5 with a
// message when the area is empty.
int open_area(int a)
{
    // The debug view borrows the important records' counters as they stand at opening; move pages
    // with this copy and does not refresh it.
    if (a == AREA_DEBUG) {
        g_soe_info.wDebugNumber = g_soe_info.wVipNumber;
        g_soe_info.wDebugIndex = g_soe_info.wVipIndex;
    }
    uint16_t n = 0, newest = 0;
    counts(a, &n, &newest);
    if (n == 0) {
        warn(k_area[a].empty);
        return 5;
    }
    if (n > k_area[a].cap) n = k_area[a].cap;
    read_record(a, newest);
    m_tEvent.wCurrent = n;
    m_tEvent.wNumber = n;
    m_tEvent.wIndex = newest;
    return 2;
}

int move(int a, int key)
{
    // Key 5 steps back on a type 160 screen but returns 1 on the others, as key 2 does on both.
    const bool other_panel = g_tScreen.lcd_type != 160;
    if (key == 2 || (other_panel && key == 5)) return 1;
    uint16_t n = 0, newest = 0;
    counts(a, &n, &newest);
    const uint16_t cap = k_area[a].cap;
    if (n > cap) n = cap;
    // A full area is a ring in which the newest record can sit at any index; until then the
    // records fill 0 up to newest.
    const bool full = n >= cap;
    int dir = 0;
    if (key == 4 || key == 6) dir = 1;
    else if (key == 3 || key == 5) dir = -1;
    if (dir == 0) {
        // Key 1 asks for the fault values of the shown record, except among the operation records.
        if (key == 1 && a != AREA_OPE) return mmd_GetAllSoePara();
        return 1;
    }
    if (n < 2) return 1;
    uint16_t cur = m_tEvent.wCurrent, idx = m_tEvent.wIndex;
    if (dir > 0) {
        cur = uint16_t(cur + 1 > n ? 1 : cur + 1);
        // Wraps to 0 after the newest record of a part-filled area, or after the last slot. With 7
        // records and newest at 6, a step from 6 goes to index 0 and the position from 7 to 1.
        if ((!full && idx == newest) || idx >= cap - 1) idx = 0;
        else idx = uint16_t(idx + 1);
    } else {
        cur = uint16_t(cur <= 1 ? n : cur - 1);
        // The reverse step: from index 0 a full area of 100 goes to 99, while one filled only up
        // to 6 goes to 6.
        if (idx == 0) idx = full ? uint16_t(cap - 1) : newest;
        else idx = uint16_t(idx - 1);
    }
    m_tEvent.wCurrent = cur;
    m_tEvent.wIndex = idx;
    read_record(a, idx);
    m_tEvent.wNumber = n;
    return 2;
}

void append(char* out, size_t cap, const char* text)
{
    const size_t n = std::strlen(out);
    // Adds text only while there is room before the terminator, and cuts what does not fit; out
    // must already be a terminated string.
    if (n + 1 < cap) std::snprintf(out + n, cap - n, "%s", text);
}

// Main text and argument lines of a protection or operation event.
int def_text(const EVENT_STRUCT& ev, char* main, size_t cap, char args[3][48])
{
    const int code = ev.ev_code;
    if (code >= EV_NUMBER) {
        std::snprintf(main, cap, "错误代码:%d", code);
        return 0;
    }
    int row = 0;
    main[0] = '\0';
    if (code < EV_PUB_START) {
        // Switch events lie in blocks of SOE_SW_ROWS codes, one block per switch counted from 1,
        // so code SOE_SW_ROWS + 3 is switch 2, row 3.
        const int sw = code / SOE_SW_ROWS + 1;
        row = code % SOE_SW_ROWS;
        if (sw < SOE_SW_NUM) std::snprintf(main, cap, "开关%d", sw);
    } else {
        row = code - SOE_PUB_ROW_OFFSET;
    }
    if (row < 0 || row >= SOENumber) return 0;
    const SOE_DEF& d = tAllSOE[row];
    append(main, cap, d.strName ? d.strName : "");
    // A value of 0 marks the event's return: the low bits of soe_def choose the closing word, and
    // no arguments are listed.
    if (ev.ev_value == 0) {
        append(main, cap, ev_back[d.soe_def & SOE_DEF_BACK_MASK]);
        return 0;
    }
    int na = 0;
    for (int i = 0; i < 3; ++i) {
        // Each attribute byte packs a parameter number in its low bits and a format in its top
        // three: 0x43 >> 5 gives format 2. Parameter 0 means an unused argument.
        const uint8_t at = d.Attrib[i];
        const int para = at & SOE_ATTR_PARA_MASK;
        if (para == 0) continue;
        const int fmt = at >> 5;
        const NAME_DEF& p = ev_para[para < EV_PARA_NUM ? para : 0];
        const char* pname = p.strName ? p.strName : "";
        const char* unit = p.byNo < UNIT_NUM && g_unit[p.byNo].name ? g_unit[p.byNo].name : "";
        const int32_t v = ev.ev_arg[i];
        switch (fmt) {
        case SOE_ATTR_FMT_Q16: {
            char num[FUC_VALUE_STR_LEN];
            FUC_Get_LongValue_String(long(v), num, sizeof num);
            // na advances only when a line is written, so skipped arguments leave no gaps, and it
            // cannot pass 3.
            std::snprintf(args[na++], 48, "%s=%s%s", pname, num, unit);
            break;
        }
        case SOE_ATTR_FMT_INT: std::snprintf(args[na++], 48, "%s=%d%s", pname, int(v), unit); break;
        case SOE_ATTR_FMT_YK:
            if (i == 0) {
                const char* owner = get_yk_owner(int((uint32_t(v) >> 16) & 0xFFFF));
                std::snprintf(args[na++], 48, "通道:%s", owner ? owner : "");
            } else if (i == 1) {
                // The second argument holds the switch in bits 8 to 15 and the output number plus
                // one in the low byte: 0x0203 is switch 2, output index 2. Switch 0 selects the
                // public output names instead.
                const int sw = (v >> 8) & 0xFF, out = (v & 0xFF) - 1;
                if (sw != 0) {
                    const char* nm = out >= 0 && out < SW_DO_NUM ? g_sw_do_name[out] : "";
                    std::snprintf(args[na++], 48, "开关%d%s", sw, nm ? nm : "");
                } else {
                    const char* nm = out >= 0 && out < PUB_DO_NUM ? g_pub_do_name[out] : "";
                    std::snprintf(args[na++], 48, "%s", nm ? nm : "");
                }
            }
            break;
        // This format extends the main text and uses no argument line.
        case SOE_ATTR_FMT_ON: append(main, cap, " 投入"); break;
        default: std::snprintf(args[na++], 48, "%s", "参数错误"); break;
        }
    }
    return na;
}

DATA_MENU_DEF* fault_list() { return &g_tDataMenu2; }

int fault_value(int row, DATA_FIELD_DEF* f)
{
    static const char* const fmt[8] = {"Uab=%s V", "Ubc=%s V", "Uca=%s V", "U0=%s V",
                                       "Ia= %s A", "Ib= %s A", "Ic= %s A", "I0= %s A"};
    // Each row is plain text built from the record, with no data pointer and no editing.
    f->pData = nullptr;
    f->bEdit = 0;
    f->offset = 0;
    if (row < 0 || row >= 8) {
        f->FmtStr[0] = '\0';
        return 0;
    }
    EVENT_STRUCT ev;
    std::memcpy(&ev, m_tEvent.tEv, sizeof ev);
    char num[FUC_VALUE_STR_LEN];
    FUC_Get_LongValue_String(long(ev.allarg[row]), num, sizeof num);
    std::snprintf(f->FmtStr, sizeof f->FmtStr, fmt[row], num);
    return 0;
}

}  // namespace

// Formats the raw record already in s->tEv, so that must be filled first. The main text depends on
// the record type, and only protection and operation events add argument lines.
void mmd_GetEventShow(EVENT_SHOW* s, int)
{
    EVENT_STRUCT ev;
    std::memcpy(&ev, s->tEv, sizeof ev);
    rtc_time_t rtc{};
    timespec_to_rtc(ev.ts, &rtc, 0);
    s->year = rtc.year;
    s->month = rtc.month;
    s->day = rtc.day;
    s->hour = rtc.hour;
    s->min = rtc.min;
    // The ms field counts seconds as well: 12345 becomes 12 s and 345 ms.
    s->sec = uint16_t(rtc.ms / 1000);
    s->ms = uint16_t(rtc.ms % 1000);
    char main[96] = "";
    char args[3][48] = {};
    int na = 0;
    const int kind = ev.ev_type & SOE_TYPE_MASK;
    switch (kind) {
    case SOE_TYPE_EV:
    case SOE_TYPE_OPT: na = def_text(ev, main, sizeof main, args); break;
    case SOE_TYPE_YX: {
        // The code holds the board in its high byte and the input, from 0, in the low one: 0x0203
        // is shown as board 2, input 4.
        const int slot = ev.ev_code >> 8, no = ev.ev_code & 0xFF;
        const char* name = equ_di_name(slot, no);
        std::snprintf(main, sizeof main, "板卡%d开入%d(%s):%s", slot, no + 1, name ? name : "",
                      ev.ev_value == 1 ? "0->1" : "1->0");
        break;
    }
    case SOE_TYPE_DPI: {
        char val[24];
        if (ev.ev_value == 1 || ev.ev_value == 2) std::snprintf(val, sizeof val, "值=%d", int(ev.ev_value));
        else std::snprintf(val, sizeof val, "异常(值=%d)", int(ev.ev_value));
        std::snprintf(main, sizeof main, "双点%02d(点号=0x%04x): %s", int(ev.ev_code), unsigned(soe_db_cp(ev.ev_code)), val);
        break;
    }
    case SOE_TYPE_PLC:
        std::snprintf(main, sizeof main, "PLC(点号=%04x): %d", unsigned(soe_plc_cp(ev.ev_code)), int(ev.ev_value));
        break;
    case SOE_TYPE_LNK: {
        // Bits 21 to 24 hold the channel, 16 to 20 the address and the low 16 a point number:
        // 0x00430005 reads as channel 2, address 3, point 0005.
        const uint32_t a3 = uint32_t(ev.ev_arg[2]);
        std::snprintf(main, sizeof main, "通道%d地址%d(点号%04x:%04x)变位%s", int((a3 >> 21) & 0xF),
                      int((a3 >> 16) & 0x1F), unsigned(ev.ev_code), unsigned(a3 & 0xFFFF),
                      ev.ev_value == 2 ? "0->1" : "1->0");
        break;
    }
    default: std::snprintf(main, sizeof main, "未知类型:%d", int(ev.ev_code)); break;
    }
    // Blanks every line first, so a record with fewer lines leaves none of the previous one's text
    // behind.
    for (auto& l : s->str) std::snprintf(l, sizeof l, "%20s", "");
    std::snprintf(s->namestr, sizeof s->namestr, "%20s", "");
    std::snprintf(s->valuestr, sizeof s->valuestr, "%20s", "");
    int line = 0;
    // The split position is a byte count: that much of the main text goes on the first line and
    // the rest on the second, each padded or cut to 20 bytes.
    const int split = mmd_splitstr(main);
    char part[96];
    std::snprintf(part, sizeof part, "%.*s", split, main);
    std::snprintf(s->str[line++], sizeof s->str[0], "%-20.20s", part);
    if (split < int(std::strlen(main))) std::snprintf(s->str[line++], sizeof s->str[0], "%-20.20s", main + split);
    // The main text takes one or two lines, so up to three arguments still fit in five.
    for (int i = 0; i < na && line < 5; ++i) std::snprintf(s->str[line++], sizeof s->str[0], "%-20.20s", args[i]);
    s->sParaNum = int16_t(na);
    s->sParaCur = 0;
}

int mmd_GetAllSoePara(void)
{
    EVENT_STRUCT ev;
    std::memcpy(&ev, m_tEvent.tEv, sizeof ev);
    if ((ev.ev_type & SOE_TYPE_MASK) != SOE_TYPE_EV || ev.ev_code >= EV_NUMBER || ev.ev_value == 0) return 0;
    const int code = ev.ev_code;
    // Must find the same table row as def_text does, or the fault list would be offered for the
    // wrong events.
    const int row = code < EV_PUB_START ? code % SOE_SW_ROWS : code - SOE_PUB_ROW_OFFSET;
    if (row < 0 || row >= SOENumber || !(tAllSOE[row].soe_def & SOE_DEF_ALLARG)) return 0;
    mmd_initDataMenu(fault_list(), 8, nullptr, fault_value, 85);
    return 3;
}

// Returns 1 only when a new event has been opened for display. The new-event flag is cleared even
// when the pop-up is held back, so an event arriving while a menu is open or the screen is locked
// does not pop up later.
int CheckAutoSOE(void)
{
    const uint8_t menu = g_tScreen.cActiveMenuNo;
    if (g_run_stu.bHmiRmtTest) {
        // During the remote test the pop-up stays off within menus 124 to 129; being in any other
        // menu ends the test flag.
        if (menu >= 124 && menu <= 129) {
            g_soe_info.bDpNew = 0;
            return 0;
        }
        g_run_stu.bHmiRmtTest = 0;
    }
    if (menu != 0 || g_tLcdComm.bLock) {
        g_soe_info.bDpNew = 0;
        return 0;
    }
    if (!g_soe_info.bDpNew) return 0;
    g_soe_info.bDpNew = 0;
    // An empty area makes open_area return 5, which counts as nothing to show.
    return open_area(g_bVipSoe_show ? AREA_VIP : AREA_EV) == 2 ? 1 : 0;
}

int mmd_GetEvent(int, int) { return open_area(AREA_EV); }
int mmd_GetOpe(int, int) { return open_area(AREA_OPE); }
int mmd_GetVipEvent(int, int) { return open_area(AREA_VIP); }
int mmd_GetDebugEvent(int, int) { return open_area(AREA_DEBUG); }
int mmd_GetNextEv(int key) { return move(AREA_EV, key); }
int mmd_GetNextOpe(int key) { return move(AREA_OPE, key); }
int mmd_GetNextVip(int key) { return move(AREA_VIP, key); }
int mmd_GetNextDebug(int key) { return move(AREA_DEBUG, key); }

int mmd_ClearSOE(int, int)
{
    soe_clear_ev();
    soe_record_opt(EV_CLEAR_SOE, 0);
    warn("事件库清除完毕");
    return 5;
}

int mmd_ClearOperateSOE(int, int)
{
    soe_clear_opt();
    // Recorded after the clear, so that this entry is not made ahead of the wipe.
    soe_record_opt(EV_CLEAR_OPE, 0);
    warn("操作记录清除完毕");
    return 5;
}

// Fills the clock page with the current local time as the starting point for editing.
int mmd_GetSetTime(int, int)
{
    hmi_local_time(m_SetTime);
    return 0;
}

int mmd_SetTime(int, int)
{
    const TIME_SHOW& t = m_SetTime;
    const char* err = nullptr;
    // The first failed check decides the message, and the clock is then left alone. Years have two
    // digits, so year % 4 settles February: 24 allows 29 days, 25 only 28.
    if (t.year >= 100) err = "年设置错误";
    else if (t.month < 1 || t.month > 12) err = "月设置错误";
    else if (t.day < 1 || t.day > 31) err = "日设置错误";
    else if (t.hour > 23) err = "时设置错误";
    else if (t.minute >= 60) err = "分设置错误";
    else if (t.second >= 60) err = "秒设置错误";
    else if (t.month == 2 && t.day > (t.year % 4 == 0 ? 29 : 28)) err = "日设置错误";
    // A day beyond its month is refused here rather than by the clock.
    else if ((t.month == 4 || t.month == 6 || t.month == 9 || t.month == 11) && t.day > 30) err = "日设置错误";
    if (err) {
        warn(err);
        return 5;
    }
    rtc_time_t r{};
    r.year = t.year;
    r.month = uint8_t(t.month);
    r.day = uint8_t(t.day);
    r.hour = uint8_t(t.hour);
    r.min = uint8_t(t.minute);
    // Seconds travel as milliseconds; the largest, 59000, still fits 16 bits.
    r.ms = uint16_t(t.second * 1000);
    warn(sys_time_set(&r) == 0 ? "时间设置成功" : "读RTC失败");
    return 5;
}
