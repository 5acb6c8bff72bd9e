// pda.cpp — the handheld tool's link on the panel bus (see header).
#include "pda_priv.h"
#include "main_state.h"

#include "adc.h"
#include "dido.h"
#include "equ.h"
#include "hmi_bus_priv.h"
#include "hmi_secret.h"
#include "hs_log.h"
#include "iec_transfile.h"
#include "plat_clock.h"
#include "pro_reset.h"
#include "rmt_ctrl.h"
#include "rt_crc.h"
#include "rt_err.h"
#include "rt_file.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "rt_time.h"
#include "run_para.h"
#include "run_set.h"
#include "set_file.h"
#include "set_store.h"
#include "set_table.h"
#include "soe.h"
#include "soe_def.h"
#include "soe_save.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "sys_time.h"
#include "ustimer.h"
#include "watchdog.h"
#include "e2prom.h"
#include "e2prom_map.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

// Answers a handheld tool on the panel bus: discovery, settings, event records, measured values,
// device actions, file transfer and login. PDA_Board_Recv puts frames into a receive ring and
// PDA_app, called repeatedly, takes one out, lets comm_app dispatch it, and passes one queued
// answer to the bus. Answers go through pda_data_echo into a send ring, and long lists are sent
// item by item from auto_step, so no request blocks the caller. Requests that change something
// need a login that lapses without traffic. g_tPDA holds the progress of the list being sent and
// g_arrPDASetBuf the settings being edited.
PDA_COMM g_tUartPDA;
PDA_APP_DEF g_tPDA;
PDA_Log g_PDA_Log;
// Working copy of the setting group listed last. Edits from the tool change this copy alone; they
// take effect when save_group writes it, and another list request for a group overwrites them.
float g_arrPDASetBuf[PDA_SET_BUF_NUM];
// The order matters: the numbers are used as indexes by cmd_actions and save_group, and each
// success text must be followed directly by its failure text.
const char* const g_PDA_Record[10] = {"PDA遥控合闸", "PDA遥控分闸", "定值整定成功", "定值整定失败", "内部定值成功",
                                      "内部定值失败", "参数整定成功", "参数整定失败", "信号复归",   "系统重启"};

namespace {

constexpr int LOG_OPERATE = 1;
constexpr int GROUP0_FIRST = PUB_SET_NUM;   // first line setting of the running area's values
constexpr int GROUP_COUNT[3] = {SW_SET_NUM, CST_SET_NUM, EQUIP_PARA_NUM};

// Version shown to the tool: the application version 50101 as 5.01.01.

int s_login_on = 0;
// Time of the login or of the latest accepted command after it; pda_logged_in measures the idle
// time from here.
uint32_t s_login_us = 0;
int s_restart_pending = 0;
uint32_t s_restart_us = 0;
// The running area's whole set (public + line settings) behind group 0.
float s_set_all[SET_DEF_ALL_NUM];

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void put_be32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// Gives nullptr for a group above 2. The callers index the result directly, so they must check the
// group first.
const TSETTABLE* group_table(int g)
{
    return g == 0 ? tSwSetTable : g == 1 ? tCstSetTable : g == 2 ? tEquipParaTable : nullptr;
}

// Logs operation text i together with the tool's id from its last discovery. i must be an index of
// g_PDA_Record, 0 to 9; a text that is too long is cut.
void record_opelog(int i)
{
    char text[128];
    std::snprintf(text, sizeof text, "PDA编号:%s %s", reinterpret_cast<const char*>(g_PDA_Log.pda_id_buf),
                  g_PDA_Record[i]);
    log_str_time(0, text, 1, 0);
}

// Queues a short answer. The list must not exceed the 16 bytes of b, and the result of the
// queueing is dropped, so an answer that finds the ring full is lost.
void echo(uint8_t cmd, std::initializer_list<uint8_t> data)
{
    uint8_t b[16];
    int n = 0;
    for (uint8_t v : data) b[n++] = v;
    pda_data_echo(cmd, n, b);
}

// ---- setting groups ----

void load_group(int g)
{
    if (g == 1) {
        if (!ReadPara(g_arrPDASetBuf, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable))
            GetDefPara(g_arrPDASetBuf, CST_SET_NUM, tCstSetTable);
    } else if (g == 2) {
        if (!ReadPara(g_arrPDASetBuf, SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable))
            GetDefPara(g_arrPDASetBuf, EQUIP_PARA_NUM, tEquipParaTable);
    } else {
        // The tool lists the descriptions of one switch's line settings: the buffer
        // holds exactly those values (slots 41.. of the running area), so item k
        // is line setting k and a save writes back only what the tool edited.
        if (!ReadSet(int(m_runsection), s_set_all)) {
            rt_err_set(25, 0);
            GetDefSet(s_set_all);
        }
        std::memcpy(g_arrPDASetBuf, s_set_all + GROUP0_FIRST, sizeof(float) * SW_SET_NUM);
    }
}

// Stores the working copy as group g, logs the outcome and, on success, rebuilds the running
// values from it. The tables are indexed by g, which the caller has limited to 0 to 2.
void save_group(int g)
{
    static const uint16_t ok_ev[3] = {EV_SET_OK, EV_CSTSET_OK, EV_EQUPARA_OK};
    static const uint16_t fail_ev[3] = {EV_SET_FAIL, EV_CSTSET_FAIL, EV_EQUPARA_FAIL};
    static const int ok_text[3] = {2, 4, 6};
    static const int err_no[3] = {25, 26, 24};
    int done = 0;
    if (g == 1) {
        done = SavePara(g_arrPDASetBuf, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable);
    } else if (g == 2) {
        done = SavePara(g_arrPDASetBuf, SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable);
    } else {
        // The other values of the area as they stand now, the line settings as edited.
        static float now[SET_DEF_ALL_NUM];
        // Reading the area again keeps changes made to its other settings since the tool listed
        // it. If this read fails, the copy from load_group is used as the base.
        if (ReadSet(int(m_runsection), now)) std::memcpy(s_set_all, now, sizeof(float) * SET_ALL_NUM);
        else rt_printf("PDA:定值区读取失败,按列出值保存\r\n");
        std::memcpy(s_set_all + GROUP0_FIRST, g_arrPDASetBuf, sizeof(float) * SW_SET_NUM);
        done = SaveSet(int(m_runsection), s_set_all);
    }
    if (done) {
        soe_record_opt(ok_ev[g], 0);
        record_opelog(ok_text[g]);
        if (g == 2) MakeRunPara(0, 0);
        else MakeRunSet(0);
        // A save that works also ends an earlier failure: the failure event is recorded with value
        // 0, meaning it has returned, and the matching error is cleared.
        if (soe_check(fail_ev[g])) soe_record_ev(fail_ev[g], 0, 0, 0, 0);
        rt_err_clr(uint32_t(err_no[g]), 0);
    } else {
        soe_record_opt(fail_ev[g], 0);
        // Failure texts sit one place after their success texts: group 1 logs text 4 on success
        // and 5 here.
        record_opelog(ok_text[g] + 1);
    }
}

// Clears the 32-byte field first, so a name of up to n bytes ends in a zero as long as n is below
// 32.
void put_name(char* dst, const char* name, int n)
{
    std::memset(dst, 0, 32);
    if (name) std::strncpy(dst, name, size_t(n));
}

// Builds list entry k in the layout sent to the tool. Kinds 0 to 2 are the setting groups, 3 the
// measurements and 4 the digital inputs, matching what cmd_settings and cmd_values store in
// bySetType. The caller keeps k within the list.
void build_item(int kind, int k, pda_set_item* it)
{
    std::memset(it, 0, sizeof *it);
    if (kind <= 2) {
        const TSETTABLE& row = group_table(kind)[k];
        it->wType = row.wType;
        it->wUnit = row.wUnit;
        // Rows that are not lists carry 0xFFFF, as no list index applies to them.
        it->wList = row.wType == SET_KIND_LIST && row.list ? uint16_t(set_get_list_index(row.list)) : 0xFFFF;
        put_name(it->szName, row.szName, 18);
        it->fMin = row.fMin;
        it->fMax = row.fMax;
        it->fDef = row.fDef;
        it->fDev = it->fNew = g_arrPDASetBuf[k];
        return;
    }
    it->wType = 8;
    it->wList = 0xFFFF;
    char name[32] = "";
    if (kind == 3) {
        int64_t raw = 0;
        const mea_desc* d = nullptr;
        if (k < 16) {
            d = &g_pub_ac_desc[k];
            raw = int64_t(g_ui[k].e);
            std::snprintf(name, sizeof name, "%-4.4s", d->name ? d->name : "");
            rt_printf("A%d:%f\r\n", k, double(raw) / 65536.0);
        } else if (k < 64) {
            // Channels 16..63: eight per switch, named by the switch and its measurement.
            const int sw = (k - 16) / 8 + 1, m = (k - 16) % 8;
            d = &g_sw_ac_desc[m];
            raw = int64_t(g_ui[k].e);
            std::snprintf(name, sizeof name, "%-4.4s%d", d->name ? d->name : "", sw);
            rt_printf("B%d:%f\r\n", k, double(raw) / 65536.0);
        } else {
            // Channels from 64 on continue the public measurements after a gap, so k = 64 reads
            // entry 19.
            d = &g_pub_ac_desc[k - 45];
            raw = g_sw_pub.ac_in[k - 45];
            std::snprintf(name, sizeof name, "%-4.4s", d->name ? d->name : "");
            rt_printf("D%d:%f\r\n", k, double(raw) / 65536.0);
        }
        it->wUnit = d->unit;
        // Sends the fixed-point number itself, where 65536 stands for 1.0, as the division in the
        // console lines shows: 220.0 goes out as 14417920.
        it->fDev = float(raw);
    } else {
        const char* n = k < PUB_DI_NUM ? g_pub_di_name[k] : g_sw_di_name[k - PUB_DI_NUM];
        std::snprintf(name, sizeof name, "%s", n ? n : "");
    }
    std::memcpy(it->szName, name, sizeof it->szName);
}

// Sends what is due without a new request: the delayed answer to a discovery, and one entry of the
// running list per call.
void auto_step()
{
    // The signed difference keeps the comparison right when the tick counter wraps. With a due
    // time of 0x10 and a counter of 0xFFFFFFF0 it is -32, so the answer still waits.
    if (g_tPDA.bSearch && int32_t(dTCounter.load() - g_tPDA.dEchoT) >= 0) {
        g_tPDA.bSearch = 0;
        echo(0xE1, {1});
    }
    // byItemNo is the index after the last entry asked for, not a number of entries. Both fields
    // at 0 mean that no list is running.
    if (g_tPDA.bySendNo < g_tPDA.bySetNum && g_tPDA.bySendNo < g_tPDA.byItemNo) {
        const int kind = g_tPDA.bySetType;
        uint8_t b[3 + PDA_ITEM_LEN];
        b[0] = 2;
        b[1] = kind <= 2 ? uint8_t(kind) : uint8_t(kind - 3);
        b[2] = g_tPDA.bySendNo;
        pda_set_item it;
        build_item(kind, g_tPDA.bySendNo, &it);
        std::memcpy(b + 3, &it, PDA_ITEM_LEN);
        // The position advances only if the entry was queued, so with a full send ring the same
        // entry is tried again at the next call.
        if (pda_data_echo(kind <= 2 ? 0xE3 : 0xE5, sizeof b, b) == 0) ++g_tPDA.bySendNo;
        if (g_tPDA.bySendNo >= g_tPDA.bySetNum || g_tPDA.bySendNo >= g_tPDA.byItemNo)
            g_tPDA.bySendNo = g_tPDA.byItemNo = 0;
    }
}

// ---- events ----

void arg_text(const SOE_DEF& d, int i, int32_t v, char* out, size_t size)
{
    const int para = d.Attrib[i] & SOE_ATTR_PARA_MASK;
    const char* name = para < EV_PARA_NUM ? ev_para[para].strName : "";
    const int unit_row = para < EV_PARA_NUM ? ev_para[para].byNo : 0;
    const char* u = unit_row < UNIT_NUM && g_unit[unit_row].name ? g_unit[unit_row].name : "";
    switch (d.Attrib[i] >> 5) {
    case 0: {
        char num[FUC_VALUE_STR_LEN];
        FUC_Get_LongValue_String(long(v), num, sizeof num);
        std::snprintf(out, size, "%s=%s%s", name, num, u);
        break;
    }
    case 1: std::snprintf(out, size, "%s=%d%s", name, int(v), u); break;
    case 2: {
        // The value packs three numbers: the owner in the upper 16 bits, the switch in bits 8 to
        // 15 and the output in bits 0 to 7. 0x00030205 is owner 3, switch 02, output 05; a switch
        // of 0 means a public output.
        const uint32_t a = uint32_t(v);
        const char* owner = get_yk_owner(int(a >> 16));
        if (!owner) owner = "";
        if ((a >> 8) & 0xFF) std::snprintf(out, size, "%s:开关%02d开出%02d", owner, int((a >> 8) & 0xFF), int(a & 0xFF));
        else std::snprintf(out, size, "%s:公共开出%02d", owner, int(a & 0xFF));
        break;
    }
    case 3: std::snprintf(out, size, "投入"); break;
    default: std::snprintf(out, size, "参数错误"); break;
    }
}

// Writes the text lines of a defined event: its name with arguments when it occurs, or with the
// return text when its value is 0.
void event_def_text(SoeLine& t, const EVENT_STRUCT& ev)
{
    const int code = ev.ev_code;
    if (code > 1258) {
        char title[32];
        std::snprintf(title, sizeof title, "错误代码:%d", code);
        t.add("%-16s\r\n", title);
        return;
    }
    int sw = 0, row;
    if (code < 191) sw = 1, row = code;
    else if (code <= 1145) sw = code / 191 + 1, row = code % 191;
    else row = code - SOE_PUB_ROW_OFFSET;
    if (row < 0 || row >= SOENumber) {
        t.add("%-16s\r\n", "");
        return;
    }
    const SOE_DEF& d = tAllSOE[row];
    const char* name = d.strName ? d.strName : "";
    const bool prefix = sw != 0 && sw <= g_sw_num;
    if (prefix) t.add("开关%02d ", sw);
    if (ev.ev_value != 0) {
        int args[3], na = 0;
        for (int i = 0; i < 3; ++i)
            if (d.Attrib[i] & SOE_ATTR_PARA_MASK) args[na++] = i;
        char line[64];
        int first = 0;
        if (prefix) {
            t.add("%-17.17s", name);
            if (na > 0) {
                arg_text(d, args[0], ev.ev_arg[args[0]], line, sizeof line);
                // The plus sign tells the reader that more arguments follow on the next lines.
                if (na > 1) t.add("%-18.18s+", line);
                else t.add("%-19.19s", line);
                first = 1;
            }
        } else {
            t.add("%-20.20s", name);
        }
        t.add("\r\n");
        for (int j = first; j < na; ++j) {
            arg_text(d, args[j], ev.ev_arg[args[j]], line, sizeof line);
            t.add("%-19.19s\r\n", line);
        }
        return;
    }
    const char* back = ev_back[d.soe_def & SOE_DEF_BACK_MASK];
    // A short name shares its line with the return text and a blank line follows; a long one puts
    // the return text on the second line. Either way the entry takes two lines.
    if (std::strlen(name) < 17) {
        t.add("%s%s\r\n", name, back);
        t.add("%20s\r\n", "");
    } else {
        t.add("%-20.20s\r\n", name);
        t.add("%-15s\r\n", back);
    }
}

// ---- the requests ----

bool guarded(int cmd, int sub, const uint8_t* p, int n)
{
    switch (cmd) {
    case 99: return sub == 3 || sub == 4;
    case 102: return sub == 1 || sub == 2 || sub == 3 || sub == 5 || sub == 6;   // 4 reads; others do not exist
    case 103: return n > 3 && (p[3] == 3 || p[3] == 5 || p[3] == 7);
    default: return false;
    }
}

// Handles the setting groups in the order the tool uses them: count, list, edit, save. Edit and
// save work on the group listed last, not on a group number from the request, so a list request
// must come first.
void cmd_settings(const uint8_t* p, int n)
{
    const int sub = p[3];
    if (sub == 1 && n >= 5) {
        const int g = p[4];
        echo(0xE3, {1, uint8_t(g), uint8_t(g <= 2 ? GROUP_COUNT[g] : 0)});
    } else if (sub == 2 && n >= 7) {
        const int g = p[4];
        if (g > 2) return;
        // Reloads the working copy on each list request, which also discards edits that were not
        // saved.
        load_group(g);
        const int count = GROUP_COUNT[g];
        g_tPDA.bySetType = uint8_t(g);
        g_tPDA.bySetNum = uint8_t(count);
        g_tPDA.bySendNo = p[5];
        // Computed as int, so start plus count can't wrap in a byte before it is cut to the group
        // size. Start 10 and count 8 give 18, and auto_step sends entries 10 to 17.
        const int end = p[5] + p[6];
        g_tPDA.byItemNo = uint8_t(end < count ? end : count);
    } else if (sub == 3 && n >= 6 + PDA_ITEM_LEN) {
        const int item = p[5];
        const int g = g_tPDA.bySetType;
        if (g <= 2 && item < g_tPDA.bySetNum) {
            pda_set_item it;
            std::memcpy(&it, p + 6, PDA_ITEM_LEN);
            const TSETTABLE& row = group_table(g)[item];
            const bool raw = it.wType >= 6 && it.wType <= 8;
            const float v = it.fNew;
            if (raw || CheckFloatSet(&v, row.fMax, row.fMin) == 0) g_arrPDASetBuf[item] = v;
        }
        echo(0xE3, {3, uint8_t(g), uint8_t(item)});
    } else if (sub == 4) {
        const int g = g_tPDA.bySetType;
        if (g > 2) return;
        save_group(g);
        echo(0xE3, {4, uint8_t(g)});
    }
}

// Reports how many event or operation records exist, or sends one of them as text. A record number
// beyond the count, an unknown kind or a failed read gets no answer. Numbers travel low byte first
// here.
void cmd_records(const uint8_t* p, int n)
{
    const int sub = p[3];
    if (n < 5) return;
    const int kind = p[4];
    const uint16_t number = kind == 0 ? g_soe_info.wEvNumber : kind == 1 ? g_soe_info.wOpNumber : 0;
    if (sub == 1) {
        echo(0xE4, {1, uint8_t(kind), uint8_t(number), uint8_t(number >> 8)});
    } else if (sub == 2 && n >= 7) {
        const int rec = p[5] | p[6] << 8;
        if (kind > 1 || rec >= number) return;
        const uint16_t index = kind == 0 ? g_soe_info.wEvIndex : g_soe_info.wOpIndex;
        const int cap = kind == 0 ? int(E2P_EVENT_AREA_RECS) : int(E2P_OPER_AREA_RECS);
        if (index >= cap) return;
        // Counts back from the index through the circular area. With index 2, record 5 and an area
        // of 100 the slot is (2 - 5 + 100) % 100 = 97; adding cap keeps the dividend from going
        // negative.
        const int slot = (int(index) - rec % cap + cap) % cap;
        EVENT_SAVE es{};
        const uint32_t base = kind == 0 ? E2P_EVENT_AREA : E2P_OPER_AREA;
        if (e2prom_read(base + uint32_t(slot) * E2P_EVENT_REC_LEN, &es, sizeof es) != 0) return;
        uint8_t b[BUS_PAYLOAD_MAX];
        b[0] = 2;
        b[1] = uint8_t(kind);
        b[2] = p[5];
        b[3] = p[6];
        // Leaves space for the 3 bytes of address and command that pda_data_echo puts in front and
        // for the 4 bytes already in b.
        const int room = BUS_PAYLOAD_MAX - 3 - 4;
        const int len = pda_event_text(&es.es_ev, reinterpret_cast<char*>(b + 4), room);
        pda_data_echo(0xE4, 4 + len + 1, b);
    }
}

uint32_t input_word()
{
    auto on = [](uint16_t row) {
        // An input that is not configured, a missing table or a row beyond it reads as off, so the
        // table is never indexed out of range.
        if (row == 0xFFFF || g_equ_config_di == nullptr || g_equ_config == nullptr || row >= g_equ_config->di_num)
            return false;
        const equ_config_di& c = g_equ_config_di[row];
        return dido_di_is_on(c.slot, c.index) != 0;
    };
    uint32_t w = 0;
    for (int i = 0; i < PUB_DI_NUM; ++i)
        if (on(g_sw_pub.di_cfg_index[i])) w |= 1u << i;
    for (int j = 0; j < SW_DI_NUM; ++j)
        if (on(g_sw[0].di_cfg_index[j])) w |= 1u << ((30 + j) % 32);
    return w;
}

// Serves measurements (list 0) and digital inputs (list 1): their count, their descriptions entry
// by entry, or the present values in one answer.
void cmd_values(const uint8_t* p, int n)
{
    const int sub = p[3];
    if (n < 5) return;
    const int list = p[4];
    if (sub == 1) {
        if (list == 0) rt_printf("设备应答成功!\r\n");
        echo(0xE5, {1, uint8_t(list), uint8_t(list == 0 ? PDA_MEA_NUM : list == 1 ? PDA_DI_NUM : 0)});
    } else if (sub == 2 && n >= 7) {
        if (list > 1) return;
        const int count = list == 0 ? PDA_MEA_NUM : PDA_DI_NUM;
        // Shares the progress fields with the setting lists. A value list therefore replaces a
        // setting list still being sent, and the tool has to list a group again before it can edit
        // or save.
        g_tPDA.bySetType = uint8_t(3 + list);
        g_tPDA.bySetNum = uint8_t(count);
        g_tPDA.bySendNo = p[5];
        const int end = p[5] + p[6];
        g_tPDA.byItemNo = uint8_t(end < count ? end : count);
    } else if (sub == 3) {
        uint8_t b[3 + 80];
        b[0] = 3;
        b[1] = uint8_t(list);
        if (list == 1) {
            put_be32(b + 2, input_word());
            pda_data_echo(0xE5, 6, b);
        } else if (list == 0) {
            for (int c = 0; c < 20; ++c) {
                const uint32_t v = uint32_t(g_ui[c].e) & 0xFFFFFF;
                put_be32(b + 2 + 4 * c, v);
            }
            pda_data_echo(0xE5, 82, b);
        }
    }
}

// Carries out the device actions, which guarded lets through after a login except for reading the
// clock. Closing and opening a switch just set a request flag in g_tPDA here.
void cmd_actions(const uint8_t* p, int n)
{
    const int sub = p[3];
    switch (sub) {
    case 1:
        record_opelog(8);
        SignalReset(0, 1);
        rt_printf("PDA复归信号产生\r\n");
        echo(0xE6, {1});
        break;
    case 2:
        record_opelog(0);
        g_tPDA.bPDAHz = 1;
        echo(0xE6, {2});
        break;
    case 3:
        record_opelog(1);
        g_tPDA.bPDATz = 1;
        echo(0xE6, {3});
        break;
    case 4: {
        timespec ts{};
        plat_clock_gettime(CLOCK_REALTIME, &ts);
        // Adds 8 hours in seconds to the system clock before the conversion, so the tool receives
        // UTC+8.
        ts.tv_sec += 28800;
        rtc_time_t t{};
        timespec_to_rtc(ts, &t, 1);
        uint8_t b[9];
        b[0] = 4;
        std::memcpy(b + 1, &t, 8);
        pda_data_echo(0xE6, 9, b);
        break;
    }
    case 5: {
        // Address, command and sub-command take 4 bytes and the time 8, so anything below 12 is
        // incomplete and gets no answer.
        if (n < 12) return;
        rtc_time_t t;
        std::memcpy(&t, p + 4, 8);
        sys_time_set_rmt(&t);
        echo(0xE6, {5});
        break;
    }
    case 6:
        record_opelog(9);
        echo(0xE6, {6});
        s_restart_pending = 1;
        // The restart itself is left to PDA_app, so the answer queued above still has time to go
        // out.
        s_restart_us = ustimer_get_origin();
        break;
    default: break;
    }
}

void cmd_password(const uint8_t* p, int n)
{
    const int sub = p[3];
    if (n < 8 || (sub != 1 && sub != 2)) return;
    const uint32_t v = be32(p + 4);
    bool ok;
    // The stored password is compared only for a nonzero entry, so a stored value of 0 can't be
    // matched by sending 0.
    if (sub == 1) ok = hmi_secret_master_num_is(HS_MASTER_MAINT, v) || (v != 0 && v == tRunPara.wPassword);
    else ok = hmi_secret_user_refused(v) != 0;
    if (ok) {
        s_login_on = 1;
        s_login_us = ustimer_get_origin();
    }
    echo(0xE8, {uint8_t(ok ? sub : 3)});
}

void build_time(char out[20])
{
    std::memcpy(out, app_build_time(), 19);
    out[19] = 0;
}

void cmd_version()
{
    char bt[20];
    build_time(bt);
    uint8_t b[BUS_PAYLOAD_MAX];
    b[0] = 1;
    // snprintf returns the full length even if the text was cut. Such a length fails the size
    // check in pda_data_echo, so no answer is sent and nothing is read beyond b.
    const int len = std::snprintf(reinterpret_cast<char*>(b + 1), sizeof b - 1,
                                  "PL-KRVA\r\n版本号:V%d.%02d.%02d\r\n生成日期:\r\n%s\r\n校验码:%04XH\r\n", PDA_VER_A,
                                  PDA_VER_B, PDA_VER_C, bt, unsigned(m_CodeCrc));
    rt_printf("cmd_len = %d\r\n", len);
    pda_data_echo(0xED, 1 + len, b);
}

// Checks and dispatches one received frame: byte 1 is the payload length, and the payload from
// byte 4 holds the address, high byte first, the command and the sub-command. Frames for another
// address are ignored; 0xFFFF addresses every device.
void comm_app(uint8_t* f)
{
    const int n = f[1];
    if (f[0] != 0x68 || n < 3) return;
    uint8_t* p = f + 4;
    const uint16_t addr = be16(p);
    const int cmd = p[2];
    if (addr != 0xFFFF && addr != tRunPara.byAddr) return;
    if (cmd == 97) {
        if (addr != 0xFFFF || n < 12) return;
        rt_printf("收到PDA广播信号...\r\n");
        std::memcpy(g_PDA_Log.pda_id_buf, p + 4, 8);
        g_PDA_Log.pda_id_buf[8] = 0;
        s_login_on = 0;   // a new discovery: another tool may be talking now
        g_tPDA.bSearch = 1;
        // Spreads the answers to a broadcast by address, so devices on one bus don't all reply
        // together: address 5 waits 5 × PDA_ECHO_TICKS.
        g_tPDA.dEchoT = dTCounter.load() + uint32_t(tRunPara.byAddr & 0xFF) * PDA_ECHO_TICKS;
        return;
    }
    if (n < 4) return;
    const int sub = p[3];
    if (guarded(cmd, sub, p, n)) {
        if (!pda_logged_in()) {
            rt_printf("PDA:未登录,命令%d/%d不执行\r\n", cmd, n > 3 ? p[3] : 0);
            // The tool's "false" answer, so it does not wait for a reply that never comes.
            echo(0xE8, {3});
            return;
        }
    }
    // Any further command renews the login, reads included, so it lapses after a pause and not at
    // a fixed time after the password.
    if (pda_logged_in()) s_login_us = ustimer_get_origin();
    switch (cmd) {
    case 99: cmd_settings(p, n); break;
    case 100: cmd_records(p, n); break;
    case 101: cmd_values(p, n); break;
    case 102: cmd_actions(p, n); break;
    case 103: PDA_TransFile(&g_tUartPDA, p + 3, n - 3); break;
    case 104: cmd_password(p, n); break;
    case 109: cmd_version(); break;
    default: break;
    }
}

}  // namespace

// The login ends lazily: there is no timer, the idle time is compared at each call and the mark
// cleared once PDA_LOGIN_US is exceeded.
int pda_logged_in(void)
{
    if (s_login_on && ustimer_get_duration(s_login_us) > PDA_LOGIN_US) s_login_on = 0;
    return s_login_on;
}

void PDA_Comm_Init(void)
{
    g_tPDA = PDA_APP_DEF{};
    std::memset(&g_PDA_Log, 0, sizeof g_PDA_Log);
    g_tUartPDA.s_head = g_tUartPDA.s_tail = g_tUartPDA.r_head = g_tUartPDA.r_tail = 0;
    s_login_on = 0;
    s_restart_pending = 0;
    pda_file_reset();
}

void PDA_Board_Recv(int len, uint8_t* para)
{
    if (para == nullptr || len < 6 || len > 256) return;
    // One slot stays empty, because equal head and tail mean an empty ring. It therefore holds
    // PDA_SLOTS - 1 frames, and a further one is dropped.
    const uint8_t next = uint8_t((g_tUartPDA.r_head + 1) % PDA_SLOTS);
    if (next == g_tUartPDA.r_tail) {
        rt_printf("PDA:接收缓冲满,丢弃一帧\r\n");
        return;
    }
    std::memset(g_tUartPDA.r_buf[g_tUartPDA.r_head], 0, 256);
    std::memcpy(g_tUartPDA.r_buf[g_tUartPDA.r_head], para, size_t(len));
    g_tUartPDA.r_head = next;
}

// Puts address and command in front of the data, packs the frame straight into the next free slot
// and returns 0. It returns -1 if the data is too long, the ring is full or the packing fails;
// head moves last, so a failed frame is not sent.
int pda_data_echo(uint8_t cmd, int len, const uint8_t* data)
{
    if (len < 0 || len + 3 > BUS_PAYLOAD_MAX || (len > 0 && data == nullptr)) return -1;
    const uint8_t next = uint8_t((g_tUartPDA.s_head + 1) % PDA_SLOTS);
    if (next == g_tUartPDA.s_tail) {
        rt_printf("PDA:发送缓冲满,丢弃应答0x%02X\r\n", cmd);
        return -1;
    }
    uint8_t payload[BUS_PAYLOAD_MAX];
    payload[0] = uint8_t(tRunPara.byAddr >> 8);
    payload[1] = uint8_t(tRunPara.byAddr);
    payload[2] = cmd;
    if (len > 0) std::memcpy(payload + 3, data, size_t(len));
    if (protocol_packet(payload, len + 3, BUS_UNIT_SELF, BUS_UNIT_PDA, g_tUartPDA.s_buf[g_tUartPDA.s_head]) < 0)
        return -1;
    g_tUartPDA.s_head = next;
    return 0;
}

void PDA_app(void)
{
    if (g_tUartPDA.r_head != g_tUartPDA.r_tail) {
        comm_app(g_tUartPDA.r_buf[g_tUartPDA.r_tail]);
        // The slot is released after comm_app has finished, since the frame is read in place and
        // could otherwise be overwritten by a new one.
        g_tUartPDA.r_tail = uint8_t((g_tUartPDA.r_tail + 1) % PDA_SLOTS);
    }
    auto_step();
    if (g_tUartPDA.s_head != g_tUartPDA.s_tail) {
        const uint8_t* f = g_tUartPDA.s_buf[g_tUartPDA.s_tail];
        // f[1] is the payload length and the frame adds 6 bytes around it. If the bus doesn't take
        // the frame, the tail stays and it is offered again at the next call.
        if (Add_Uart_Frame(BUS_RING_TOOL, f[1] + 6, f) == 0)
            g_tUartPDA.s_tail = uint8_t((g_tUartPDA.s_tail + 1) % PDA_SLOTS);
    }
    // A restart asked for leaves its reply first and runs 5 s later; the main
    // loop keeps working meanwhile.
    if (s_restart_pending && ustimer_get_duration(s_restart_us) >= PDA_RESTART_US) {
        s_restart_pending = 0;
        watchdog_reset_cpu(WDT_RESET_DEVICE);
    }
    pda_file_tick();
}

// Writes an event as text lines into out and returns the length: date and time first, then a part
// that depends on the event type. Missing arguments or a size of 0 or less give 0.
int pda_event_text(const EVENT_STRUCT* ev, char* out, int size)
{
    if (ev == nullptr || out == nullptr || size <= 0) return 0;
    out[0] = 0;
    SoeLine t{out, size};
    rtc_time_t rtc{};
    timespec_to_rtc(ev->ts, &rtc, 0);
    t.add("20%02hu年%02hu月%0hu日\r\n%02hu:%02hu:%02hu.%03hu秒\r\n", (unsigned short)rtc.year,
          (unsigned short)rtc.month, (unsigned short)rtc.day, (unsigned short)rtc.hour, (unsigned short)rtc.min,
          (unsigned short)(rtc.ms / 1000), (unsigned short)(rtc.ms % 1000));
    const int kind = ev->ev_type & SOE_TYPE_MASK;
    if (kind == SOE_TYPE_EV || kind == SOE_TYPE_OPT) {
        event_def_text(t, *ev);
    } else if (kind == SOE_TYPE_YX) {
        char title[32];
        // The code holds the board in its high byte and the input, counted from 0, in its low
        // byte: 0x0203 is shown as board 02, input 04, while the name lookup below uses the number
        // without the added 1.
        std::snprintf(title, sizeof title, "板卡%02d开入%02d变位", int(ev->ev_code >> 8), int(ev->ev_code & 0xFF) + 1);
        t.add("%s\r\n", title);
        t.add("%-16s\r\n", ev->ev_value ? "0->1" : "1->0");
        const char* name = equ_di_name(ev->ev_code >> 8, ev->ev_code & 0xFF);
        t.add("(%s)\r\n", name ? name : "");
    } else {
        char title[32];
        std::snprintf(title, sizeof title, "未知类型:%d", kind);
        t.add("%-16s\r\n", title);
    }
    return t.n;
}
