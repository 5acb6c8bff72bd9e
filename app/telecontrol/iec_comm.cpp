// iec_comm.cpp — serial channel manager, transfer threads, status board (see header).
#include "iec_comm_priv.h"

#include "equ.h"
#include "hmi_bus.h"
#include "iec101_priv.h"
#include "iec104_priv.h"
#include "iec_msginfo_priv.h"
#include "iec_svc_priv.h"
#include "lnk_priv.h"
#include "modbus_priv.h"
#include "pda.h"
#include "iec101.h"
#include "iec104.h"
#include "iec_msginfo.h"
#include "lcd_comm.h"
#include "modbus.h"
#include "led_stu.h"
#include "plat_thread.h"
#include "pro_reset.h"
#include "rt_err.h"
#include "rt_printf.h"
#include "rt_run.h"
#include "run_para.h"
#include "run_set.h"
#include "s_stat.h"
#include "s_stat_priv.h"
#include "sec_iec.h"
#include "soe.h"
#include "sxyb.h"
#include "sxyb_priv.h"
#include "uart.h"
#include "ustimer.h"
#include "watchdog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

SERIAL_COMM g_tRsComm[IEC_UART_NUM];
u_RsIEC g_tRsIEC[IEC_UART_NUM];
IEC_CHNL_RUN g_iec_chnl[IEC_UART_NUM];
int l_ch[IEC_UART_NUM];
pthread_t l_id[IEC_UART_NUM];
std::atomic<void (*)(uint8_t, int)> g_IEC_Recv{nullptr};
std::atomic<int> g_bCommStatus{0};
std::atomic<uint8_t> uart_test_begin{0};
std::atomic<uint8_t> uart_test_flag[IEC_UART_NUM][2];

std::atomic<uint32_t> g_comm_link_status{0};
std::atomic<int> g_print_comm_raw{0};
std::atomic<uint32_t> g_print_port{0xFFFFFFFFu};

namespace {

constexpr auto kAcq = std::memory_order_acquire;
constexpr auto kRel = std::memory_order_release;
constexpr auto kRlx = std::memory_order_relaxed;

std::atomic<int> g_iec_stop{0};   // IEC_CommExit: every thread leaves

bool chnl_ok(int chnl) { return chnl >= 0 && chnl < IEC_UART_NUM; }

void comm_clear(SERIAL_COMM& c)
{
    c.ptBuf = nullptr;
    std::memset(c.sendbuf, 0, sizeof c.sendbuf);
    c.nSendCnt = 0;
    c.bSend.store(0, kRel);
    c.us0_send = 0;
    std::memset(c.extsendbuf, 0, sizeof c.extsendbuf);
    c.extsendcnt = 0;
    c.extsendlen = 0;
    c.bextsend.store(0, kRel);
    c.b_recv_reset.store(0, kRlx);
    c.us0_recv = 0;
    c.us_recv_timeout.store(0, kRlx);
}

bool raw_trace(int chnl)
{
    return g_print_comm_raw.load(kRlx) && ((g_print_port.load(kRlx) >> chnl) & 1);
}

// ---- engine rows -----------------------------------------------------------------

void row_board_init(u_RsIEC* inst, int chnl)
{
    FaultComm_Init(new (inst->raw) FAULT_COMM, chnl);
}
void row_board_recv(u_RsIEC* inst, uint8_t b) { FaultComm_Recv(inst->as<FAULT_COMM>(), b); }
// Healthy while the board answers (error 8 of its slot clear).
int row_board_app(u_RsIEC* inst, int)
{
    FaultComm_Applay(inst->as<FAULT_COMM>());
    const int slot = FaultComm_slot();
    if (slot < 0) return 0;
    return (rt_err_arg(FAULT_ERR_ID) >> slot) & 1 ? 1 : 0;
}

void row_meter_init(u_RsIEC* inst, int chnl)
{
    new (inst->raw) SXYB_COMM{chnl};
    sxyb_init();
}
// The meter is fed, never asked: a channel that sends is healthy.
int row_meter_app(u_RsIEC* inst, int chnl)
{
    (void)inst;
    if (sxyb_App() == 1) iec_sendbuf_put(chnl, sxyb_buf, SXYB_FRAME_LEN);
    return 0;
}

// IEC 101 (unbalanced, balanced, the maintenance line): healthy while connected.
void row_101_init(u_RsIEC* inst, int chnl) { IEC101_Init(inst->as<IEC101>(), chnl); }
void row_101_recv(u_RsIEC* inst, uint8_t b) { IEC101_Recv_Int(inst->as<IEC101>(), b); }
void row_101_release(u_RsIEC* inst) { IEC101_Release(inst->as<IEC101>()); }
int row_101_app(u_RsIEC* inst, int)
{
    IEC101* p = inst->as<IEC101>();
    IEC101_Applay(p);
    IEC101_AutoTimer(p);
    if (p->st101 != IEC101_ST_CONNECTED) return 1;
    g_bCommStatus.store(1, kRlx);
    return 0;
}

// IEC 104 on a serial line: the link layer of the network instances, its frames
// handed to the channel's send buffer (one at a time, so the engine waits while
// one is pending).
void row_104_init(u_RsIEC* inst, int chnl) { IEC104_Init_RS(new (inst->raw) IEC104_DEF, uint8_t(chnl)); }
// The bytes wait, each with the time it came, for the engine's pass, whose
// receiver takes them one frame at a time: a frame that comes while the engine
// still holds the one before it waits behind it instead of overwriting it.
// Under the chip's security the security receiver runs there too, as on IEC 101
// channels (its replies and the wrapped frames share the channel's reply
// buffer, written by the main loop only).
void row_104_recv(u_RsIEC* inst, uint8_t b) { IEC104_Recv_Int(inst->as<IEC104_DEF>(), b); }
void row_104_release(u_RsIEC* inst) { IEC104_Reset_File(inst->as<IEC104_DEF>()); }
// Healthy while a master holds the link in data transfer.
int row_104_app(u_RsIEC* inst, int)
{
    IEC104_DEF* p = inst->as<IEC104_DEF>();
    IEC104_App(p);
    return p->state == IEC104_ST_STARTED ? 0 : 1;
}
int row_104_busy(uint8_t chnl)
{
    return chnl < IEC_UART_NUM && (g_tRsComm[chnl].bSend.load(kAcq) || g_tRsComm[chnl].bextsend.load(kAcq));
}
// Hands ready bytes to the channel's reply buffer (busy: 0, nothing done).
int ext_put(uint8_t chnl, const uint8_t* frame, int len)
{
    SERIAL_COMM& c = g_tRsComm[chnl];
    if (c.bextsend.load(kAcq)) return 0;
    if (len > 0 && len <= IEC_EXTSENDBUF) {
        std::memcpy(c.extsendbuf, frame, size_t(len));
        c.extsendcnt = 0;
        c.extsendlen = uint16_t(len);
        c.bextsend.store(1, kRel);
    }
    return 1;
}
// Under the chip's security every frame goes out wrapped (on the serial channel's
// own security record), through the channel's reply buffer, which carries frames
// longer than the send buffer's length byte allows.
void row_104_send(uint8_t chnl, const uint8_t* apdu, uint16_t len)
{
    if (chnl >= IEC_UART_NUM) return;
    if (!pRunSet.load(std::memory_order_acquire)->bTT_ESAM) {
        iec_sendbuf_put(chnl, apdu, len);
        return;
    }
    uint8_t ti = 0, cot = 0, se = 0;
    iec_GetMsgInfo(apdu, len, &ti, &cot, &se, 0);
    uint8_t out[SEC_FRAME_MAX];
    const int n = sec_encrpt_iec(chnl, ti, cot, se, apdu, len, out, sizeof out);
    if (n <= 0) {
        rt_printf("IEC104(%d):加密失败(ret=%d)!\r\n", int(chnl), n);
        return;
    }
    ext_put(chnl, out, n);
}
int row_104_reply(uint8_t chnl, const uint8_t* frame, uint16_t len)
{
    return chnl < IEC_UART_NUM ? ext_put(chnl, frame, len) : 1;
}

// The panel bus: the channel's thread runs the bus layer's 5 ms step for the
// port bound to it (no byte receiver: the bus layer reads and writes the port
// itself); the main-loop step takes the panel's frames, runs the panel link and
// the handheld tool, and queues what goes out.
void row_panel_init(u_RsIEC* inst, int chnl) { uart_comm_init(new (inst->raw) UART_COMM, chnl); }
void row_panel_task(int chnl)
{
    if (hmi_bus_bound_port() == UART_CHANNEL[chnl]) protocol_proc_task(chnl);
}
void row_panel_bind(int, int port)
{
    g_h_boj.fd.store(port);
    user_conf_init();
}
// Healthy while the panel answers.
int row_panel_app(u_RsIEC*, int)
{
    Uart_Comm_Recv();
    HMI_Comm_App();
    PDA_app();
    Uart_Comm_Send();
    return hmi_status.load() != 0 ? 0 : 1;
}

}  // namespace

// One row per protocol id. Empty rows: protocols without an engine (the channel's
// port opens, its received bytes are dropped), and the GPS receiver, whose row the
// start-up plugs in (g_iec_engine_hooks).
const IEC_ENGINE_T g_iec_engine[IEC_PROTOCOL_NUM] = {
    /*  0 IEC 101 unbalanced */ {row_101_init, row_101_recv, row_101_app, nullptr, nullptr, 1, row_101_release},
    /*  1 IEC 101 balanced   */ {row_101_init, row_101_recv, row_101_app, nullptr, nullptr, 1, row_101_release},
    /*  2 IEC 104 serial     */ {row_104_init, row_104_recv, row_104_app, nullptr, nullptr, 1, row_104_release},
    /*  3 cascade 101        */ {lnk101_row_init, lnk101_row_recv, lnk101_row_app, nullptr, nullptr, 1},
    /*  4 cascade 101 bal.   */ {lnk101_row_init_ph, lnk101_row_recv, lnk101_row_app, nullptr, nullptr, 1},
    /*  5 Modbus master      */ {modbus_row_init, modbus_row_recv, modbus_row_app, nullptr, nullptr, 1},
    /*  6 status board       */ {row_board_init, row_board_recv, row_board_app, nullptr, nullptr, 1},
    /*  7 panel bus          */ {row_panel_init, nullptr, row_panel_app, row_panel_task, row_panel_bind, 1},
    /*  8 digital meter      */ {row_meter_init, nullptr, row_meter_app, nullptr, nullptr, 0},
    /*  9 maintenance (101)  */ {row_101_init, row_101_recv, row_101_app, nullptr, nullptr, 1, row_101_release},
    /* 10 GPS receiver       */ {nullptr, nullptr, nullptr, nullptr, nullptr, 1},   // g_iec_engine_hooks.gps
    /* 11 other application  */ {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    /* 12 none               */ {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

namespace {

const IEC_ENGINE_T& row_of(uint16_t proto)
{
    static const IEC_ENGINE_T none{nullptr, nullptr, nullptr, nullptr, nullptr, 0};
    if (proto == IEC_PROTO_GPS) return g_iec_engine_hooks.gps;
    return proto < IEC_PROTOCOL_NUM ? g_iec_engine[proto] : none;
}

// Writes len bytes from p with the driver's partial writes; six failures are
// tolerated, the seventh ends the transmission. 0 sent, -1 abandoned.
int write_frame(int chnl, int port, const uint8_t* p, int len)
{
    int fails = 0, done = 0;
    while (done < len) {
        const int n = uart_write(port, p + done, len - done);
        if (n <= 0) {
            if (++fails >= IEC_SEND_TRIES) return -1;
            continue;
        }
        s_stat_tx(uint32_t(chnl), uint32_t(n));
        done += n;
    }
    return 0;
}

void trace_tx(int chnl, const uint8_t* p, int len, bool chars)
{
    if (!raw_trace(chnl)) return;
    rt_printf("\r\nTX[%d]:", chnl);
    for (int i = 0; i < len; ++i) {
        if (chars) rt_printf("%c", p[i]);
        else rt_printf("%02x ", p[i]);
    }
    rt_printf("\r\n");
}

bool quiet_gap_over(const SERIAL_COMM& c)
{
    return ustimer_get_duration(c.us0_recv) > IEC_QUIET_US && ustimer_get_duration(c.us0_send) > IEC_QUIET_US;
}

}  // namespace

int iec_chnl_port(int chnl) { return chnl_ok(chnl) ? UART_CHANNEL[chnl] : -1; }

int iec_chnl_is_console(int chnl)
{
    const int port = iec_chnl_port(chnl);
    return port >= 0 && port == uart_get_console_port() ? 1 : 0;
}

int iec_sendbuf_put(int chnl, const uint8_t* data, int len)
{
    if (!chnl_ok(chnl) || !data || len < 1 || len > IEC_SENDBUF - 1) return -1;
    SERIAL_COMM& c = g_tRsComm[chnl];
    if (c.bSend.load(kAcq)) return -3;
    c.sendbuf[0] = uint8_t(len);
    std::memcpy(c.sendbuf + 1, data, size_t(len));
    c.nSendCnt = 1;
    c.bSend.store(1, kRel);
    return 0;
}

int iec_chnl_send(int chnl)
{
    if (!chnl_ok(chnl)) return 0;
    SERIAL_COMM& c = g_tRsComm[chnl];
    const int port = UART_CHANNEL[chnl];
    if (c.bextsend.load(kAcq)) {
        if (c.extsendcnt == 0 && !quiet_gap_over(c)) return 0;
        if (c.extsendlen == 0) return 0;   // stays pending, and holds the normal buffer back
        const int len = c.extsendlen, start = c.extsendcnt;
        if (start + len > IEC_EXTSENDBUF) {   // would read past the buffer: dropped
            s_stat_tx_errframe(uint32_t(chnl));
        } else {
            trace_tx(chnl, c.extsendbuf + start, len, false);
            if (write_frame(chnl, port, c.extsendbuf + start, len) != 0) rt_printf("\nch_%d send fail!!!\n", chnl);
        }
        c.extsendcnt = 0;
        c.bextsend.store(0, kRel);
        mainloop_wakeup(nullptr);
        c.us0_send = ustimer_get_origin();
        return 1;
    }
    if (!c.bSend.load(kAcq)) return 0;
    if (c.nSendCnt <= 1 && !quiet_gap_over(c)) return 0;
    const int len = c.sendbuf[0], start = c.nSendCnt;
    if (len == 0) return 0;
    if (start + len > IEC_SENDBUF) {
        s_stat_tx_errframe(uint32_t(chnl));
    } else {
        trace_tx(chnl, c.sendbuf + start, len, chnl == 1);
        if (write_frame(chnl, port, c.sendbuf + start, len) != 0) rt_printf("\nch_%d send fail!!!\n", chnl);
        else if (uart_test_begin.load(kRlx)) uart_test_flag[chnl][0].store(1, kRlx);
    }
    c.nSendCnt = 0;
    c.bSend.store(0, kRel);
    mainloop_wakeup(nullptr);
    c.us0_send = ustimer_get_origin();
    return 1;
}

void IEC_Recv(uint8_t cDat, int chnl)
{
    if (!chnl_ok(chnl)) return;
    const IEC_ENGINE_T& row = row_of(g_iec_chnl[chnl].wProtocol.load(kAcq));
    u_RsIEC* inst = g_tRsComm[chnl].ptBuf;
    if (row.recv && inst) row.recv(inst, cDat);
}

void* uart_isr_thread(void* arg)
{
    const int chnl = *static_cast<int*>(arg);
    IEC_CHNL_RUN& run = g_iec_chnl[chnl];
    SERIAL_COMM& c = g_tRsComm[chnl];
    const int port = UART_CHANNEL[chnl];
    char name[32];
    rt_printf("uart_isr_thread---%d\r\n", chnl);
    std::snprintf(name, sizeof name, "uart_isr_%d", chnl);
    plat_thread_set_name(name);
    if (watchdog_add_item(name, &run.wdt_id, IEC_WDT_PERIOD_S) != 0) {
        rt_printf("can not add %s task to wdt\r\n", name);
        run.running.store(0, kRel);
        return reinterpret_cast<void*>(-1L);
    }
    uint8_t buf[IEC_RECV_BLOCK];
    // A cycle begins with the 5 ms step, except after a cycle whose wait on the
    // port (at most 10 ms) found nothing: that wait was the cycle's pause, and
    // the thread looks again at once instead of sleeping 5 ms before and after
    // it. An idle port thus wakes its thread every 10 ms, not three times in
    // 20 ms; a frame to send waits at most the 10 ms of one wait, and bytes
    // that come end the wait at once. The panel channel keeps its 5 ms step.
    bool pause = true;
    for (;;) {
        if (pause) plat_sleep_us(IEC_CYCLE_US);
        pause = true;
        watchdog_feed(run.wdt_id);
        if (quorlet_is_exit() || g_iec_stop.load(kAcq)) {
            uart_close(port);
            rt_printf("\nch_%d thread out!!!!", chnl);
            watchdog_remove_item(run.wdt_id);
            break;
        }
        const uint16_t proto = run.wProtocol.load(kAcq);
        if (port < 0 || port == uart_get_console_port() || proto == IEC_PROTO_OTHER) continue;
        const IEC_ENGINE_T& row = row_of(proto);
        if (proto == IEC_PROTO_PANEL) {
            if (row.thread_task) row.thread_task(chnl);
            continue;
        }
        const int r = uart_select(port);
        if (r == 0) pause = false;
        else if (r < 0) plat_sleep_us(IEC_CYCLE_US);   // outside the lock: a re-initialisation never waits for it
        std::lock_guard<std::mutex> lk(run.lock);
        if (r <= 0) {
            if (r < 0) s_stat_rx_err(uint32_t(chnl), 1);
            if (ustimer_get_duration(c.us0_recv) > c.us_recv_timeout.load(kRlx)) c.b_recv_reset.store(1, kRlx);
        } else {
            const int n = uart_read(port, buf, IEC_RECV_BLOCK);
            if (n > 0) {
                void (*recv)(uint8_t, int) = g_IEC_Recv.load(kAcq);
                const bool trace = raw_trace(chnl);
                for (int i = 0; i < n; ++i) {
                    if (recv) recv(buf[i], chnl);
                    if (trace) rt_printf("%02x ", buf[i]);
                }
                s_stat_rx(uint32_t(chnl), uint32_t(n));
                c.us0_recv = ustimer_get_origin();
            } else if (n < 0) {
                s_stat_rx_err(uint32_t(chnl), 1);
            }
        }
        iec_chnl_send(chnl);
    }
    run.running.store(0, kRel);
    return nullptr;
}

int uart_isr_thread_create(int chnl)
{
    if (!chnl_ok(chnl)) return -1;
    IEC_CHNL_RUN& run = g_iec_chnl[chnl];
    int expected = 0;
    if (!run.running.compare_exchange_strong(expected, 1)) return 0;   // the channel's thread runs
    l_ch[chnl] = chnl;
    const PLAT_THREAD_ATTR attr{nullptr, SCHED_OTHER, 0, -1, false};
    const int err = plat_thread_create(&l_id[chnl], &attr, uart_isr_thread, &l_ch[chnl]);
    if (err != 0) {
        run.running.store(0);
        rt_printf("can not create thread uart_isr_thread: %d\r\n", err);
        return -1;
    }
    return 0;
}

int IEC_CommInit(void)
{
    s_stat_reset(1);
    g_iec104_serial_tx = {row_104_busy, row_104_send, row_104_reply};
    for (int ch = 0; ch < IEC_UART_NUM; ++ch) {
        SERIAL_PARA& u = tRunPara.tUartPara[ch];
        s_stat_protocol(uint32_t(ch), u.wProtocol);
        const int port = UART_CHANNEL[ch];
        if (port < 0 || !u.bInit) continue;
        u.bInit = 0;
        const uint16_t proto = u.wProtocol;
        const IEC_ENGINE_T& row = row_of(proto);
        {
            std::lock_guard<std::mutex> lk(g_iec_chnl[ch].lock);
            SERIAL_COMM& c = g_tRsComm[ch];
            // The previous engine's instance frees what it owns before it is cleared.
            const IEC_ENGINE_T& prev = row_of(g_iec_chnl[ch].wProtocol.load(kAcq));
            if (c.ptBuf == &g_tRsIEC[ch] && prev.release) prev.release(&g_tRsIEC[ch]);
            comm_clear(c);
            std::memset(g_tRsIEC[ch].raw, 0, sizeof g_tRsIEC[ch].raw);
            g_iec_chnl[ch].wProtocol.store(proto, kRel);
            if (row.init) row.init(&g_tRsIEC[ch], ch);
            c.ptBuf = &g_tRsIEC[ch];
        }
        if (port == uart_get_console_port()) {
            if (row.bind) row.bind(ch, port);
            continue;
        }
        if (proto == IEC_PROTO_OTHER) continue;
        uart_open(port, u.wBaud, u.wParity);   // the result is not checked: a closed port fails each transfer
        uart_isr_thread_create(ch);
        if (row.bind) row.bind(ch, port);
    }
    g_IEC_Recv.store(IEC_Recv, kRel);
    return 0;
}

int IEC_CommExit(void)
{
    g_iec_stop.store(1, kRel);
    for (int ch = 0; ch < IEC_UART_NUM; ++ch) {
        if (g_iec_chnl[ch].running.load(kAcq) || l_id[ch]) {
            if (l_id[ch]) pthread_join(l_id[ch], nullptr);
            l_id[ch] = 0;
        }
        g_iec_chnl[ch].running.store(0);
    }
    g_iec_stop.store(0, kRel);
    return 0;
}

int g_lnk104_state[IEC_LNK104_NUM] = {-1, -1, -1, -1, -1, -1, -1, -1};

void IECCommTask(void)
{
    g_bCommStatus.store(0, kRlx);
    for (int ch = 0; ch < IEC_UART_NUM; ++ch) {
        if (UART_CHANNEL[ch] < 0) continue;
        const IEC_ENGINE_T& row = row_of(g_iec_chnl[ch].wProtocol.load(kAcq));
        u_RsIEC* inst = g_tRsComm[ch].ptBuf;
        int state = 1;
        if (row.app && inst) state = row.app(inst, ch) ? 1 : 0;
        else state = row.idle_state;
        if (ch < IEC_COMM_EV_CHNL) {
            const uint16_t code = uint16_t(EV_COMM_FIRST + ch);
            if (soe_check(code) != state) soe_record_ev(code, uint8_t(state), 0, 0, 0);
        }
    }
    // Cascaded devices share the codes 1203..1212: IEC 104 link i reports on
    // 1203 + i, serial device d on 1202 + d. One state per code and pass (fault
    // when either source is down), recorded only when it changes.
    int st[IEC_LNK_EV_NUM];
    for (int k = 0; k < IEC_LNK_EV_NUM; ++k) st[k] = lnk101_dev_state(k + 1);
    for (int i = 0; i < IEC_LNK104_NUM; ++i) {
        if (std::atomic_ref<uint32_t>(tRunPara.ip104Link[i]).load(kRlx) == 0) continue;
        int& v = g_lnk104_state[i];
        if (!net_104link_is_connect(i)) v = 1;
        else if (lnk_104_frame_ready(i)) v = 0;
        if (v >= 0) st[i] = (st[i] == 1 || v == 1) ? 1 : 0;
        lnk_104_app(i);
    }
    for (int k = 0; k < IEC_LNK_EV_NUM; ++k) {
        if (st[k] < 0) continue;
        const uint16_t code = uint16_t(EV_LINK_FIRST + k);
        if (soe_check(code) != st[k]) soe_record_ev(code, uint8_t(st[k]), 0, 0, 0);
    }
}

// ---- status board ------------------------------------------------------------------

int FaultComm_slot(void)
{
    const int slot = equ_get_slot_by_type(FAULT_BOARD_TYPE);
    // The lookup answers 0 also when no board has the type: slot 0 counts only
    // when it really holds one.
    if (slot < 0 || slot >= EQU_SLOT_MAX) return -1;
    if (g_board_info[slot].type != FAULT_BOARD_TYPE || !g_board_info[slot].is_ok) return -1;
    return slot;
}

void FaultComm_Init(FAULT_COMM* pt, int chnl)
{
    if (!pt || !chnl_ok(chnl)) return;
    const TSET* set = runset_acquire();
    const uint32_t resend = set ? set->dT101Resend : 0;
    if (set) runset_release(set);
    g_tRsComm[chnl].us_recv_timeout.store(uint32_t(resend * 1000000u) / 2u, kRlx);
    pt->chnl = chnl;
    pt->type = FAULT_COMM_TYPE;
    pt->state = pt->index = pt->len = pt->ucount = 0;
    pt->sum = 0;
    pt->bFrame.store(0, kRel);
    pt->bWait = 0;
    pt->noAck = 0;
    pt->us0_send = ustimer_get_origin();
}

void FaultComm_Recv(FAULT_COMM* pt, uint8_t b)
{
    if (!pt || pt->bFrame.load(kAcq)) return;   // the main loop still holds a frame
    auto restart = [pt] {
        pt->state = 0;
        pt->index = 0;
    };
    switch (pt->state) {
    case 0:
        if (b != 0x68) return restart();
        pt->index = 0;
        pt->rbuf[pt->index++] = b;
        pt->state = 1;
        return;
    case 1:
        // L below 2 has no room for the two fixed user bytes (and L - 2 would wrap).
        if (b > FAULT_L_MAX || b < FAULT_L_MIN) return restart();
        pt->len = b;
        pt->rbuf[pt->index++] = b;
        pt->state = 2;
        return;
    case 2:
        if (b != pt->len) return restart();
        pt->rbuf[pt->index++] = b;
        pt->state = 3;
        return;
    case 3:
        if (b != 0x68) return restart();
        pt->rbuf[pt->index++] = b;
        pt->state = 4;
        return;
    case 4:
        pt->rbuf[pt->index++] = b;
        pt->sum = b;
        pt->state = 5;
        return;
    case 5:
        pt->rbuf[pt->index++] = b;
        pt->sum = uint8_t(pt->sum + b);
        pt->ucount = 2;
        pt->state = pt->len > 2 ? 6 : 7;
        return;
    case 6:
        pt->rbuf[pt->index++] = b;
        pt->sum = uint8_t(pt->sum + b);
        if (++pt->ucount >= pt->len) pt->state = 7;
        return;
    case 7:
        if (b != pt->sum) return restart();
        pt->rbuf[pt->index++] = b;
        pt->state = 8;
        return;
    case 8:
        if (b == 0x16) {
            pt->rbuf[pt->index++] = b;
            pt->bFrame.store(1, kRel);
        }
        pt->state = 0;
        return;
    default:
        return restart();
    }
}

namespace {

bool led_lit(const led_sn& r)
{
    if (r.sw < 0 || r.sw >= LED_STU_OWNERS || r.no < 0 || r.no >= LED_STU_NUM) return false;
    return g_led_stu[r.sw][r.no].load(kRlx) != 0;
}

bool board_err(int slot) { return (rt_err_arg(FAULT_ERR_ID) >> slot) & 1; }

}  // namespace

void FaultComm_Applay(FAULT_COMM* pt)
{
    if (!pt) return;
    const int slot = FaultComm_slot();
    if (slot < 0) return;
    if (pt->bFrame.load(kAcq)) {
        const int len = pt->rbuf[1];
        const uint8_t u1 = pt->rbuf[5], u2 = len >= 3 ? pt->rbuf[6] : 0;
        pt->bFrame.store(0, kRel);
        if (u1 == 0x55) {
            if (u2 != 0) {
                ResetHzLed(0);
                SignalReset(0, 1);
                rt_printf("状态指示板复归信号产生。\r\n");
            }
            pt->bWait = 0;
            pt->noAck = 0;
            const bool was = board_err(slot);
            rt_err_clr(FAULT_ERR_ID, uint32_t(slot));
            if (was) {
                rt_printf("状态板通讯恢复\r\n");
                soe_record_ev(EV_BOARD_COMM, 0, 0, 0, 0);
            }
        }
    }
    if (ustimer_get_duration(pt->us0_send) <= FAULT_SEND_US) return;
    if (pt->bWait) {
        if (pt->noAck < 255) ++pt->noAck;
        if (pt->noAck >= FAULT_NOACK_ERR) {
            const bool was = board_err(slot);
            rt_err_set(FAULT_ERR_ID, uint32_t(slot));
            if (!was) {
                rt_printf("状态板通讯异常\r\n");
                soe_record_ev(EV_BOARD_COMM, 1, 0, 0, 0);
            }
        }
    }
    uint32_t a = 0, b = 0;
    const led_config& cfg = g_led_slot[slot];
    for (int s = 0; s < g_sw_num && s < 16 && 4 * s + 3 < 72; ++s) {
        const led_sn* r = &cfg.sn[4 * s];
        if (led_lit(r[0])) a |= 1u << (2 * s);
        if (led_lit(r[1])) a |= 1u << (2 * s + 1);
        if (led_lit(r[2])) b |= 1u << (2 * s);
        if (led_lit(r[3])) b |= 1u << (2 * s + 1);
    }
    uint8_t f[16] = {0x68, 0x0A, 0x0A, 0x68, 0x00, 0x55};
    uint8_t cs = 0x55;
    for (int k = 0; k < 4; ++k) {
        f[6 + k] = uint8_t(a >> (8 * k));
        f[10 + k] = uint8_t(b >> (8 * k));
        cs = uint8_t(cs + f[6 + k] + f[10 + k]);
    }
    f[14] = cs;
    f[15] = 0x16;
    if (iec_sendbuf_put(pt->chnl, f, int(sizeof f)) == 0) {
        pt->bWait = 1;
        pt->us0_send = ustimer_get_origin();
    }
}

// ---- line test and states ----------------------------------------------------------

void uart_232_485_test(const uint8_t* buf)
{
    if (!buf) return;
    for (auto& f : uart_test_flag) f[0].store(0, kRlx), f[1].store(0, kRlx);
    static const uint8_t frame[6] = {0x10, 0x40, 0x01, 0x00, 0x41, 0x16};
    const int sel[2][3] = {{0, 1, -1}, {3, 4, 5}};
    for (int g = 0; g < 2; ++g) {
        if (!buf[g]) continue;
        for (int ch : sel[g]) {
            if (ch < 0) continue;
            SERIAL_COMM& c = g_tRsComm[ch];
            if (c.bSend.load(kAcq)) continue;
            c.sendbuf[0] = sizeof frame;
            std::memcpy(c.sendbuf + 1, frame, sizeof frame);
            c.nSendCnt = 1;
            c.bSend.store(1, kRel);
            char nm[24];
            std::snprintf(nm, sizeof nm, "TX_101_%d:", ch);
            print_msg(nm, frame, sizeof frame);
        }
    }
    ustimer_delay(200000);
    plat_sleep_us(200000);
    IECCommTask();
    for (int ch = 0; ch < 10; ++ch)
        rt_printf("chnl = %d, send=%d, recv=%d\r\n", ch, int(uart_test_flag[ch][0].load(kRlx)),
                  int(uart_test_flag[ch][1].load(kRlx)));
}

int getIecLink101Status(void)
{
    for (uint16_t c = EV_LINK_FIRST; c <= EV_LINK_FIRST + 9; ++c)
        if (soe_check(c)) return 1;
    return 0;
}

int getCommStatus(void)
{
    for (uint16_t c = EV_COMM_FIRST; c <= 1207; ++c)
        if (soe_check(c)) return 1;
    return 0;
}
