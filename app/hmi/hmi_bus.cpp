// hmi_bus.cpp — the panel serial bus frame layer and its instruction rings (see header).
#include "hmi_bus_priv.h"

#include <cstring>
#include <mutex>

#include "maintain.h"
#include "net_maintain_priv.h"
#include "pda.h"
#include "lcd_comm_priv.h"
#include "rt_printf.h"
#include "uart.h"
#include "ustimer.h"

channel_obj g_h_boj;
protocol_info g_info;
int g_info_chan_num = 0;
UART_INST_BUF_DEF ptBuf[BUS_RINGS];
int s_cnt[BUS_RINGS];
std::atomic<int> hmi_status{0};
int hmi_chnl = 0;

namespace {
// Re-binding the layer (main loop) and the byte step (bus thread) exclude each
// other, so a reopen never meets a step half-way through a slot. Nothing else
// takes it: the rings themselves hand over through their atomic indices.
std::mutex g_bind_lock;
uint32_t g_hmi_last_us = 0;   // main loop: time of the last panel frame

constexpr uint8_t BUS_START = 0x68;

inline uint8_t next_slot(uint8_t i) { return static_cast<uint8_t>((i + 1) % BUS_SLOTS); }

void rx_restart(protocol_buf* b)
{
    b->cTypeCounter = 0;
    b->cCnt = 0;
    b->sum = 0;
    g_info.recvOK = 1;
}

void layer_clear()
{
    for (auto& b : g_info.txbuf) b = protocol_buf{};
    for (auto& b : g_info.rxbuf) b = protocol_buf{};
    g_info.tx_head.store(0, std::memory_order_relaxed);
    g_info.tx_tail.store(0, std::memory_order_relaxed);
    g_info.rx_head.store(0, std::memory_order_relaxed);
    g_info.rx_tail.store(0, std::memory_order_relaxed);
    g_info.tm = ustimer_get_origin();
    g_info.p_chan.store(nullptr, std::memory_order_release);
    g_info.recvOK = 1;
    g_info_chan_num = 0;
}

// One received byte into the slot at rx_head (bus thread).
void rx_byte(uint8_t c)
{
    const uint8_t head = g_info.rx_head.load(std::memory_order_relaxed);
    protocol_buf* b = &g_info.rxbuf[head];
    if (b->cCnt >= BUS_FRAME_MAX) { rx_restart(b); }
    b->arrBuf[b->cCnt++] = c;
    switch (b->cTypeCounter) {
    case 0:
        if (c == BUS_START) b->cTypeCounter = 1;
        else rx_restart(b);
        break;
    case 1:
        b->cLenth = c;
        b->cTypeCounter = 2;
        break;
    case 2:
        // A length of 0 would read the checksum as payload: refused like one above 250.
        if (c == b->cLenth && c >= 1 && c <= BUS_PAYLOAD_MAX) {
            b->cLenth = static_cast<uint16_t>(c + 4);
            b->cTypeCounter = 3;
        } else {
            rx_restart(b);
        }
        break;
    case 3:
        if (c == BUS_START) { b->sum = 0; b->cTypeCounter = 4; }
        else rx_restart(b);
        break;
    case 4:
        b->sum = static_cast<uint8_t>(b->sum + c);
        if (b->cCnt >= b->cLenth) b->cTypeCounter = 5;
        break;
    case 5:
        if (c == b->sum) b->cTypeCounter = 6;
        else rx_restart(b);
        break;
    case 6: {
        // The address byte completes the frame; a full ring drops it (slot reused).
        const uint8_t nx = next_slot(head);
        if (nx != g_info.rx_tail.load(std::memory_order_acquire)) {
            g_info.rx_head.store(nx, std::memory_order_release);
        }
        rx_restart(&g_info.rxbuf[g_info.rx_head.load(std::memory_order_relaxed)]);
        break;
    }
    default:
        rx_restart(b);
        break;
    }
}

// Shows masked copies of the password fields of a frame.
void mask_range(uint8_t* f, int len, int from, int count)
{
    // Only the payload is masked: the sum and the address byte stay readable.
    for (int i = from; i < from + count && i < len - 2; ++i) f[i] = 0x2A;
}
}  // namespace

// --- frame layer ---

void protocol_init(void)
{
    layer_clear();
}

int protocol_add_chan(channel_obj* ch)
{
    if (ch == nullptr || g_info.p_chan.load(std::memory_order_relaxed) != nullptr) return -1;
    ch->no = 0;
    g_info_chan_num = 1;
    g_info.p_chan.store(ch, std::memory_order_release);
    return 0;
}

int protocol_packet(const uint8_t* payload, int n, int src, int dst, uint8_t* out)
{
    if (out == nullptr || n < 1 || n > BUS_PAYLOAD_MAX || (payload == nullptr)) return -1;
    out[0] = BUS_START;
    out[1] = static_cast<uint8_t>(n);
    out[2] = static_cast<uint8_t>(n);
    out[3] = BUS_START;
    uint8_t sum = 0;
    for (int i = 0; i < n; ++i) {
        out[4 + i] = payload[i];
        sum = static_cast<uint8_t>(sum + payload[i]);
    }
    out[4 + n] = sum;
    out[5 + n] = static_cast<uint8_t>(0x80 | ((src & 7) << 3) | (dst & 7));
    return n + 6;
}

int protocol_put_oneframe(channel_obj* /*ch*/, const uint8_t* frame, int count)
{
    if (frame == nullptr || count <= 0) return -1;
    if (count > BUS_FRAME_MAX) return -1;
    const uint8_t head = g_info.tx_head.load(std::memory_order_relaxed);
    if (next_slot(head) == g_info.tx_tail.load(std::memory_order_acquire)) return -2;
    protocol_buf* b = &g_info.txbuf[head];
    std::memcpy(b->arrBuf, frame, static_cast<size_t>(count));
    b->cLenth = static_cast<uint16_t>(count);
    b->cCnt = 0;
    g_info.tx_head.store(next_slot(head), std::memory_order_release);
    return 0;
}

int protocol_get_oneframe(channel_obj* /*ch*/, uint8_t* out)
{
    if (out == nullptr) return -1;
    const uint8_t tail = g_info.rx_tail.load(std::memory_order_relaxed);
    if (tail == g_info.rx_head.load(std::memory_order_acquire)) return -2;
    const protocol_buf* b = &g_info.rxbuf[tail];
    std::memcpy(out, b->arrBuf, static_cast<size_t>(b->arrBuf[1]) + 6);
    g_info.rx_tail.store(next_slot(tail), std::memory_order_release);
    return 0;
}

void protocol_proc_task(int /*chnl*/)
{
    std::lock_guard<std::mutex> lk(g_bind_lock);
    channel_obj* ch = g_info.p_chan.load(std::memory_order_acquire);
    if (ch == nullptr) return;

    uint8_t c = 0;
    if (channel_read(ch, &c, 1) == 1) {
        rx_byte(c);
        g_info.tm = ustimer_get_origin();
    } else if (ustimer_get_duration(g_info.tm) >= BUS_RX_SILENCE_US) {
        rx_restart(&g_info.rxbuf[g_info.rx_head.load(std::memory_order_relaxed)]);
        g_info.tm = ustimer_get_origin();
    }

    const uint8_t tail = g_info.tx_tail.load(std::memory_order_relaxed);
    if (tail == g_info.tx_head.load(std::memory_order_acquire)) return;
    if (ch->halfduplex && g_info.recvOK == 0) return;
    protocol_buf* b = &g_info.txbuf[tail];
    if (b->cCnt < b->cLenth) {
        int r = channel_write(ch, b->arrBuf + b->cCnt, b->cLenth - b->cCnt);
        if (r > 0) b->cCnt = static_cast<uint16_t>(b->cCnt + r);
    }
    if (b->cCnt >= b->cLenth) {
        g_info.tx_tail.store(next_slot(tail), std::memory_order_release);
        g_info.recvOK = 0;
    }
}

int channel_write(channel_obj* ch, const uint8_t* buf, int count)
{
    if (count < 0 || ch == nullptr || buf == nullptr) return -1;
    if (count == 0 || ch->write == nullptr) return 0;
    return ch->write(ch, buf, count);
}

int channel_read(channel_obj* ch, uint8_t* buf, int count)
{
    if (count < 0 || ch == nullptr || buf == nullptr) return -1;
    if (count == 0 || ch->read == nullptr) return 0;
    return ch->read(ch, buf, count);
}

int myuart_init(void) { return 0; }

int myuart_write(channel_obj* ch, const uint8_t* buf, int count)
{
    return uart_write(ch->fd.load(std::memory_order_relaxed), buf, count);
}

int myuart_read(channel_obj* ch, uint8_t* buf, int count)
{
    return uart_read(ch->fd.load(std::memory_order_relaxed), buf, count);
}

void user_conf_init(void)
{
    std::lock_guard<std::mutex> lk(g_bind_lock);
    g_h_boj.write = myuart_write;
    g_h_boj.read = myuart_read;
    const int port = g_h_boj.fd.load();
    g_h_boj.halfduplex = (port == 4 || port == 5 || port == 8) ? 1 : 0;
    protocol_init();
    protocol_add_chan(&g_h_boj);
}

int hmi_bus_bound_port(void)
{
    const channel_obj* ch = g_info.p_chan.load(std::memory_order_acquire);
    return ch ? ch->fd.load(std::memory_order_relaxed) : -1;
}

// --- instruction rings ---

void uart_comm_init(UART_COMM* rec, int chnl)
{
    if (rec != nullptr) {
        std::memset(rec, 0, sizeof *rec);
        rec->type = 6;
    }
    hmi_chnl = chnl;
}

int Add_Uart_Frame(int ring, int len, const uint8_t* frame)
{
    if (ring < 1 || ring >= BUS_RINGS || frame == nullptr || len < 1 || len > BUS_FRAME_MAX) return -1;
    UART_INST_BUF_DEF& r = ptBuf[ring];
    const uint8_t nh = static_cast<uint8_t>((r.head + 1) % BUS_RING_ENTRIES);
    // A full ring refuses the frame: advancing onto the tail would make it look empty.
    if (nh == r.tail) return -2;
    r.tInst[r.head].len = static_cast<uint16_t>(len);
    std::memcpy(r.tInst[r.head].para, frame, static_cast<size_t>(len));
    r.head = nh;
    return 0;
}

void Sub_Uart_Frame(int ring)
{
    if (ring < 1 || ring >= BUS_RINGS) return;
    UART_INST_BUF_DEF& r = ptBuf[ring];
    const uint8_t back = static_cast<uint8_t>((r.tail + BUS_RING_ENTRIES - 1) % BUS_RING_ENTRIES);
    // Stepping back onto the head would turn an empty ring into a full one.
    if (back == r.head) return;
    r.tail = back;
}

int uart_ring_count(int ring)
{
    if (ring < 1 || ring >= BUS_RINGS) return 0;
    return (ptBuf[ring].head + BUS_RING_ENTRIES - ptBuf[ring].tail) % BUS_RING_ENTRIES;
}

void Uart_Comm_Send(void)
{
    for (int ring = 1; ring < BUS_RINGS; ++ring) {
        if (s_cnt[ring] >= 3) {
            s_cnt[ring] = 0;
            continue;
        }
        UART_INST_BUF_DEF& r = ptBuf[ring];
        if (r.tail == r.head) continue;
        const UART_INST_DEF& e = r.tInst[r.tail];
        if (protocol_put_oneframe(&g_h_boj, e.para, e.len) != 0) return;
        if (g_print_hmi.load(std::memory_order_relaxed)) hmi_trace_frame("TX_HMI:", e.para, e.len);
        r.tail = static_cast<uint8_t>((r.tail + 1) % BUS_RING_ENTRIES);
        ++s_cnt[ring];
        return;
    }
}

void Uart_Comm_Recv(void)
{
    // Every frame waiting is taken and dispatched in order: the panel answers each
    // frame with one of its own and a key brings its acknowledge and answer, so
    // taking one a pass would let the ring fill while a person types and drop keys.
    uint8_t f[BUS_FRAME_MAX];
    while (protocol_get_oneframe(&g_h_boj, f) == 0) {
        const int len = f[1] + 6;
        if (g_print_hmi.load(std::memory_order_relaxed)) hmi_trace_frame("RX_HMI:", f, len);
        const uint8_t addr = f[len - 1];
        if (addr & 0x80) {
            switch ((addr >> 3) & 7) {
            case BUS_UNIT_PANEL:
                HMI_Board_Recv(len, f);
                hmi_status.store(1, std::memory_order_relaxed);
                g_hmi_last_us = ustimer_get_origin();
                break;
            case BUS_UNIT_PDA: PDA_Board_Recv(len, f); break;
            case BUS_UNIT_MAINTAIN: Maintain_Board_Recv(len, f); break;
            default: break;
            }
        }
    }
    if (ustimer_get_duration(g_hmi_last_us) > HMI_STATUS_TIMEOUT_US) hmi_status.store(0, std::memory_order_relaxed);
}

void Reset_Uart_Link(UART_COMM* rec)
{
    if (rec == nullptr) return;
    rec->r_state = 0;
    rec->r_cnt = 0;
}

void hmi_trace_frame(const char* name, const uint8_t* frame, int len)
{
    if (frame == nullptr || len < 6 || len > BUS_FRAME_MAX) return;
    uint8_t f[BUS_FRAME_MAX];
    std::memcpy(f, frame, static_cast<size_t>(len));
    const uint8_t addr = f[len - 1];
    const int src = (addr >> 3) & 7, dst = addr & 7;
    // Maintenance frames carry an FT1.2 frame: 68 L L 68 C A Q0=0x8A Q1=code Q2..
    if ((src == BUS_UNIT_MAINTAIN || dst == BUS_UNIT_MAINTAIN) && len > 8 && f[6] == 0x8A) {
        const uint8_t code = f[7];
        const bool request = src == BUS_UNIT_MAINTAIN;
        // Echoes repeat the passwords only on success (code | 0x80); a failure
        // carries its error byte at the same place, which stays readable.
        const uint8_t op = request ? code : (code & 0x80 ? static_cast<uint8_t>(code & 0x3F) : 0);
        if (op == 51) mask_range(f, len, 8, 32);
        if (op == 52) mask_range(f, len, 8, 16);
    }
    // Handheld requests: P0..P1 station, P2 command, P3 sub, P4..P7 the number.
    if (src == BUS_UNIT_PDA && len > 7 && f[6] == 104) mask_range(f, len, 8, 4);
    print_msg(name, f, len);
}
