// lnk101.cpp — the cascade options and the IEC 101 primary station that polls
// the slaves of a serial channel (protocol 3 unbalanced, 4 balanced).
#include "lnk_priv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>

#include "iec101.h"
#include "iec_comm.h"
#include "iec_queue_priv.h"
#include "plat_clock.h"
#include "rt_file.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "rt_run.h"
#include "rt_strval.h"
#include "rt_time.h"
#include "run_para.h"
#include "tbl_link.h"

namespace {

constexpr int LOG_OPERATE = 1;
constexpr int CFG_LINE_MAX = 128;
// Compared with differences of lnk_us(), so a device's record list is asked for about every 3 s,
// and SETTIME_US sets its clock again after 300 s.
constexpr uint32_t RCD_POLL_US = 3000000;
constexpr uint32_t SETTIME_US = 300000000;

// Device states of cascaded serial devices 1..10 as last seen by the polling.
std::atomic<int> g_dev_state[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// Control field of a balanced frame: PRM marks a primary frame; primary
// functions of the slave's own link.
constexpr uint8_t LNK_CTL_PRM = 0x40;
constexpr uint8_t LNK_FN_RESET = 0;
constexpr uint8_t LNK_FN_TEST = 2;
constexpr uint8_t LNK_FN_REQ_STATUS = 9;

// These three widths, in octets, give every offset in this file: the senders, the receiver and
// recv_asdu all derive their layout from them. A fixed 1 or 2 in one of those places would break
// channels configured with the other width.
int la(const IECLINK* pt) { return pt->b101Addr2Byte ? 2 : 1; }
int cotl(const IECLINK* pt) { return pt->b101Cot2Byte ? 2 : 1; }
int cal(const IECLINK* pt) { return pt->b101App2Byte ? 2 : 1; }

}  // namespace

// Device numbers start at 1. The result is 0 for a link that is up, 1 for one that is down, and -1
// both for a device not polled yet and for a number outside 1..10.
int lnk101_dev_state(int d) { return d >= 1 && d <= 10 ? g_dev_state[d - 1].load(std::memory_order_relaxed) : -1; }
void lnk101_dev_state_reset(void)
{
    for (auto& s : g_dev_state) s.store(-1, std::memory_order_relaxed);
}

// ---- options --------------------------------------------------------------------------------

void lnk_init_cfg(IECLINK* pt, const char* keystr)
{
    // The defaults go in before the file is opened, because each early return below leaves the
    // link running on them.
    pt->retrytime = LNK_RETRY_DEFAULT;
    pt->sendinteraltime = LNK_SENDINT_DEFAULT;
    pt->callalltime = LNK_CALLALL_DEFAULT;
    if (pt->type == 2) pt->asduaddr = 1;
    rt_printf("\r\n%s:%d 级联参数初始化\r\n", keystr, pt->chnl);
    uint8_t* text = nullptr;
    size_t size = 0;
    const int r = rt_file_load("/app/data/pcolcfg.ini", O_RDONLY, &text, &size);
    if (r == -1) {
        rt_printf("\r\nerror! 无法打开 pcolcfg.ini\r\n");
        return;
    }
    // A failed load may still have handed over a buffer, so it is freed here; free accepts null.
    if (r != 0 || !text) {
        std::free(text);
        return;
    }
    // For channel 3 and key IEC101_LNK the two accepted headers are [COM3_IEC101_LNK] and
    // [IEC101_LNK_ALL].
    char own[48], all[48];
    std::snprintf(own, sizeof own, "[COM%d_%s]", pt->chnl, keystr);
    std::snprintf(all, sizeof all, "[%s_ALL]", keystr);
    // Cleared so that option lines standing before the first header are ignored.
    pt->bcfg = 0;
    const char* p = reinterpret_cast<const char*>(text);
    const char* end = p + size;
    while (p < end) {
        // A line ends at its line feed (kept) or after 128 characters; bytes after
        // the last line feed are not read.
        const char* q = p;
        while (q < end && q - p < CFG_LINE_MAX && *q != '\n') ++q;
        if (q >= end) break;
        const char* line_end = (*q == '\n') ? q + 1 : q;
        // The text is cut at its first blank or tab, so a key and its value must be written
        // without a gap: "retrytime=5" reaches getstrval whole, but "retrytime = 5" arrives as
        // "retrytime" alone.
        const char* cut = p;
        while (cut < line_end && *cut != ' ' && *cut != '\t') ++cut;
        const std::string_view ln(p, size_t(cut - p));
        p = line_end;
        if (!ln.empty() && ln[0] == '[') {
            // A header followed by a blank or tab matches; one ending its line
            // (line feed, carriage return) matches too.
            std::string_view h = ln;
            while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.remove_suffix(1);
            // Each header switches the flag on or off for the lines that follow. The channel's own
            // section and the common one both apply, and where both set an option the one later in
            // the file wins.
            pt->bcfg = h == own || h == all;
            continue;
        }
        if (!pt->bcfg) continue;
        // A keyword matches anywhere in the cut text, and the first match in the chain below is
        // taken. A new keyword must therefore not contain an older one unless it is tested before
        // it.
        auto has = [&](const char* k) { return ln.find(k) != std::string_view::npos; };
        const long v = getstrval(ln.data(), ln.data() + ln.size());
        // Only the value 2 selects two octets for the three address options; other values give
        // one. The times become ticks: sendinteraltime=100 gives 100 * 32 / 20 = 160, multiplied
        // before dividing so that small values keep their precision.
        if (has("appaddr")) pt->b101App2Byte = v == 2;
        else if (has("linkaddr")) pt->b101Addr2Byte = v == 2;
        else if (has("cotaddr")) pt->b101Cot2Byte = v == 2;
        else if (has("callalltime")) pt->callalltime = uint32_t(v) * LNK_TICKS_PER_S;
        else if (has("retrytime")) pt->retrytime = uint32_t(v) * LNK_TICKS_PER_S;
        else if (has("sendinteraltime")) pt->sendinteraltime = uint32_t(v) * 32u / 20u;
        else if (has("lb_master_en")) pt->b_lb_master = v != 0;
        else if (has("asduaddr")) pt->asduaddr = uint16_t(v);
    }
    std::free(text);
}

// ---- set-up --------------------------------------------------------------------------------

void lnk_count_slaveaddr(IECLINK* pt, int chnl, const link_table* lt, int num)
{
    // Gathers the distinct devices of one channel from a point table. Bits 16 to 20 of cp_s hold
    // the device address and bits 21 to 24 the channel code: 0x00830000 is device 3 on code 4.
    // Calls for further tables add to the same list, so the order of the calls fixes the polling
    // order.
    if (!lt) return;
    for (int i = 0; i < num; ++i) {
        const uint16_t a = uint16_t((lt[i].cp_s >> 16) & 31);
        const int code = int((lt[i].cp_s >> 21) & 15);
        // Address 0 marks a point that belongs to no cascaded device.
        if (a == 0 || code != chnl) continue;
        bool seen = false;
        for (int k = 0; k < pt->slave_num; ++k) seen |= pt->tsla[k].addr == a;
        if (seen) continue;
        if (pt->slave_num >= 31) continue;
        pt->tsla[pt->slave_num++].addr = a;
    }
}

void lnk_101_init(IECLINK* pt, int chnl, int bPH)
{
    // The channel's protocol storage becomes this link's record (whatever it held
    // before is not a link's).
    pt->~IECLINK();
    new (pt) IECLINK();
    pt->chnl = uint8_t(chnl);
    pt->type = 0;
    // The send buffer belongs to the serial channel and is only borrowed; its first octet holds
    // the frame length.
    pt->sendbuf = g_tRsComm[chnl].sendbuf;
    pt->tlnk.bCallLnk = 1;
    const uint32_t now = lnk_ticks();
    pt->tlnk.dTInteral = pt->tlnk.dTMWait = pt->tlnk.dTCallAllTime = pt->tlnk.dTSendTime = now;
    pt->tlnk.us0_set_time = pt->tlnk.dTRcdTime = lnk_us();
    pt->bPH101 = bPH;
    lnk_init_cfg(pt, "IEC101_LNK");
    // Serial links use code chnl + 2, shifted left by five with the device address below it. The
    // smallest identifier is thus 65, clear of the small numbers net + 1 that the network links
    // use.
    const int code = chnl + 2;
    lnk_count_slaveaddr(pt, code, g_lt_di, g_lt_di_num);
    lnk_count_slaveaddr(pt, code, g_lt_ac, g_lt_ac_num);
    lnk_count_slaveaddr(pt, code, g_lt_dd, g_lt_dd_num);
    lnk_count_slaveaddr(pt, code, g_lt_do, g_lt_do_num);
    queue_init(&pt->rcd_m, LNK_RCD_NUM, pt->rcd_m_buf, int32_t(sizeof(newrcd_m_struct)));
    for (int k = 0; k < pt->slave_num; ++k) {
        IEC_SLAVE& s = pt->tsla[k];
        for (int i = 0; i < g_lt_dd_num; ++i)
            if (((g_lt_dd[i].cp_s >> 16) & 31) == s.addr) s.bDdValid = 1;
        // Each device keeps its own link state here while another one is being polled. All start
        // with the link down and a link request due, so each is brought up separately on its turn.
        s.tlnksave.bLinkOK = 0;
        s.tlnksave.bCallLnk = 1;
        s.tlnksave.dTInteral = s.tlnksave.dTMWait = s.tlnksave.dTCallAllTime = s.tlnksave.dTSendTime = now;
        s.tlnksave.us0_set_time = s.tlnksave.dTRcdTime = pt->tlnk.us0_set_time;
        // Its points are not current until its link is up and it has been interrogated.
        tbl_link_set_current(code << 5 | s.addr, 0);
    }
    // The first device's state is live in pt->tlnk from the start; its address must be loaded too,
    // because the frame builders read only slave_addr.
    if (pt->slave_num) {
        pt->slave_addr = pt->tsla[0].addr;
        pt->tlnk.bDdValid = pt->tsla[0].bDdValid;
    }
    // An answer lost on the line resets the receiver after the answer time-out.
    g_tRsComm[chnl].us_recv_timeout.store(lnk_retry_ticks(pt) * 625u, std::memory_order_relaxed);
}

// ---- frames out -------------------------------------------------------------------------------

void lnk_101_send(IECLINK* pt)
{
    SERIAL_COMM& c = g_tRsComm[pt->chnl];
    if (lnk_traced(pt)) {
        char name[24];
        std::snprintf(name, sizeof name, "TL_101(%d):", pt->chnl);
        print_msg(name, pt->sendbuf + 1, pt->sendbuf[0]);
    }
    // Sending starts after the length octet at index 0. The index is set before bSend, whose
    // release store hands the buffer over; the frame must not be touched again until bSend is back
    // to 0. The buffer keeps its contents, which is what lets app_send repeat a frame by calling
    // this again.
    c.nSendCnt = 1;
    c.bSend.store(1, std::memory_order_release);
}

void lnk_101_call_fixed(IECLINK* pt, uint8_t zone, int bFCV)
{
    SERIAL_COMM& c = g_tRsComm[pt->chnl];
    // Nothing is queued: the request is simply lost if the line is busy. app_send tests the same
    // flag first, before it clears any request bit.
    if (c.bSend.load(std::memory_order_acquire)) return;   // the line still holds a frame
    uint8_t* f = pt->sendbuf + 1;
    uint8_t ctl = zone;
    // 0x10 says that the frame count bit is valid and 0x20 is that bit. Zone 0x4A with bMFCB set
    // becomes 0x7A, and for device 3 with a one-octet address the frame is 10 7A 03 7D 16.
    if (bFCV) {
        ctl |= 0x10;
        if (pt->tlnk.bMFCB) ctl |= 0x20;
    }
    int n = 0;
    f[n++] = 0x10;
    f[n++] = ctl;
    f[n++] = uint8_t(pt->slave_addr);
    if (la(pt) == 2) f[n++] = uint8_t(pt->slave_addr >> 8);
    uint8_t s = 0;
    // The checksum covers control and address, not the start octet, and is taken modulo 256.
    for (int i = 1; i < n; ++i) s = uint8_t(s + f[i]);
    f[n++] = s;
    f[n++] = 0x16;
    pt->sendbuf[0] = uint8_t(n);
    lnk_101_send(pt);
}

void lnk_101_call(IECLINK* pt, uint8_t type, uint8_t ngd, uint8_t cot, const uint8_t* pdat, int len)
{
    SERIAL_COMM& c = g_tRsComm[pt->chnl];
    if (c.bSend.load(std::memory_order_acquire)) return;
    // L counts from the control octet to the end of the data. With all widths at 1 and 3 data
    // octets it is 3 + 1 + 1 + 2 + 1 + 1 = 9, and the whole frame is 6 octets longer, 15.
    const int L = len + 1 + la(pt) + 2 + cotl(pt) + cal(pt);
    if (len < 0 || L > 250) return;
    uint8_t* f = pt->sendbuf + 1;
    int n = 0;
    f[n++] = 0x68;
    f[n++] = uint8_t(L);
    f[n++] = uint8_t(L);
    f[n++] = 0x68;
    // User data with the answer expected: 0x73 carries the frame count bit set, 0x53 carries it
    // clear. app_send flips the bit after the request, so a repeat from the buffer keeps the old
    // value and the device can recognise it.
    f[n++] = pt->tlnk.bMFCB ? 0x73 : 0x53;
    f[n++] = uint8_t(pt->slave_addr);
    if (la(pt) == 2) f[n++] = uint8_t(pt->slave_addr >> 8);
    f[n++] = type;
    f[n++] = ngd;
    f[n++] = cot;
    if (cotl(pt) == 2) f[n++] = 0;
    // The device's link address serves as its ASDU address too; recv_asdu relies on the same
    // pairing for answers.
    f[n++] = uint8_t(pt->slave_addr);
    if (cal(pt) == 2) f[n++] = uint8_t(pt->slave_addr >> 8);
    if (len) std::memcpy(f + n, pdat, size_t(len));
    n += len;
    uint8_t s = 0;
    // Summing starts at index 4, the control octet, after the four octets of the variable-length
    // head.
    for (int i = 4; i < n; ++i) s = uint8_t(s + f[i]);
    f[n++] = s;
    f[n++] = 0x16;
    pt->sendbuf[0] = uint8_t(n);
    lnk_101_send(pt);
}

// ---- receiver (transfer thread) ------------------------------------------------------------------

void lnk_101_recv(IECLINK* pt, uint8_t byte)
{
    // Drops what has been gathered, including the byte that did not fit, so the search for a start
    // octet resumes with the next byte.
    auto discard = [&] {
        pt->nTypeCounter = 0;
        pt->nRecvCounter = 0;
    };
    auto complete = [&] {
        // The count is saved first because discard sets it to zero.
        const int n = pt->nRecvCounter;
        discard();
        // The main loop may still hold the previous frame: that one is never
        // overwritten, the new one is dropped.
        if (pt->bData.load(std::memory_order_acquire)) {
            ++pt->rx_dropped;
            return;
        }
        // The copy must precede the release store of bData: the main loop reads recvbuf as soon as
        // it sees the flag, while rxbuf is already taking the next frame.
        std::memcpy(pt->recvbuf, pt->rxbuf, size_t(n));
        pt->bData.store(1, std::memory_order_release);
        mainloop_wakeup(nullptr);
    };
    // Silence on the line since the last byte: a half-received frame is dropped.
    if (g_tRsComm[pt->chnl].b_recv_reset.exchange(0, std::memory_order_relaxed)) discard();
    if (pt->nRecvCounter >= LNK_BUF) discard();
    pt->rxbuf[pt->nRecvCounter++] = byte;
    const int lab = la(pt);
    // The steps are 0 start octet, 1 length, 2 repeated length, 3 second start octet, 6 body, 7
    // checksum and 8 stop octet. A fixed frame goes from 0 straight to 6, its body being control
    // and address only.
    switch (pt->nTypeCounter) {
    case 0:
        if (byte == 0x10) {
            pt->sum = 0;
            pt->nRecvLenth = uint16_t(1 + lab);
            pt->nRecvCnt = 0;
            pt->nTypeCounter = 6;
        } else if (byte == 0x68) {
            pt->sum = 0;
            pt->nTypeCounter = 1;
        } else if (byte == 0xE5) {
            complete();
        } else {
            discard();
        }
        break;
    case 1: {
        // Shorter than control, link address and the ASDU head: no frame of ours.
        const int head = 1 + lab + 2 + cotl(pt) + cal(pt);
        // With all widths at 1 the head is 1 + 1 + 2 + 1 + 1 = 6, so lengths 6 to 250 pass.
        // recv_asdu depends on this lower bound when it reads the head fields.
        if (byte > 250 || byte < head) discard();
        else pt->nTypeCounter = 2;
        break;
    }
    case 2:
        if (byte == pt->rxbuf[1]) pt->nTypeCounter = 3;
        else discard();
        break;
    case 3:
        if (byte == 0x68) {
            pt->nRecvLenth = pt->rxbuf[1];
            pt->nRecvCnt = 0;
            pt->nTypeCounter = 6;
        } else {
            discard();
        }
        break;
    case 6:
        pt->sum = uint8_t(pt->sum + byte);
        if (++pt->nRecvCnt >= pt->nRecvLenth) pt->nTypeCounter = 7;
        break;
    case 7:
        if (byte == pt->sum) pt->nTypeCounter = 8;
        else discard();
        break;
    case 8:
        if (byte == 0x16) complete();
        else discard();
        break;
    default:
        discard();
        break;
    }
}

// ---- slave switching ---------------------------------------------------------------------------

void lnk_101_salve_restore(IECLINK* pt, int pre, int m_current)
{
    if (pre < 0 || pre >= LNK_SLAVE_MAX || m_current < 0 || m_current >= LNK_SLAVE_MAX) return;
    // Saving comes before loading, so the outgoing device's retry count, frame count bit and
    // pending requests survive until its next turn.
    pt->tsla[pre].tlnksave = pt->tlnk;
    pt->tlnk = pt->tsla[m_current].tlnksave;
    pt->slave_addr = pt->tsla[m_current].addr;
    // Taken from the device entry because the saved state was never given this flag at set-up;
    // without this line counters would not be requested.
    pt->tlnk.bDdValid = pt->tsla[m_current].bDdValid;
}

void lnk_101_change_slave(IECLINK* pt)
{
    if (pt->slave_num < 2) {
        pt->tlnk.bDdValid = pt->tsla[0].bDdValid;
        return;
    }
    // The device has announced urgent data, so it keeps the line until that request has gone out.
    // Otherwise the turn passes round: with three devices 0, 1, 2, 0.
    if (pt->tlnk.bCallOne) return;
    const int pre = pt->slave_current;
    int next = pre + 1;
    if (next >= pt->slave_num) next = 0;
    pt->slave_current = uint8_t(next);
    lnk_101_salve_restore(pt, pre, next);
}

// ---- main-loop step ------------------------------------------------------------------------------

namespace {

// The unsigned difference stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 is 0x20
// ticks.
uint32_t ticks_since(uint32_t t0) { return lnk_ticks() - t0; }

void recv_asdu(IECLINK* pt, const uint8_t* f)
{
    const int L = f[1];
    const int lab = la(pt);
    const uint8_t* u = f + 4;   // control
    uint16_t link = u[1];
    if (lab == 2) link = uint16_t(link | (u[2] << 8));
    const uint8_t* a = u + 1 + lab;
    const uint8_t ti = a[0], vsq = a[1], cot = a[2];
    const uint8_t* ca = a + 2 + cotl(pt);
    const uint16_t caddr = cal(pt) == 2 ? uint16_t(ca[0] | (ca[1] << 8)) : ca[0];
    const uint8_t* ps = ca + cal(pt);
    // What remains after the head: L = 12 with all widths at 1 leaves 12 - 6 = 6 data octets.
    const int len = L - int(ps - u);
    if (len < 0) return;
    if ((link & 0xFF) != (caddr & 0xFF)) return;
    // The identifier holds five bits of device address.
    if (caddr == 0 || caddr > 31) return;
    const int ch = ((pt->chnl + 2) << 5) | caddr;
    switch (ti) {
    case 21: lnk_slave_yc(ch, ti, vsq, 2, ps, len); break;
    // Type 70 reports the end of the device's initialisation, so its points are interrogated
    // again.
    case 70: pt->tlnk.bCallAll = 1; break;
    // The first two octets are the object address; the list of record names follows.
    case 177: if (len > 2) lnk_rcdfile(pt, ps + 2, len - 2, caddr); break;
    default: lnk_slave_asdu(pt, ch, ti, vsq, cot, 2, ps, len); break;
    }
}

void app_recv(IECLINK* pt)
{
    const uint8_t* f = pt->recvbuf;
    int n = 1;
    // The frame length is worked out again from the frame itself: 1 for a single character, 4 plus
    // the address width for a fixed frame, and the length field plus 6 otherwise.
    if (f[0] == 0x10) n = 4 + la(pt);
    else if (f[0] == 0x68) n = f[1] + 6;
    if (lnk_traced(pt)) {
        char name[24];
        std::snprintf(name, sizeof name, "RL_101(%d):", pt->chnl);
        print_msg(name, f, n);
    }
    // Only the polled device's frames are taken: an answer or a request from
    // another link address on the line is not this device's (a single
    // character carries no address).
    if (f[0] == 0x10 || f[0] == 0x68) {
        const uint8_t* a = f[0] == 0x10 ? f + 2 : f + 5;
        uint16_t link = a[0];
        if (la(pt) == 2) link = uint16_t(link | (a[1] << 8));
        if (link != pt->slave_addr) {
            // A frame that is passed over must still give the buffer back, or the receiver would
            // drop every later one.
            pt->bData.store(0, std::memory_order_release);
            return;
        }
    }
    uint8_t ctl = 0;
    LNK_STATUS& t = pt->tlnk;
    if (f[0] == 0x10) {
        ctl = f[1];
        // Function 11 is the status of link, the answer to the 0x49 request. It alone marks the
        // link as up.
        if ((ctl & 0x0F) == 11) {
            t.bLinkOK = 1;
            ++pt->LinkCount;
            rt_printf("101级联成功(通道=%d,连接计数=%d)!\r\n", pt->chnl, int(pt->LinkCount));
            t.dTCallAllTime = lnk_ticks();
        } else if (pt->bPH101 && (ctl & LNK_CTL_PRM)) {
            // The slave's own primary link, whatever direction bit it was given:
            // its status request gets the status of link, its reset and its test
            // function of link the acknowledgement.
            switch (ctl & 0x0F) {
            case LNK_FN_REQ_STATUS: t.bEchoLnk = 1; break;
            case LNK_FN_RESET:
            case LNK_FN_TEST: t.bEchoApp = 1; break;
            default: break;
            }
        }
    } else if (f[0] == 0x68) {
        ctl = f[4];
        recv_asdu(pt, f);
        t.bEchoApp = pt->bPH101 ? 1 : 0;
    }
    // Before the link is up no frame counts as an answer, so a stray one cannot end the wait for
    // the status of link.
    if (t.bLinkOK) t.bMRecvOK = 1;
    t.dTInteral = lnk_ticks();
    // In an unbalanced answer bit 0x20 says that class 1 data is waiting. In a balanced frame the
    // same bit is the frame count bit, so it must not start such a request.
    if (ctl & 0x20) t.bCallOne = pt->bPH101 ? 0 : 1;
    t.dTSendTime = lnk_ticks();
    pt->bData.store(0, std::memory_order_release);
}

// ECHO expects no answer, LINKREQ restarts the frame count bit at 1, and REQ flips it; the end of
// app_send acts on this.
enum Sent { NONE, ECHO, LINKREQ, REQ };

void app_send(IECLINK* pt)
{
    LNK_STATUS& t = pt->tlnk;
    // Keeps a quiet gap since the last frame received; during a file transfer the gap is skipped
    // for speed.
    if (!pt->tft.bTransing && ticks_since(t.dTSendTime) < pt->sendinteraltime) return;
    if (g_tRsComm[pt->chnl].bSend.load(std::memory_order_acquire)) return;
    if (t.bMSend) {
        if (t.bMRecvOK) {
            t.bRetryErr = 0;
        } else {
            if (ticks_since(t.dTMWait) <= lnk_retry_ticks(pt)) return;
            t.dTMWait = lnk_ticks();
            ++t.byRetryTimes;
            // The first and second time-outs repeat the frame and the third gives up. A device
            // that had already failed has bRetryErr set and gives up after one time-out, so a dead
            // device delays the others less.
            if (t.byRetryTimes < 3 && !t.bRetryErr) {
                lnk_101_send(pt);
                return;
            }
            t.bMSend = 0;
            t.bRetryErr = 1;
            // The device starts again with a link request on its next turn. As bMSend is now
            // clear, the next pass moves on to another device.
            t.bCallLnk = 1;
            // The device's points keep their states but are no longer current.
            tbl_link_set_current((pt->chnl + 2) << 5 | (pt->slave_addr & 31), 0);
            if (t.bLinkOK) {
                if (pt->tft.bTransing && pt->tft.addr == pt->slave_addr) lnk_fetch_abort(pt, "通讯断开,中断传输");
                t.bLinkOK = 0;
                rt_printf("重发失败，复位链路(通道=%d,连接计数=%d)!\r\n", pt->chnl, int(pt->LinkCount));
            }
            return;
        }
    }
    lnk_101_change_slave(pt);
    // The same member as t, but after the switch it may hold another device's state.
    LNK_STATUS& s = pt->tlnk;
    if (s.bLinkOK) lnk_rcdfile_check(pt);
    s.bMSend = 0;
    Sent kind = NONE;
    const uint8_t zero[2] = {0, 0};
    uint8_t d[16];
    // One request goes out per pass because there is a single send buffer. The order of the
    // branches is the priority: replies owed to the device, then link set-up, urgent data,
    // interrogation and the rest, with the plain poll last.
    if (s.bEchoApp) {
        s.bEchoApp = 0;
        lnk_101_call_fixed(pt, 0x00, 0);
        kind = ECHO;
    } else if (s.bEchoLnk) {
        s.bEchoLnk = 0;
        lnk_101_call_fixed(pt, 0x0B, 0);
        kind = ECHO;
    } else if (s.bCallLnk) {
        s.bCallLnk = 0;
        s.bCallRst = 1;
        lnk_101_call_fixed(pt, 0x49, 0);
        kind = LINKREQ;
    } else if (s.bCallRst) {
        s.bCallRst = 0;
        // A freshly reset unbalanced link is interrogated and has its clock set. On a balanced one
        // this waits for the type 70 message or for app_timer.
        if (!pt->bPH101) s.bCallAll = s.bSetTime = 1;
        lnk_101_call_fixed(pt, 0x40, 0);
        kind = LINKREQ;
    } else if (s.bCallOne) {
        s.bCallOne = 0;
        lnk_101_call_fixed(pt, 0x4A, 1);
        kind = REQ;
    } else if (s.bCallAll) {
        s.bCallAll = 0;
        s.bCallDD = 1;
        // The period counts from the request, so an interrogation asked for by the device also
        // puts off the cyclic one.
        s.dTCallAllTime = lnk_ticks();
        d[0] = d[1] = 0;
        d[2] = 20;
        lnk_101_call(pt, 100, 1, 6, d, 3);
        kind = REQ;
    } else if (s.brst) {
        s.brst = 0;
        d[0] = d[1] = 0;
        d[2] = 20;
        lnk_101_call(pt, 176, 1, 6, d, 3);
        kind = REQ;
    } else if (s.bCallDD && s.bDdValid) {
        s.bCallDD = 0;
        d[0] = d[1] = 0;
        d[2] = 5;
        lnk_101_call(pt, 101, 1, 6, d, 3);
        kind = REQ;
    } else if (s.bSetTime) {
        s.bSetTime = 0;
        s.us0_set_time = lnk_us();
        d[0] = d[1] = 0;
        // Two octets of object address and seven of time make the 9 data octets.
        lnk_local_cp56(d + 2);
        lnk_101_call(pt, 103, 1, 6, d, 9);
        kind = REQ;
    } else if (pt->yk_send_flag && lnk_send_yk(pt, 1)) {
        kind = REQ;
    } else if (pt->par_send_flag && lnk_send_par(pt, 1)) {
        kind = REQ;
    } else if (s.bRcd && get_queue_count(&pt->rcd_m) == 0 && !pt->tft.bTransing &&
               (tRunPara.b_lb_master || pt->b_lb_master)) {
        s.bRcd = 0;
        lnk_101_call(pt, 177, 1, 6, zero, 2);
        kind = REQ;
    } else if ((pt->tft.bDir || pt->tft.bFile || pt->tft.bwFile || pt->tft.bwTrans || pt->tft.bUpdateStart ||
                pt->tft.bUpdateEnd) &&
               pt->tft.addr == pt->slave_addr) {
        rt_printf("---------文件传输%d\r\n", pt->slave_addr);
        if (lnk_test_file_trans(pt)) kind = REQ;
    } else if (pt->tft.bTransing && pt->tft.addr == pt->slave_addr) {
        if (!pt->bPH101) {
            // Class 2 polls fetch the segments from an unbalanced device; a balanced one sends
            // them by itself.
            lnk_101_call_fixed(pt, 0x4B, 1);
            kind = REQ;
        }
    } else if (!pt->bPH101 && ticks_since(s.dTInteral) > pt->sendinteraltime) {
        lnk_101_call_fixed(pt, 0x4B, 1);
        kind = REQ;
    }
    if (kind == NONE) return;
    s.bMRecvOK = 0;
    s.dTMWait = lnk_ticks();
    s.byRetryTimes = 0;
    if (kind == ECHO) {
        s.bMSend = 0;
        return;
    }
    s.bMSend = 1;
    // After a link reset the first counted request carries the bit set, so the control octets of
    // user data run 0x73, 0x53, 0x73.
    if (kind == LINKREQ) s.bMFCB = 1;
    else s.bMFCB = !s.bMFCB;
}

void app_timer(IECLINK* pt)
{
    LNK_STATUS& t = pt->tlnk;
    if (!t.bCallAll && ticks_since(t.dTCallAllTime) > pt->callalltime) {
        t.dTCallAllTime = lnk_ticks();
        t.bCallAll = 1;
    }
    if (lnk_us() - t.dTRcdTime > RCD_POLL_US) {
        t.bRcd = 1;
        t.dTRcdTime = lnk_us();
    }
    // The mark restarts when the clock frame is sent, not here, so the request stays pending until
    // its turn comes.
    if (lnk_us() - t.us0_set_time > SETTIME_US) t.bSetTime = 1;
}

}  // namespace

void lnk_101_app(IECLINK* pt)
{
    lnk_rst_take();
    // Receiving comes first so that app_send sees the answer in the same pass. The timers work on
    // the device now loaded, and only while its link is up.
    if (pt->bData.load(std::memory_order_acquire)) app_recv(pt);
    if (pt->slave_num > 0) app_send(pt);
    if (pt->tlnk.bLinkOK) app_timer(pt);
}

// ---- engine rows ---------------------------------------------------------------------------------

void lnk101_row_init(u_RsIEC* inst, int chnl) { lnk_101_init(inst->as<IECLINK>(), chnl, 0); }
void lnk101_row_init_ph(u_RsIEC* inst, int chnl) { lnk_101_init(inst->as<IECLINK>(), chnl, 1); }
void lnk101_row_recv(u_RsIEC* inst, uint8_t byte) { lnk_101_recv(inst->as<IECLINK>(), byte); }

int lnk101_row_app(u_RsIEC* inst, int chnl)
{
    IECLINK* pt = inst->as<IECLINK>();
    lnk_101_app(pt);
    // Only the channel chosen by dLinkStateCh publishes device states; others report no fault.
    if (uint32_t(chnl) != tRunPara.dLinkStateCh) return 0;
    const uint16_t a = pt->slave_addr;
    // States are stored by address, and only addresses up to the number of devices are taken: with
    // devices 1, 2 and 5 the last is not recorded. A state still at -1 does not count as a fault
    // below.
    if (a != 0 && a <= pt->slave_num && a <= 10)
        g_dev_state[a - 1].store(pt->tlnk.bLinkOK ? 0 : 1, std::memory_order_relaxed);
    const int n = pt->slave_num < 10 ? pt->slave_num : 10;
    for (int d = 1; d <= n; ++d)
        if (g_dev_state[d - 1].load(std::memory_order_relaxed) == 1) return 1;
    return 0;
}
