// iec104_app.cpp — IEC 104 application services (see header).
#include "iec104_app_priv.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "hs_app.h"
#include "hs_log.h"
#include "iec104.h"
#include "iec104_priv.h"
#include "iec_event.h"
#include "iec_event_priv.h"
#include "iec_msginfo.h"
#include "iec_msginfo_priv.h"
#include "iec_queue.h"
#include "iec_queue_priv.h"
#include "iec_rcdname.h"
#include "iec_rcdname_priv.h"
#include "iec_svc_priv.h"
#include "lnk_priv.h"
#include "net_104.h"
#include "net_104_priv.h"
#include "plat_clock.h"
#include "pro_reset.h"
#include "rmt_ctrl.h"
#include "rt_le.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "rt_time.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu.h"
#include "s_stat.h"
#include "s_stat_priv.h"
#include "soe.h"
#include "sw_mea.h"
#include "sys_time.h"
#include "tbl.h"
#include "tbl_link.h"

namespace {

constexpr int LOG_TEXT = 0;          // the text log
constexpr int ULOG_COMM_ERR = 3;     // user-log category: communication errors
// Serial channels 0 to 5 take 1195 to 1200, so that range ends just below the two network codes.
constexpr uint16_t EV_SERIAL_FAULT0 = 1195, EV_NET1_FAULT = 1201, EV_NET2_FAULT = 1202;

// The pointer can be null: users in this file test it and then take options as off and group sizes
// as 0.
const TSET* set() { return pRunSet.load(std::memory_order_acquire); }
bool is_net(const IEC104_DEF* p) { return p->type == IEC104_TYPE_NET; }
void put_ioa(uint8_t* b, uint16_t cp)
{
    // Table addresses are 16 bits wide, so the third address byte is 0 in frames built with this.
    put_le16(b, cp);
    b[2] = 0;
}

// ASDU header of a frame built here: TI, VSQ, cause, originator 0, station address.
uint8_t* head(IEC104_DEF* p, uint8_t ti, uint8_t vsq, uint8_t cot)
{
    // Offsets count from the start of the APDU: 0 to 5 are left for the APCI, objects start at 12,
    // and a value behind a three-byte address starts at 15. The builders here share this one
    // buffer, so a frame must be queued before the next call of head.
    uint8_t* b = p->arrSendBuf;
    b[6] = ti;
    b[7] = vsq;
    b[8] = cot;
    b[9] = 0;
    put_le16(b + 10, tRunPara.byAddr);
    return b;
}

// Queues the frame in arrSendBuf while a link exists.
int queue(IEC104_DEF* p, uint16_t attr, int asdu_len)
{
    // asdu_len excludes the six APCI bytes, which is why callers that count with a buffer offset
    // pass o - 6.
    if (p->state == IEC104_ST_RESET) return -1;
    return IEC104_Send_sts(p, attr, uint16_t(asdu_len));
}

// A frame with IOA 0 and `n` bytes of information after it.
int send_ioa0(IEC104_DEF* p, uint8_t ti, uint8_t cot, const uint8_t* info, int n, uint16_t attr)
{
    uint8_t* b = head(p, ti, 1, cot);
    put_ioa(b + 12, 0);
    if (n > 0) std::memcpy(b + 15, info, size_t(n));
    return queue(p, attr, 9 + n);
}

bool test_marked()
{
    const TSET* s = set();
    // bjx marks on its own; the two remote-test flags mark only while the settings have
    // bTT_RmtTest on.
    return run_stu_get(g_run_stu.bjx) || ((run_stu_get(g_run_stu.bToolRmtTest) || run_stu_get(g_run_stu.bHmiRmtTest)) && s && s->bTT_RmtTest);
}

void reset_event_tails(IEC104_DEF* p)
{
    if (p->chnl >= SOE_CHNL_NUM) return;
    // With both tails at the head, the channel's pending events count as sent and acknowledged and
    // are skipped for good.
    g_soe_queue.tail_send[p->chnl] = g_soe_queue.head;
    g_soe_queue.tail_ack[p->chnl] = g_soe_queue.head;
}

int net_status_index(const IEC104_DEF* p) { return (is_net(p) && p->cNetIndex < 2) ? p->cNetIndex : -1; }

// Raises the channel-fault event of a network instance 0 or 1 once its link was
// seen up by an answered interrogation.
void chnl_fault_raise(IEC104_DEF* p)
{
    const int n = net_status_index(p);
    if (n < 0) return;
    const uint16_t code = iec104_chnl_fault_code(p);
    // The status flag limits this to one event for each time the link was up: chnl_fault_clear
    // sets it after an answered interrogation, and raising the event takes it back. A serial
    // instance has left above with index -1.
    if (g_104_comm_status[n] && !soe_check(code)) {
        soe_record_ev(code, 1, 0, 0, 0);
        g_104_comm_status[n] = 0;
    }
}

void chnl_fault_clear(IEC104_DEF* p)
{
    const uint16_t code = iec104_chnl_fault_code(p);
    // Unlike the raise, this also closes the event of a serial channel, which has a code but no
    // status flag.
    if (code != 0 && soe_check(code)) soe_record_ev(code, 0, 0, 0, 0);
    const int n = net_status_index(p);
    if (n >= 0) g_104_comm_status[n] = 1;
}

// ---- measured values ---------------------------------------------------------------------

uint8_t yc_ti()
{
    if (tRunPara.bYcBDH) return TI_M_ME_NB;
    if (tRunPara.bYcFloat) return TI_M_ME_NC;
    return TI_M_ME_NA;
}

// Element value of AC row `i` for type `ti` into out (2 or 4 bytes and the
// quality byte); returns the bytes written and the measurement in *m.
int yc_value(uint32_t i, uint8_t ti, uint8_t* out, long* m_out)
{
    const ac_table& r = g_ac_table[i];
    const TSET* s = set();
    long m = 0;
    uint8_t q = 0;
    // indexno counts from 1. A row with 0 has no source and is sent as value 0 with quality 0,
    // without even the test mark.
    if (r.indexno != 0) {
        uint8_t link_qds = 0;
        m = GetRmtMeaVal(r.owner, r.indexno - 1, &link_qds);
        if (test_marked()) q |= 0x80;
        // The device's quality, and IV while its link is lost or not yet interrogated.
        if (s && s->bTT_QDS) q |= uint8_t(link_qds | tbl_link_qds(r.link_ch));
    }
    *m_out = m;
    // Measurement and rate both carry 16 fraction bits. For example m = 14450688 with rate 65536
    // gives 220.5 * 1.0 = 220.5.
    const double x = (double(m) / 65536.0) * (double(r.rate) / 65536.0);
    if (ti == TI_M_ME_NC) {
        // A float carries the value whole: nothing is clipped, no overflow.
        const float f = float(x);
        std::memcpy(out, &f, 4);
        out[4] = q;
        return 5;
    }
    // Halves are rounded away from zero on both sides: 220.5 becomes 221 and -220.5 becomes -221.
    double v = x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
    if (!(v >= -32768.0)) {   // NaN and below the range
        v = -32768.0;
        q |= 0x01;
    } else if (v > 32767.0) {
        v = 32767.0;
        q |= 0x01;
    }
    // The clipping above must come first, since converting a double outside the int16_t range is
    // undefined.
    put_le16(out, uint16_t(int16_t(v)));
    out[2] = q;
    return 3;
}

// In a sequential frame the address of an element is the frame's start address
// plus its position: a row may follow in the same frame only when its address is
// one above the previous row's.
template <class Row> bool follows(const Row* rows, uint32_t i) { return rows[i].cp == uint16_t(rows[i - 1].cp + 1); }

// Turns a group number into the row range [first, end). With base 29, size 100 and 250 rows, qoi
// 30 gives rows 100 to 199, qoi 31 gives 200 to 249, and qoi 32 gives an empty range because both
// ends are cut to 250. A size of 0 answers a group request with the whole table. Apart from the
// general request, qoi must not be below base; IEC104_CallAll checks that.
void range_of(uint8_t qoi, uint8_t base, uint32_t size, uint32_t num, uint32_t* first, uint32_t* end)
{
    if (qoi == COT_INROGEN || size == 0) {
        *first = 0;
        *end = num;
        return;
    }
    // Computed in 64 bits so that a large group size cannot wrap round to a low row number.
    const uint64_t f = uint64_t(qoi - base) * size;
    *first = f < num ? uint32_t(f) : num;
    const uint64_t e = f + size;
    *end = e < num ? uint32_t(e) : num;
}

void gi_yc(IEC104_DEF* p, uint8_t qoi, uint16_t attr)
{
    const TSET* s = set();
    const uint32_t num = g_table_head->ac_num;
    uint32_t first, end;
    range_of(qoi, 29, s ? s->dGroupYcSize : 0, num, &first, &end);
    const uint8_t ti = yc_ti();
    const bool sq = s && s->bDIContinue;
    // The limits weigh the address overhead: 71 sequential 16-bit values take 9 + 71 * 3 = 222
    // ASDU bytes, and 36 separately addressed ones take 6 + 36 * 6 = 222 as well.
    const int maxn = ti == TI_M_ME_NC ? (sq ? IEC104_YCF_SQ_MAX : IEC104_YCF_MAX)
                                      : (sq ? IEC104_YC16_SQ_MAX : IEC104_YC16_MAX);
    uint32_t i = first;
    while (i < end) {
        uint8_t* b = head(p, ti, 0, qoi);
        int o = 12, n = 0;
        if (sq) {
            put_ioa(b + o, g_ac_table[i].cp);
            o += 3;
        }
        // The first row of a frame is taken without the address test, so each frame carries at
        // least one row and the outer loop ends. A gap in the addresses closes a sequential frame.
        for (; i < end && n < maxn && (!sq || n == 0 || follows(g_ac_table, i)); ++i, ++n) {
            if (!sq) {
                put_ioa(b + o, g_ac_table[i].cp);
                o += 3;
            }
            long m;
            o += yc_value(i, ti, b + o, &m);
            // Interrogated values become the reference for the dead-band test in IEC104_SendYC, so
            // a value just reported is not sent again at once.
            if (i < uint32_t(IEC104_YC_NUM)) p->yc_save[i] = m;
        }
        // The count is known only now. Bit 7 marks a sequence, so 71 sequential rows give 0xC7.
        b[7] = uint8_t(n | (sq ? 0x80 : 0));
        queue(p, attr, o - 6);
    }
}

uint8_t yx_ti_of(uint32_t i)
{
    // With bSDPI on, each row chooses single or double point itself; otherwise bDPI decides for
    // the whole table.
    if (tRunPara.bSDPI) return tbl_get_dpi(int(i)) ? TI_M_DP_NA : TI_M_SP_NA;
    return tRunPara.bDPI ? TI_M_DP_NA : TI_M_SP_NA;
}

void gi_yx(IEC104_DEF* p, uint8_t qoi, uint16_t attr)
{
    const TSET* s = set();
    const uint32_t num = g_table_head->di_num;
    uint32_t first, end;
    range_of(qoi, 21, s ? s->dGroupYxSize : 0, num, &first, &end);
    const bool sq = s && s->bDIContinue;
    const int maxn = sq ? IEC104_YX_SQ_MAX : IEC104_YX_MAX;
    const bool mark = test_marked();
    uint32_t i = first;
    while (i < end) {
        const uint8_t ti = yx_ti_of(i);
        uint8_t* b = head(p, ti, 0, qoi);
        int o = 12, n = 0;
        if (sq) {
            put_ioa(b + o, g_di_table[i].cp);
            o += 3;
        }
        // A frame has one type identification, so a change between single and double point also
        // closes it: rows of type 1, 1, 3 leave as two frames.
        for (; i < end && n < maxn && yx_ti_of(i) == ti && (!sq || n == 0 || follows(g_di_table, i)); ++i, ++n) {
            if (!sq) {
                put_ioa(b + o, g_di_table[i].cp);
                o += 3;
            }
            uint8_t v = uint8_t(tbl_get_yx(int(i), ti == TI_M_DP_NA));
            if (mark) v |= 0x80;
            b[o++] = v;
        }
        b[7] = uint8_t(n | (sq ? 0x80 : 0));
        queue(p, attr, o - 6);
    }
}

// ---- commands ---------------------------------------------------------------------------

void command(IEC104_DEF* p, uint8_t ti, uint8_t cot, uint16_t asdu_len)
{
    const uint8_t* rb = p->arrRecvBuf;
    // Ten bytes are the header (6), the address (3) and the command byte (1). A shorter request is
    // dropped unanswered, because the refusal below copies four object bytes from it.
    if (asdu_len < 10) {
        rt_printf("IEC104(%d) ASDU长度与VSQ不符(ti=%d,vsq=0x%02x,len=%d)\r\n", p->chnl, ti, rb[7], asdu_len);
        return;
    }
    // One object, one command: any other shape is refused, never executed. The
    // negative confirmation carries the first object with VSQ 1 and the
    // request's originator.
    if (rb[7] != 1 || asdu_len != 10) {
        rt_printf("IEC104(%d) 遥控报文结构错误(ti=%d,vsq=0x%02x,len=%d)!\r\n", p->chnl, ti, rb[7], asdu_len);
        uint8_t* b = head(p, ti, 1, uint8_t((cot == COT_DEACT ? COT_DEACTCON : COT_ACTCON) | COT_NEG));
        b[9] = rb[9];
        std::memcpy(b + 12, rb + 12, 4);
        queue(p, 0, 10);
        return;
    }
    const uint16_t cp = get_le16(rb + 12);
    const uint8_t d = rb[15];
    // Bit 7 of the command byte separates select from execute: 0x81 as a single command selects
    // "on", 0x01 executes it. A deactivation cancels whatever that bit says.
    const uint8_t op = cot == COT_DEACT ? RMT_CANCEL : ((d & 0x80) ? RMT_SELECT : RMT_EXECUTE);
    // Command value: 1 close / on, 2 open / off. A double command whose state
    // is 0 or 3 is not permitted and is refused, never taken as an open.
    int val = 0;
    if (ti == TI_C_SC_NA) val = (d & 0x01) ? 1 : 2;
    else if ((d & 3) == 2) val = 1;
    else if ((d & 3) == 1) val = 2;
    int row = -1;
    // The first row with the address wins; a later duplicate is never reached.
    for (uint32_t i = 0; i < g_table_head->do_num; ++i)
        if (g_do_table[i].cp == cp) {
            row = int(i);
            break;
        }
    if (row < 0) {
        char text[128];
        std::snprintf(text, sizeof text, "遥控:转发点表未找到对应点(ykno=0x%04x,yktype=%d,ykvalue=%d)", cp, 0, d);
        log_str_time(LOG_TEXT, text, 0, 0);
        rt_printf("%s\r\n", text);
        IEC104_Echo_I(p, COT_UNKNOWN_IOA);
        return;
    }
    const uint8_t co_v = uint8_t(d & 3);
    if (g_do_table[row].link_ch != 0) {
        refresh_co_file(1, ti, op, cp, cot == COT_DEACT ? COT_DEACTCON : cot, co_v);
        // A point behind a link channel is passed on to its device. Only a failed hand-over is
        // answered here; otherwise the master gets just an S frame now, while the flag and the
        // time record that a relayed command is under way.
        if (lnk_master_yk(row, ti, cot, d) != 0) {
            IEC104_Echo_I(p, cot == COT_ACT ? uint8_t(COT_ACTCON | COT_NEG) : uint8_t(COT_DEACTCON | COT_NEG));
            return;
        }
        const uint8_t owner = g_do_table[row].owner;
        // Shifting a 32-bit one by 32 or more is undefined, so higher owners set no bit.
        if (owner < 32) p->lnk_yk_send_flag |= 1u << owner;
        p->us0_lnk_yk = IEC104_Now();
        IEC104_Echo_US(p, IEC104_S_FRAME);
        return;
    }
    // This value stays in place for a double command with state 0 or 3, so it ends in a negative
    // confirmation without reaching RemoteCtrl.
    int ret = -20;
    if (val == 0) {
        rt_printf("IEC104(%d) 双点遥控状态无效(ykno=0x%04x,dcs=%d)\r\n", p->chnl, cp, d & 3);
    } else if (row > 255) {
        // RemoteCtrl takes the row as one byte; without this branch row 256 would operate row 0.
        ret = -4;
    } else {
        ret = RemoteCtrl(op, uint8_t(row), uint8_t(val), uint16_t(p->chnl + RMT_MASTER_104_BASE));
    }
    const uint8_t ok = op == RMT_CANCEL ? COT_DEACTCON : COT_ACTCON;
    const uint8_t ans = ret == 0 ? ok : uint8_t(COT_ACTCON | COT_NEG);
    refresh_co_file(1, ti, op, cp, cot, co_v);
    refresh_co_file(0, ti, op, cp, ans, co_v);
    // Cleared before the answer, as IEC104_SendEvent and IEC104_SendYC stay silent while it is
    // set.
    p->bRmtSM2.store(0);
    IEC104_Echo_I(p, ans);
    // Only an execute that succeeded is followed by a termination; select and cancel end with
    // their confirmation.
    if (ret == 0 && op == RMT_EXECUTE) {
        IEC104_Echo_YK(p, cp, ti, COT_ACTTERM, d);
        refresh_co_file(0, ti, RMT_EXECUTE, cp, COT_ACTTERM, co_v);
    }
}

void clock_cmd(IEC104_DEF* p, uint8_t cot, uint16_t asdu_len)
{
    uint8_t t[7] = {};
    uint8_t ans = COT_REQ;
    if (cot == COT_ACT) {
        // Sixteen bytes are the header (6), the address (3) and the seven time bytes read below.
        if (asdu_len < 16) {
            IEC104_Echo_I(p, COT_UNKNOWN_TI);
            return;
        }
        const uint8_t* rb = p->arrRecvBuf + 15;
        // The masks strip the flag bits that share bytes with the time, such as the weekday above
        // the day: 0xA5 gives day 5. The confirmation returns these masked bytes, not the time
        // corrected for waiting.
        t[0] = rb[0];
        t[1] = rb[1];
        t[2] = rb[2] & 0x3F;
        t[3] = rb[3] & 0x1F;
        t[4] = rb[4] & 0x1F;
        t[5] = rb[5] & 0x0F;
        t[6] = rb[6] & 0x7F;
        rtc_time_t r{};
        r.ms = get_le16(t);
        r.min = t[2];
        r.hour = t[3];
        r.day = t[4];
        r.month = t[5];
        r.year = t[6];
        if (check_rtc(&r) && r.ms < 60000) {
            // The master's time aged while the frame waited here, in the queue
            // and for this pass: the time since its last byte arrived is added
            // (to the nearest millisecond), carrying whole minutes.
            uint32_t ms = r.ms + (IEC104_Now() - p->us0_frame + 500u) / 1000u;
            // For example 59990 ms received and 25400 us waited give 59990 + 25 = 60015, so one
            // minute is carried and 15 ms remain.
            while (ms >= 60000) {
                ms -= 60000;
                sys_time_change(&r);
            }
            r.ms = uint16_t(ms);
            sys_time_set_rmt(&r);
            ans = COT_ACTCON;
        } else {
            rt_printf("IEC104(%d) 对时时间无效!\r\n", p->chnl);
            ans = COT_ACTCON | COT_NEG;
        }
    } else {
        struct timespec ts{};
        plat_clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_sec += SYS_LOCAL_OFFSET_S;
        rtc_time_t r{};
        timespec_to_rtc(ts, &r, 1);
        put_le16(t, r.ms);
        t[2] = r.min;
        t[3] = r.hour;
        t[4] = r.day;
        t[5] = r.month;
        t[6] = uint8_t(r.year % 100);
    }
    send_ioa0(p, TI_C_CS_NA, ans, t, 7, 0);
}

void counters(IEC104_DEF* p, uint8_t qcc)
{
    // The confirmation goes first. Data and termination share the same queue attribute, and the
    // termination is queued last. A qualifier other than 1 or 5 gets confirmation and termination
    // without data.
    IEC104_Echo_I(p, COT_ACTCON);
    const uint8_t q = qcc & 0x3F;
    if (q == 1 || q == 5) {
        const uint8_t cot = q == 5 ? COT_REQCOGEN : COT_REQCO1;
        const uint32_t num = g_table_head->dd_num;
        uint32_t i = 0;
        while (i < num) {
            uint8_t* b = head(p, TI_DD_FLOAT, 0, cot);
            put_ioa(b + 12, g_dd_table[i].cp);
            int o = 15, n = 0;
            for (; i < num && n < IEC104_DD_MAX && (n == 0 || follows(g_dd_table, i)); ++i, ++n) {
                const dd_table& r = g_dd_table[i];
                // The rate has 16 fraction bits, as for measured values, and a row without a
                // source is sent as 0.
                const float f = r.indexno ? float(double(r.rate) / 65536.0 * GetRmtDdVal(r.owner, r.indexno - 1)) : 0.0f;
                std::memcpy(b + o, &f, 4);
                b[o + 4] = 0;
                o += 5;
            }
            b[7] = uint8_t(0x80 | n);
            queue(p, IEC104_ATTR_QUEUE1, o - 6);
        }
    }
    send_ioa0(p, TI_C_CI_NA, COT_ACTTERM, &qcc, 1, IEC104_ATTR_QUEUE1);
}

// Reset process. Returns 1 when the link was reset.
int reset_process(IEC104_DEF* p, uint16_t asdu_len)
{
    // A request without a qualifier byte counts as 0 and does nothing.
    const uint8_t qrp = asdu_len >= 10 ? p->arrRecvBuf[15] : 0;
    if (qrp == 1) {
        rt_printf("IEC104(%d) Reset: 进程的总复位!\r\n", p->chnl);
        const uint8_t* rb = p->arrRecvBuf;
        const uint8_t L = rb[1];
        uint8_t* b = p->arrSendBuf;
        // The confirmation must be handed over before IEC104_Reset and the close flag end the
        // link. On the network it is therefore sent directly, so the sequence numbers and the
        // transmit statistics are handled here.
        std::memcpy(b, rb, size_t(L) + 2);
        b[8] = COT_ACTCON;
        put_le16(b + 10, tRunPara.byAddr);
        put_le16(b + 2, uint16_t(p->SendNum.ss & 0xFFFE));
        put_le16(b + 4, uint16_t(p->RecvNum.ss & 0xFFFE));
        if (is_net(p)) {
            net_104_send(p->cNetIndex, b, L + 2);
            IEC104_UnPackFrame(p, b, 1);
            s_stat_tx_frame(p->chnl);
            s_stat_tx(p->chnl, uint32_t(L) + 2);
        } else {
            queue(p, 0, L - 4);
        }
        IEC104_Reset(p);
        if (is_net(p)) net_104_close_flag(p->cNetIndex);
        return 1;
    }
    if (qrp == 2) {
        rt_printf("IEC104(%d) Reset: 复位事件缓冲区!\r\n", p->chnl);
        IEC104_Echo_I(p, COT_ACTCON);
        reset_event_tails(p);
    }
    return 0;
}

void record_name(IEC104_DEF* p)
{
    QTYPE* q = is_net(p) ? iec104_rcd_qt(p->cNetIndex) : nullptr;
    uint8_t name[IEC_RCD_NAME_LEN + 1] = {};
    uint8_t info[2 + IEC_RCD_NAME_LEN] = {};
    // With no name waiting, or on a serial instance, the answer is the single byte 0. A name of 12
    // characters gives 1, 12 and the characters, so n is 14.
    int n = 1;
    if (q != nullptr && check_data_queque(q, name) >= 0) {
        const size_t len = strnlen(reinterpret_cast<const char*>(name), IEC_RCD_NAME_LEN);
        info[0] = 1;
        info[1] = uint8_t(len);
        std::memcpy(info + 2, name, len);
        n = 2 + int(len);
        char text[IEC_RCD_NAME_LEN + 32];
        std::snprintf(text, sizeof text, "%.*s----------准备\r\n", int(len), reinterpret_cast<const char*>(name));
        log_str_time(LOG_TEXT, text, 0, 0);
    }
    send_ioa0(p, TI_RCD_NAME, COT_ACTCON, info, n, 0);
}

bool cot_in(uint8_t cot, std::initializer_list<uint8_t> ok)
{
    for (uint8_t c : ok)
        if (c == cot) return true;
    return false;
}

}  // namespace

uint16_t iec104_chnl_fault_code(const IEC104_DEF* p)
{
    // A result of 0 means no event exists; chnl_fault_clear relies on it.
    if (is_net(p)) return p->cNetIndex == 0 ? EV_NET1_FAULT : (p->cNetIndex == 1 ? EV_NET2_FAULT : 0);
    return p->chnl <= 5 ? uint16_t(EV_SERIAL_FAULT0 + p->chnl) : 0;
}

namespace {

// The mirror of APDU `req` with cause `cot` (IEC104_Echo_I).
void echo_apdu(IEC104_DEF* p, const uint8_t* req, uint8_t cot)
{
    const uint8_t L = req[1];
    // At least the four control bytes and a six-byte ASDU header must be there, because bytes 8 to
    // 11 are rewritten. The station's own address replaces the request's, so a broadcast to 0xFFFF
    // is answered with the real one.
    if (L < 4 + 6 || L > IEC104_L_MAX) return;
    std::memcpy(p->arrSendBuf, req, size_t(L) + 2);
    p->arrSendBuf[8] = cot;
    put_le16(p->arrSendBuf + 10, tRunPara.byAddr);
    queue(p, 0, L - 4);
}

// The interrogation `req` answered; the cascaded devices are interrogated too.
void answer_gi(IEC104_DEF* p, const uint8_t* req)
{
    // The fault is cleared last, once the answer has been built; that also arms the next
    // chnl_fault_raise.
    IEC104_CallAll(p, req);
    lnk_call_all();
    chnl_fault_clear(p);
}

}  // namespace

// Mirrors whatever arrRecvBuf holds now, so it fits only the request in hand. The held
// interrogation goes through echo_apdu with its own copy instead.
void IEC104_Echo_I(IEC104_DEF* p, uint8_t cot) { echo_apdu(p, p->arrRecvBuf, cot); }

void IEC104_Echo_YK(IEC104_DEF* p, uint16_t addr, uint8_t ti, uint8_t cot, uint8_t value)
{
    uint8_t* b = head(p, ti, 1, cot);
    put_ioa(b + 12, addr);
    b[15] = value;
    queue(p, 0, 10);
    p->bRmtSM2.store(0);
}

int IEC104_AddFrame(IEC104_DEF* p, const uint8_t* data, int length, uint8_t vsq, uint8_t cot, uint8_t ti)
{
    // data holds the objects with their addresses, as it is copied right behind the header. A null
    // pointer is accepted only with length 0.
    if (length < 0 || length > IEC104_SEND_BUF - 12 || (length > 0 && data == nullptr)) return -1;
    uint8_t* b = head(p, ti, vsq, cot);
    if (length > 0) std::memcpy(b + 12, data, size_t(length));
    return queue(p, IEC104_ATTR_QUEUE1, 6 + length);
}

int IEC104_RmtSet_Echo(IEC104_DEF* p, const uint8_t* req, uint8_t cot, int length)
{
    // req starts at the type identification and must be readable for 9 + length bytes; its cause
    // and originator are not copied.
    if (req == nullptr || length < 0 || length > IEC104_SEND_BUF - 15) return -1;
    uint8_t* b = p->arrSendBuf;
    b[6] = req[0];
    b[7] = req[1];
    b[8] = cot;
    b[9] = 0;
    std::memcpy(b + 10, req + 4, 5);      // common address and IOA of the request
    std::memcpy(b + 15, req + 9, size_t(length));
    return queue(p, 0, length + 9);
}

void IEC104_StartUp(IEC104_DEF* p)
{
    // The first start-up reports cause 0 and later ones 2, as long as bInitCOI stays set.
    const uint8_t coi = p->bInitCOI ? 2 : 0;
    p->bInitCOI = 1;
    send_ioa0(p, TI_M_EI_NA, COT_INIT, &coi, 1, 0);
    // Before the first interrogation this sends events only with bTT_SoeResumeComm on.
    IEC104_SendEvent(p, 0);
}

void IEC104_CallAll(IEC104_DEF* p, const uint8_t* req)
{
    // An APDU length of 14 is the least that contains byte 15. A shorter request gets qualifier 0,
    // hence confirmation and termination with no points.
    uint8_t qoi = req[1] >= 4 + 10 ? req[15] : 0;
    echo_apdu(p, req, COT_ACTCON);
    // bSendChange is still 0 only until the first interrogation has been answered, and that answer
    // is queued with attribute 0 throughout.
    const bool first = p->bSendChange == 0;
    const uint16_t yc_attr = first ? 0 : IEC104_ATTR_QUEUE1;
    const uint16_t yx_attr = first ? 0 : IEC104_ATTR_REFRESH;
    if (g_table_head != nullptr) {
        // Qualifier 20 asks for both tables, 21 to 28 for groups of states and 29 to 36 for groups
        // of measured values.
        if (qoi == COT_INROGEN || (qoi >= 29 && qoi <= 36)) gi_yc(p, qoi, yc_attr);
        if (qoi >= COT_INROGEN && qoi <= 28) gi_yx(p, qoi, yx_attr);
    }
    send_ioa0(p, TI_C_IC_NA, COT_ACTTERM, &qoi, 1, first ? 0 : IEC104_ATTR_QUEUE1);
    const TSET* s = set();
    // The first answer has just given the present states, so older events are dropped unless the
    // settings ask to resume them.
    if (first && !(s && s->bTT_SoeResumeComm)) reset_event_tails(p);
    p->bSendChange = 1;
}

void IEC104_CallAll_Held(IEC104_DEF* p)
{
    if (p->gi_held[1] == 0 || p->state != IEC104_ST_STARTED || iec_gi_wait_inputs()) return;
    uint8_t req[IEC104_GI_APDU];
    std::memcpy(req, p->gi_held, sizeof req);
    // The length byte doubles as the "held" mark. It is cleared before answering, and the answer
    // works on the local copy.
    p->gi_held[1] = 0;
    answer_gi(p, req);
}

// Checks length, address, shape and cause in that order before a service runs. The result is 1
// only when a process reset has taken the link down.
int IEC104_Asdu_App(IEC104_DEF* p, uint16_t asdu_len)
{
    const uint8_t* rb = p->arrRecvBuf;
    // A settings read of the whole table carries only its section after the head.
    if (asdu_len < 9 && !(asdu_len == 8 && rb[6] == 202)) {
        rt_printf("IEC104(%d) ASDU too short(len=%d)!\r\n", p->chnl, asdu_len);
        return 0;
    }
    const uint16_t ca = get_le16(rb + 10);
    if (ca != tRunPara.byAddr && ca != 0xFFFF) {
        IEC104_Echo_I(p, COT_UNKNOWN_CA);
        rt_printf("IEC104(%d) recv error: state=%d,addr=%d,ADDR0=%d!\r\n", p->chnl, p->state, ca, tRunPara.byAddr);
        char usr[96];
        std::snprintf(usr, sizeof usr, "IEC104(%d):Recv error,state=%d,addr=%d,ADDR0=%d", p->chnl, p->state, ca,
                      tRunPara.byAddr);
        load_hs_log_rcd(ULOG_COMM_ERR, 1, nullptr, usr, 1);
        log_com_err_open(p->chnl);
        chnl_fault_raise(p);
        return 0;
    }
    const uint8_t ti = rb[6];
    const uint8_t cot = rb[8] & 0x3F;
    // A type of fixed element size whose length disagrees with its VSQ is dropped.
    const int elem = iec_elem_size(ti, 0);
    // Single and double commands are exempt because command() answers a wrong shape with a
    // negative confirmation instead of dropping it.
    if (elem > 0 && ti != TI_C_SC_NA && ti != TI_C_DC_NA && !iec_asdu_shape_ok(rb[7], int(asdu_len) - 6, 3, elem)) {
        rt_printf("IEC104(%d) ASDU长度与VSQ不符(ti=%d,vsq=0x%02x,len=%d)\r\n", p->chnl, ti, rb[7], asdu_len);
        return 0;
    }
    auto refuse_cot = [&]() { IEC104_Echo_I(p, COT_UNKNOWN_COT); };
    switch (ti) {
    case TI_C_SC_NA:
    case TI_C_DC_NA:
        if (!cot_in(cot, {COT_ACT, COT_DEACT})) return refuse_cot(), 0;
        // YKtype 1 admits only double commands and 0 only single ones; another value admits both.
        if ((ti == TI_C_SC_NA && tRunPara.YKtype == 1) || (ti == TI_C_DC_NA && tRunPara.YKtype == 0)) {
            rt_printf("104遥控类型不符(ti=%d,YKtype=%d)\r\n", ti, tRunPara.YKtype);
            IEC104_Echo_I(p, COT_UNKNOWN_TI);
            return 0;
        }
        command(p, ti, cot, asdu_len);
        return 0;
    case 48: case 55: case 90: case 91: case 92: case 93: case 102: case 108:
        if (!cot_in(cot, {COT_ACT, COT_DEACT})) {
            rt_printf("COT检查未通过....\n\r");
            return refuse_cot(), 0;
        }
        break;
    case TI_C_IC_NA:
        if (cot != COT_ACT) return refuse_cot(), 0;
        if (iec_gi_wait_inputs()) {
            // Answered by a later engine step, once the first sample has set the
            // input images; a second request meanwhile takes the first one's
            // place. (A request of several objects keeps its first.)
            const uint8_t L = rb[1] <= IEC104_GI_APDU - 2 ? rb[1] : uint8_t(IEC104_GI_APDU - 2);
            std::memcpy(p->gi_held, rb, size_t(L) + 2);
            // The stored length must match the shortened copy, since the later answer copies as
            // many bytes as it says.
            p->gi_held[1] = L;
            return 0;
        }
        answer_gi(p, rb);
        return 0;
    case TI_C_CI_NA:
        if (cot != COT_ACT) return refuse_cot(), 0;
        counters(p, asdu_len >= 10 ? rb[15] : 0);
        return 0;
    case TI_C_CS_NA:
        if (!cot_in(cot, {COT_REQ, COT_ACT})) return refuse_cot(), 0;
        clock_cmd(p, cot, asdu_len);
        return 0;
    case TI_C_RP_NA:
        if (cot != COT_ACT) return refuse_cot(), 0;
        return reset_process(p, asdu_len);
    // No cause check here: the file-transfer services answer a wrong cause themselves.
    case 122: case 124:
        break;
    case TI_SIGNAL_RESET:
        ResetHzLed(0);
        SignalReset(0, 0);
        IEC104_Echo_I(p, COT_ACTCON);
        return 0;
    case TI_RCD_NAME:
        record_name(p);
        return 0;
    case 200: case 201: case 202:
        if (cot != COT_ACT) return refuse_cot(), 0;
        break;
    case 203: case 211:
        if (!cot_in(cot, {COT_ACT, COT_DEACT})) return refuse_cot(), 0;
        break;
    case 210:
        if (!cot_in(cot, {COT_REQ, COT_ACT})) return refuse_cot(), 0;
        break;
    default:
        IEC104_Echo_I(p, COT_UNKNOWN_TI);
        return 0;
    }
    // Parameters, setting groups, settings, files and program update.
    if (IEC104_Para_App(p, asdu_len) == 0) IEC104_Echo_I(p, COT_UNKNOWN_TI);
    return 0;
}

int IEC104_SendEvent(IEC104_DEF* p, int bCos)
{
    if (p->state != IEC104_ST_STARTED || p->bRmtSM2.load() || p->chnl >= SOE_CHNL_NUM) return 0;
    const TSET* s = set();
    if (!p->bSendChange && !(s && s->bTT_SoeResumeComm)) return 0;
    // The head is read once, so events recorded during the loop wait for the next call.
    const uint16_t h = uint16_t(g_soe_queue.head);
    if (uint16_t(g_soe_queue.tail_eep) != h) return 0;   // the store has not saved every event yet
    const uint8_t ch = p->chnl;
    if (run_stu_get(g_run_stu.bjx)) {
        // While bjx is set, waiting events and fault reports are discarded, not kept for later.
        g_soe_queue.tail_send[ch] = g_soe_queue.tail_eep;
        p->tfault.head = p->tfault.tail;
        return 0;
    }
    // A fault report of a cascaded device goes first and alone.
    if (tRunPara.bEvPara && (p->tfault.head & 7) != (p->tfault.tail & 7)) {
        // The ring has eight entries, and each starts with its length. Sending one report per call
        // leaves the events for the next call.
        const uint8_t* e = p->tfault.buf[p->tfault.tail & 7];
        IEC104_AddFrame(p, e + 1, e[0] < 106 ? e[0] : 106, 0, COT_SPONT, TI_FAULT);
        p->tfault.tail = uint8_t((p->tfault.tail + 1) & 7);
        return 0;
    }
    int sent = 0;
    while (IEC104_TxFree(&p->TxBuf[0]) >= IEC104_EV_FREE_MIN && uint16_t(g_soe_queue.tail_send[ch]) != h) {
        // Compared after each pass: if the tail has not moved, the loop must stop, or it would
        // spin on the same event for ever.
        const uint64_t before = g_soe_queue.tail_send[ch].seq.load();
        uint8_t cos[IEC_EV_BATCH * IEC_EV_COS_MAX], soe[IEC_EV_BATCH * IEC_EV_SOE_MAX];
        uint16_t no = 0, extarg = 0;
        int bf = 0, yxtype = 0;
        EVENT_STRUCT ev{};
        const int n = asdu_get_event_104(ch, h, cos, soe, &no, 1, &bf, &ev, &extarg, &yxtype);
        if (n > 0) {
            const bool dbl = yxtype != 0;
            if (bCos) {
                // The same n events go out twice when bCos is set, first without time and then
                // with it.
                uint8_t* b = head(p, dbl ? TI_M_DP_NA : TI_M_SP_NA, uint8_t(n), COT_SPONT);
                std::memcpy(b + 12, cos, size_t(n) * IEC_EV_COS_MAX);
                queue(p, IEC104_ATTR_COS, 6 + n * IEC_EV_COS_MAX);
            }
            uint8_t* b = head(p, dbl ? TI_M_DP_TB : TI_M_SP_TB, uint8_t(n), COT_SPONT);
            std::memcpy(b + 12, soe, size_t(n) * IEC_EV_SOE_MAX);
            queue(p, IEC104_ATTR_SOE_FRAME, 6 + n * IEC_EV_SOE_MAX);
            sent += n;
        }
        if (ev.ev_type & SOE_TYPE_EXT) {
            static uint8_t yc[255 * IEC_EV_YC_MAX];
            uint8_t m = asdu_get_event_yc(yc, 1, extarg);
            // Thirty-two values make 20 + 7 * 32 = 244 ASDU bytes; 33 would make 251, above the
            // 249 that IEC 104 allows.
            if (m > 32) m = 32;
            const bool dbl = yxtype != 0;
            uint8_t* b = head(p, TI_FAULT, 0, COT_SPONT);
            b[12] = 1;
            b[13] = dbl ? TI_M_DP_TB : TI_M_SP_TB;
            put_le16(b + 14, soe_lp2cp(ev.ev_type, ev.ev_code, 0));
            // A double point codes off as 1 and on as 2, one above the single-point value.
            uint8_t v = uint8_t(ev.ev_value + (dbl ? 1 : 0));
            if (run_stu_get(g_run_stu.bjx)) v |= 0x80;
            b[16] = v;
            iec_cp56time(&ev.ts, b + 17);
            b[24] = m;
            b[25] = TI_M_ME_NC;
            std::memcpy(b + 26, yc, size_t(m) * IEC_EV_YC_MAX);
            queue(p, IEC104_ATTR_QUEUE1, 20 + 7 * m);
        }
        if (g_soe_queue.tail_send[ch].seq.load() == before) break;   // nothing taken
    }
    return sent;
}

void IEC104_SendYC(IEC104_DEF* p)
{
    if (p->state != IEC104_ST_STARTED || p->bRmtSM2.load() || !p->bSendChange || !tRunPara.bAutoSendYc) return;
    if (IEC104_TxFree(&p->TxBuf[0]) < IEC104_EV_FREE_MIN || byc_filter.load(std::memory_order_relaxed)) return;
    if (g_table_head == nullptr) return;
    const uint8_t ti = yc_ti();
    uint8_t* b = head(p, ti, 0, COT_SPONT);
    int o = 12, n = 0;
    for (uint32_t i = 0; i < g_table_head->ac_num; ++i) {
        const ac_table& r = g_ac_table[i];
        if (r.dead_value == 0 || r.normal == 0 || r.indexno == 0) continue;
        const bool always = r.indexno >= 36 && r.indexno <= 39;
        // Rows past the end of yc_save have no last value to compare with, so they are left out
        // unless they are always sent.
        if (!always && i >= uint32_t(IEC104_YC_NUM)) continue;
        uint8_t val[5];
        long m;
        const int k = yc_value(i, ti, val, &m);
        if (!always) {
            const long saved = p->yc_save[i];
            const long ref = tRunPara.bDeadType ? long(r.normal) : std::labs(saved);
            // dead_value is a percentage with 16 fraction bits, hence the divisor 100 * 65536.
            // With 65536 (1 %) and a reference of 6553600 (100.0) the threshold is 65536, which is
            // 1.0. The product can exceed 64 bits.
            const __int128 thr = __int128(r.dead_value) * (ref > 1 ? ref : 1) / 6553600;
            const __int128 diff = __int128(m) - saved;
            // At least 1, so an unchanged value is not sent even when the threshold rounds down to
            // 0.
            const __int128 need = thr > 1 ? thr : 1;
            if ((diff < 0 ? -diff : diff) < need) continue;
        }
        // Saved only when sent, so a slow drift adds up until it crosses the threshold.
        if (i < uint32_t(IEC104_YC_NUM)) p->yc_save[i] = m;
        put_ioa(b + o, r.cp);
        std::memcpy(b + o + 3, val, size_t(k));
        o += 3 + k;
        if (++n == IEC104_CYC_MAX) {
            b[7] = uint8_t(n);
            queue(p, 0, o - 6);
            b = head(p, ti, 0, COT_SPONT);
            o = 12;
            n = 0;
        }
    }
    // Sends the partly filled last frame; a frame that was just completed leaves n at 0.
    if (n > 0) {
        b[7] = uint8_t(n);
        queue(p, 0, o - 6);
    }
}

void IEC104_ChnlFault(IEC104_DEF* p) { chnl_fault_raise(p); }
