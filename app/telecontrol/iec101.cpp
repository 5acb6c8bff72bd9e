// iec101.cpp — IEC 101 controlled station (see header).
#include "iec101_priv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "adc.h"
#include "hmi_set.h"
#include "hs_app.h"
#include "hs_log.h"
#include "iec104_priv.h"
#include "iec_comm.h"
#include "iec_comm_priv.h"
#include "iec_event.h"
#include "iec_event_priv.h"
#include "iec_msginfo.h"
#include "iec_msginfo_priv.h"
#include "iec_queue_priv.h"
#include "iec_svc_priv.h"
#include "iec_transfile.h"
#include "led.h"
#include "lnk_par.h"
#include "lnk_priv.h"
#include "maintain.h"
#include "plat_clock.h"
#include "pro_reset.h"
#include "rmt_ctrl.h"
#include "rt_le.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu.h"
#include "s_stat.h"
#include "s_stat_priv.h"
#include "sec_iec_priv.h"
#include "soe.h"
#include "sw_mea.h"
#include "sys_time.h"
#include "tbl.h"
#include "tbl_link.h"
#include "watchdog.h"

// Runs the controlled-station side of IEC 101 on serial channels. IEC101_Recv_Int puts bytes into
// a FIFO, recv_byte turns them into one frame in recvbuf, and IEC101_Applay passes that frame to
// handle_frame, which gives user data to dispatch. The services queue their answers through
// IEC101_Asdu_Add, and IEC101_SendOneBuf takes them out again, lowest queue first. A frame ready
// to go waits in tx_buf_s (link answer) or tx_buf_m (frame sent as primary) until IEC101_AutoTimer
// gives it to the channel's send buffer. IEC101_Init must have prepared the instance before any of
// this, and IEC101_Reset brings the link back to its start.
GPRS_INF_DEF tGprsInf;
std::atomic<int> g_print_101{0};
std::atomic<int> g_print_lnk{0};

namespace {

constexpr int ULOG_CONNECT = 2;
constexpr int ULOG_COMM_ERR = 3;
constexpr int LOG_OPERATE = 1;
// FCB and ACD are the same bit, 0x20. In a frame with PRM set it is the frame count bit, in a
// frame without PRM it announces waiting data, so PRM has to be looked at first.
constexpr uint8_t CTRL_PRM = 0x40, CTRL_FCB = 0x20, CTRL_FCV = 0x10, CTRL_DIR = 0x80, CTRL_ACD = 0x20;
constexpr uint8_t FC_ACK = 0, FC_NACK = 1, FC_NODATA = 9, FC_STATUS = 11;
// Sent byte for byte by idle_work through tx_buf_s, with no link head or checksum added.
constexpr uint8_t MODEM_QUERY[9] = {0x55, 0xAA, 0x55, 0xAA, 0x1A, 0x00, 0x00, 0x9A, 0x7C};
constexpr int MASTER_ID_BASE = 35;   // remote-control master id of serial channel n: 35 + n

// Causes.
constexpr uint8_t COT_SPONT = 3, COT_INIT = 4, COT_REQ = 5, COT_ACT = 6, COT_ACTCON = 7, COT_DEACT = 8,
                  COT_DEACTCON = 9, COT_ACTTERM = 10, COT_INTRO = 20, COT_NEG = 0x40, COT_UNKNOWN_COT = 45,
                  COT_UNKNOWN_IOA = 47;
// Has the same number as COT_UNKNOWN_IOA, but dispatch sends it without COT_NEG, while do_command
// adds that bit to COT_UNKNOWN_IOA.
constexpr uint8_t COT_REFUSED = 47;   // a request the shared services refused

// Scratch for the objects of one ASDU, shared by gi_measured, gi_points and do_ci. IEC101_Asdu_Add
// copies it into a queue slot, so it may be refilled right after. The fillers flush once the
// position passes about 200, and the largest element is 7 bytes, which keeps them inside the 256.
uint8_t g_arrIECBuf[256];

// Loads the pointer anew on each call, so two calls in one method can see different settings if
// the pointer is swapped between them.
const TSET* set() { return pRunSet.load(std::memory_order_acquire); }
// The low 32 bits of the microsecond clock, which wrap after about 4295 s (71 minutes). Compare
// such times through since() and not with < or >.
uint32_t now_us() { return uint32_t(uint64_t(plat_clock_monotonic_ns()) / 1000u); }
// The unsigned subtraction stays right across a wrap: t0 0xFFFFFFF0 and now 0x10 give 0x20, 32 us.
// Intervals of 4295 s and more come out too short, so a longer limit needs the 64-bit clock, as
// the file timeouts in IEC101_AutoTimer use.
uint32_t since(uint32_t t0) { return now_us() - t0; }
// Widened before the multiplication, as 10800 s are 10800000000 us and do not fit in 32 bits.
uint64_t secs_us(uint32_t s) { return uint64_t(s) * 1000000u; }
int la() { return tRunPara.b101Addr2Byte ? 2 : 1; }
int ca() { return tRunPara.b101App2Byte ? 2 : 1; }
int cl() { return tRunPara.b101Cot2Byte ? 2 : 1; }
// Four bytes with one-byte cause and common address, six with both at two. It is also the offset
// of the first information object address in an ASDU.
int asdu_head() { return 2 + cl() + ca(); }   // type, VSQ, cause, common address
// Needs the global switch and the channel's own bit in g_print_port. The shift binds tighter than
// the &, so bit chnl is the one tested.
bool tracing(const IEC101* pt)
{
    return g_print_101.load(std::memory_order_relaxed) != 0 &&
           (g_print_port.load(std::memory_order_relaxed) >> pt->chnl & 1u) != 0;
}
void ulog(uint8_t id, uint8_t val, const char* text) { load_hs_log_rcd(id, 1, nullptr, text, val); }
// Opens the channel's communication error; IEC101_State closes it with log_com_err_close when the
// link is connected again.
void com_err_set(const IEC101* pt) { log_com_err_open(pt->chnl); }
SERIAL_COMM& comm(const IEC101* pt) { return g_tRsComm[pt->chnl]; }
// A queue is a ring with three indices: from tb_tail_ack to tb_tail_send lie frames sent but not
// acknowledged, from tb_tail_send to tb_head frames not sent yet. This looks at the second stretch
// only.
bool queue_unsent(const iec_tbuf_t& t) { return t.tb_tail_send != t.tb_head; }
bool any_unsent(const IEC101* pt)
{
    for (const auto& t : pt->tx_buf)
        if (queue_unsent(t)) return true;
    return false;
}
// Drops the unsent frames and those still waiting for an acknowledgement. soe_ack is not called
// for them, so events they carried stay unacknowledged in the SOE queue.
void clear_queues(IEC101* pt)
{
    for (auto& t : pt->tx_buf) t.tb_head = t.tb_tail_send = t.tb_tail_ack = 0;
}
void dump(const char* head, int ch, const uint8_t* p, int n)
{
    rt_printf(head, ch);
    for (int i = 0; i < n; ++i) rt_printf("%02x ", p[i]);
    rt_printf("\r\n");
}

// Sum modulo 256 over control, link address and user data, without start, length and end bytes.
// Control 0x0B and address 0x01 give 0x0C.
uint8_t checksum(const uint8_t* p, int n)
{
    uint8_t s = 0;
    for (int i = 0; i < n; ++i) s = uint8_t(s + p[i]);
    return s;
}

// The station's link address from a received frame at p.
uint16_t link_addr_of(const uint8_t* p) { return la() == 2 ? get_le16(p) : p[0]; }
// Accepts the station's own address or the broadcast address and reports through `broadcast` which
// it was. With one-byte link addresses just the low byte of byAddr counts: 0x0102 answers to 0x02,
// and 0xFF is the broadcast.
bool addr_ok(uint16_t a, bool* broadcast)
{
    const uint16_t bc = la() == 2 ? 0xFFFF : 0xFF;
    *broadcast = a == bc;
    const uint16_t own = la() == 2 ? tRunPara.byAddr : uint16_t(tRunPara.byAddr & 0xFF);
    return a == own || *broadcast;
}

// Rewinds the parser but leaves recvbuf as it is: frame_complete has just set bData, and
// handle_frame still reads the frame from there.
void recv_reset(IEC101* pt)
{
    pt->nTypeCounter = 0;
    pt->nRecvLenth = 0;
    pt->nRecvCnt = 0;
    pt->nRecvCounter = 0;
}
// Counts the error and returns to the idle state. The print is limited to an abandoned frame,
// since a stray byte in state 0 leaves nTypeCounter at 0.
void recv_error(IEC101* pt)
{
    s_stat_rx_errframe(pt->chnl);
    if (pt->nTypeCounter != 0)
        rt_printf("IEC101_Recv_Rst:state=%d,counter=%d\r\n", int(pt->nTypeCounter), int(pt->nRecvCounter));
    recv_reset(pt);
}

void frame_complete(IEC101* pt)
{
    const bool var = pt->recvbuf[0] == 0x68;
    const uint8_t ctrl = var ? pt->recvbuf[4] : pt->recvbuf[1];
    // A wrong checksum drops the frame, except for the variable frame with control 5, which
    // handle_frame takes as modem information and which may pass unchecked.
    if (pt->sum != pt->recvsum && !(var && ctrl == 5)) {
        s_stat_rx_errframe(pt->chnl);
        return;
    }
    // With bTT_SM2 a plain command frame (type 45 or 46) is not passed on: bData stays 0, and
    // bRmtSM2 holds back events and cyclic values until it is cleared, at the latest after 60 s in
    // IEC101_AutoTimer.
    if (set()->bTT_SM2 && var && (ctrl & CTRL_PRM)) {
        const int ti_pos = 5 + la();
        const uint8_t ti = pt->recvbuf[ti_pos];
        // L must reach as far as the type byte, otherwise recvbuf[ti_pos] would be a byte left
        // from an earlier frame or the checksum.
        if (pt->recvbuf[1] >= 1 + la() + 1 && (ti == 45 || ti == 46)) {
            pt->bRmtSM2 = 1;
            pt->us0_SM2Over = now_us();
            return;
        }
    }
    pt->bData = 1;
}

// One byte through the receiver's states.
void recv_byte(IEC101* pt, uint8_t c)
{
    // Checked before the byte is stored, so no sequence of states can write past recvbuf.
    if (pt->nRecvCounter >= IEC101_RECV_BUF) {
        recv_error(pt);
        return;
    }
    pt->recvbuf[pt->nRecvCounter++] = c;
    pt->dTRecvPiece = now_us();
    // A variable frame runs through states 0, 1, 2, 3, 6, 7, 8 and a fixed one through 0, 6, 7, 8.
    // With one-byte addresses 10 49 01 4A 16 is a fixed frame: state 6 sums 49 and 01, state 7
    // keeps 4A, state 8 expects 16. States 20 to 25 are entered from a leading 0x16 when bTT_SM2
    // is set.
    switch (pt->nTypeCounter) {
    case 0:
        s_stat_rx_frame(pt->chnl);
        if (c == 0x68) {
            pt->nTypeCounter = 1;
        } else if (c == 0x10) {
            pt->nTypeCounter = 6;
            // A fixed frame carries no length; control and link address are what state 6 has to
            // count.
            pt->nRecvLenth = uint16_t(1 + la());
            pt->nRecvCnt = 0;
            pt->sum = 0;
        } else if (c == 0x16 && set()->bTT_SM2) {
            // The store above has just put 0x16 over the first byte of the frame still lying in
            // recvbuf. Its 0x68 is restored, the 0x16 goes to index 256, and the following bytes
            // are stored from IEC101_SM2_OFFSET.
            pt->recvbuf[0] = 0x68;
            pt->recvbuf[256] = 0x16;
            pt->nRecvCounter = IEC101_SM2_OFFSET;
            pt->nTypeCounter = 20;
        } else {
            // A lone 0x16 is dropped without a print, any other byte that starts no frame is
            // shown.
            if (c != 0x16) rt_printf("IEC101_Recv(%d):0x%02x.\r\n", int(pt->chnl), c);
            recv_error(pt);
        }
        break;
    case 1:
        // L counts control and link address at least: a shorter L would leave
        // nothing to read, and L 0 would make the frame end before its head.
        if (c > IEC101_L_MAX || c < 1 + la()) recv_error(pt);
        else pt->nRecvLenth = c, pt->nTypeCounter = 2;
        break;
    case 2:
        // Both length bytes must agree before the count is used.
        if (c == pt->nRecvLenth) pt->nTypeCounter = 3;
        else recv_error(pt);
        break;
    case 3:
        if (c == 0x68) pt->nTypeCounter = 6, pt->nRecvCnt = 0, pt->sum = 0;
        else recv_error(pt);
        break;
    case 6:
        // Control 5 as the first byte after the head marks a modem frame, whose byte count is
        // fixed and replaces L. It must be replaced before the comparison below, which ends the
        // state.
        if (pt->recvbuf[0] == 0x68 && pt->nRecvCnt == 0 && c == 5) pt->nRecvLenth = IEC101_MODEM_COUNT;
        pt->sum = uint8_t(pt->sum + c);
        if (++pt->nRecvCnt >= pt->nRecvLenth) pt->nTypeCounter = 7;
        break;
    case 7:
        pt->recvsum = c;
        pt->nTypeCounter = 8;
        break;
    case 8:
        // A wrong end byte drops the frame. The receiver is rewound in either case, so the next
        // byte starts a new frame.
        if (c == 0x16) frame_complete(pt);
        recv_reset(pt);
        break;
    case 20:
        // This byte gives the count for state 23. The next one must be smaller, which also rules
        // out a count of 0. With SM2L2 = 3, state 23 takes three bytes, state 24 one more, and
        // state 25 expects the closing 0x16.
        pt->SM2L2 = c;
        pt->nTypeCounter = 21;
        break;
    case 21:
        if (c < pt->SM2L2) pt->nTypeCounter = 22;
        else recv_error(pt);
        break;
    case 22:
        if (c == 0x16) pt->nTypeCounter = 23, pt->nRecvCnt = 0;
        else recv_error(pt);
        break;
    case 23:
        if (++pt->nRecvCnt >= pt->SM2L2) pt->nTypeCounter = 24;
        break;
    case 24:
        pt->nTypeCounter = 25;
        break;
    case 25:
        if (c == 0x16) pt->bSM2Data = 1;
        else s_stat_rx_errframe(pt->chnl);
        recv_reset(pt);
        break;
    default:
        recv_error(pt);
        break;
    }
}

// ---- frames out ----------------------------------------------------------------

void state_log(IEC101* pt, int state)
{
    // Keeps a repeated link reset from logging the same state twice.
    if (pt->st101 == state) return;
    IEC101_State(pt, state);
}

// The link answer of a handled user-data frame.
enum Answer { ANS_ACK, ANS_NACK, ANS_NONE };

// Queues an ASDU whose objects are `data`; a refusal turns a confirm into NACK.
bool add(IEC101* pt, const uint8_t* data, int len, uint8_t vsq, uint8_t cot, uint8_t type, uint16_t attr)
{
    return IEC101_Asdu_Add(pt, data, len, vsq, cot, type, attr) == 0;
}

// The received ASDU (after the link address) and its length.
struct Asdu {
    // Points into recvbuf, so a handler may change the objects in place, as do_param does with the
    // values it reads. It holds until the receiver takes the next byte.
    uint8_t* p;
    int len;
    // `cot` is the first cause byte with its negative and test bits left in, so a request with one
    // of them set matches none of the plain causes.
    uint8_t ti, vsq, cot;
    int ioa;   // offset of the first information object address
};

// Mirror: the request's objects with a new cause.
Answer mirror(IEC101* pt, const Asdu& a, uint8_t cot, uint16_t attr)
{
    // The objects and the VSQ go back unchanged and just the cause is replaced. With len 7 and ioa
    // 4, three bytes are returned: the two address bytes and the qualifier.
    const int n = a.len - a.ioa;
    if (n < 0) return ANS_NACK;
    return add(pt, a.p + a.ioa, n, a.vsq, cot, a.ti, attr) ? ANS_ACK : ANS_NACK;
}

// Writes the present local time in the seven-byte CP56Time2a form; the caller provides the room.
void local_cp56(uint8_t* out)
{
    rtc_time_t t;
    sys_time_get(&t);
    const int64_t secs = plat_clock_realtime_ns() / 1000000000 + SYS_LOCAL_OFFSET_S;
    // Day 0 of the epoch was a Thursday: (0 + 3) % 7 + 1 gives 4, counting Monday as 1. The
    // weekday goes into the top three bits of the day byte.
    const int wday = int(((secs / 86400) + 3) % 7) + 1;
    put_le16(out, t.ms);
    out[2] = t.min;
    out[3] = t.hour;
    out[4] = uint8_t((t.day & 0x1F) | wday << 5);
    out[5] = t.month;
    out[6] = uint8_t(t.year);
}

// `ms` counts milliseconds within the minute, so 59999 is its highest value. The month is checked
// before it serves as an index.
bool valid_time(const rtc_time_t& t)
{
    static const uint8_t mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.ms > 59999 || t.min > 59 || t.hour > 23 || t.month < 1 || t.month > 12 || t.day < 1 || t.year > 99)
        return false;
    int md = mdays[t.month - 1];
    // Every fourth year is a leap year, which holds for 2000 to 2099, the range of a two-digit
    // year. 29 February of year 24 passes, that of year 23 is refused.
    if (t.month == 2 && (t.year % 4) != 0) md = 28;
    return t.day <= md;
}

// Moves this channel's send and acknowledge positions to the head, so events recorded so far are
// not sent on it. The positions of other channels are left alone.
void discard_events(IEC101* pt)
{
    g_soe_queue.tail_send[pt->chnl] = uint16_t(g_soe_queue.head);
    g_soe_queue.tail_ack[pt->chnl] = uint16_t(g_soe_queue.tail_send[pt->chnl]);
}

// The first frame after IEC101_Init carries qualifier 0, later ones 2. IEC101_Reset does not touch
// bInitCot, so a second link reset by the master already reports 2.
void end_of_init(IEC101* pt)
{
    uint8_t d[3] = {0, 0, uint8_t(pt->bInitCot ? 2 : 0)};
    pt->bInitCot = 1;
    add(pt, d, 3, 1, set()->bTT_101Cot03 ? COT_SPONT : COT_INIT, 70, 0);
}

// ---- measured values -----------------------------------------------------------

uint8_t yc_type()
{
    // Type 11 wins if both settings are on. Type 13 elements take five bytes (float and quality),
    // types 11 and 9 three.
    if (tRunPara.bYcBDH) return 11;
    if (tRunPara.bYcFloat) return 13;
    return 9;
}

// Value of AC row `i` as it is sent; raw is the Q16 value before scaling.
int put_yc_value(int i, uint8_t* out, long* raw_out)
{
    // Returns the bytes written, 3 or 5, by which the callers advance. A row without indexno is
    // sent as 0.
    const ac_table& r = g_ac_table[i];
    uint8_t q = 0;
    long raw = 0;
    if (r.indexno) raw = GetRmtMeaVal(r.owner, r.indexno - 1, &q);
    if (raw_out) *raw_out = raw;
    // Value and rate are both Q16: raw 6553600 (100.0) with rate 32768 (0.5) gives 50.0.
    const double v = double(raw) / 65536.0 * double(r.rate) / 65536.0;
    uint8_t qds = 0;
    // Marks the value invalid (0x80) while bjx is set, or in the tool's test state if bTT_RmtTest
    // allows it.
    if ((run_stu_get(g_run_stu.bToolRmtTest) && set()->bTT_RmtTest) || run_stu_get(g_run_stu.bjx)) qds |= 0x80;
    // The device's quality, and IV while its link is lost or not yet interrogated.
    if (set()->bTT_QDS) qds |= uint8_t(q | tbl_link_qds(r.link_ch));
    const uint8_t ti = yc_type();
    if (ti == 13) {
        const float f = float(v);
        std::memcpy(out, &f, 4);
        out[4] = qds;
        return 5;
    }
    // Rounds half away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    long iv = long(v >= 0 ? v + 0.5 : v - 0.5);
    // A value outside 16 bits is clamped and flagged with the overflow bit: 40000 is sent as 32767
    // with 0x01 set, not as a wrapped negative number.
    if (iv > 32767 || iv < -32768) {
        qds |= 0x01;
        iv = iv > 32767 ? 32767 : -32768;
    }
    put_le16(out, uint16_t(int16_t(iv)));
    out[2] = qds;
    return 3;
}

// The row counts read 0 while no table is loaded, so the loops over the tables then do nothing.
uint32_t ac_rows() { return g_table_head ? g_table_head->ac_num : 0; }
uint32_t di_rows() { return g_table_head ? g_table_head->di_num : 0; }
uint32_t do_rows() { return g_table_head ? g_table_head->do_num : 0; }
uint32_t dd_rows() { return g_table_head ? g_table_head->dd_num : 0; }

// ---- application services ------------------------------------------------------

Answer gi_measured(IEC101* pt, uint8_t q, uint16_t attr)
{
    // `q` serves as cause too, because the causes of an interrogation answer have the numbers of
    // the qualifiers (20, and 29 to 36 for measured groups).
    const bool seq = set()->bDIContinue != 0;
    const uint8_t ti = yc_type();
    uint32_t first = 0, last = ac_rows();
    if (q != COT_INTRO && set()->dGroupYcSize) {
        // Qualifier 29 is the first group: with a size of 16, q 30 covers rows 16 to 31. A group
        // beyond the table has first above last and yields no frame.
        first = uint32_t(q - 29) * set()->dGroupYcSize;
        last = std::min<uint32_t>(last, first + set()->dGroupYcSize);
    }
    int n = 0, pos = 0;
    uint16_t next_cp = 0;
    for (uint32_t i = first; i < last; ++i) {
        const ac_table& r = g_ac_table[i];
        if (!r.indexno && !seq) continue;
        // A sequential frame numbers its elements from its start address: a gap
        // in the addresses starts a new frame.
        if (seq && n && r.cp != next_cp) {
            if (!add(pt, g_arrIECBuf, pos, uint8_t(n | 0x80), q, ti, attr)) return ANS_NACK;
            n = 0;
            pos = 0;
        }
        next_cp = uint16_t(r.cp + 1);
        // In sequence one start address serves the whole frame, otherwise each element brings its
        // own two bytes.
        if (n == 0 || !seq) put_le16(g_arrIECBuf + pos, r.cp), pos += 2;
        long raw = 0;
        if (r.indexno) pos += put_yc_value(int(i), g_arrIECBuf + pos, &raw);
        else {
            // A row without a source still takes its place in a sequence, as zeros, or the
            // addresses after it would shift. Without sequence such rows were skipped above.
            std::memset(g_arrIECBuf + pos, 0, ti == 13 ? 5 : 3);
            pos += ti == 13 ? 5 : 3;
        }
        // Becomes the reference for IEC101_GetYc, which from now on reports just changes against
        // what this interrogation sent.
        if (i < IEC101_YC_NUM) pt->yc_save[i] = raw;
        ++n;
        // Floats with addresses take 7 bytes, so 29 of them reach 203 and close the frame. The
        // last row is left to the flush after the loop, which sends nothing when n is 0.
        if (pos > 200 && i + 1 < last) {
            if (!add(pt, g_arrIECBuf, pos, uint8_t(n | (seq ? 0x80 : 0)), q, ti, attr)) return ANS_NACK;
            n = 0;
            pos = 0;
        }
    }
    if (n && !add(pt, g_arrIECBuf, pos, uint8_t(n | (seq ? 0x80 : 0)), q, ti, attr)) return ANS_NACK;
    // Restarts the period of the cyclic values, since all of them have just been sent.
    pt->us0_yc = now_us();
    return ANS_ACK;
}

// Works like gi_measured, with one-byte values. Single and double points need different types (1
// and 3), so with bSDPI a change of kind between two rows also ends the frame.
Answer gi_points(IEC101* pt, uint8_t q, uint16_t attr)
{
    const bool seq = set()->bDIContinue != 0;
    uint32_t first = 0, last = di_rows();
    if (q != COT_INTRO && set()->dGroupYxSize) {
        // Qualifier 21 is the first group: with a size of 32, q 22 covers rows 32 to 63.
        first = uint32_t(q - 21) * set()->dGroupYxSize;
        last = std::min<uint32_t>(last, first + set()->dGroupYxSize);
    }
    const bool mark = run_stu_get(g_run_stu.bjx) || (run_stu_get(g_run_stu.bToolRmtTest) && set()->bTT_RmtTest);
    int n = 0, pos = 0, kind = -1;
    uint16_t next_cp = 0;
    // Queues what has been collected and starts an empty frame; with nothing collected it succeeds
    // at once. The attribute marks the content as point values for the sending step.
    auto flush = [&]() {
        if (!n) return true;
        const uint8_t ti = kind == 1 ? 3 : 1;
        const bool ok = add(pt, g_arrIECBuf, pos, uint8_t(n | (seq ? 0x80 : 0)), q, ti, uint16_t(attr | IEC101_ATTR_POINT));
        n = 0;
        pos = 0;
        return ok;
    };
    for (uint32_t i = first; i < last; ++i) {
        const int dbl = tRunPara.bSDPI ? (tbl_get_dpi(int(i)) ? 1 : 0) : (tRunPara.bDPI ? 1 : 0);
        const uint16_t cp = g_di_table[i].cp;
        if (n && (dbl != kind || (seq && cp != next_cp))) {
            if (!flush()) return ANS_NACK;
        }
        kind = dbl;
        if (n == 0 || !seq) put_le16(g_arrIECBuf + pos, cp), pos += 2;
        uint8_t v = uint8_t(tbl_get_yx(int(i), dbl));
        if (mark) v |= 0x80;
        g_arrIECBuf[pos++] = v;
        ++n;
        next_cp = uint16_t(cp + 1);
        // With addresses an element takes 3 bytes, so 67 of them reach 201; in sequence the count
        // of 121 comes first. Both keep the count below 128, where the sequence bit starts.
        if ((n > 120 || pos >= 201) && i + 1 < last && !flush()) return ANS_NACK;
    }
    return flush() ? ANS_ACK : ANS_NACK;
}

// The interrogation with qualifier q answered.
Answer answer_gi(IEC101* pt, uint8_t q)
{
    // Queues confirmation, values and termination in that order. The confirmation decides the link
    // answer; if it finds no room nothing else is queued.
    pt->ycno = 0;
    uint8_t d[3] = {0, 0, q};
    if (!add(pt, d, 3, 1, COT_ACTCON, 100, 0)) return ANS_NACK;
    // The first interrogation after a link reset uses queue 1. Later ones put values and
    // termination into queue 2, so that events in queue 1 overtake them. Both share `attr`, which
    // keeps the termination behind the values.
    const uint16_t attr = pt->bSendChange ? IEC101_ATTR_Q2 : 0;
    if (q == 20 || (q >= 29 && q <= 36)) gi_measured(pt, q, attr);
    if (q >= 20 && q <= 28) gi_points(pt, q, attr);
    add(pt, d, 3, 1, COT_ACTTERM, 100, attr);
    // Unless resuming is configured, the first interrogation drops the events recorded so far. It
    // runs before bSendChange is set, which then opens the way for events and cyclic values.
    if (!set()->bTT_SoeResumeComm && !pt->bSendChange) discard_events(pt);
    pt->bSendChange = 1;
    lnk_call_all();   // the cascaded devices are interrogated too
    return ANS_ACK;
}

Answer do_gi(IEC101* pt, const Asdu& a)
{
    if (a.len < a.ioa + 3) return ANS_NACK;
    const uint8_t q = a.p[a.ioa + 2];
    if (iec_gi_wait_inputs()) {
        // The link confirms the request; its answer is queued by a later engine
        // step, once the first sample has set the input images. A second request
        // meanwhile takes the first one's place.
        pt->bGiHeld = 1;
        pt->gi_qoi = q;
        return ANS_ACK;
    }
    return answer_gi(pt, q);
}

// The held interrogation answered once the input images are set or the hold has
// ended, while the link is connected and takes user data.
void gi_held_answer(IEC101* pt)
{
    // While bGiHeld is set the request stays pending through these conditions; IEC101_Reset drops
    // it.
    if (!pt->bGiHeld || pt->st101 != IEC101_ST_CONNECTED || pt->bResetProcess || iec_gi_wait_inputs()) return;
    // Cleared first, so the request is answered once. The result is not used, as the link has
    // confirmed the request long before.
    pt->bGiHeld = 0;
    answer_gi(pt, pt->gi_qoi);
}

// Confirmation, counter values and termination. The whole qualifier byte is compared, so values
// follow just for 5 (general, cause 37) and 1 (first group, cause 38); any other gets confirmation
// and termination alone.
Answer do_ci(IEC101* pt, const Asdu& a)
{
    if (a.len < a.ioa + 3) return ANS_NACK;
    const uint8_t q = a.p[a.ioa + 2];
    uint8_t d[3] = {0, 0, q};
    if (!add(pt, d, 3, 1, COT_ACTCON, 101, 0)) return ANS_NACK;
    if (q == 5 || q == 1) {
        const uint8_t cot = q == 5 ? 37 : uint8_t(q + 37);
        const uint32_t rows = dd_rows();
        int n = 0, pos = 0;
        uint16_t next_cp = 0;
        for (uint32_t i = 0; i < rows; ++i) {
            const dd_table& r = g_dd_table[i];
            if (n && r.cp != next_cp) {   // a gap in the addresses starts a new frame
                add(pt, g_arrIECBuf, pos, uint8_t(n | 0x80), cot, 206, IEC101_ATTR_Q2);
                n = 0;
            }
            // Starting a frame also sets `pos` again, which is why the flushes in this loop clear
            // just `n`.
            if (n == 0) put_le16(g_arrIECBuf, r.cp), pos = 2;
            next_cp = uint16_t(r.cp + 1);
            // A row without a source is sent as 0, so that the run of addresses is not broken.
            const float v = r.indexno ? float(double(r.rate) / 65536.0 * GetRmtDdVal(r.owner, r.indexno - 1)) : 0.f;
            std::memcpy(g_arrIECBuf + pos, &v, 4);
            g_arrIECBuf[pos + 4] = 0;
            pos += 5;
            ++n;
            // Each element has 5 bytes, so 40 of them reach 202 and close the frame; the last row
            // closes whatever is left.
            if (pos > 200 || i + 1 == rows) {
                add(pt, g_arrIECBuf, pos, uint8_t(n | 0x80), cot, 206, IEC101_ATTR_Q2);
                n = 0;
            }
        }
    }
    add(pt, d, 3, 1, COT_ACTTERM, 101, IEC101_ATTR_Q2);
    return ANS_ACK;
}

Answer do_clock(IEC101* pt, const Asdu& a)
{
    // Tells idle_work not to wait any longer for the acknowledgement of an outstanding primary
    // frame, so the clock answer is not held up.
    pt->bTimeSyn = 1;
    uint8_t d[9] = {0, 0};
    if (a.cot == COT_ACT) {
        if (a.len < a.ioa + 9) return ANS_NACK;
        const uint8_t* t = a.p + a.ioa + 2;
        rtc_time_t tm{};
        tm.ms = get_le16(t);
        // The masks remove the flag bits that share these bytes with the time, such as the invalid
        // bit beside the minute and the weekday above the day.
        tm.min = t[2] & 0x3F;
        tm.hour = t[3] & 0x1F;
        tm.day = t[4] & 0x1F;
        tm.month = t[5] & 0x0F;
        tm.year = t[6] & 0x7F;
        uint8_t cot = COT_ACTCON;
        if (valid_time(tm)) {
            // The time on the line aged while the frame arrived and waited here:
            // add that and the measured transmission delay, carrying whole minutes.
            uint64_t ms = uint64_t(tm.ms) + since(pt->us0_frame.load(std::memory_order_relaxed)) / 1000u + pt->ms_delay;
            // Sent 59500 ms, aged 300 ms, delay 400 ms: the sum 60200 carries one minute and
            // leaves 200 ms.
            while (ms >= 60000) {
                ms -= 60000;
                sys_time_change(&tm);
            }
            tm.ms = uint16_t(ms);
            sys_time_set_rmt(&tm);
        } else {
            cot = COT_ACTCON | COT_NEG;
        }
        // Read after the clock was set, so the confirmation shows the time now in force; after a
        // refusal it shows the unchanged clock.
        local_cp56(d + 2);
        return add(pt, d, 9, 1, cot, 103, 0) ? ANS_ACK : ANS_NACK;
    }
    if (a.cot == COT_REQ) {
        local_cp56(d + 2);
        return add(pt, d, 9, 1, COT_REQ, 103, 0) ? ANS_ACK : ANS_NACK;
    }
    return mirror(pt, a, COT_UNKNOWN_COT | COT_NEG, 0);
}

Answer do_command(IEC101* pt, const Asdu& a)
{
    // YKtype 1 refuses single commands and 0 refuses double ones; any other value lets both
    // through. This refusal is a link NACK with no ASDU.
    const int yk = tRunPara.YKtype;
    if ((a.ti == 45 && yk == 1) || (a.ti == 46 && yk == 0)) {
        rt_printf("101遥控类型不符(ti=%d,YKtype=%d)\r\n", int(a.ti), yk);
        return ANS_NACK;
    }
    if (a.len < a.ioa + 3) {
        rt_printf("IEC101(%d) ASDU长度与VSQ不符(ti=%d,vsq=0x%02x,len=%d)\r\n", int(pt->chnl), int(a.ti), int(a.vsq),
                  a.len);
        return ANS_NACK;
    }
    if (a.cot != COT_ACT && a.cot != COT_DEACT) return mirror(pt, a, COT_UNKNOWN_COT | COT_NEG, IEC101_ATTR_Q0);
    // One object, one command: any other shape is refused, never executed. The
    // negative confirmation carries the first object with VSQ 1.
    if (a.vsq != 1 || a.len != a.ioa + 3) {
        rt_printf("101遥控报文结构错误(ti=%d,vsq=0x%02x,len=%d)\r\n", int(a.ti), int(a.vsq), a.len);
        const uint8_t neg = uint8_t((a.cot == COT_DEACT ? COT_DEACTCON : COT_ACTCON) | COT_NEG);
        return add(pt, a.p + a.ioa, 3, 1, neg, a.ti, IEC101_ATTR_Q0) ? ANS_ACK : ANS_NACK;
    }
    const uint16_t cp = get_le16(a.p + a.ioa);
    const uint8_t raw = a.p[a.ioa + 2];
    // Brings a single command to the form of a double one: 0 becomes 1 and 1 becomes 2, with the
    // select bit kept, so raw 0x81 turns into 0x82. From here both types are handled alike; the
    // answer still carries `raw`.
    const uint8_t v = a.ti == 45 ? uint8_t(((raw & 1) + 1) | (raw & 0x80)) : raw;
    // A double command of 0 or 3 is not a state: refused, never taken as "open".
    const bool bad_dcs = a.ti == 46 && ((v & 3) == 0 || (v & 3) == 3);
    // 5 cancels, 3 selects and 4 executes. The cancel cause is tested before the select bit.
    const int op = a.cot == COT_DEACT ? 5 : ((v & 0x80) ? 3 : 4);
    int row = -1;
    for (uint32_t i = 0; i < do_rows(); ++i)
        if (g_do_table[i].cp == cp) {
            row = int(i);
            break;
        }
    uint8_t cot;
    // An unknown address is logged and answered with cause 47 plus the negative bit, 0x6F, and the
    // command goes no further.
    if (row < 0) {
        char text[160];
        std::snprintf(text, sizeof text, "遥控:转发点表未找到对应点(ykno=0x%04x,yktype=%d,ykvalue=%d)", cp, 0, v);
        log_str_time(LOG_OPERATE, text, 1, 1);
        rt_printf("%s", text);
        std::snprintf(text, sizeof text,
                      "IEC101(%d):Remote control:Corresponding di is not in the iectable(ykno=0x%04x,yktype=%d,ykvalue=%d)",
                      pt->chnl + 1, cp, 0, v);
        ulog(ULOG_COMM_ERR, 1, text);
        com_err_set(pt);
        cot = COT_UNKNOWN_IOA | COT_NEG;
    } else if (g_do_table[row].link_ch != 0) {
        // The output belongs to a cascaded device. Once the request is passed on, just the link is
        // confirmed here; IEC101_lnk_yk runs on later passes while the owner's bit is set. The
        // mask keeps the shift within 32 bits.
        const int r = lnk_master_yk(row, a.ti, a.cot, raw);
        if (r == 0) {
            pt->lnk_yk_send_flag |= 1u << (g_do_table[row].owner & 31);
            pt->us0_lnk_yk = now_us();
            refresh_co_file(1, a.ti, op == 3 ? 3 : 4, cp, 111, v & 3);
            return ANS_ACK;
        }
        cot = uint8_t((a.cot == COT_ACT ? COT_ACTCON : COT_DEACTCON) | COT_NEG);
        refresh_co_file(1, a.ti, op, cp, cot, v & 3);
    } else {
        // State 2 is passed as 1 and state 1 as 2. The master id, 35 plus the channel, is the one
        // IEC101_Reset gives to ResetRctrl, so the two have to stay the same. A double command of
        // 0 or 3 does not reach RemoteCtrl.
        const int r = bad_dcs ? -1 : RemoteCtrl(op, row, (v & 3) == 2 ? 1 : 2, pt->chnl + MASTER_ID_BASE);
        cot = op == 5 ? COT_DEACTCON : COT_ACTCON;
        if (r != 0) cot = COT_ACTCON | COT_NEG;
        refresh_co_file(1, a.ti, op, cp, cot, v & 3);
    }
    uint8_t d[3];
    put_le16(d, cp);
    d[2] = raw;
    const bool ok = add(pt, d, 3, 1, cot, a.ti, IEC101_ATTR_Q0);
    // The command is dealt with, so the events and cyclic values held back by bRmtSM2 may go out
    // again.
    pt->bRmtSM2 = 0;
    if (row >= 0) refresh_co_file(0, a.ti, op, cp, cot, v & 3);
    // Just a command executed with success gets a termination. It follows the confirmation in
    // queue 0, which is sent ahead of the other queues.
    if (op == 4 && cot == COT_ACTCON) {
        add(pt, d, 3, 1, COT_ACTTERM, a.ti, IEC101_ATTR_Q0);
        refresh_co_file(0, a.ti, 4, cp, COT_ACTTERM, v & 3);
    }
    return ok ? ANS_ACK : ANS_NACK;
}

// Handles the total reset (1) and the clearing of the events (2); other qualifiers are confirmed
// without any action.
Answer do_reset_process(IEC101* pt, const Asdu& a)
{
    if (a.len < a.ioa + 3) return ANS_NACK;
    if (a.cot != COT_ACT) return mirror(pt, a, COT_UNKNOWN_COT | COT_NEG, 0);
    const uint8_t q = a.p[a.ioa + 2];
    if (q == 1) {
        rt_printf("IEC101(%d) Reset: 进程的总复位!\r\n", int(pt->chnl));
        // The queues are emptied before the confirmation below is added, or it would be lost too.
        // The reset itself follows 3 s later in IEC101_AutoTimer, which leaves time to send the
        // confirmation; until then handle_frame takes no user data.
        pt->btx_buf_m = pt->btx_buf_s = 0;
        clear_queues(pt);
        pt->bResetProcess = 1;
        pt->us0_ResetProcess = now_us();
    } else if (q == 2) {
        rt_printf("IEC101(%d) Reset: 复位事件缓冲区!\r\n", int(pt->chnl));
        discard_events(pt);
    }
    uint8_t d[3] = {0, 0, q};
    return add(pt, d, 3, 1, COT_ACTCON, 105, 0) ? ANS_ACK : ANS_NACK;
}

// With cause 6 the time is returned, and IEC101_SendOneBuf adds how long the request stayed here.
// With cause 3 the master reports the measured delay, which do_clock adds to later clock settings
// until a link reset clears it.
Answer do_delay(IEC101* pt, const Asdu& a)
{
    if (a.len < a.ioa + 4) return ANS_NACK;
    if (a.cot == COT_ACT) return mirror(pt, a, COT_ACTCON, IEC101_ATTR_DELAY);
    if (a.cot == COT_SPONT) {
        pt->ms_delay = get_le16(a.p + a.ioa + 2);
        return ANS_ACK;
    }
    return mirror(pt, a, COT_UNKNOWN_COT | COT_NEG, 0);
}

Answer do_test(IEC101* pt, const Asdu& a)
{
    if (a.len < a.ioa + 4) return ANS_NACK;
    // Returns the two test bytes with object address 0.
    uint8_t d[4] = {0, 0, a.p[a.ioa + 2], a.p[a.ioa + 3]};
    return add(pt, d, 4, 1, COT_ACTCON, 104, IEC101_ATTR_Q2) ? ANS_ACK : ANS_NACK;
}

Answer do_record_name(IEC101* pt)
{
    // One byte longer than a queue entry and zeroed, so the name ends in a zero even if it fills
    // its entry.
    uint8_t name[QUEUE_RCD_NAME + 1] = {};
    uint8_t d[4 + QUEUE_RCD_NAME] = {0, 0};
    int n = 3;
    // With a name waiting, the answer holds address 0, a 1, the length and the name without its
    // closing zero. With none it is address 0 and a 0, three bytes in all.
    if (check_data_queque(&pt->rcd_qt, name) == 0) {
        const int len = int(strnlen(reinterpret_cast<char*>(name), QUEUE_RCD_NAME));
        char text[96];
        std::snprintf(text, sizeof text, "%s----------准备\r\n", reinterpret_cast<char*>(name));
        log_str_time(LOG_OPERATE, text, 1, 1);
        d[2] = 1;
        d[3] = uint8_t(len);
        std::memcpy(d + 4, name, size_t(len));
        n = 4 + len;
    } else {
        d[2] = 0;
    }
    return add(pt, d, n, 1, COT_ACTCON, 177, IEC101_ATTR_Q2) ? ANS_ACK : ANS_NACK;
}

// Point directory: built directly as the link answer.
void do_point_dir(IEC101* pt)
{
    // Writes the frame straight into tx_buf_s, without the queues or IEC101_FrameEcho.
    // handle_frame sets it pending afterwards.
    uint8_t* f = pt->tx_buf_s + 1;
    f[0] = 0x68;
    f[3] = 0x68;
    f[4] = 0x08;
    f[5] = uint8_t(tRunPara.byAddr);
    int pos = 6;
    f[pos++] = 0xFA;
    f[pos++] = 0x08;
    f[pos++] = 0x0E;
    f[pos++] = 0x01;
    const int count_pos = pos++;
    int groups = 0;
    // Packs rows with consecutive addresses into groups of kind, count and start address.
    // Addresses 1, 2, 3, 10 of kind 1 give (1, 3, 1) and (1, 1, 10). A run ends at 255 rows
    // because the count is one byte.
    auto run = [&](uint8_t kind, uint32_t rows, auto cp_of) {
        uint32_t i = 0;
        while (i < rows) {
            const uint16_t start = cp_of(i);
            uint32_t j = i + 1;
            while (j < rows && cp_of(j) == uint16_t(start + (j - i)) && j - i < 255) ++j;
            // A group is written and counted just while it leaves room for checksum and end byte
            // in a frame whose length fits in one byte.
            if (pos + 4 + 2 <= 255 - 1) {
                f[pos++] = kind;
                f[pos++] = uint8_t(j - i);
                put_le16(f + pos, start);
                pos += 2;
                ++groups;
            }
            i = j;
        }
    };
    run(1, di_rows(), [](uint32_t i) { return g_di_table[i].cp; });
    run(2, ac_rows(), [](uint32_t i) { return g_ac_table[i].cp; });
    f[count_pos] = uint8_t(groups);
    // L counts from the control byte at f[4]. With no group at all `pos` is 11 and L is 7.
    const int L = pos - 4;
    f[1] = f[2] = uint8_t(L);
    f[pos] = checksum(f + 4, L);
    f[pos + 1] = 0x16;
    pt->tx_buf_s[0] = uint8_t(pos + 2);
}

// ---- remote parameters (48, 55 preset, solidify and cancel; 102, 108 read) ----
// Objects: a 2-byte parameter address, a 4-byte float (low byte first) and,
// for the writing types, the qualifier (bit 7: preset, clear: solidify).
int param_size(uint8_t ti) { return (ti == 48 || ti == 55) ? 7 : 6; }

// The parameter id of an object address: addresses of this device's window
// (0x5001 .. 0x5000 + parameters per bay) as they stand, others of the
// station-wide numbering folded by the device address; 0 for an address below
// the parameter range (never folded into it).
uint16_t param_id(uint16_t a)
{
    if (a < IEC_PAR_FIRST) return 0;
    const uint32_t yc = set()->dYC_num;
    // Example with 100 parameters per bay and device address 3: 0x5001 to 0x5064 are taken as they
    // stand, while 0x50C9 loses 2 x 100 and becomes 0x5001.
    if (uint32_t(a) < uint32_t(IEC_PAR_FIRST) + yc) return a;
    return uint16_t(a - (uint32_t(tRunPara.byAddr) - 1u) * yc);
}

// Copies the objects of a preset or solidify frame into the next row of the
// instance's log (only the first rows; the count goes on).
void param_log(IEC_PAR_LOG& lg, bool preset, const uint8_t* obj, int bytes)
{
    // Cut to the row length before the copy. The row is zeroed first, so a short frame leaves no
    // bytes of an older one behind it.
    if (bytes > YT_ROW_LEN) bytes = YT_ROW_LEN;
    int& count = preset ? lg.CountPreset : lg.CountSet;
    if (count < YT_ROWS) {
        uint8_t* row = preset ? lg.PresetData[count] : lg.SetData[count];
        std::memset(row, 0, YT_ROW_LEN);
        std::memcpy(row, obj, size_t(bytes));
        if (preset) lg.WrongCount[count] = 0;
    }
    // Counts on past the last row on purpose: do_param sees a row number of YT_ROWS or more and
    // refuses the frame.
    ++count;
    rt_printf(preset ? "101预置报文[第%d帧]：" : "101固化报文[第%d帧]：", count);
    for (int i = 0; i < bytes; ++i) rt_printf("%02x  ", obj[i]);
    rt_printf("\r\n");
}

Answer do_param(IEC101* pt, const Asdu& a)
{
    const TSET* s = set();
    const int n = a.vsq & 0x7F;
    const int es = param_size(a.ti);
    uint8_t* obj = a.p + a.ioa;
    // Every object the VSQ counts must lie in the ASDU.
    if (n == 0 || a.len < a.ioa + n * es) return ANS_NACK;
    const bool writes = a.ti == 48 || a.ti == 55;
    // The qualifier of the first object decides for the whole frame; those of later objects are
    // not looked at.
    const uint8_t qos = writes ? obj[6] : 0;
    const uint16_t first = get_le16(obj);
    rt_printf("ti=%d parAddr=%x parNum= %d recDataLen=%d addrStart=%d  ykvalue=%x ykcot=%02x\r\n", int(a.ti),
              unsigned(first), n, a.len - a.ioa, a.ioa, unsigned(qos), unsigned(a.cot));
    if (s->wEquTypeManager) {
        // Relayed to the cascaded device of the bay, asked at the parameter
        // address itself (the device answers at it, and the answer is matched
        // by it); its answers come through the relay.
        do_table row{};
        // The link confirms the request whether or not it could be passed on. When it was, the
        // owner's bit makes IEC101_Applay call IEC101_link_par until the bit is cleared.
        if (first > 0x5000 && get_par_ch_info(first, &row) && uint32_t(n) <= s->dYC_num &&
            lnk_master_par_row(row, a.ti, a.cot, uint8_t(n * es), obj, a.vsq) == 0) {
            pt->lnk_par_send_flag |= 1u << (row.owner & 31);
            pt->us0_lnk_par = now_us();
        }
        return ANS_ACK;
    }
    if (!s->wEquTypeKRVA) return ANS_ACK;
    IEC_PAR_LOG& lg = pt->plog;
    const uint32_t now = dTCounter.load(std::memory_order_relaxed);
    // Once the last preset is older than dYKTime, both counts start again at 0, so that the next
    // solidify frame cannot pair with a stale preset.
    const bool expired = uint32_t(now - lg.ctrlParTime) > tRunPara.dYKTime;
    if (expired) {
        lg.CountPreset = lg.CountSet = 0;
        std::memset(lg.WrongCount, 0, sizeof lg.WrongCount);
        std::memset(lg.PresetData, 0, sizeof lg.PresetData);
        std::memset(lg.SetData, 0, sizeof lg.SetData);
        rt_printf("超时清除101报文缓存区\r\n");
    }
    const bool cancel = writes && a.cot == COT_DEACT;
    const bool preset = writes && !cancel && (qos & 0x80);
    // Only activations enter the log: a cancel counted as a solidify frame
    // would pair every later solidify with the wrong preset frame.
    if (writes && !cancel) param_log(lg, preset, obj, n * es);
    uint8_t cause = COT_ACTCON;
    // The row of this frame, -1 when none was logged. The n-th solidify frame belongs to the n-th
    // preset frame, so WrongCount at `srow` tells whether its counterpart was refused.
    const int prow = lg.CountPreset - 1, srow = lg.CountSet - 1;
    lg.elem_step = 7;   // the qualifier ends every 7 bytes of an IEC 101 frame
    // Set for the parameter calls in the loop and taken back after it. The loop is left by break
    // alone, so that no path skips the taking back.
    iec_par_context(&lg);
    for (int k = 0; k < n; ++k) {
        uint8_t* e = obj + k * es;
        const uint16_t addr = get_le16(e);
        const uint16_t id = param_id(addr);
        rt_printf("parAddr=%x addr2=%X %x addrStart=%x\r\n", unsigned(id), unsigned(addr), unsigned(k),
                  unsigned(a.ioa));
        if (!writes) {
            rt_printf("读取遥参激活 parAddr=%x\r\n", unsigned(id));
            // The value is written into the received object, from where the answer below takes it.
            // One failed read makes the answer negative, yet the remaining objects are still read.
            if (id == 0 || !readRunParId(1, id, e + 2)) cause = COT_ACTCON | COT_NEG;
            continue;
        }
        if (cancel) {
            cause = COT_DEACTCON;
            // Blocks solidify frames until a new preset clears it. One pass is enough, as the
            // cancel covers the whole frame.
            lg.bSetParaDisable = 1;
            rt_printf("QOS(101)=%02x,取消遥参预置...\r\n", unsigned(qos));
            break;
        }
        if (preset) {
            // Each preset object restarts the time within which the solidify must come.
            lg.ctrlParTime = now;
            // A frame past the log's rows cannot be compared later: refused.
            if (id == 0 || prow >= YT_ROWS || !selectRunParId(1, id, e + 2)) {
                cause = COT_ACTCON | COT_NEG;
                if (prow >= 0 && prow < YT_ROWS) lg.WrongCount[prow] = 1;
                break;
            }
            lg.bSetParaDisable = 0;
            continue;
        }
        if (cause != COT_ACTCON) break;   // one refused object refuses the rest
        // The checks run from the time limit over the paired preset frame and a cancel to the
        // write itself. The counter is read anew here, as time passes while earlier objects are
        // written.
        if (uint32_t(dTCounter.load(std::memory_order_relaxed) - lg.ctrlParTime) > tRunPara.dYKTime) {
            rt_printf("设置遥参超时...\r\n");
            lg.bSetParaDisable = 0;
            cause = COT_ACTCON | COT_NEG;
        } else if (srow < 0 || srow >= YT_ROWS || lg.WrongCount[srow]) {
            rt_printf("[第%d帧]101预置报文出错,请检查...\r\n", srow + 1);
            cause = COT_ACTCON | COT_NEG;
        } else if (lg.bSetParaDisable) {
            rt_printf("取消预置,禁止固化定值\r\n");
            cause = COT_ACTCON | COT_NEG;
        } else if (id == 0 || !wirteRunParId(1, id, e + 2, a.ti)) {
            if (uint32_t(dTCounter.load(std::memory_order_relaxed) - lg.ctrlParTime) > tRunPara.dYKTime)
                rt_printf("设置遥参超时...\r\n");
            cause = COT_ACTCON | COT_NEG;
        }
    }
    iec_par_context(nullptr);
    if (cause & COT_NEG) rt_printf("设置&&读取 遥参失败 parAddr=%x\r\n", unsigned(first));
    else rt_printf("设置&&读取 遥参OK parAddr=%x\r\n", unsigned(first));
    // The same objects go back with the resulting cause; after a read they hold the values.
    return add(pt, obj, n * es, a.vsq, cause, a.ti, 0) ? ANS_ACK : ANS_NACK;
}

// The ASDU of a user-data frame. Returns the link answer.
Answer dispatch(IEC101* pt, uint8_t* asdu, int len)
{
    Asdu a{asdu, len, 0, 0, 0, asdu_head()};
    // The ASDU head and its first information object address must lie in L.
    if (len < a.ioa + 2) return ANS_NACK;
    a.ti = asdu[0];
    a.vsq = asdu[1];
    a.cot = asdu[2];
    // A type of fixed element size whose length disagrees with its VSQ is dropped.
    const int elem = iec_elem_size(a.ti, 1);
    // Commands are left out here because do_command answers a wrong shape itself, with a negative
    // confirmation in place of this NACK.
    if (elem > 0 && a.ti != 45 && a.ti != 46 && !iec_asdu_shape_ok(a.vsq, len - a.ioa, 2, elem)) {
        rt_printf("IEC101(%d) ASDU长度与VSQ不符(ti=%d,vsq=0x%02x,len=%d)\r\n", int(pt->chnl), int(a.ti), int(a.vsq),
                  len);
        return ANS_NACK;
    }
    switch (a.ti) {
    case 45:
    case 46:
        return do_command(pt, a);
    case 100:
        if (a.cot != COT_ACT) return mirror(pt, a, COT_UNKNOWN_COT | COT_NEG, 0);
        return do_gi(pt, a);
    case 101:
        if (a.cot != COT_ACT) return mirror(pt, a, COT_UNKNOWN_COT | COT_NEG, 0);
        return do_ci(pt, a);
    case 103:
        return do_clock(pt, a);
    case 104:
        return do_test(pt, a);
    case 105:
        return do_reset_process(pt, a);
    case 106:
        return do_delay(pt, a);
    case 176:
        // Confirmed at link level alone, with no ASDU queued.
        ResetHzLed(0);
        SignalReset(0, 0);
        return ANS_ACK;
    case 177:
        return do_record_name(pt);
    case 48:
    case 55:
    case 102:
    case 108:
        // A cancel exists just for the writing types; for 102 and 108 it falls to the next check
        // and is returned as an unknown cause.
        if (a.cot == COT_DEACT && (a.ti == 48 || a.ti == 55)) return do_param(pt, a);
        if (a.cot != COT_ACT) return mirror(pt, a, COT_UNKNOWN_COT | COT_NEG, 0);
        return do_param(pt, a);
    case 200: {
        if (a.cot != COT_ACT) return mirror(pt, a, COT_UNKNOWN_COT | COT_NEG, 0);
        if (len < a.ioa + 4) return mirror(pt, a, COT_ACTCON | COT_NEG, 0);
        const uint8_t* g = asdu + a.ioa + 2;
        uint8_t c = COT_ACTCON | COT_NEG;
        if (!set()->bTT_EDIT_YB) {
            rt_printf("\r\n远方修改定值未投入!\r\n");
        } else if (get_le16(g) <= IEC_SECTION_MAX) {
            // The target section must be set before mmd_changesection is called. The answer is
            // positive just for its result 2; with the setting off or a number out of range no
            // call is made.
            m_dstsection = get_le16(g);
            if (mmd_changesection() == 2) c = COT_ACTCON;
        }
        uint8_t d[4] = {0, 0, g[0], g[1]};
        return add(pt, d, 4, 1, c, 200, IEC101_ATTR_Q2) ? ANS_ACK : ANS_NACK;
    }
    case 201: {
        if (a.cot != COT_ACT) return mirror(pt, a, COT_UNKNOWN_COT | COT_NEG, 0);
        uint8_t d[8] = {0, 0};
        put_le16(d + 2, m_runsection);
        put_le16(d + 4, 0);
        put_le16(d + 6, 4);
        return add(pt, d, 8, 1, COT_ACTCON, 201, 0) ? ANS_ACK : ANS_NACK;
    }
    case 202:
    case 210:
    case 211: {
        // The shared settings, file and program-update services.
        if (a.cot != COT_ACT && !(a.cot == COT_REQ && a.ti == 210) && !(a.cot == COT_DEACT && a.ti == 211))
            return mirror(pt, a, COT_UNKNOWN_COT | COT_NEG, 0);
        // A result of 0 confirms the link; anything else returns the request with the refusal
        // cause. Type 202 gets the objects with their address, type 210 without it.
        int r = 0;
        if (a.ti == 202) {
            r = iec_setread(pt, asdu + a.ioa, len - a.ioa, a.vsq, 0);
        } else if (a.ti == 210) {
            // The file service gets no VSQ among its arguments, so it is stored before the call.
            pt->tf.vsq = a.vsq;
            r = iec_file_app(pt, asdu + a.ioa + 2, a.cot, len - a.ioa - 2, 0);
        } else if (len > a.ioa + 2) {
            r = iec_pro_update(pt, a.cot, asdu[a.ioa + 2], 0);
        } else {
            r = -1;
        }
        return r == 0 ? ANS_ACK : mirror(pt, a, COT_REFUSED, 0);
    }
    case 203: {
        if (a.cot != COT_ACT && a.cot != COT_DEACT) return mirror(pt, a, COT_UNKNOWN_COT | COT_NEG, 0);
        // The request goes back whole as the confirmation, negative when the service refused it.
        const int r = iec_setwrite(pt, asdu + a.ioa, len - a.ioa, a.cot, a.vsq, 0);
        const uint8_t ok = a.cot == COT_DEACT ? COT_DEACTCON : COT_ACTCON;
        return mirror(pt, a, r == 0 ? ok : uint8_t(ok | COT_NEG), 0);
    }
    case 122:
        IEC101_File_Echo(pt, asdu, len);
        return ANS_ACK;
    case 124:
        IEC101_File_Sure(pt, asdu, len);
        return ANS_ACK;
    default:
        return ANS_NACK;
    }
}

// Besides the link reset, a broadcast may carry clock, interrogations and process reset. Commands
// and parameter writes are not in the list, so one frame cannot operate the outputs of several
// stations.
bool broadcast_allowed(uint8_t fc, const uint8_t* asdu, int len)
{
    if (fc == 0) return true;                       // reset of remote link
    if ((fc == 3 || fc == 4) && len >= 1) {
        const uint8_t ti = asdu[0];
        return ti == 103 || ti == 100 || ti == 101 || ti == 105;
    }
    return false;
}

// The class poll of an unbalanced channel: the next queued frame, the next
// section or file part, or the changed measured values.
void class_poll(IEC101* pt)
{
    // The first source that has something wins. A file step queues its part and the second try
    // sends it, so a poll is not wasted on an empty answer. IEC101_SendOneBuf leaves the frame in
    // tx_buf_s, and handle_frame marks it pending.
    if (IEC101_SendOneBuf(pt)) return;
    if (pt->tfile.bSegtransing) {
        IEC101_SegmentContinue(pt);
        if (IEC101_SendOneBuf(pt)) return;
    } else if (pt->tf.bTransing) {
        iec_readfile_send(pt, 0);
        if (IEC101_SendOneBuf(pt)) return;
    }
    if (pt->bSendChange && !pt->bRmtSM2 && !pt->bResetProcess && tRunPara.bAutoSendYc) {
        if (IEC101_GetYc(pt)) {
            // The measured frame comes from no queue; this tells IEC101_AckOneBuf to move none
            // when its acknowledgement arrives.
            pt->bycsend = 1;
            return;
        }
    } else {
        pt->bycsend = 0;
    }
    IEC101_FrameEcho(pt, FC_NODATA);
}

// Sorts a complete frame in order: modem information, address, private requests, answers to our
// own primary frames, repetition check, link functions. Each step may end the handling, so moving
// one changes what the later ones see.
void handle_frame(IEC101* pt)
{
    const bool var = pt->recvbuf[0] == 0x68;
    if (!var && pt->recvbuf[0] != 0x10) return;
    const uint8_t ctrl = var ? pt->recvbuf[4] : pt->recvbuf[1];
    if (ctrl == 5) {
        tGprsInf.bInf = 1;
        std::memcpy(tGprsInf.data, pt->recvbuf + (var ? 5 : 2), sizeof tGprsInf.data);
        return;
    }
    bool bc = false;
    if (!addr_ok(link_addr_of(pt->recvbuf + (var ? 5 : 2)), &bc)) return;
    // Set after the address check, so traffic for other stations on the line does not keep this
    // channel from timing out.
    pt->dValidTime = 0;
    const uint8_t fc = ctrl & 0x0F;
    uint8_t* asdu = pt->recvbuf + 5 + la();
    // L also counts the control byte and the link address: L 9 with a one-byte address leaves an
    // ASDU of 7 bytes.
    const int asdu_len = var ? int(pt->recvbuf[1]) - 1 - la() : 0;
    if (var && (fc == 3 || fc == 4) && asdu_len >= 1 && (asdu[0] == 137 || asdu[0] == 138)) {
        // Private file transfer and maintenance requests: only on the
        // maintenance line; elsewhere an unknown type.
        if (bc) return;
        if (!pt->bMaintainComm && pt->chnl != IEC101_MAINT_CHNL) {
            IEC101_FrameEcho(pt, FC_NACK);
        } else {
            // The command needs its type and command bytes (and the engine its sum slot).
            if (asdu_len < 2) IEC101_FrameEcho(pt, FC_NACK);
            else if (asdu[0] == 137) IEC101_TransFile(pt, asdu, asdu_len);
            else IEC101_Maintain(pt, asdu, asdu_len);
            // An empty answer means there is nothing to send, so no frame is made pending.
            if (!pt->tx_buf_s[0]) return;
        }
        pt->btx_buf_s = 1;
        return;
    }
    if (!(ctrl & CTRL_PRM)) {
        // Frames without PRM are answers to our own primary frames, which exist on balanced
        // channels alone. Status leads from REQ_STATUS to WAIT_CONFIRM, an ACK from there to
        // CONNECTED, and once connected an ACK releases the frame last sent.
        if (!pt->bBalance) return;
        if (pt->st101 == IEC101_ST_WAIT_CONFIRM && fc == FC_ACK) {
            pt->bMSend = 0;
            IEC101_State(pt, IEC101_ST_CONNECTED);
        } else if (pt->st101 == IEC101_ST_CONNECTED && fc == FC_ACK) {
            if (pt->bMSend) IEC101_AckOneBuf(pt);
            pt->bMSend = 0;
        } else if (pt->st101 == IEC101_ST_REQ_STATUS && fc == FC_STATUS) {
            pt->bMSend = 0;
            IEC101_State(pt, IEC101_ST_WAIT_CONFIRM);
        }
        return;
    }
    // Frames built here set DIR when this is 0, so that they carry the opposite of the master's
    // bit.
    pt->bDIR = (ctrl & CTRL_DIR) ? 1 : 0;
    if (ctrl & CTRL_FCV) {
        const uint8_t fcb = ctrl & CTRL_FCB;
        if (set()->bTT_101FCB) {
            // An unchanged FCB means the master missed the answer and repeats its request. The
            // answer still lies in tx_buf_s, as hand_over clears just the pending flag, so it is
            // sent again and the request, perhaps a command, is not carried out twice.
            if (fcb == pt->FCBSave && !pt->bFirstFCV) {
                if (pt->st101 == IEC101_ST_CONNECTED && !bc) {
                    if (pt->btx_buf_s) rt_printf("IEC101_Applay:,btx_buf_s==1.\r\n");
                    if (pt->tx_buf_s[0]) pt->btx_buf_s = 1;
                }
                return;
            }
            // A changed FCB shows that the previous answer arrived, so its queue slot can be
            // freed. The first frame after a link reset has nothing to compare with.
            if (!pt->bFirstFCV) IEC101_AckOneBuf(pt);
        } else if (fcb != pt->FCBSave && !pt->bFirstFCV) {
            IEC101_AckOneBuf(pt);
        }
        pt->bFirstFCV = 0;
        pt->FCBSave = fcb;
    }
    bool answered = true;
    switch (fc) {
    case 0: {
        // IEC101_Reset sets bDIR to 1, so the bit just received is saved across it. It also clears
        // the link status bit and the queues, which is why both the bit and the end of
        // initialization are set after it.
        const int dir = pt->bDIR;
        IEC101_Reset(pt);
        pt->bDIR = dir;
        g_comm_link_status.fetch_or(1u << pt->chnl);
        // An unbalanced channel is connected at once. A balanced one must first set up its own
        // direction, which idle_work starts from REQ_STATUS.
        state_log(pt, pt->bBalance ? IEC101_ST_REQ_STATUS : IEC101_ST_CONNECTED);
        ++pt->LinkCount;
        end_of_init(pt);
        IEC101_FrameEcho(pt, FC_ACK);
        break;
    }
    case 2:
        if (pt->st101 != IEC101_ST_CONNECTED) {
            answered = false;
            break;
        }
        IEC101_FrameEcho(pt, FC_ACK);
        break;
    case 3:
    case 4:
        // No answer at all before the link is set up or during a process reset, so the master
        // repeats or starts over.
        if (pt->st101 != IEC101_ST_CONNECTED || pt->bResetProcess) {
            answered = false;
            break;
        }
        if (bc && !broadcast_allowed(fc, asdu, asdu_len)) {
            answered = false;
            break;
        }
        if (asdu_len >= 1 && asdu[0] == 250) {
            do_point_dir(pt);
            break;
        }
        // dispatch runs first as the argument, so answers it queued already show in the ACD bit
        // that IEC101_FrameEcho sets.
        IEC101_FrameEcho(pt, dispatch(pt, asdu, asdu_len) == ANS_ACK ? FC_ACK : FC_NACK);
        break;
    case 9:
        IEC101_FrameEcho(pt, FC_STATUS);
        // The one broadcast that is answered: a status request on a balanced channel. The check at
        // the end would otherwise suppress it.
        if (bc && pt->bBalance) {
            pt->btx_buf_s = 1;
            return;
        }
        break;
    // Both poll classes are served alike; the order of the queues sets the priority, not the class
    // asked for.
    case 10:
    case 11:
        if (pt->st101 != IEC101_ST_CONNECTED) {
            answered = false;
            break;
        }
        class_poll(pt);
        break;
    default:
        IEC101_FrameEcho(pt, FC_NACK);
        break;
    }
    if (!answered || bc) return;
    pt->btx_buf_s = 1;
}

// Refreshes the point values of a frame about to be sent (attribute 0x0900).
void refresh_points(uint8_t* f, int total)
{
    const int p0 = 5 + la();
    if (total < p0 + asdu_head() + 3) return;
    const uint8_t ti = f[p0];
    const bool sq = (f[p0 + 1] & 0x80) != 0;
    const int n = f[p0 + 1] & 0x7F;
    int pos = p0 + asdu_head();
    // Checksum and end byte are left out. The walk stops there even if the VSQ promises more
    // elements.
    const int end = total - 2;
    uint16_t addr = get_le16(f + pos);
    pos += 2;
    for (int k = 0; k < n; ++k) {
        if (k > 0 && !sq) {
            if (pos + 2 > end) return;
            addr = get_le16(f + pos);
            pos += 2;
        }
        if (pos >= end) return;
        // Points may have changed while the frame waited in its queue, so they are read again by
        // address. In a sequence the address is counted up from the one at the start. The checksum
        // is formed after this step.
        uint8_t v = uint8_t(tbl_get_yx(tbl_cp2index(addr), ti == 3));
        if (run_stu_get(g_run_stu.bjx)) v |= 0x80;
        f[pos++] = v;
        if (sq) ++addr;
    }
}

void hand_over(IEC101* pt, uint8_t* buf, int* pending, const char* head)
{
    SERIAL_COMM& c = comm(pt);
    const int len = buf[0];
    // buf[0] is the length and is copied along, as IEC101_AutoTimer reads it from there. `buf`
    // itself stays intact for a repetition.
    std::memcpy(c.sendbuf, buf, size_t(len) + 1);
    c.nSendCnt = 1;
    *pending = 0;
    pt->bSend = 1;
    g_bCommLed.store(1, std::memory_order_relaxed);
    if (tracing(pt)) dump(head, pt->chnl, buf + 1, len);
    s_stat_tx_frame(pt->chnl);
    pt->us0_sendpiece = now_us();
}

// A fixed-length frame (start 0x10, control, link address, checksum, end 0x16)
// into `buf`, its length in buf[0].
void fixed_frame(uint8_t* buf, uint8_t ctrl)
{
    uint8_t* f = buf + 1;
    int n = 0;
    f[n++] = 0x10;
    f[n++] = ctrl;
    f[n++] = uint8_t(tRunPara.byAddr);
    if (la() == 2) f[n++] = uint8_t(tRunPara.byAddr >> 8);
    // Covers control and address but not the start byte. Address 1 and function 11 give 10 0B 01
    // 0C 16, with buf[0] = 5.
    f[n] = checksum(f + 1, n - 1);
    ++n;
    f[n++] = 0x16;
    buf[0] = uint8_t(n);
}

// The head of a variable-length frame with user-data length `L` (start 0x68,
// L, L, 0x68, control, link address) at `f`; the bytes written.
int var_head(uint8_t* f, int L, uint8_t ctrl)
{
    int n = 0;
    f[n++] = 0x68;
    f[n++] = uint8_t(L);
    f[n++] = uint8_t(L);
    f[n++] = 0x68;
    f[n++] = ctrl;
    f[n++] = uint8_t(tRunPara.byAddr);
    if (la() == 2) f[n++] = uint8_t(tRunPara.byAddr >> 8);
    // 6 or 7, depending on the width of the link address.
    return n;
}

void primary_send(IEC101* pt, uint8_t fc)
{
    uint8_t ctrl = uint8_t(fc | CTRL_PRM);
    if (!pt->bDIR) ctrl |= CTRL_DIR;
    // Function 9 gives 0x49, or 0xC9 with DIR set. FCV stays clear, as these frames set up the
    // link and are not counted.
    fixed_frame(pt->tx_buf_m, ctrl);
    pt->btx_buf_m = 1;
}

void idle_work(IEC101* pt)
{
    if (pt->bCallGprsInf) {
        // Waits until nothing is being sent or about to be, because the query uses the same
        // tx_buf_s as the link answers.
        if (comm(pt).bextsend.load(std::memory_order_acquire) || pt->btx_buf_m || pt->btx_buf_s) return;
        pt->bCallGprsInf = 0;
        pt->tx_buf_s[0] = sizeof MODEM_QUERY;
        std::memcpy(pt->tx_buf_s + 1, MODEM_QUERY, sizeof MODEM_QUERY);
        pt->btx_buf_s = 1;
        return;
    }
    if (!pt->bBalance) return;
    // A primary frame is out and not acknowledged. Nothing new is sent until it is acknowledged,
    // given up or released below, as one frame at a time may be open.
    if (pt->bMSend) {
        if (since(pt->us0_msend) > secs_us(set()->dT101Resend)) {
            pt->us0_msend = now_us();
            ++pt->msend_retries;
            // The first two timeouts send tx_buf_m again, unchanged and so with the same FCB; the
            // third resets the link.
            if (pt->msend_retries < 3) {
                pt->btx_buf_m = 1;
            } else {
                char text[96];
                std::snprintf(text, sizeof text, "IEC101(%d):Restart the frame to make three errors", int(pt->chnl));
                ulog(ULOG_COMM_ERR, 1, text);
                com_err_set(pt);
                IEC101_Info_Printf_One(pt);
                IEC101_Reset(pt);
            }
            return;
        }
        // An answer in queue 0, such as a command confirmation, waits no more than 2 s for the
        // open frame, which is then taken as acknowledged.
        if (queue_unsent(pt->tx_buf[0]) && since(pt->us0_msend) > 2000000u) {
            IEC101_AckOneBuf(pt);
            pt->bMSend = 0;
        }
        // Frames of these kinds are released without waiting for their acknowledgement.
        if (pt->bMSend && (pt->bTestFrameL || pt->bSoeResume || pt->bTimeSyn)) {
            pt->bTestFrameL = pt->bSoeResume = pt->bTimeSyn = 0;
            IEC101_AckOneBuf(pt);
            pt->bMSend = 0;
        }
        if (pt->bMSend) return;
    }
    pt->msend_retries = 0;
    pt->us0_msend = now_us();
    switch (pt->st101) {
    case IEC101_ST_REQ_STATUS:
        primary_send(pt, 9);
        pt->bMSend = 1;
        // The first counted frame after the link set-up carries FCB 1. IEC101_SendOneBuf puts the
        // bit into the frame before it is toggled for the next one.
        pt->bMFCB = 1;
        break;
    case IEC101_ST_WAIT_CONFIRM:
        primary_send(pt, 0);
        pt->bMSend = 1;
        pt->bMFCB = 1;
        break;
    case IEC101_ST_CONNECTED:
        // This path sets btx_buf_m itself, as IEC101_SendOneBuf just fills the buffer.
        if (IEC101_SendOneBuf(pt)) {
            pt->bMSend = 1;
            pt->bMFCB = !pt->bMFCB;
            pt->btx_buf_m = 1;
        } else if (pt->tfile.bSegtransing) {
            IEC101_SegmentContinue(pt);   // goes out on a later pass
        } else if (pt->tf.bTransing) {
            iec_readfile_send(pt, 0);     // goes out on a later pass
        } else if (pt->bSendChange && !pt->bRmtSM2 && !pt->bResetProcess && tRunPara.bAutoSendYc &&
                   IEC101_GetYc(pt)) {
            pt->bycsend = 1;
            pt->bMSend = 1;
            pt->bMFCB = !pt->bMFCB;
            pt->btx_buf_m = 1;
        }
        break;
    default:
        break;
    }
}

// A security reply that waits for the channel's extended send buffer (the
// channel thread still sends the previous frame): no further byte is taken
// until it is handed over, so no reply is lost. Main loop only.
bool s_sec_reply[IEC_UART_NUM];

// Hands a waiting security reply to the channel thread. False while it waits.
bool sec_reply_flush(IEC101* pt, SERIAL_COMM& c)
{
    const int ch = pt->chnl;
    if (ch >= IEC_UART_NUM || !s_sec_reply[ch]) return true;
    if (c.bextsend.load(std::memory_order_acquire)) return false;
    // The length stands in the first two bytes, high byte first: 01 04 is 260. A length of 0 or
    // above the buffer size is dropped, and the flag is cleared all the same so that reception
    // goes on.
    const int n = pt->extsendbuf[0] << 8 | pt->extsendbuf[1];
    if (n > 0 && n <= IEC_EXTSENDBUF) {
        std::memcpy(c.extsendbuf, pt->extsendbuf + 2, size_t(n));
        c.extsendcnt = 0;
        c.extsendlen = uint16_t(n);
        // Stored last and with release, so whoever sees the flag also sees the data and the
        // length.
        c.bextsend.store(1, std::memory_order_release);
    }
    s_sec_reply[ch] = false;
    return true;
}
}  // namespace

// The answer of a private request as the link answer: 68 L L 68 08 address answer CS 16.
void _file_echo(IEC101* pt, const uint8_t* answer, int n)
{
    uint8_t* f = pt->tx_buf_s + 1;
    const int L = n + 1 + la();
    // The length of the whole frame must fit in the byte tx_buf_s[0]: with a one-byte address that
    // allows 247 answer bytes. A length of 0 makes handle_frame send nothing.
    if (n <= 0 || L + 6 > 255) {
        pt->tx_buf_s[0] = 0;
        return;
    }
    int k = var_head(f, L, 0x08);
    std::memcpy(f + k, answer, size_t(n));
    k += n;
    f[k] = checksum(f + 4, L);
    ++k;
    f[k++] = 0x16;
    pt->tx_buf_s[0] = uint8_t(k);
}

int IEC101_TransFile(IEC101* pt, const uint8_t* asdu, int len)
{
    uint8_t answer[256] = {};
    int n = 0;
    // A file transfer over this channel needs the channel's maintenance login.
    if (maintain_file_request(MT_TR_SERIAL0 + pt->chnl, asdu, len, answer, &n))
        n = com_trans_file(asdu, len, answer, pt->chnl);
    _file_echo(pt, answer, n);
    return 0;
}

int IEC101_Maintain(IEC101* pt, const uint8_t* asdu, int len)
{
    uint8_t answer[256] = {};
    // Tells Maintain_Manage that the request came over a serial line and over which one. The flag
    // must go back to 0 after the call.
    g_mt_rs232 = 1;
    g_mt_transport = MT_TR_SERIAL0 + pt->chnl;
    const int n = Maintain_Manage(asdu, len, answer);
    g_mt_rs232 = 0;
    if (n > 0) _file_echo(pt, answer, n);
    else pt->tx_buf_s[0] = 0;
    return 0;
}

// ---- engine ---------------------------------------------------------------------

void IEC101_Release(IEC101* pt)
{
    // Frees what the instance owns, so `pt` must be zeroed memory or an earlier instance, not raw
    // memory.
    TRANSFILE_DEF& t = pt->tfile;
    std::free(t.pdat);
    t.pdat = nullptr;
    t.bFiletransing = t.bSegtransing = 0;
    iec_svc_reset(pt, 0);
}

void IEC101_Init(IEC101* pt, int ch)
{
    const uint32_t resend = set()->dT101Resend;
    // Half the repetition time: 3 s give 1500000 us.
    g_tRsComm[ch].us_recv_timeout.store(uint32_t(resend * 1000000u) / 2u);
    // Has to come before the memset, which would wipe the pointers to the buffers still held.
    IEC101_Release(pt);
    std::memset(static_cast<void*>(pt), 0, sizeof *pt);
    // The memset has run over these members, so they are constructed anew in place before their
    // first use.
    new (&pt->recv_fifo) rt_fifo;
    new (&pt->us0_frame) std::atomic<uint32_t>(0);
    new (&pt->rcd_qt) QTYPE;
    pt->chnl = uint8_t(ch);
    const uint16_t proto = tRunPara.tUartPara[ch].wProtocol;
    pt->bMaintainComm = proto == IEC_PROTO_MAINTAIN;
    // Plain IEC_PROTO_101 is unbalanced: that station speaks when polled.
    pt->bBalance = proto == IEC_PROTO_101_PH || proto == IEC_PROTO_MAINTAIN;
    pt->rx_buf.chn = uint8_t(ch);
    pt->rx_buf.buf = pt->recvbuf;
    rt_fifo_init(&pt->recv_fifo, pt->recv_fifo_buf, IEC101_FIFO_SIZE);
    queue_init(&pt->rcd_qt, QUEUE_RCD_NUM, pt->rcd_qt_buf, QUEUE_RCD_NAME);
    IEC101_Reset(pt);
}

int IEC101_Recv_Int(IEC101* pt, uint8_t byte)
{
    // Notes the arrival of the second 0x68 of a variable head: after 68 09 09 the history holds
    // 09, 09, 68. do_clock and the delay answer measure the age of a request from this moment.
    if ((!set()->bTT_ESAM || pt->bMaintainComm) && byte == 0x68 && pt->rx_hist[2] == 0x68 &&
        pt->rx_hist[0] == pt->rx_hist[1])
        pt->us0_frame.store(now_us(), std::memory_order_relaxed);
    pt->rx_hist[2] = pt->rx_hist[1];
    pt->rx_hist[1] = pt->rx_hist[0];
    pt->rx_hist[0] = byte;
    // rx_hist[0] is the newest: the head check reads 68 L L before this byte.
    return int(rt_fifo_put(&pt->recv_fifo, &byte, 1));
}

void IEC101_Recv_App(IEC101* pt)
{
    SERIAL_COMM& c = comm(pt);
    if (set()->bTT_ESAM && !pt->bMaintainComm && !sec_reply_flush(pt, c)) return;
    // Stops at the first complete frame. Later bytes stay in the FIFO, since recvbuf is in use
    // until IEC101_Applay has handled the frame.
    while (!pt->bData && !pt->bSM2Data) {
        uint8_t b;
        if (rt_fifo_get(&pt->recv_fifo, &b, 1) != 1) {
            // The request to rewind the parser is followed just when the FIFO is empty, so bytes
            // that came before the pause are still parsed.
            if (c.b_recv_reset.load(std::memory_order_acquire)) {
                if (pt->nTypeCounter != 0)
                    rt_printf("IEC101_Recv_Rst:state=%d,counter=%d\r\n", int(pt->nTypeCounter), int(pt->nRecvCounter));
                recv_reset(pt);
                c.b_recv_reset.store(0, std::memory_order_release);
            }
            return;
        }
        if (set()->bTT_ESAM && !pt->bMaintainComm) {
            // Result 1 means a whole frame is ready in recvbuf, to which rx_buf points. Result 2
            // means a reply to send is in pt->extsendbuf.
            const int r = sec_recv(&pt->rx_buf, b, pt->extsendbuf, 1);
            if (r == 1) pt->bData = 1;
            if (r == 2 && pt->chnl < IEC_UART_NUM) {
                // A security reply: sent as it stands, ahead of the engine's frames.
                s_sec_reply[pt->chnl] = true;
                if (!sec_reply_flush(pt, c)) return;
            }
            continue;
        }
        // With a byte in hand the request is withdrawn and the frame goes on.
        if (c.b_recv_reset.load(std::memory_order_relaxed)) c.b_recv_reset.store(0, std::memory_order_release);
        recv_byte(pt, b);
    }
}

// The main-loop pass of a channel: receive, relays, events, held interrogation, then either one
// frame or the station's own sending.
void IEC101_Applay(IEC101* pt)
{
    IEC101_Recv_App(pt);
    if (pt->lnk_yk_send_flag) IEC101_lnk_yk(pt);
    if (pt->lnk_par_send_flag) IEC101_link_par(pt);
    // Events wait for the first interrogation since the link reset and give way to command answers
    // in queue 0.
    if (pt->st101 == IEC101_ST_CONNECTED && !pt->bRmtSM2 && !pt->bResetProcess && pt->bSendChange &&
        !queue_unsent(pt->tx_buf[0]))
        IEC101_SendEvent(pt, tRunPara.bAutoCos);
    gi_held_answer(pt);
    if (pt->bSM2Data) {
        pt->bSM2Data = 0;
        return;
    }
    if (!pt->bData) {
        idle_work(pt);
        return;
    }
    // The previous answer is still waiting in tx_buf_s. The frame is kept with bData set, so
    // reception pauses too, until IEC101_AutoTimer has handed the answer over.
    if (pt->btx_buf_s) return;
    if (tracing(pt)) {
        // L counts neither the four head bytes nor checksum and end, hence 6 more; a fixed frame
        // has 5 or 6 bytes.
        if (pt->recvbuf[0] == 0x68) dump("RX_L101_%d:", pt->chnl, pt->recvbuf, pt->recvbuf[1] + 6);
        else dump("RX_S101_%d:", pt->chnl, pt->recvbuf, 4 + la());
    }
    // Cleared before the handling, so that none of its early returns can block the receiver.
    pt->bData = 0;
    handle_frame(pt);
}

void IEC101_AutoTimer(IEC101* pt)
{
    SERIAL_COMM& c = comm(pt);
    if (c.bextsend.load(std::memory_order_acquire)) {
        // Restarted while the channel is still sending, so the 5 ms pause before the next frame
        // counts from the end of the last one.
        pt->us0_sendpiece = now_us();
    } else if (pt->bSend) {
        const int len = c.sendbuf[0];
        if (!set()->bTT_ESAM || pt->bMaintainComm) {
            std::memcpy(c.extsendbuf, c.sendbuf + 1, size_t(len));
            c.extsendcnt = 0;
            c.extsendlen = uint16_t(len);
            c.bextsend.store(1, std::memory_order_release);
        } else {
            uint8_t ti = 0, cot = 0, se = 0;
            // Type, cause and qualifier are read from the plain frame, since the encryption needs
            // them. If it fails, the frame is not sent and bSend is cleared all the same.
            iec_GetMsgInfo(c.sendbuf + 1, len, &ti, &cot, &se, 1);
            const int n = sec_encrpt_iec(pt->chnl, ti, cot, se, c.sendbuf + 1, len, c.extsendbuf, IEC_EXTSENDBUF);
            if (n > 0) {
                c.extsendcnt = 0;
                c.extsendlen = uint16_t(n);
                c.bextsend.store(1, std::memory_order_release);
            } else {
                rt_printf("IEC101(%d):加密失败(ret=%d)!\r\n", int(pt->chnl), n);
            }
        }
        pt->bSend = 0;
    } else if (since(pt->us0_sendpiece) > 4999u) {
        // Link answers go before the station's own primary frames, as the master is waiting for
        // them.
        if (pt->btx_buf_s) {
            hand_over(pt, pt->tx_buf_s, &pt->btx_buf_s, "TX_S101_%d:");
        } else if (pt->btx_buf_m) {
            hand_over(pt, pt->tx_buf_m, &pt->btx_buf_m, "TX_M101_%d:");
        } else if (pt->bEchosecmd5) {
            // The program-update check result is a security frame of its own:
            // it goes to the channel as it stands, not wrapped again.
            pt->bEchosecmd5 = 0;
            const int n = sec_md5_echo(pt->chnl, c.extsendbuf);
            if (n > 0) {
                if (tracing(pt)) dump("TX_SEC101_%d:", pt->chnl, c.extsendbuf, n);
                c.extsendcnt = 0;
                c.extsendlen = uint16_t(n);
                c.bextsend.store(1, std::memory_order_release);
                g_bCommLed.store(1, std::memory_order_relaxed);
                s_stat_tx_frame(pt->chnl);
                pt->us0_sendpiece = now_us();
            }
        }
    }
    // Stands before the state check, as do the sending steps above; the timers below run just
    // while the link is in some state.
    if (pt->bResetProcess && since(pt->us0_ResetProcess) > 3000000u) IEC101_Reset(pt);
    if (pt->st101 == IEC101_ST_NONE) return;
    if (set()->bTT_SM2 && pt->bRmtSM2 && since(pt->us0_SM2Over) > 60000000u) pt->bRmtSM2 = 0;
    if (since(pt->us0_sec) > 1000000u) {
        // Advanced by exactly one second and not set to now, so late passes do not make the count
        // drift.
        pt->us0_sec += 1000000u;
        ++pt->secs;
        // Seconds since the last frame addressed to this station. handle_frame sets the count to
        // 0; past the limit the link is reset.
        if (pt->dValidTime > set()->dT101Check) {
            char text[64];
            rt_printf("IEC101(%d):通道超时\r\n", int(pt->chnl));
            std::snprintf(text, sizeof text, "IEC101(%d):Channel timeout", int(pt->chnl));
            ulog(ULOG_COMM_ERR, 1, text);
            com_err_set(pt);
            IEC101_Info_Printf_One(pt);
            IEC101_Reset(pt);
            return;
        }
        ++pt->dValidTime;
    }
    // Three repetition times reach 10800 s: timed on the 64-bit clock.
    const uint64_t idle = 3u * secs_us(set()->dT101Resend);
    const uint64_t now64 = uint64_t(plat_clock_monotonic_ns()) / 1000u;
    if ((pt->tf.bTransing || pt->tf.bdatTraned) && now64 - pt->tf.us0_file_trans > idle) {
        log_str_time(LOG_OPERATE, "读文件传输超时!!!!!!!", 1, 1);
        iec_freefile(&pt->tf);
        pt->tf.bTransing = pt->tf.bdatTraned = 0;
    }
    if (pt->tf.bdatwriting && now64 - pt->tf.us0_file_write > idle) {
        // An upload that stalled gives its buffer back; the pointer is cleared so that it is not
        // freed a second time.
        std::free(pt->tf.writebuf);
        pt->tf.writebuf = nullptr;
        pt->tf.bdatwriting = 0;
    }
    if (pt->tf.bUpdateReset == 2) {
        // One pass after the notice, so the console has shown it before the reset.
        pt->tf.bUpdateReset = 0;
        watchdog_reset_cpu(WDT_RESET_DEVICE);
    } else if (pt->tf.bUpdateReset && since(pt->tf.us0_updatereset) > 2000000u) {
        rt_printf("101远程升级，装置复位\r\n");
        pt->tf.bUpdateReset = 2;
    }
    // A preset not followed up within dSM2Time is forgotten.
    if (pt->tr.bpreset && since(pt->tr.us0_preset) > secs_us(tRunPara.dSM2Time)) {
        rt_printf("101预置参数超时清除\r\n");
        pt->tr.bpreset = 0;
        std::memset(pt->tr.di, 0, sizeof pt->tr.di);
    }
}

int IEC101_Asdu_Add(IEC101* pt, const uint8_t* data, int len, uint8_t vsq, uint8_t cot, uint8_t type,
                    uint16_t frm_attr)
{
    // Queue 0 wins if both bits are set, and without either the frame goes to queue 1.
    const int q = (frm_attr & IEC101_ATTR_Q0) ? 0 : ((frm_attr & IEC101_ATTR_Q2) ? 2 : 1);
    iec_tbuf_t& t = pt->tx_buf[q];
    // With one-byte address, cause and common address, 3 data bytes give L = 1 + 1 + 4 + 3 = 9 and
    // a frame of 15 bytes. The total must fit in the length byte f[0].
    const int L = 1 + la() + asdu_head() + len;
    if (len < 0 || L + 6 > 255) {
        rt_printf("IEC101(%d): IEC101_Asdu_Add refused: L=%d.\r\n", int(pt->chnl), L);
        return -1;
    }
    // Full when the next head would meet tb_tail_ack: a slot stays taken until it is acknowledged,
    // not just sent. One slot stays free, as equal indices mean empty.
    if (uint8_t(t.tb_head + 1) == t.tb_tail_ack) {
        rt_printf("IEC101: IEC101_GetOneBuf error:head=%d,send=%d,ack=%d.\r\n", t.tb_head, t.tb_tail_send,
                  t.tb_tail_ack);
        return -1;
    }
    const uint8_t slot = t.tb_head++;
    t.tb_info[slot].frm_attr = frm_attr;
    // Kept with the frame, so that IEC101_AckOneBuf can tell soe_ack how far the events were sent
    // when it was built.
    t.tb_info[slot].soe_tail_send = uint16_t(g_soe_queue.tail_send[pt->chnl]);
    uint8_t* f = t.tb_data[slot];
    int n = 1 + var_head(f + 1, L, 0x08);
    f[n++] = type;
    f[n++] = vsq;
    f[n++] = cot;
    if (cl() == 2) f[n++] = 0;
    f[n++] = uint8_t(tRunPara.byAddr);
    if (ca() == 2) f[n++] = uint8_t(tRunPara.byAddr >> 8);
    if (len) std::memcpy(f + n, data, size_t(len));
    n += len;
    // The checksum is a placeholder; control byte and checksum are finished in IEC101_SendOneBuf,
    // when the bits that depend on the moment of sending are known.
    f[n++] = 0;
    f[n++] = 0x16;
    f[0] = uint8_t(L + 6);
    return 0;
}

// Copies the next unsent frame to the output buffer and returns 1, or 0 when there is none or the
// buffer is still taken. The caller sets the pending flag.
int IEC101_SendOneBuf(IEC101* pt)
{
    uint8_t* out = pt->bBalance ? pt->tx_buf_m : pt->tx_buf_s;
    const int pending = pt->bBalance ? pt->btx_buf_m : pt->btx_buf_s;
    if (pending) {
        rt_printf("%s:%d\r\n", "IEC101_SendOneBuf", __LINE__);
        return 0;
    }
    int q = 0;
    while (q < IEC101_QUEUES && !queue_unsent(pt->tx_buf[q])) ++q;
    if (q == IEC101_QUEUES) return 0;
    iec_tbuf_t& t = pt->tx_buf[q];
    // Moves just the send index; the slot is kept until IEC101_AckOneBuf frees it.
    const uint8_t slot = t.tb_tail_send++;
    const uint16_t attr = t.tb_info[slot].frm_attr;
    std::memcpy(out, t.tb_data[slot], size_t(t.tb_data[slot][0]) + 1);
    uint8_t* f = out + 1;
    const int total = out[0];
    const int L = f[1];
    const uint8_t ti = f[5 + la()];
    if (!pt->bBalance) {
        // Asked after the index moved, so ACD announces just frames beyond this one.
        if (any_unsent(pt)) f[4] |= CTRL_ACD;
    } else {
        // 0x53 is PRM, FCV and function 3 (user data); 0x52 is the same with function 2, for the
        // test frame.
        uint8_t ctrl = ti == 104 ? 0x52 : 0x53;
        if (ti == 104) pt->bTestFrameL = 1;
        if (!pt->bDIR) ctrl |= CTRL_DIR;
        if (pt->bMFCB) ctrl |= CTRL_FCB;
        f[4] = ctrl;
        if (ti == 30 && !pt->bSendChange) pt->bSoeResume = 1;
    }
    if ((attr & 0x0900) == 0x0900) refresh_points(f, total);
    if (attr & IEC101_ATTR_DELAY) {
        const int pos = 5 + la() + asdu_head();
        if (pos + 4 <= total - 2) {
            // Address 0 is followed by the time the master sent; the time since the frame arrived
            // is added to it just before it leaves, so the wait in the queue is covered.
            put_le16(f + pos, 0);
            const uint32_t ms = since(pt->us0_frame.load(std::memory_order_relaxed)) / 1000u;
            put_le16(f + pos + 2, uint16_t(get_le16(f + pos + 2) + ms));
        }
    }
    // Must come last, since control, points and delay were changed above.
    f[4 + L] = checksum(f + 4, L);
    // Remembers the queue for IEC101_AckOneBuf; one frame at a time can be open.
    pt->tb_index = q;
    if (attr & IEC101_ATTR_ENCRYPT) pt->bMSend_encrypt = 1;
    return 1;
}

void IEC101_AckOneBuf(IEC101* pt)
{
    if (pt->bycsend) {
        pt->bycsend = 0;
        return;
    }
    // Nothing sent from a queue is open, for instance because the last answer was a plain ACK.
    if (pt->tb_index < 0) return;
    iec_tbuf_t& t = pt->tx_buf[pt->tb_index];
    pt->tb_index = -1;
    if (t.tb_tail_ack == t.tb_tail_send) {
        rt_printf("IEC101_AckOneBuf error!\r\n");
        IEC101_Info_Printf_One(pt);
        char text[64];
        std::snprintf(text, sizeof text, "IEC101(%d):IEC101_AckOneBuf error!", int(pt->chnl));
        load_hs_log_rcd(ULOG_COMM_ERR, 1, nullptr, text, uint8_t(pt->chnl + 1));
        com_err_set(pt);
        return;
    }
    // Events count as delivered just now, when the master has shown that it received the frame.
    if (t.tb_info[t.tb_tail_ack].frm_attr & IEC101_ATTR_SOE) soe_ack(pt->chnl, t.tb_info[t.tb_tail_ack].soe_tail_send);
    ++t.tb_tail_ack;
}

// Builds the fixed answer and leaves btx_buf_s at 0; the caller decides whether it goes out, which
// lets handle_frame stay silent on a broadcast. Bit 0x20 is used on unbalanced channels, DIR on
// balanced ones.
void IEC101_FrameEcho(IEC101* pt, uint8_t fc)
{
    if (pt->btx_buf_s) rt_printf("IEC101_FrameEcho(%d) err:链路层BUF已有数据\r\n", int(pt->chnl));
    uint8_t ctrl = fc;
    if (!pt->bBalance) {
        if (any_unsent(pt)) ctrl |= CTRL_ACD;
    } else if (!pt->bDIR) {
        ctrl |= CTRL_DIR;
    }
    fixed_frame(pt->tx_buf_s, ctrl);
    pt->btx_buf_s = 0;
}

void IEC101_SSend(IEC101* pt) { hand_over(pt, pt->tx_buf_s, &pt->btx_buf_s, "TX_S101_%d:"); }

void IEC101_Reset(IEC101* pt)
{
    g_comm_link_status.fetch_and(~(1u << pt->chnl));
    // Logs the disconnection just if there was a link, so repeated resets stay quiet.
    if (pt->st101 != IEC101_ST_NONE) IEC101_State(pt, IEC101_ST_NONE);
    // Closes events and cyclic values until the next interrogation has been answered.
    pt->bSendChange = 0;
    pt->bGiHeld = 0;
    pt->secs = 0;
    pt->us0_frame.store(0, std::memory_order_relaxed);
    pt->ms_delay = 0;
    pt->FCBSave = 0;
    pt->bycsend = 0;
    pt->ycno = 0;
    std::memset(pt->yc_save, 0, sizeof pt->yc_save);
    pt->bRmtSM2 = 0;
    pt->dValidTime = 0;
    pt->bMSend = 0;
    pt->bResetProcess = 0;
    pt->bTimeSyn = 0;
    pt->tm.bAppEcho = 0;
    pt->btx_buf_m = pt->btx_buf_s = 0;
    clear_queues(pt);
    const uint32_t now = now_us();
    pt->us0_sec = pt->us0_sendpiece = pt->us0_yc = now;
    pt->tm.us0_callall = now;
    // Makes handle_frame take the next FCB as it comes, without comparing it with the cleared
    // FCBSave.
    pt->bFirstFCV = 1;
    pt->bDIR = 1;
    // With the queues emptied there is no open frame left to acknowledge.
    pt->tb_index = -1;
    // A link reset ends a section transfer: its section buffer is released.
    IEC101_FreeFile(pt);
    ResetRctrl(pt->chnl + MASTER_ID_BASE);
    rt_printf("-> Link Reset, Clear File Cache\r\n");
    iec_svc_reset(pt, 0);
}

void IEC101_State(IEC101* pt, int state)
{
    rt_printf("IEC101(%d) state: %d => %d!\r\n", int(pt->chnl), pt->st101, state);
    pt->st101 = state;
    char text[128];
    if (state == IEC101_ST_CONNECTED) {
        std::snprintf(text, sizeof text, "101主站连接(%s)!\r\n", get_comm_name(pt->chnl + 1));
        log_str_time(LOG_OPERATE, text, 1, 1);
        std::snprintf(text, sizeof text, "IEC101(%d):101 main station connection", int(pt->chnl));
        ulog(ULOG_CONNECT, 1, text);
        if (log_com_err_close(pt->chnl)) {
            std::snprintf(text, sizeof text, "IEC101(%d):Communication process anomaly return", int(pt->chnl));
            ulog(ULOG_COMM_ERR, 0, text);
        }
        if (set()->bTT_SoeResumeComm) {
            // The position is saved just at the first reconnection; while bSoeRelink is still set
            // a further one does not overwrite it.
            if (!g_soe_queue.bSoeRelink[pt->chnl]) g_soe_queue.relink_tail_bak[pt->chnl] = g_soe_queue.tail_eep;
            g_soe_queue.bSoeRelink[pt->chnl] = 1;
            // Goes back to the last acknowledged event, so those sent but never acknowledged are
            // sent again.
            g_soe_queue.tail_send[pt->chnl] = g_soe_queue.tail_ack[pt->chnl];
        }
    } else if (state == IEC101_ST_NONE) {
        std::snprintf(text, sizeof text, "101主站断开(%s)!\r\n", get_comm_name(pt->chnl + 1));
        log_str_time(LOG_OPERATE, text, 1, 0);
        std::snprintf(text, sizeof text, "IEC101(%d):101 main station disconnection", int(pt->chnl));
        ulog(ULOG_CONNECT, 0, text);
    }
}

int IEC101_PH_GprsInfo(void)
{
    for (int ch = 0; ch < IEC_UART_NUM; ++ch) {
        if (iec_chnl_port(ch) < 0 || g_iec_chnl[ch].wProtocol.load() != IEC_PROTO_101_PH) continue;
        // Just leaves a request; idle_work sends the query when the channel is quiet.
        if (IEC101* pt = iec101_instance(ch)) pt->bCallGprsInf = 1;
    }
    return 0;
}

void IEC101_Info_Printf_One(IEC101* pt)
{
    rt_printf("\r\n  通道属性:type=%d,chnl=%d\r\n", int(pt->type), int(pt->chnl));
    if (pt->st101 == 0) return;
    rt_printf("  规约状态:state=%d,bSendChange=%d\r\n", pt->st101, pt->bSendChange);
    rt_printf("  连接计时:LinkCount(%d):%d秒\r\n", int(pt->LinkCount), int(pt->secs));
    for (int q = 0; q < IEC101_QUEUES; ++q) {
        const iec_tbuf_t& t = pt->tx_buf[q];
        rt_printf("发送BUF[%d]:head=%d,tail_send=%d,tail_ack=%d\r\n", q, t.tb_head, t.tb_tail_send, t.tb_tail_ack);
        if (q > 0) {
            rt_printf("SOE通讯BUF:head=%d,tail_send=%d,tail_ack=%d\r\n", int(uint16_t(g_soe_queue.head)),
                      int(uint16_t(g_soe_queue.tail_send[pt->chnl])), int(uint16_t(g_soe_queue.tail_ack[pt->chnl])));
            rt_printf("SOE事件BUF:head=%d,tail_send=%d\r\n", int(uint16_t(g_soe_queue.head)),
                      int(uint16_t(g_soe_queue.tail_eep)));
        }
    }
}

void IEC101_Info_Printf(void)
{
    rt_printf("\r\n串口101:");
    for (int ch = 0; ch < IEC_UART_NUM; ++ch) {
        if (iec_chnl_port(ch) < 0) continue;
        if (IEC101* pt = iec101_instance(ch)) IEC101_Info_Printf_One(pt);
        else rt_printf("\r\n通道属性:非104通道(chnl=%d)\r\n", ch);
    }
}

// Offset of the first object address in a variable frame: 4 head bytes, control, link address,
// type, VSQ, cause and common address, 10 at the least and 13 with all widths at two.
int IEC101_InfoAddr(void) { return 10 + (la() == 2) + (ca() == 2) + (cl() == 2); }

namespace {
// The fault-value frame (type 42, VSQ 0, cause 3, queue 2) of one event: one
// point (its time-tagged type, address, value and CP56Time2a), then the
// event's measured values as short floats with two-byte addresses.
void fault_values(IEC101* pt, const EVENT_STRUCT& e, uint16_t arg_index, bool dbl)
{
    constexpr int YC_MAX = 32;   // 14 + 6 x 32 octets stay inside a frame slot
    // Sized for the 255 entries a one-byte count can name, because the limit to YC_MAX comes after
    // the call.
    uint8_t yc[255 * IEC_EV_YC_MAX];
    uint8_t m = asdu_get_event_yc(yc, 0, arg_index);
    if (m > YC_MAX) m = YC_MAX;
    uint8_t d[14 + YC_MAX * 6];
    d[0] = 1;
    d[1] = dbl ? 31 : 30;
    put_le16(d + 2, soe_lp2cp(e.ev_type, e.ev_code, 0));
    // A double point is one higher than the state: 0 becomes 1 and 1 becomes 2.
    d[4] = uint8_t(e.ev_value + (dbl ? 1 : 0));
    iec_cp56time(&e.ts, d + 5);
    d[12] = m;
    d[13] = 13;
    std::memcpy(d + 14, yc, size_t(m) * 6);
    add(pt, d, 14 + 6 * m, 0, COT_SPONT, 42, IEC101_ATTR_Q2);
}
}  // namespace

int IEC101_SendEvent(IEC101* pt, int is_send_cos)
{
    // The last batch must have left queue 1 before new events are fetched.
    if (queue_unsent(pt->tx_buf[1])) return 0;
    const int ch = pt->chnl;
    // While bjx is set, events are passed over on this channel and waiting fault frames dropped.
    if (run_stu_get(g_run_stu.bjx)) {
        g_soe_queue.tail_send[ch] = uint16_t(g_soe_queue.tail_eep);
        pt->tfault.head = pt->tfault.tail;
        return 0;
    }
    if (tRunPara.bEvPara && pt->tfault.head != pt->tfault.tail) {
        // A ring of 8 entries, hence the mask; the first byte is the length, cut to 106. One entry
        // goes out per call, ahead of the events.
        const uint8_t* e = pt->tfault.buf[pt->tfault.tail & 7];
        add(pt, e + 1, std::min<int>(e[0], 106), 0, COT_SPONT, 42, IEC101_ATTR_Q2);
        pt->tfault.tail = uint8_t((pt->tfault.tail + 1) & 7);
        return 0;
    }
    int total = 0;
    // A batch can add up to four frames plus one per event. Asking for 64 free slots beforehand
    // keeps these adds, whose results are not checked, from meeting a full queue.
    while (IEC104_TxFree(&pt->tx_buf[1]) >= 64) {
        uint8_t cos[IEC_EV_BATCH * IEC_EV_COS_MAX], soe[IEC_EV_BATCH * IEC_EV_SOE_MAX];
        uint8_t cos1[IEC_EV_BATCH * IEC_EV_COS_MAX], soe1[IEC_EV_BATCH * IEC_EV_SOE_MAX];
        int ncs = 0, ncd = 0, yxtype = 0;
        EVENT_STRUCT ev[IEC_EV_BATCH];
        uint16_t extarg[IEC_EV_BATCH] = {};
        const int r = asdu_get_event(ch, uint16_t(g_soe_queue.tail_eep), cos, soe, cos1, soe1, nullptr, nullptr, 0,
                                     nullptr, ev, extarg, &yxtype, &ncs, &ncd);
        // Three counts are packed in one number: 0x020103 means 3 single events, 1 double event
        // and 2 entries in `ev`.
        const int ns = r & 0xFF, nd = (r >> 8) & 0xFF, nev = (r >> 16) & 0xFF;
        if (ns == 0 && nd == 0 && nev == 0) break;
        // Changes without time need the setting and a first interrogation. Time-tagged events are
        // queued in any case and carry IEC101_ATTR_SOE for their acknowledgement.
        const bool cos_on = is_send_cos && pt->bSendChange;
        if (cos_on && ncs) add(pt, cos, ncs * 3, uint8_t(ncs), COT_SPONT, 1, IEC101_ATTR_POINT);
        if (ns) add(pt, soe, ns * 10, uint8_t(ns), COT_SPONT, 30, IEC101_ATTR_SOE);
        if (cos_on && ncd) add(pt, cos1, ncd * 3, uint8_t(ncd), COT_SPONT, 3, IEC101_ATTR_POINT);
        if (nd) add(pt, soe1, nd * 10, uint8_t(nd), COT_SPONT, 31, IEC101_ATTR_SOE);
        // One fault-value frame per event of the batch that carries fault values.
        for (int k = 0; tRunPara.bEvPara && k < nev; ++k) fault_values(pt, ev[k], extarg[k], yxtype != 0);
        total += ns + nd;
    }
    if (total) rt_printf("IEC101_SendEvent:BufFreeNum=%d.\r\n", IEC104_TxFree(&pt->tx_buf[1]));
    return total;
}

// Collects values that left their dead band into one frame in the output buffer and returns 1, or
// 0 when there is nothing to send. The caller marks the frame pending and sets bycsend.
int IEC101_GetYc(IEC101* pt)
{
    // Balanced: cyclic, and held while the measurement filter sees values move fast.
    if (pt->bBalance && (since(pt->us0_yc) < uint32_t(tRunPara.fYcTime * 1000000.0f) ||
                         byc_filter.load(std::memory_order_relaxed)))
        return 0;
    const uint32_t rows = ac_rows();
    if (rows == 0) return 0;
    // The scan goes on where the last frame ended, so rows far down the table are not starved by
    // busy ones at its top.
    if (pt->ycno >= rows) pt->ycno = 0;
    const uint8_t ti = yc_type();
    uint8_t obj[256];
    int pos = 0, n = 0;
    uint32_t i = pt->ycno;
    for (; i < rows; ++i) {
        const ac_table& r = g_ac_table[i];
        if (!r.indexno || !r.normal || !r.dead_value) continue;
        uint8_t val[5];
        long raw = 0;
        const int vl = put_yc_value(int(i), val, &raw);
        bool send = r.indexno >= 36 && r.indexno <= 39;
        if (!send && i < IEC101_YC_NUM) {
            // The reference is the rated value or the amount last sent, at least 1 so that the
            // band does not vanish.
            long ref = tRunPara.bDeadType == 1 ? long(r.normal) : (pt->yc_save[i] < 0 ? -pt->yc_save[i] : pt->yc_save[i]);
            if (ref < 1) ref = 1;
            // dead_value is a percentage in Q16: 131072 (2 %) of 6553600 (100.0) gives a band of
            // 131072, which is 2.0. The product needs 64 bits.
            int64_t band = int64_t(r.dead_value) * ref / (100 * 65536);
            if (band == 0) band = 1;
            const int64_t d = int64_t(raw) - int64_t(pt->yc_save[i]);
            send = (d < 0 ? -d : d) >= band;
        }
        if (!send) continue;
        // Stored just when the value is sent, so a slow drift adds up against the old reference
        // until it passes the band.
        if (i < IEC101_YC_NUM) pt->yc_save[i] = raw;
        put_le16(obj + pos, r.cp);
        std::memcpy(obj + pos + 2, val, size_t(vl));
        pos += 2 + vl;
        ++n;
        // The frame is full; the index moves on first, so the next call starts with the following
        // row.
        if (pos > 200) {
            ++i;
            break;
        }
    }
    pt->ycno = i >= rows ? 0 : uint16_t(i);
    if (n == 0) return 0;
    uint8_t* out = pt->bBalance ? pt->tx_buf_m : pt->tx_buf_s;
    uint8_t* f = out + 1;
    const int L = 1 + la() + asdu_head() + pos;
    // The same control bytes as in IEC101_SendOneBuf, set here because this frame goes past the
    // queues.
    uint8_t ctrl = 0x08;
    if (pt->bBalance) {
        ctrl = 0x53;
        if (!pt->bDIR) ctrl |= CTRL_DIR;
        if (pt->bMFCB) ctrl |= CTRL_FCB;
    } else if (any_unsent(pt)) {
        ctrl |= CTRL_ACD;
    }
    int k = var_head(f, L, ctrl);
    f[k++] = ti;
    f[k++] = uint8_t(n);
    f[k++] = COT_SPONT;
    if (cl() == 2) f[k++] = 0;
    f[k++] = uint8_t(tRunPara.byAddr);
    if (ca() == 2) f[k++] = uint8_t(tRunPara.byAddr >> 8);
    std::memcpy(f + k, obj, size_t(pos));
    k += pos;
    f[k] = checksum(f + 4, L);
    ++k;
    f[k++] = 0x16;
    out[0] = uint8_t(k);
    pt->us0_yc = now_us();
    return 1;
}

// Null for a channel out of range, one running another protocol or one without its buffer, so
// callers must test the result.
IEC101* iec101_instance(int ch)
{
    if (ch < 0 || ch >= IEC_UART_NUM) return nullptr;
    const uint16_t p = g_iec_chnl[ch].wProtocol.load(std::memory_order_acquire);
    if (p != IEC_PROTO_101 && p != IEC_PROTO_101_PH && p != IEC_PROTO_MAINTAIN) return nullptr;
    if (g_tRsComm[ch].ptBuf == nullptr) return nullptr;
    return g_tRsIEC[ch].as<IEC101>();
}

int iec101_rcd_qt_add(int ch, const uint8_t* rec)
{
    if (ch < 0 || ch >= IEC_UART_NUM || rec == nullptr) return -1;
    // Held while the instance is looked up and its queue filled. A channel without an instance
    // drops the name and still returns 0; -1 is for wrong arguments.
    std::lock_guard<std::mutex> g(g_iec_chnl[ch].lock);
    IEC101* pt = iec101_instance(ch);
    if (pt == nullptr || pt->rcd_qt.data == nullptr) return 0;
    add_data_queque(&pt->rcd_qt, rec, 1);
    return 0;
}
