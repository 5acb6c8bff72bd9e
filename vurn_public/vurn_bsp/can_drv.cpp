// can_drv.cpp — CAN controllers: register pages, interface set-up, long-frame
// framing over short frames, reassembly and the frame transport (see header).
#include "can_drv_priv.h"
#include "plat_cmd.h"
#include "plat_regs.h"
#include "plat_thread.h"
#include "rt_printf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

// Carries long frames of up to 252 data bytes over extended CAN frames of at most 8. Outgoing,
// can_send cuts a frame into segments in the ring of its type class and tx_pump hands them to the
// attached socket. Incoming, _can_isr drains the socket, _can_rx_short stores each segment, and a
// last segment makes short2long rebuild the frame for deliver_long, which offers it to the
// callback or queues it for can_recv. The rings and counters live in g_can_dev, which can_init
// clears, so can_init comes before traffic; sockets given to can_bus_attach are kept apart and
// survive it.
const uint32_t g_rt_canfd_baseaddr[CAN_DEV_NUM][2] = {
    {CAN0_PHYS_BASE, 0},
    {CAN1_PHYS_BASE, 0},
};

can_dev g_can_dev[CAN_DEV_NUM];
uint8_t g_app_buf_tx[CAN_QUEUE_CLASSES][CAN_LONGFRAME_SIZE];
// A plain on/off switch for the frame dumps; it orders no other data, so relaxed loads are enough.
std::atomic<int> g_print_can{0};

namespace {

int g_mem_fd = -1;
// Page-aligned start and size of each mapping, kept because unmapping needs these and not the
// shifted base_addr.
void* g_map_base[CAN_DEV_NUM];
size_t g_map_size[CAN_DEV_NUM];
// One callback serves both controllers and is told which one; a return of 1 means it has taken the
// frame.
can_recv_callback_t g_recv_callback = nullptr;
// -1 means no transport, since 0 is a valid descriptor. Both entries are spelled out because one
// left out would start at 0 and pass for an open bus.
int g_bus_fd[CAN_DEV_NUM] = {-1, -1};
int g_irq_force[CAN_DEV_NUM];

bool bad_no(int no) { return no < 0 || no >= CAN_DEV_NUM; }

// The identifier holds the type in bits 16-23, destination in 12-15, source in 8-11, segment kind
// in 6-7 and sequence in 0-5. can_make_id(0x41, 2, 3, CAN_SEG_FIRST, 5) gives 0x4123C5; id_key
// clears the segment bits and leaves 0x412305, equal for all segments of that frame.
int id_type(uint32_t id) { return (id >> 16) & 0xFF; }
int id_dst(uint32_t id) { return (id >> 12) & 0x0F; }
int id_src(uint32_t id) { return (id >> 8) & 0x0F; }
int id_seg(uint32_t id) { return (id >> 6) & 0x03; }
// Type, destination, source and sequence: what the segments of one long frame share.
uint32_t id_key(uint32_t id) { return id & 0x00FFFF3Fu; }

// The unsigned difference stays right after head has wrapped below tail as long as CAN_BUF_SLOTS
// is a power of two; keep it one when changing the size.
uint32_t queue_count(const can_buf& q) { return (q.head - q.tail) % CAN_BUF_SLOTS; }

void dump_frame(const char* tag, const uint8_t* p, int n)
{
    // Room for a whole long frame at three characters a byte, a space and two digits, plus the
    // tag.
    char line[3 * (CAN_LONGFRAME_SIZE + 4) + 16];
    int pos = std::snprintf(line, sizeof line, "%s", tag);
    for (int i = 0; i < n && pos < static_cast<int>(sizeof line) - 4; ++i)
        pos += std::snprintf(line + pos, sizeof line - pos, " %02X", p[i]);
    rt_printf("%s\r\n", line);
}

void run_ip(const char* const* argv) { plat_cmd_run(argv); }

void setup_interface(int no)
{
    char ifname[8], qlen[12], bitrate[12], restart[12];
    std::snprintf(ifname, sizeof ifname, "can%d", no);
    std::snprintf(qlen, sizeof qlen, "%d", CAN_TXQUEUE_LEN);
    std::snprintf(bitrate, sizeof bitrate, "%d", CAN_BITRATE);
    std::snprintf(restart, sizeof restart, "%d", CAN_RESTART_MS);
    // The results are not checked: a missing interface leaves the bus unused.
    const char* down[] = {"ip", "link", "set", ifname, "down", nullptr};
    const char* len[] = {"ip", "link", "set", ifname, "qlen", qlen, nullptr};
    const char* type[] = {"ip", "link", "set", ifname, "type", "can", "bitrate", bitrate,
                          "loopback", "off", "restart-ms", restart, nullptr};
    const char* up[] = {"ip", "link", "set", ifname, "up", nullptr};
    // The order matters: Linux refuses a new bit rate while a CAN interface is up, so it goes down
    // first and comes up only when fully configured.
    run_ip(down);
    run_ip(len);
    run_ip(type);
    run_ip(up);
}

// Hands a reassembled long frame to the callback, else to the class's long-frame queue.
void deliver_long(int no, int cls, uint8_t* frame)
{
    can_dev& d = g_can_dev[no];
    auto* head = reinterpret_cast<can_frame_head*>(frame);
    d.stats.rx_longframes++;
    if (g_print_can.load(std::memory_order_relaxed))
        dump_frame("RX_CAN:", frame, head->len + CAN_FRAME_HEAD_SIZE);
    // The frame lies in the caller's stack buffer, so a callback must copy what it wants to keep.
    // Any return other than 1 lets the frame go on to the queue for can_recv.
    if (g_recv_callback && g_recv_callback(no, head) == 1) return;
    can_longframe_buf& q = d.longframe_buf_rx[cls];
    uint32_t next = (q.head + 1) % CAN_LONGFRAME_SLOTS;
    // One slot always stays empty, because can_recv reads head == tail as an empty queue. When
    // full, the new frame is dropped and the older ones stay.
    if (next == q.tail % CAN_LONGFRAME_SLOTS) {
        rt_printf("长帧溢出\r\n");
        d.stats.rx_dropped++;
        return;
    }
    std::memcpy(q.buf[q.head % CAN_LONGFRAME_SLOTS], frame, head->len + CAN_FRAME_HEAD_SIZE);
    q.head = next;
}

// A last segment at slot `pos` of class `cls`: collect the earlier segments of the
// same long frame backwards (middles, then the first) and rebuild the long frame.
void short2long(int no, int cls, uint32_t pos)
{
    can_dev& d = g_can_dev[no];
    can_buf& q = d.rx_buf[cls];
    can_short_frame& last = q.buf[pos];
    // Segments of other long frames may lie in between in the same ring; the key tells them apart.
    const uint32_t key = id_key(last.id);
    uint32_t parts[CAN_BUF_SLOTS];
    int n = 0;
    bool first_found = false;
    bool too_long = false;
    // Starts one slot before the last segment and goes back at most once round the ring. The
    // identifier has no position number for a segment, so arrival order is the only order there
    // is.
    for (int k = 1; k < CAN_BUF_SLOTS; ++k) {
        uint32_t i = (pos + CAN_BUF_SLOTS - k) % CAN_BUF_SLOTS;
        const can_short_frame& f = q.buf[i];
        if (!(f.ctrl & CAN_SLOT_USED) || id_key(f.id) != key) continue;
        int seg = id_seg(f.id);
        if (seg != CAN_SEG_MIDDLE && seg != CAN_SEG_FIRST) continue;
        // Earlier segments are whole 8-byte frames; a shorter one cannot belong.
        if ((f.ctrl & CAN_SLOT_DLC_MASK) != 8) continue;
        parts[n++] = i;
        // 31 whole segments make 248 bytes and leave room for a last one of 4; a 32nd would make
        // 256, over the limit of 252, so the walk stops there.
        if (8 * n > CAN_LONGFRAME_DATA_MAX) { too_long = true; break; }
        // Stopping at the nearest first segment keeps out older frames that used the same sequence
        // number, which repeats after 64 frames of a class.
        if (seg == CAN_SEG_FIRST) { first_found = true; break; }
    }
    const int last_len = static_cast<int>(last.ctrl & CAN_SLOT_DLC_MASK);
    // Two earlier segments and a last one of 4 bytes give 8 * 2 + 4 = 20.
    const int total = 8 * n + last_len;
    if (too_long || total > CAN_LONGFRAME_DATA_MAX) {
        rt_printf("_can_frame_short2long:i=%d\r\n", n);
        d.stats.rx_dropped++;
        // Clearing the control words frees the slots, so the rejected segments cannot be joined to
        // a later frame with the same key.
        for (int j = 0; j < n; ++j) q.buf[parts[j]].ctrl = 0;
        last.ctrl = 0;
        return;
    }
    if (!first_found) {
        rt_printf("_can_frame_short2long:pos_index=%d\r\n", static_cast<int>(pos));
        d.stats.rx_dropped++;
        last.ctrl = 0;
        return;
    }
    // The header is rebuilt from the last segment's identifier, in the byte order of
    // can_frame_head: type, destination, source, length. The total is at most 252 and so fits its
    // one byte.
    uint8_t frame[CAN_LONGFRAME_SIZE];
    frame[0] = static_cast<uint8_t>(id_type(last.id));
    frame[1] = static_cast<uint8_t>(id_dst(last.id));
    frame[2] = static_cast<uint8_t>(id_src(last.id));
    frame[3] = static_cast<uint8_t>(total);
    uint8_t* out = frame + CAN_FRAME_HEAD_SIZE;
    for (int j = n - 1; j >= 0; --j) {              // parts[] runs newest first
        std::memcpy(out, q.buf[parts[j]].data, 8);
        out += 8;
        q.buf[parts[j]].ctrl = 0;
    }
    std::memcpy(out, last.data, last_len);
    last.ctrl = 0;
    deliver_long(no, cls, frame);
}

// Loads queued short frames onto the transport, lowest class first, while it takes them.
void tx_pump(int no)
{
    int fd = g_bus_fd[no];
    if (fd < 0) return;
    can_dev& d = g_can_dev[no];
    for (;;) {
        can_buf* q = nullptr;
        // The search restarts at the lowest class for each short frame, so a low class can cut in
        // between the segments of a higher one. The receiver copes because the type is part of the
        // key.
        for (auto& c : d.tx_buf) {
            if (queue_count(c) != 0) { q = &c; break; }
        }
        if (!q) return;
        can_short_frame& s = q->buf[q->tail % CAN_BUF_SLOTS];
        struct can_frame cf;
        std::memset(&cf, 0, sizeof cf);
        // Slots hold the bare 29-bit identifier; the flag makes the kernel send it as an extended
        // frame.
        cf.can_id = (s.id & CAN_EFF_MASK) | CAN_EFF_FLAG;
        cf.len = static_cast<uint8_t>(s.ctrl & CAN_SLOT_DLC_MASK);
        std::memcpy(cf.data, s.data, 8);
        ssize_t r = ::send(fd, &cf, sizeof cf, MSG_DONTWAIT | MSG_NOSIGNAL);
        // The tail has not moved yet, so the same segment is tried again on the next _can_isr or
        // _can_irq_force and the segment order is kept.
        if (r != static_cast<ssize_t>(sizeof cf)) return;   // transmit buffer busy: next event
        s.ctrl = 0;
        q->tail = (q->tail + 1) % CAN_BUF_SLOTS;
        d.stats.tx_shortframes++;
    }
}

}  // namespace

uint32_t can_make_id(int type, int dst, int src, int seg, int seq)
{
    // Each argument is masked to its field, so an oversized value loses its high bits instead of
    // spilling into the next field.
    return (static_cast<uint32_t>(type & 0xFF) << 16) | (static_cast<uint32_t>(dst & 0x0F) << 12) |
           (static_cast<uint32_t>(src & 0x0F) << 8) | (static_cast<uint32_t>(seg & 0x03) << 6) |
           static_cast<uint32_t>(seq & 0x3F);
}

int can_init()
{
    g_mem_fd = plat_mem_open();
    if (g_mem_fd < 0) {
        rt_printf("open(/dev/mem) failed.");
        return -1;
    }
    // Clears queues, counters and register pointers together, so frames still waiting are lost on
    // a second call.
    std::memset(g_can_dev, 0, sizeof g_can_dev);
    size_t page = plat_page_size();
    size_t size = page < 32 ? 2 * page : page;
    for (int no = 0; no < CAN_DEV_NUM; ++no) {
        g_can_dev[no].no = no;
        uint64_t phys = g_rt_canfd_baseaddr[no][0];
        // Mappings must start on a page boundary. With 4096-byte pages 0x0453C800 maps from
        // 0x0453C000, and base_addr points 0x800 bytes into the mapping.
        uint64_t page_base = phys & ~static_cast<uint64_t>(page - 1);
        void* p = plat_mem_map(g_mem_fd, size, page_base);
        if (p) {
            g_map_base[no] = p;
            g_map_size[no] = size;
            g_can_dev[no].base_addr =
                reinterpret_cast<volatile uint32_t*>(static_cast<uint8_t*>(p) + (phys - page_base));
            rt_printf("BSP can[%d] map Successfull!\n", no);
        } else {
            g_map_base[no] = nullptr;
            g_can_dev[no].base_addr = nullptr;
            rt_printf("can[%d] dev null pointer!\n", no);
        }
        // Runs even when the mapping failed, since frames travel through the socket and not
        // through base_addr.
        setup_interface(no);
    }
    return 0;
}

int can_exit()
{
    int ret = 0;
    if (g_mem_fd >= 0) {
        plat_mem_close(g_mem_fd);
        g_mem_fd = -1;
    }
    for (int no = 0; no < CAN_DEV_NUM; ++no) {
        if (!g_map_base[no]) continue;
        if (plat_mem_unmap(g_map_base[no], g_map_size[no]) != 0) {
            rt_printf("can[%d] dev munmap failed!", no);
            // A failed unmap is reported in the result but does not stop the loop, so the other
            // controller is still released.
            ret = -1;
        }
        g_map_base[no] = nullptr;
        g_can_dev[no].base_addr = nullptr;
    }
    return ret;
}

void can_regester_recv_callback(can_recv_callback_t fn) { g_recv_callback = fn; }

// 64 types share a class, so type 0x85 (133) gets buffer 2. Requests for the same class return the
// same memory; can_send copies the data into its ring, so the buffer can be refilled once it
// returns.
uint8_t* can_request_tx_buf(int type) { return g_app_buf_tx[(type & 0xFF) / 64]; }

int can_send(int no, const can_frame_head* frame)
{
    if (bad_no(no)) return -1;
    if (!frame) return -2;
    if (frame->dst > CAN_ADDR_MAX || frame->src > CAN_ADDR_MAX) return -5;
    if (frame->len > CAN_LONGFRAME_DATA_MAX) return -6;
    can_dev& d = g_can_dev[no];
    can_buf& q = d.tx_buf[frame->type / 64];
    const int len = frame->len;
    // An empty frame still needs one segment to carry its header; 20 bytes need (20 + 7) / 8 = 3.
    const int need = len == 0 ? 1 : (len + 7) / 8;
    const int free_slots = CAN_BUF_SLOTS - 1 - static_cast<int>(queue_count(q));
    // All or nothing: the room is checked before the first segment is queued, so no partial long
    // frame goes out, and a refused frame uses up no sequence number.
    if (free_slots < need) {
        d.stats.tx_dropped++;
        return -7;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(frame) + CAN_FRAME_HEAD_SIZE;
    if (g_print_can.load(std::memory_order_relaxed)) dump_frame("TX_CAN:", reinterpret_cast<const uint8_t*>(frame), len + 4);
    // The sequence counts per class and wraps at 64 to fit its six bits.
    const int seq = static_cast<int>(q.frameno++ % 64);
    for (int k = 0; k < need; ++k) {
        // For 20 bytes the segments are first, middle and last with 8, 8 and 4 bytes. short2long
        // relies on all but the last being full.
        int seg = need == 1 ? CAN_SEG_ONLY : k == 0 ? CAN_SEG_FIRST : k == need - 1 ? CAN_SEG_LAST : CAN_SEG_MIDDLE;
        int n = len - 8 * k < 8 ? len - 8 * k : 8;
        can_short_frame& s = q.buf[q.head % CAN_BUF_SLOTS];
        s.id = can_make_id(frame->type, frame->dst, frame->src, seg, seq);
        s.ctrl = CAN_SLOT_USED | static_cast<uint32_t>(n);
        std::memset(s.data, 0, 8);
        std::memcpy(s.data, data + 8 * k, n);
        q.head = (q.head + 1) % CAN_BUF_SLOTS;
    }
    d.stats.tx_longframes++;
    _can_irq_force(no);
    // A positive result means the frame is queued; segments the socket did not take yet follow
    // later.
    return len + CAN_FRAME_HEAD_SIZE;
}

int can_recv(int no, uint8_t* buf, int len)
{
    if (bad_no(no)) return -1;
    if (!buf) return -2;
    // Serves the lowest class that holds a frame, so higher classes wait while lower ones are
    // filled. Returns 0 when all are empty.
    for (auto& q : g_can_dev[no].longframe_buf_rx) {
        if (q.head == q.tail) continue;
        const uint8_t* f = q.buf[q.tail % CAN_LONGFRAME_SLOTS];
        int size = f[3] + CAN_FRAME_HEAD_SIZE;
        if (size > len) {
            rt_printf("can_recv:framelen=%d, len=%d\r\n", size, len);
            // The frame stays in the queue, so a retry with a larger buffer still gets it.
            return -3;
        }
        std::memcpy(buf, f, size);
        q.tail = (q.tail + 1) % CAN_LONGFRAME_SLOTS;
        return size;
    }
    return 0;
}

int can_stat()
{
    rt_printf("flexcan communicate stat\r\n");
    for (int no = 0; no < CAN_DEV_NUM; ++no) {
        const can_dev_stats& s = g_can_dev[no].stats;
        rt_printf("flexcan%d:\r\n", no);
        rt_printf("tx_longframes:\t%u\r\n", s.tx_longframes);
        rt_printf("rx_longframes:\t%u\r\n", s.rx_longframes);
        rt_printf("tx_shortframes:\t%u\r\n", s.tx_shortframes);
        rt_printf("rx_shortframes:\t%u\r\n", s.rx_shortframes);
        rt_printf("tx_dropped:\t%u\r\n", s.tx_dropped);
        rt_printf("rx_dropped:\t%u\r\n", s.rx_dropped);
        rt_printf("hw_bus_errors:\t%u\r\n", s.hw_bus_errors);
        rt_printf("overrun:\t%u\r\n", s.overrun);
    }
    return 0;
}

int can_stat_reset()
{
    // Touches the counters only; frames already queued stay and are counted when they move on.
    for (auto& d : g_can_dev) {
        d.stats.tx_longframes = d.stats.rx_longframes = 0;
        d.stats.tx_shortframes = d.stats.rx_shortframes = 0;
        d.stats.tx_dropped = d.stats.rx_dropped = 0;
        d.stats.hw_bus_errors = d.stats.overrun = 0;
    }
    return 0;
}

void _can_rx_short(int no, uint32_t id, int dlc, const uint8_t* data)
{
    if (bad_no(no)) return;
    can_dev& d = g_can_dev[no];
    if (dlc < 0 || dlc > 8 || !data) {   // a classic frame carries at most 8 bytes
        d.stats.rx_dropped++;
        return;
    }
    id &= CAN_EFF_MASK;
    if (id_src(id) == CAN_ADDR_MAIN) return;   // our own address: never a sub-board's frame
    const int cls = id_type(id) / 64;
    can_buf& q = d.rx_buf[cls];
    const uint32_t pos = q.head % CAN_BUF_SLOTS;
    can_short_frame& s = q.buf[pos];
    // Only and last segments free their slot at once, so a slot still in use holds a first or
    // middle segment whose long frame was never completed. It is overwritten and counted.
    if (s.ctrl & CAN_SLOT_USED) d.stats.overrun++;
    s.id = id;
    s.ctrl = CAN_SLOT_USED | static_cast<uint32_t>(dlc);
    std::memset(s.data, 0, 8);
    std::memcpy(s.data, data, dlc);
    q.head = (q.head + 1) % CAN_BUF_SLOTS;
    d.stats.rx_shortframes++;
    switch (id_seg(id)) {
    case CAN_SEG_ONLY: {
        uint8_t frame[CAN_LONGFRAME_SIZE];
        frame[0] = static_cast<uint8_t>(id_type(id));
        frame[1] = static_cast<uint8_t>(id_dst(id));
        frame[2] = static_cast<uint8_t>(id_src(id));
        frame[3] = static_cast<uint8_t>(dlc);
        std::memcpy(frame + CAN_FRAME_HEAD_SIZE, s.data, dlc);
        s.ctrl = 0;
        deliver_long(no, cls, frame);
        break;
    }
    case CAN_SEG_LAST:
        // The last segment has to be in the ring before this call, because short2long reads it
        // from there.
        short2long(no, cls, pos);
        break;
    default:   // first and middle segments wait for their last
        break;
    }
}

void _can_isr(int no)
{
    if (bad_no(no)) return;
    int fd = g_bus_fd[no];
    if (fd >= 0) {
        struct can_frame cf;
        for (;;) {
            ssize_t r = ::recv(fd, &cf, sizeof cf, MSG_DONTWAIT);
            if (r < 0 || r == 0) break;
            if (r != static_cast<ssize_t>(sizeof cf)) {   // not a classic frame
                g_can_dev[no].stats.rx_dropped++;
                continue;
            }
            // Tested before the other flags because the identifier bits of an error frame carry
            // error classes, not an address.
            if (cf.can_id & CAN_ERR_FLAG) { _can_isr_err(no); continue; }
            if (!(cf.can_id & CAN_EFF_FLAG) || (cf.can_id & CAN_RTR_FLAG)) {
                g_can_dev[no].stats.rx_dropped++;   // the bus speaks extended data frames only
                continue;
            }
            _can_rx_short(no, cf.can_id, cf.len, cf.data);
        }
    }
    // Received frames are handled first, so replies queued by the callback go out in the same
    // pass, along with segments an earlier full socket left behind.
    tx_pump(no);
    g_irq_force[no] = 0;
}

void _can_isr_0() { _can_isr(0); }
void _can_isr_1() { _can_isr(1); }
void _can_isr_err(int no)
{
    if (!bad_no(no)) g_can_dev[no].stats.hw_bus_errors++;
}
void _can_isr_err_0() { _can_isr_err(0); }
void _can_isr_err_1() { _can_isr_err(1); }

void _can_irq_force(int no)
{
    if (bad_no(no)) return;
    // The request stays set until _can_isr or _can_irq_clear resets it, even if the pump below has
    // already sent everything.
    g_irq_force[no] = 1;
    tx_pump(no);
}
void _can_irq_clear(int no)
{
    if (!bad_no(no)) g_irq_force[no] = 0;
}
int _can_irq_is_force(int no) { return bad_no(no) ? 0 : g_irq_force[no]; }

void _can_bus_monitor(const can_short_frame* f)
{
    if (!f) return;
    dump_frame("CAN_RS:", reinterpret_cast<const uint8_t*>(f), static_cast<int>(sizeof *f));
}

int can_test_once()
{
    // Both counters last across calls, so errors add up over the rounds. The printed number keeps
    // three digits: round 1001 shows as 001.
    static uint32_t test_no = 0;
    static int err_count = 0;
    uint8_t tx[CAN_FRAME_HEAD_SIZE + 8] = {};
    auto* h = reinterpret_cast<can_frame_head*>(tx);
    h->type = 1;
    h->dst = CAN_ADDR_ALL;
    h->src = CAN_ADDR_MAIN;
    h->len = 8;
    ++test_no;
    std::memcpy(tx + CAN_FRAME_HEAD_SIZE, &test_no, sizeof test_no);
    int len_tx = can_send(0, h);
    plat_sleep_us(50000);
    _can_isr(0);
    uint8_t rx[CAN_LONGFRAME_SIZE];
    int len_rx = can_recv(0, rx, sizeof rx);
    bool ok = len_tx > 0 && len_rx == len_tx && std::memcmp(rx + CAN_FRAME_HEAD_SIZE, tx + CAN_FRAME_HEAD_SIZE, 8) == 0;
    if (!ok) ++err_count;
    rt_printf(ok ? "can_test ok(%03d,err_count=%d):[len_tx=%d,len_rx=%d]\r\n"
                 : "can_test err(%03d,err_count=%d):[len_tx=%d,len_rx=%d]\r\n",
              static_cast<int>(test_no % 1000), err_count, len_tx, len_rx);
    return ok ? 0 : -1;
}

int can_bus_attach(int no, int fd)
{
    if (bad_no(no)) return -1;
    // Only stores the descriptor: a negative value detaches the bus, and a descriptor replaced
    // here is not closed, so it remains the caller's.
    g_bus_fd[no] = fd;
    return 0;
}

int can_bus_open(const char* ifname)
{
    if (!ifname) return -1;
    int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, CAN_RAW);
    if (fd < 0) return -1;
    unsigned idx = if_nametoindex(ifname);
    struct sockaddr_can addr;
    std::memset(&addr, 0, sizeof addr);
    addr.can_family = AF_CAN;
    addr.can_ifindex = static_cast<int>(idx);
    // Index 0 means the name is unknown. It must not reach bind, where 0 stands for all CAN
    // interfaces.
    if (idx == 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
