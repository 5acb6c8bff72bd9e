// iec104.cpp — IEC 104 link layer (see header).
#include "iec104.h"
#include "iec104_app.h"
#include "iec104_app_priv.h"
#include "iec104_priv.h"

#include <cstdio>
#include <cstring>

#include "iec_comm.h"
#include "iec_comm_priv.h"
#include "iec_svc_priv.h"
#include "net_104_priv.h"
#include "rt_le.h"
#include "s_stat.h"
#include "net_104.h"
#include "plat_clock.h"
#include "plat_thread.h"
#include "hs_log.h"
#include "led.h"
#include "lnk_par.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "rt_run.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu.h"
#include "s_stat_priv.h"
#include "soe.h"
#include "tbl.h"
#include "rmt_ctrl.h"

IEC104_DEF g_t104[IEC104_NET_NUM];
IEC104_SERIAL_TX g_iec104_serial_tx;
int g_104_comm_status[2];
// Trace switch of the debug monitor: IEC 104 frames.
std::atomic<int> g_print_104{0};

namespace {

constexpr int ULOG_CONNECT = 2;      // user-log category: connection changes
constexpr int ULOG_COMM_ERR = 3;     // user-log category: communication errors
constexpr int LOG_OPERATE = 1;       // operation log
constexpr uint8_t TI_SINGLE_POINT = 1;
constexpr uint8_t TI_DOUBLE_POINT = 3;

const TSET* set() { return pRunSet.load(std::memory_order_acquire); }
bool is_net(const IEC104_DEF* p) { return p->type == IEC104_TYPE_NET; }
uint32_t since(uint32_t t0) { return IEC104_Now() - t0; }
// Seconds of a setting in microseconds. The clock is 32-bit: a time-out beyond
// about 71 minutes never expires.
uint64_t secs_us(uint32_t s) { return uint64_t(s) * 1000000u; }

// The name of the instance's channel in the logs: "1#网络".."5#网络" for the
// network instances, the serial channel's own name otherwise.
const char* chnl_name(const IEC104_DEF* p)
{
    return get_comm_name(is_net(p) ? 7 + p->cNetIndex : p->chnl + 1);
}

bool tracing(const IEC104_DEF* p)
{
    return g_print_104.load(std::memory_order_relaxed) != 0 && p->chnl < 32 &&
           (g_print_port.load(std::memory_order_relaxed) >> p->chnl & 1u) != 0;
}

void ulog(uint8_t id, uint8_t val, const char* text) { load_hs_log_rcd(id, 1, nullptr, text, val); }

void com_err_set(const IEC104_DEF* p) { log_com_err_open(p->chnl); }

// Drops the connection of a network instance; a serial one is only reset.
void close_link(IEC104_DEF* p)
{
    if (is_net(p)) net_104_close_flag(p->cNetIndex);
}

// A protocol violation: console line, link reset, connection closed, user-log
// line, communication-error episode opened.
void link_fault(IEC104_DEF* p, const char* console, const char* user)
{
    rt_printf("%s", console);
    IEC104_Reset(p);
    close_link(p);
    ulog(ULOG_COMM_ERR, 1, user);
    com_err_set(p);
}

// Hands one APDU to the transport: the network connection or the serial channel.
void transmit(IEC104_DEF* p, const uint8_t* apdu, uint16_t len)
{
    if (is_net(p)) net_104_send(p->cNetIndex, apdu, len);
    else if (g_iec104_serial_tx.send) g_iec104_serial_tx.send(p->chnl, apdu, len);
}

void sent(IEC104_DEF* p, const uint8_t* apdu, uint16_t len)
{
    g_bCommLed.store(1, std::memory_order_relaxed);
    if (tracing(p)) IEC104_UnPackFrame(p, apdu, 1);
    s_stat_tx_frame(p->chnl);
    s_stat_tx(p->chnl, len);
}

void clear_queues(IEC104_DEF* p)
{
    for (auto& t : p->TxBuf) {
        t.tb_head = t.tb_tail_send = t.tb_tail_ack = 0;
        std::memset(t.tb_info, 0, sizeof t.tb_info);
        std::memset(t.tb_data, 0, sizeof t.tb_data);
    }
}

// Refreshes the point values of a queued interrogation frame with the current
// states, walking only within the frame.
void refresh_points(uint8_t* apdu, uint16_t len)
{
    if (len < IEC104_APCI_LEN + 6) return;
    const uint8_t ti = apdu[6];
    const bool sq = (apdu[7] & 0x80) != 0;
    const int n = apdu[7] & 0x7F;
    const uint8_t bjx = run_stu_get(g_run_stu.bjx);
    uint16_t pos = 12;                    // first information object address
    if (pos + 3 > len) return;
    uint16_t addr = get_le16(apdu + pos);
    pos += 3;
    for (int k = 0; k < n; ++k) {
        if (k > 0 && !sq) {
            if (pos + 3 > len) return;
            addr = get_le16(apdu + pos);
            pos += 3;
        }
        if (pos >= len) return;
        uint8_t v = uint8_t(tbl_get_yx(tbl_cp2index(addr), ti == TI_DOUBLE_POINT));
        if (bjx) v |= 0x80;
        apdu[pos++] = v;
        if (sq) ++addr;
    }
}

// The operation-log and user-log lines of a master that came (`up`) or went:
// the channel's name, and the address on a network instance; the user log
// carries the channel number when it came, 0 when it went.
void log_master(IEC104_DEF* p, bool up)
{
    char text[128];
    const char* what = up ? "连接" : "断开";
    if (is_net(p))
        std::snprintf(text, sizeof text, "104主站%s(%sIP=%d.%d.%d.%d)!\r\n", what, chnl_name(p), p->ip[0], p->ip[1],
                      p->ip[2], p->ip[3]);
    else
        std::snprintf(text, sizeof text, "104主站%s(%s)!\r\n", what, chnl_name(p));
    log_str_time(LOG_OPERATE, text, 0, up ? 1 : 0);
    std::snprintf(text, sizeof text, "IEC104(%d):104 main station %s", p->chnl, up ? "connection" : "disconnection");
    ulog(ULOG_CONNECT, up ? uint8_t(p->chnl + 1) : 0, text);
}

void start_transfer(IEC104_DEF* p)
{
    p->state = IEC104_ST_STARTED;
    if (p->chnl < 32) g_comm_link_status.fetch_or(1u << p->chnl);
    log_master(p, true);
    if (log_com_err_close(p->chnl)) {
        char text[128];
        std::snprintf(text, sizeof text, "IEC104(%d):Communication process anomaly return", p->chnl);
        ulog(ULOG_COMM_ERR, 0, text);
    }
    IEC104_StartUp(p);
}

// Handles the APDU in arrRecvBuf. Returns 1 when it reset the link.
int handle_frame(IEC104_DEF* p)
{
    const uint8_t* f = p->arrRecvBuf;
    char con[160], usr[160];
    if (f[0] != IEC104_START) {
        rt_printf("IEC104(%d) recv error: state=%d,pd[0]=%d,ADDR0=%d!\r\n", p->chnl, p->state, f[0],
                  tRunPara.byAddr);
        std::snprintf(usr, sizeof usr, "IEC104(%d):recv error,state=%d,pd[0]=%d,ADDR0=%d", p->chnl, p->state, f[0],
                      tRunPara.byAddr);
        ulog(ULOG_COMM_ERR, 1, usr);
        com_err_set(p);
        return 0;
    }
    const uint8_t L = f[1];
    if (L < IEC104_L_MIN || L > IEC104_L_MAX) {
        std::snprintf(con, sizeof con, "IEC104(%d) Reset: 报文长度错误(L=%d)!\r\n", p->chnl, L);
        std::snprintf(usr, sizeof usr, "IEC104(%d):The message length error(L=%d)", p->chnl, L);
        link_fault(p, con, usr);
        return 1;
    }
    const uint8_t c1 = f[2];
    const uint16_t w104K = tRunPara.w104K;
    if ((c1 & 0x03) == 0x01) {                                   // S format
        p->AckNum.ss = uint16_t(get_le16(f + 4) & 0xFFFE);
        if (p->state == IEC104_ST_STOPPED) {
            std::snprintf(con, sizeof con, "IEC104(%d) Reset: STOPPED状态接收到S帧(AckNum=%d)!\r\n", p->chnl,
                          p->AckNum.ss);
            std::snprintf(usr, sizeof usr, "IEC104(%d):The STOPPED state receives the S frame(AckNum=%d)", p->chnl,
                          p->AckNum.ss);
            link_fault(p, con, usr);
            return 1;
        }
        if (w104K != 0 && IEC104_Ack(p) != 0) {
            IEC104_Reset(p);
            close_link(p);
            return 1;
        }
        if (p->state == IEC104_ST_STOPPING && p->SendNum.ss == p->AckNum.ss) {
            IEC104_Echo_US(p, IEC104_STOPDT_CON);
            rt_printf("IEC104(%d) state: S帧(%d => %d)!\r\n", p->chnl, p->state, IEC104_ST_STOPPED);
            p->state = IEC104_ST_STOPPED;
        }
    } else if ((c1 & 0x03) == 0x03) {                            // U format
        if (std::memcmp(f + 3, IEC104_MAINT_TRIGGER, 3) == 0) {
            // The maintenance port is opened; the trigger itself is never answered.
            // The port still asks for the tool's login; under the security
            // extension frames reach here only through its authenticated receiver.
            net_maintain_init();
        } else if (c1 & 0x40) {
            // TESTFR act is confirmed whenever a connection is taken over (the
            // standard lets the master test a stopped link too).
            if (p->state != IEC104_ST_RESET) IEC104_Echo_US(p, IEC104_TESTFR_CON);
        } else if (c1 & 0x10) {
            const int to = p->SendNum.ss == p->AckNum.ss ? IEC104_ST_STOPPED : IEC104_ST_STOPPING;
            if (to == IEC104_ST_STOPPED) IEC104_Echo_US(p, IEC104_STOPDT_CON);
            rt_printf("IEC104(%d) state: StopDT(%d => %d)!\r\n", p->chnl, p->state, to);
            p->state = to;
        } else if (c1 & 0x04) {
            if (!is_net(p)) {
                IEC104_Reset(p);
                rt_printf("IEC104(%d) state: 串口连接(%d => %d)!\r\n", p->chnl, p->state, IEC104_ST_STOPPED);
                p->state = IEC104_ST_STOPPED;
            }
            IEC104_Echo_US(p, IEC104_STARTDT_CON);
            rt_printf("IEC104(%d) state: StartDT(%d => %d)!\r\n", p->chnl, p->state, IEC104_ST_STARTED);
            if (p->state != IEC104_ST_STARTED) start_transfer(p);
        }
        p->bClientStart = 1;
    } else {                                                     // I format
        if (p->state != IEC104_ST_STARTED) {
            std::snprintf(con, sizeof con, "IEC104(%d) Reset(%d): 非STARTED状态接收到I帧!\r\n", p->chnl, p->state);
            std::snprintf(usr, sizeof usr, "IEC104(%d):The non-started state receives the I frame", p->chnl);
            link_fault(p, con, usr);
            return 1;
        }
        const uint16_t ns = uint16_t(get_le16(f + 2) & 0xFFFE);
        if (set()->bTT_104ChkAck && ns != p->RecvNum.ss) {
            std::snprintf(con, sizeof con, "IEC104(%d) Reset: 报文发送帧号错误(Num=%d,RecvNum=%d)!\r\n", p->chnl, ns,
                          p->RecvNum.ss);
            std::snprintf(usr, sizeof usr, "IEC104(%d):The message sends the frame number error(Num=%d,RecvNum=%d)",
                          p->chnl, ns, p->RecvNum.ss);
            link_fault(p, con, usr);
            return 1;
        }
        if (p->RecvNum.ss == p->AckRecvNum) p->us0_recv_unack = IEC104_Now();   // t2 starts
        p->RecvNum.ss = uint16_t(ns + 2);
        // N(R) acknowledges the frames sent before it, and only those: frames
        // the master has not received keep their events for the resend.
        p->AckNum.ss = uint16_t(get_le16(f + 4) & 0xFFFE);
        if (w104K != 0 && IEC104_Ack(p) != 0) {
            IEC104_Reset(p);
            close_link(p);
            return 1;
        }
        if (IEC104_Asdu_App(p, uint16_t(L - 4)) != 0) return 1;
    }
    p->bStartTest = 0;
    p->us0_test = IEC104_Now();
    return 0;
}

// Engine step 13: t1 of the oldest unacknowledged I frame of each queue.
bool t1_expired(IEC104_DEF* p)
{
    if (tRunPara.w104K == 0) return false;
    const uint64_t t1 = secs_us(tRunPara.w104AckTime);
    for (auto& t : p->TxBuf) {
        while (t.tb_tail_ack != t.tb_tail_send) {
            const iec_tbuf_head_t& h = t.tb_info[t.tb_tail_ack];
            if (h.frm_attr & IEC104_ATTR_US_MASK) {
                ++t.tb_tail_ack;
                continue;
            }
            if (since(h.us0) > t1) {
                char con[96], usr[96];
                std::snprintf(con, sizeof con, "IEC104(%d) Reset: 发送I帧确认超时!\r\n", p->chnl);
                std::snprintf(usr, sizeof usr, "IEC104(%d):Send I frame confirmation timeout", p->chnl);
                link_fault(p, con, usr);
                return true;
            }
            break;
        }
    }
    return false;
}

// Engine step 14: t3 idle test frame, and t1 of an outstanding TESTFR act.
bool t3_expired(IEC104_DEF* p)
{
    if (!p->bStartTest && since(p->us0_test) > secs_us(tRunPara.w104TestTime)) {
        if (p->state == IEC104_ST_STARTED) {
            IEC104_Echo_US(p, IEC104_TESTFR_ACT);
            p->bStartTest = 1;
        }
        p->us0_test = p->us0_test_wait = IEC104_Now();
    }
    if (p->bStartTest && since(p->us0_test_wait) > secs_us(tRunPara.w104AckTime)) {
        char con[96], usr[96];
        std::snprintf(con, sizeof con, "IEC104(%d) 测试帧超时!\r\n", p->chnl);
        std::snprintf(usr, sizeof usr, "IEC104(%d):Test frame timeout", p->chnl);
        link_fault(p, con, usr);
        return true;
    }
    return false;
}

void second_tick(IEC104_DEF* p)
{
    if (since(p->us0_sec) > 1000000u) {
        p->us0_sec += 1000000u;
        ++p->secs;
    }
}

void zero(IEC104_DEF* p)
{
    // Every member is a plain integer or a lock-free atomic of one: all-zero
    // bytes are their zero values.
    std::memset(static_cast<void*>(p), 0, sizeof *p);
}

void setup_common(IEC104_DEF* p, uint8_t type, uint8_t chnl)
{
    zero(p);
    p->type = type;
    p->chnl = chnl;
    p->RxBuf.chn = chnl;
    p->RxBuf.buf = p->arrRecvBuf;
    const uint32_t now = IEC104_Now();
    p->us0_yc = p->us0_sec = p->us0_client = p->us0_test = p->us0_test_wait = now;
}

}  // namespace

uint32_t IEC104_Now(void) { return uint32_t(uint64_t(plat_clock_monotonic_ns()) / 1000u); }

int IEC104_TxFree(const iec_tbuf_t* t) { return 255 - uint8_t(t->tb_head - t->tb_tail_ack); }

int IEC104_WindowFree(const IEC104_DEF* p, int most)
{
    const uint16_t k = tRunPara.w104K;
    if (k == 0) return most;
    int unsent = 0;
    for (const auto& t : p->TxBuf)
        for (uint8_t i = t.tb_tail_send; i != t.tb_head; ++i)
            if ((t.tb_info[i].frm_attr & IEC104_ATTR_US_MASK) == 0) ++unsent;
    const int outstanding = uint16_t(p->SendNum.ss - p->AckNum.ss) / 2;
    const int n = k / 2 - outstanding - unsent;
    return n < 0 ? 0 : (n < most ? n : most);
}

void set_104_link_status(int net)
{
    if (net == 0 || net == 1) g_104_comm_status[net] = 1;
}
void cls_104_link_status(int net)
{
    if (net == 0 || net == 1) g_104_comm_status[net] = 0;
}
int get_104_link_status(int net) { return (net == 0 || net == 1) ? g_104_comm_status[net] : 0; }

void IEC104_Init(void)
{
    for (int i = 0; i < IEC104_NET_NUM; ++i) {
        IEC104_DEF* p = &g_t104[i];
        setup_common(p, IEC104_TYPE_NET, uint8_t(IEC104_NET_CHNL0 + i));
        p->cNetIndex = uint8_t(i);
        rt_fifo_init(&p->recv_fifo, p->recv_fifo_buf, IEC104_FIFO_SIZE);
        s_stat_protocol(p->chnl, IEC104_PROTOCOL_ID);
    }
}

int IEC104_Init_RS(IEC104_DEF* p, uint8_t chnl)
{
    if (p == nullptr) return -1;
    setup_common(p, IEC104_TYPE_SERIAL, chnl);
    return rt_fifo_init(&p->recv_fifo, p->recv_fifo_buf, IEC104_FIFO_SIZE);
}

namespace {

// The receiver of plain frames. `arrival`: when byte c arrived; none: now
// (the clock is read only when a frame completes).
int recv_normal(IEC104_DEF* p, uint8_t c, const uint32_t* arrival)
{
    if (p->cRecvCnt >= IEC104_RECV_BUF) {       // cannot happen with checked lengths; never write past the buffer
        p->cTypeCounter = 0;
        p->cRecvCnt = 0;
    }
    p->arrRecvBuf[p->cRecvCnt++] = c;
    s_stat_rx(p->chnl, 1);
    const TSET* s = set();
    auto error_frame = [p]() {
        s_stat_rx_errframe(p->chnl);
        p->cTypeCounter = 0;
        p->cRecvCnt = 0;
    };
    auto hand_over = [p, arrival](std::atomic<int>& flag) {
        p->LinkCountRecv = p->LinkCountNet.load(std::memory_order_acquire);
        p->us0_frame = arrival ? *arrival : IEC104_Now();
        flag.store(1, std::memory_order_release);
        mainloop_wakeup(reinterpret_cast<void*>(1));
        return 1;
    };
    switch (p->cTypeCounter) {
    case 0:
        if (c == IEC104_START) {
            p->cTypeCounter = 1;
            s_stat_rx_frame(p->chnl);
            std::memset(p->arrRecvBuf + 1, 0, 30);
        } else if (c == IEC104_SM2_START) {
            p->cTypeCounter = 20;
            p->cRecvCnt = IEC104_SM2_OFFSET + 1;
            p->arrRecvBuf[0] = IEC104_START;
            p->arrRecvBuf[IEC104_SM2_OFFSET] = IEC104_SM2_START;
            s_stat_rx_frame(p->chnl);
            if (!s->bTT_SM2) {
                p->cTypeCounter = 0;
                p->cRecvCnt = 0;
                s_stat_rx_errframe(p->chnl);
            }
        } else {
            p->cRecvCnt = 0;
            s_stat_rx_err(p->chnl, 1);
        }
        return 0;
    case 1:
        if (c < IEC104_L_MIN || c > IEC104_L_MAX) {
            // A length no APDU can have: handed over as it stands (start and
            // length octets), so the engine resets and closes the link.
            s_stat_rx_errframe(p->chnl);
            p->cTypeCounter = 0;
            p->cRecvCnt = 0;
            p->cRecvLenth = 2;
            return hand_over(p->bRecvOk);
        }
        p->cRecvLenth = uint16_t(c + 2);
        p->cTypeCounter = 2;
        return 0;
    case 2:
        if (p->cRecvCnt < p->cRecvLenth) return 0;
        p->cTypeCounter = 0;
        p->cRecvCnt = 0;
        if (s->bTT_SM2 && p->arrRecvBuf[0] == IEC104_START && p->arrRecvBuf[1] > 4 &&
            (p->arrRecvBuf[6] == 45 || p->arrRecvBuf[6] == 46)) {
            // A command while signatures are checked waits for its signature frame.
            p->us0_SM2Over.store(IEC104_Now());
            p->bRmtSM2.store(1);
            return 0;
        }
        return hand_over(p->bRecvOk);
    case 20:
        p->SM2L2 = c;
        p->cTypeCounter = 21;
        return 0;
    case 21:
        if (c < p->SM2L2) {
            p->cTypeCounter = 22;
            return 0;
        }
        break;
    case 22:
        if (c == IEC104_SM2_START) {
            p->cTypeCounter = 23;
            p->csm2RecvCnt = 0;
            if (p->SM2L2 == 0) p->cTypeCounter = 24;
            return 0;
        }
        break;
    case 23:
        if (++p->csm2RecvCnt >= p->SM2L2) p->cTypeCounter = 24;
        return 0;
    case 24:
        p->cTypeCounter = 25;
        return 0;
    case 25:
        if (c == IEC104_SM2_START) {
            p->cTypeCounter = 0;
            p->cRecvCnt = 0;
            return hand_over(p->bSM2Data);
        }
        break;
    default:
        break;
    }
    error_frame();
    return 0;
}

// A serial instance's security reply waits in its extSendBuf for the channel's
// reply buffer (the channel still sends the previous frame): no further byte is
// taken until it is handed over, so no reply is lost. Main loop only (a serial
// instance under security receives in the main loop).
constexpr int SERIAL_REPLY_CHNLS = 16;
bool s_serial_reply[SERIAL_REPLY_CHNLS];

// Hands a waiting reply to the channel. False while it still waits.
bool serial_reply_flush(IEC104_DEF* p)
{
    if (p->chnl >= SERIAL_REPLY_CHNLS || !s_serial_reply[p->chnl]) return true;
    const uint16_t n = uint16_t(p->extSendBuf[0] << 8 | p->extSendBuf[1]);
    if (n > 0 && n <= IEC104_EXT_BUF - 2 && g_iec104_serial_tx.reply &&
        g_iec104_serial_tx.reply(p->chnl, p->extSendBuf + 2, n) == 0)
        return false;
    s_serial_reply[p->chnl] = false;
    return true;
}

// The receiver: the security receiver under the chip's security, else the
// plain one. `arrival` as for recv_normal.
int recv(IEC104_DEF* p, uint8_t c, const uint32_t* arrival)
{
    if (!set()->bTT_ESAM) return recv_normal(p, c, arrival);
    const int r = sec_recv(&p->RxBuf, c, p->extSendBuf, 0);
    if (r == 1) {
        p->LinkCountRecv = p->LinkCountNet.load(std::memory_order_acquire);
        p->us0_frame = arrival ? *arrival : IEC104_Now();
        p->bRecvOk.store(1, std::memory_order_release);
    } else if (r == 2 && is_net(p)) {
        const uint16_t n = uint16_t(p->extSendBuf[0] << 8 | p->extSendBuf[1]);
        if (n <= IEC104_EXT_BUF - 2) net_104_send_ext(p->cNetIndex, p->extSendBuf + 2, n);
    } else if (r == 2 && p->chnl < SERIAL_REPLY_CHNLS) {
        s_serial_reply[p->chnl] = true;
        serial_reply_flush(p);
    }
    return r;
}
}  // namespace

int IEC104_Recv_Normal(IEC104_DEF* p, uint8_t c) { return recv_normal(p, c, nullptr); }
int IEC104_Recv(IEC104_DEF* p, uint8_t c) { return recv(p, c, nullptr); }
int IEC104_Recv_At(IEC104_DEF* p, uint8_t c, uint32_t us0) { return recv(p, c, &us0); }

uint32_t IEC104_Queue_Put(rt_fifo* q, uint32_t* stamps, const uint8_t* bytes, uint32_t n, uint32_t us0)
{
    if (q->buffer == nullptr) return 0;
    // The slots beyond `in` are free up to `out` (acquire: the consumer has read
    // their stamps before it freed them).
    const uint32_t in = q->in.load(std::memory_order_relaxed);
    const uint32_t space = q->size - (in - q->out.load(std::memory_order_acquire));
    const uint32_t k = n < space ? n : space;
    for (uint32_t i = 0; i < k; ++i) stamps[(in + i) & (q->size - 1)] = us0;
    return rt_fifo_put(q, bytes, k);   // publishes the bytes with their stamps (release)
}

bool IEC104_Queue_Get(rt_fifo* q, const uint32_t* stamps, uint8_t* c, uint32_t* us0)
{
    if (q->buffer == nullptr) return false;
    const uint32_t out = q->out.load(std::memory_order_relaxed);
    if (q->in.load(std::memory_order_acquire) == out) return false;
    *us0 = stamps[out & (q->size - 1)];   // before the get frees the slot
    return rt_fifo_get(q, c, 1) == 1;
}

void IEC104_Recv_Reset(IEC104_DEF* p)
{
    p->cTypeCounter = 0;
    p->cRecvCnt = 0;
}

void IEC104_Recv_Int(IEC104_DEF* p, uint8_t c)
{
    IEC104_Queue_Put(&p->recv_fifo, p->recv_fifo_us, &c, 1, IEC104_Now());
}

void IEC104_Recv_App(IEC104_DEF* p)
{
    uint8_t c;
    uint32_t at;
    const bool serial_sec = !is_net(p) && set()->bTT_ESAM;
    if (serial_sec && !serial_reply_flush(p)) return;
    while (!p->bRecvOk.load(std::memory_order_acquire) && !p->bSM2Data.load(std::memory_order_acquire) &&
           IEC104_Queue_Get(&p->recv_fifo, p->recv_fifo_us, &c, &at)) {
        IEC104_Recv_At(p, c, at);
        if (serial_sec && p->chnl < SERIAL_REPLY_CHNLS && s_serial_reply[p->chnl]) return;
    }
}

int IEC104_IsCurFrame(IEC104_DEF* p)
{
    const int32_t d = int32_t(p->LinkCountRecv - p->LinkCountApp);
    if (d > 0) {
        rt_printf("IEC104(%d) Recv new frame: Recv=%d,App=%d!\r\n", p->chnl, int(p->LinkCountRecv),
                  int(p->LinkCountApp));
        return 0;
    }
    auto drop = [p]() {
        p->bRecvOk.store(0, std::memory_order_release);
        p->bSM2Data.store(0, std::memory_order_release);
    };
    if (d < 0) {
        rt_printf("IEC104(%d) Recv old frame: n=%d,Recv=%d,App=%d!\r\n", p->chnl, int(p->LinkCountNet.load()),
                  int(p->LinkCountRecv), int(p->LinkCountApp));
        drop();
        return 0;
    }
    if (p->state != IEC104_ST_RESET) return 1;
    if (!is_net(p) && p->arrRecvBuf[2] == IEC104_STARTDT_ACT) return 1;
    rt_printf("IEC104(%d) Recv old frame: n=%d,state=%d,type=%d,frame=%02x!\r\n", p->chnl,
              int(p->LinkCountNet.load()), p->state, p->type, p->arrRecvBuf[2]);
    drop();
    return 0;
}

void IEC104_Reset(IEC104_DEF* p)
{
    if (p->chnl < 32 && (g_comm_link_status.load() >> p->chnl & 1u)) {
        log_master(p, false);
        g_comm_link_status.fetch_and(~(1u << p->chnl));
    }
    rt_printf("IEC104(%d) reset state: %d => %d,linkcount=%d!\r\n", p->chnl, p->state, IEC104_ST_RESET,
              int(p->LinkCountApp));
    p->state = IEC104_ST_RESET;
    p->bSendChange = 0;
    p->SendNum.ss = p->RecvNum.ss = p->AckNum.ss = 0;
    p->AckRecvNum = 0;
    const uint32_t now = IEC104_Now();
    p->us0_yc = p->us0_sec = p->us0_client = p->us0_test = now;
    p->us0_recv_unack = now;
    p->secs = 0;
    p->bStartTest = 0;
    p->bClientStart = 0;
    p->bRmtSM2.store(0);
    p->gi_held[1] = 0;
    if (tRunPara.w104K != 0 && set()->bTT_SoeResumeComm && p->chnl < SOE_CHNL_NUM)
        g_soe_queue.tail_send[p->chnl] = g_soe_queue.tail_ack[p->chnl];
    ResetRctrl(p->chnl + 99);
    clear_queues(p);
    rt_printf("-> Link Reset, Clear File Cache\r\n");
    IEC104_Reset_File(p);
}

int IEC104_GetOneBuf(iec_tbuf_t* t)
{
    const uint8_t next = uint8_t(t->tb_head + 1);
    if (next == t->tb_tail_ack || next == t->tb_tail_send) {
        rt_printf("IEC104: IEC104_GetOneBuf error:head=%d,send=%d,ack=%d.\r\n", t->tb_head, t->tb_tail_send,
                  t->tb_tail_ack);
        return -1;
    }
    const uint8_t slot = t->tb_head;
    t->tb_head = next;
    return slot;
}

int IEC104_Send_sts(IEC104_DEF* p, uint16_t frm_attr, uint16_t asdu_len)
{
    const int n = asdu_len + IEC104_APCI_LEN;
    if (n >= IEC104_TBUF_SLOT_SIZE) {
        rt_printf("IEC104(%d) IEC104_AddToBuf: 帧太长(len=%d)!\r\n", p->chnl, n);
        char usr[96];
        std::snprintf(usr, sizeof usr, "IEC104(%d):The frame is too long(len=%d)", p->chnl, n);
        ulog(ULOG_COMM_ERR, 1, usr);
        com_err_set(p);
        return -1;
    }
    iec_tbuf_t& t = p->TxBuf[(frm_attr & IEC104_ATTR_QUEUE1) ? 1 : 0];
    const int slot = IEC104_GetOneBuf(&t);
    if (slot < 0) return -2;   // full: unacknowledged frames are kept, the new one is refused
    t.tb_info[slot].frm_attr = frm_attr;
    t.tb_info[slot].soe_tail_send = p->chnl < SOE_CHNL_NUM ? uint16_t(g_soe_queue.tail_send[p->chnl]) : 0;
    t.tb_info[slot].tb_SendNum = 0;
    t.tb_info[slot].us0 = 0;
    t.tb_data[slot][0] = uint8_t(n);
    std::memcpy(&t.tb_data[slot][1], p->arrSendBuf, size_t(n));
    IEC104_Send_Polling(p);
    p->us0_test = IEC104_Now();
    return 0;
}

void IEC104_Send_Polling(IEC104_DEF* p)
{
    const uint16_t k = tRunPara.w104K;
    for (auto& t : p->TxBuf) {
        while (t.tb_tail_send != t.tb_head) {
            if (!is_net(p) && g_iec104_serial_tx.busy && g_iec104_serial_tx.busy(p->chnl)) return;
            iec_tbuf_head_t& h = t.tb_info[t.tb_tail_send];
            uint8_t* d = t.tb_data[t.tb_tail_send];
            const uint16_t len = d[0];
            uint8_t* apdu = d + 1;
            if ((h.frm_attr & IEC104_ATTR_US_MASK) == 0) {
                if (p->state != IEC104_ST_STARTED) return;
                if (k != 0 && uint16_t(p->SendNum.ss - p->AckNum.ss) >= k) return;
                apdu[0] = IEC104_START;
                apdu[1] = uint8_t(len - 2);
                put_le16(apdu + 2, uint16_t(p->SendNum.ss & 0xFFFE));
                put_le16(apdu + 4, uint16_t(p->RecvNum.ss & 0xFFFE));
                p->AckRecvNum = p->RecvNum.ss;
                if ((h.frm_attr & IEC104_ATTR_REFRESH) == IEC104_ATTR_REFRESH) refresh_points(apdu, len);
                p->SendNum.ss = uint16_t(p->SendNum.ss + 2);
                h.tb_SendNum = p->SendNum.ss;
            }
            transmit(p, apdu, len);
            h.us0 = IEC104_Now();
            sent(p, apdu, len);
            ++t.tb_tail_send;
            if (k == 0) t.tb_tail_ack = t.tb_tail_send;
        }
    }
}

int IEC104_Ack(IEC104_DEF* p)
{
    if (int16_t(uint16_t(p->SendNum.ss - p->AckNum.ss)) < 0) {
        rt_printf("IEC104(%d) Reset: 报文接收帧号错误(AckNum=%d,SendNum=%d)!\r\n", p->chnl, p->AckNum.ss,
                  p->SendNum.ss);
        char usr[128];
        std::snprintf(usr, sizeof usr, "IEC104(%d):Message receiving frame number error(AckNum=%d,SendNum=%d)",
                      p->chnl, p->AckNum.ss, p->SendNum.ss);
        ulog(ULOG_COMM_ERR, 1, usr);
        com_err_set(p);
        return -1;
    }
    for (auto& t : p->TxBuf) {
        while (t.tb_tail_ack != t.tb_tail_send) {
            const iec_tbuf_head_t& h = t.tb_info[t.tb_tail_ack];
            if ((h.frm_attr & IEC104_ATTR_US_MASK) == 0) {
                if (int16_t(uint16_t(p->AckNum.ss - h.tb_SendNum)) < 0) break;
                if ((h.frm_attr & IEC104_ATTR_SOE) && p->chnl < SOE_CHNL_NUM) soe_ack(p->chnl, h.soe_tail_send);
            }
            ++t.tb_tail_ack;
        }
    }
    IEC104_Send_Polling(p);
    return 0;
}

void IEC104_Echo_US(IEC104_DEF* p, uint8_t frametype)
{
    uint8_t* b = p->arrSendBuf;
    b[0] = IEC104_START;
    b[1] = 4;
    b[2] = frametype;
    b[3] = b[4] = b[5] = 0;
    if (frametype == IEC104_S_FRAME) {
        put_le16(b + 4, uint16_t(p->RecvNum.ss & 0xFFFE));
        p->AckRecvNum = p->RecvNum.ss;
    }
    if (is_net(p)) {
        net_104_send(p->cNetIndex, b, IEC104_APCI_LEN);
        sent(p, b, IEC104_APCI_LEN);
        return;
    }
    if (p->state == IEC104_ST_RESET) return;
    iec_tbuf_t& t = p->TxBuf[0];
    const int slot = IEC104_GetOneBuf(&t);
    if (slot < 0) return;
    t.tb_info[slot] = iec_tbuf_head_t{frametype, 0, 0, 0};
    t.tb_data[slot][0] = IEC104_APCI_LEN;
    std::memcpy(&t.tb_data[slot][1], b, IEC104_APCI_LEN);
    IEC104_Send_Polling(p);
}

void IEC104_SM2Send(IEC104_DEF* p)
{
    const uint8_t n = p->arrSendBuf[0];
    if (is_net(p)) {
        net_104_send(p->cNetIndex, p->arrSendBuf + 1, n);
        sent(p, p->arrSendBuf + 1, n);
        return;
    }
    iec_tbuf_t& t = p->TxBuf[0];
    const int slot = IEC104_GetOneBuf(&t);
    if (slot < 0) return;
    t.tb_info[slot] = iec_tbuf_head_t{0x00FF, 0, 0, 0};
    t.tb_data[slot][0] = n;
    std::memcpy(&t.tb_data[slot][1], p->arrSendBuf + 1, n);
    IEC104_Send_Polling(p);
}

void IEC104_UnPackFrame(IEC104_DEF* p, const uint8_t* frame, int kind)
{
    g_bCommLed.store(1, std::memory_order_relaxed);
    if (!tracing(p) || frame == nullptr) return;
    if (kind == 0) print_msg("RX_104:", frame, frame[1] + 2);
    else if (kind == 1) print_msg("TX_104:", frame, frame[1] + 2);
    else print_msg("TX_104:", frame + 1, frame[0]);
}

namespace {

// Step 1: the instance's own byte queue and, for a network instance, the
// socket thread's queue (one frame at a time either way).
void receive(IEC104_DEF* p)
{
    IEC104_Recv_App(p);
    if (is_net(p)) net_104_feed(p);
}

bool pending(const IEC104_DEF* p)
{
    return p->bRecvOk.load(std::memory_order_acquire) || p->bSM2Data.load(std::memory_order_acquire);
}

// Steps 6 and 7, repeated with step 1 while frames wait, up to the bound: the
// acknowledgements and requests that came since the last look are all handled
// before the step sends. False when the step ends here (a frame not of the
// current connection, or a link reset).
bool handle_received(IEC104_DEF* p)
{
    const bool client = tRunPara.b104Client != 0;
    for (int n = 0; n < IEC104_FRAMES_PER_STEP && pending(p); ++n) {
        if (p->bSM2Data.load(std::memory_order_acquire)) {                     // 6
            if (!client && !IEC104_IsCurFrame(p)) return false;
            p->bSM2Data.store(0, std::memory_order_release);
        }
        if (p->bRecvOk.load(std::memory_order_acquire)) {                      // 7
            if (!client && !IEC104_IsCurFrame(p)) return false;
            g_bCommLed.store(1, std::memory_order_relaxed);
            if (tracing(p)) IEC104_UnPackFrame(p, p->arrRecvBuf, 0);
            const int reset = handle_frame(p);
            p->bRecvOk.store(0, std::memory_order_release);
            if (reset) return false;
        }
        receive(p);                                                            // 1 again
    }
    return true;
}

// The wait for acknowledgements left in this main-loop pass (main loop only).
uint32_t g_ack_wait_left_us = 0;

// The k window is full while I frames wait to be sent: queued ones, or file
// segments still to be read.
bool held_back(const IEC104_DEF* p)
{
    const uint16_t k = tRunPara.w104K;
    if (k == 0 || p->state != IEC104_ST_STARTED || uint16_t(p->SendNum.ss - p->AckNum.ss) < k) return false;
    if (p->tf.bTransing) return true;
    for (const auto& t : p->TxBuf)
        if (t.tb_tail_send != t.tb_head) return true;
    return false;
}

// Waits (within the pass's budget) for what the master sends next; true when a
// frame came.
bool await_frame(IEC104_DEF* p)
{
    while (g_ack_wait_left_us > 0) {
        receive(p);
        if (pending(p)) return true;
        const uint32_t d = g_ack_wait_left_us < IEC104_ACK_POLL_US ? g_ack_wait_left_us : IEC104_ACK_POLL_US;
        plat_sleep_us(long(d));
        g_ack_wait_left_us -= d;
    }
    receive(p);
    return pending(p);
}

// While the window holds frames back, the master's acknowledgement is awaited
// (bounded), handled, and sending goes on, with further file segments as the
// window takes them. False when the step ends here.
bool send_on(IEC104_DEF* p)
{
    while (is_net(p) && held_back(p) && net_104_is_connect(p->cNetIndex) && await_frame(p)) {
        if (!handle_received(p)) return false;
        IEC104_Send_Polling(p);
        if (p->state == IEC104_ST_STARTED) IEC104_ReadSegments(p);
    }
    return true;
}

}  // namespace

void IEC104_App(IEC104_DEF* p)
{
    receive(p);                                                                // 1
    if (p->lnk_par_send_flag) IEC104_link_par(p);                              // 2
    const uint32_t net = p->LinkCountNet.load(std::memory_order_acquire);      // 3
    if (net != p->LinkCountApp) {
        p->LinkCountApp = net;
        IEC104_Reset(p);
        const uint32_t a = p->ipNet.load(std::memory_order_relaxed);
        p->ip[0] = uint8_t(a >> 24);
        p->ip[1] = uint8_t(a >> 16);
        p->ip[2] = uint8_t(a >> 8);
        p->ip[3] = uint8_t(a);
        rt_printf("IEC104(%d) state: 网络连接(%d => %d)!\r\n", p->chnl, p->state, IEC104_ST_STOPPED);
        p->state = IEC104_ST_STOPPED;
    }
    IEC104_SendEvent(p, tRunPara.bAutoCos);                                    // 4
    if (p->lnk_yk_send_flag) IEC104_lnk_yk(p);
    if (p->state == IEC104_ST_STARTED) g_bCommStatus = 1;                      // 5
    if (!handle_received(p)) return;                                           // 6, 7
    if (p->state == IEC104_ST_RESET) {                                         // 8
        IEC104_UpdateRestart(p);
        return;
    }
    if (is_net(p) && !net_104_is_connect(p->cNetIndex)) {
        rt_printf("IEC104_App:连接已断开.\r\n");
        IEC104_Reset(p);
        IEC104_ChnlFault(p);
        return;
    }
    IEC104_CallAll_Held(p);
    const uint16_t unack = uint16_t(p->RecvNum.ss - p->AckRecvNum);           // 9
    if (unack != 0) {
        const uint64_t t1_half = secs_us(tRunPara.w104AckTime) / 2;
        const uint32_t t2 = t1_half < IEC104_T2_MAX_US ? uint32_t(t1_half) : IEC104_T2_MAX_US;
        if (unack >= tRunPara.w104W || since(p->us0_recv_unack) >= t2) IEC104_Echo_US(p, IEC104_S_FRAME);
    }
    IEC104_Send_Polling(p);                                                    // 10
    if (!send_on(p)) return;
    if (set()->bTT_SM2 && p->bRmtSM2.load() && since(p->us0_SM2Over.load()) > IEC104_SM2_HOLD_US)   // 11
        p->bRmtSM2.store(0);
    const uint32_t yc_period = uint32_t(double(tRunPara.fYcTime) * 1e6 + 0.5);   // 12
    if (since(p->us0_yc) > yc_period) {
        IEC104_SendYC(p);
        p->us0_yc += yc_period;
    }
    if (t1_expired(p) || t3_expired(p)) {                                      // 13, 14
        second_tick(p);
        return;
    }
    IEC104_Supervise(p);                                                       // 15
    if (!send_on(p)) return;
    second_tick(p);                                                            // 16
}

int IEC104_Ether_App(void)
{
    g_ack_wait_left_us = IEC104_ACK_WAIT_US;
    for (auto& p : g_t104) IEC104_App(&p);
    g_ack_wait_left_us = 0;   // a step run on its own (tests, tools) does not wait
    return 0;
}

void IEC104_Info_Printf_One(IEC104_DEF* p)
{
    rt_printf("\r\n通道属性:type=%d,chnl=%d,cNetIndex=%d\r\n", p->type, p->chnl, p->cNetIndex);
    if (p->state == IEC104_ST_RESET) return;
    rt_printf("  连接计数:net=%d,app=%d,recv=%d\r\n", int(p->LinkCountNet.load()), int(p->LinkCountApp),
              int(p->LinkCountRecv));
    rt_printf("  规约状态:state=%d,bSendChange=%d\r\n", p->state, p->bSendChange);
    rt_printf("  序号记录:SendNum=%d,RecvNum=%d,AckNum=%d\r\n", p->SendNum.ss, p->RecvNum.ss, p->AckNum.ss);
    rt_printf("帧接收处理:bRecvOk=%d,cTypeCounter=%d,cRecvLenth=%d,cRecvCnt=%d\r\n", p->bRecvOk.load(),
              p->cTypeCounter, p->cRecvLenth, p->cRecvCnt);
    rt_printf("      计时:us0_yc=0x%x,us0_sec=0x%x,secs=%d\r\n", p->us0_yc, p->us0_sec, int(p->secs));
    rt_printf("测试帧发送:bStartTest=%d,us0_test_wait=%d,us0_test=%d\r\n", p->bStartTest, int(p->us0_test_wait),
              int(p->us0_test));
    rt_printf("发送BUF[0]:head=%d,tail_send=%d,tail_ack=%d\r\n", p->TxBuf[0].tb_head, p->TxBuf[0].tb_tail_send,
              p->TxBuf[0].tb_tail_ack);
    rt_printf("发送BUF[1]:head=%d,tail_send=%d,tail_ack=%d\r\n", p->TxBuf[1].tb_head, p->TxBuf[1].tb_tail_send,
              p->TxBuf[1].tb_tail_ack);
    if (p->chnl < SOE_CHNL_NUM) {
        rt_printf("SOE通讯BUF:head=%d,tail_send=%d,tail_ack=%d\r\n", int(uint16_t(g_soe_queue.head)),
                  int(uint16_t(g_soe_queue.tail_send[p->chnl])), int(uint16_t(g_soe_queue.tail_ack[p->chnl])));
        rt_printf("SOE事件BUF:head=%d,tail_send=%d\r\n", int(uint16_t(g_soe_queue.head)),
                  int(uint16_t(g_soe_queue.tail_eep)));
    }
}

void IEC104_Info_Printf(void)
{
    rt_printf("\r\n网络104:");
    for (auto& p : g_t104) IEC104_Info_Printf_One(&p);
    rt_printf("\r\n串口104:");
    // The serial instances live in the channel manager's storage; it lists them.
    for (int ch = 0; ch < RUNPARA_UART_NUM; ++ch)
        if (tRunPara.tUartPara[ch].wProtocol != IEC104_PROTOCOL_ID)
            rt_printf("\r\n通道属性:非104通道(chnl=%d)\r\n", ch);
}
