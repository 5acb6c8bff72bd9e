// can_app.cpp — sub-board bus messages, the bus task and the slot table (see header).
#include "can_app_priv.h"
#include "dido.h"
#include "can_prog.h"
#include "equ.h"
#include "plat_clock.h"
#include "rt_file.h"
#include "rt_le.h"
#include "rt_printf.h"
#include "ustimer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Runs the main board's side of the sub-board bus. Each can_task pass services both controllers,
// takes a limited number of received frames and hands them on by type; outgoing messages are built
// by build() and leave through can_send. Slot assignment is a handshake over the single entry
// can_board: a discovery answer fills it through equ_get_can_slot, the slot is offered together
// with the chip ID, and the matching answer sets given_slot, without which is_can_slot_valid
// refuses the board. The last functions are independent text and hex helpers.
can_board_res can_board;
const CAN_BOARD_NAME can_board_name[1] = {{CAN_BOARD_TYPE_METER, "计量板"}};
// Next test frame number per bus; g_no_recv holds the next number expected per source slot.
uint32_t g_no_send[CAN_DEV_NUM];
uint32_t g_no_recv[3];
uint32_t errcount_crc, errcount_sb, errcount_sb_no, errcount_check;
int g_can_test_on = 0;

namespace {

int g_monitor_pending = 0;
// Starts at -1, which no current second equals, so the first timing message is not suppressed.
int64_t g_last_timing_sec = -1;

// A long frame built in the class's scratch buffer.
can_frame_head* build(int type, int dst, const void* data, int len)
{
    // The buffer is requested by message type, so a frame should be sent before another of the
    // same type is built. The length field is one byte, which limits data to 255 bytes.
    uint8_t* buf = can_request_tx_buf(type);
    auto* h = reinterpret_cast<can_frame_head*>(buf);
    h->type = static_cast<uint8_t>(type);
    h->dst = static_cast<uint8_t>(dst);
    h->src = CAN_ADDR_MAIN;
    h->len = static_cast<uint8_t>(len);
    if (len > 0) std::memcpy(buf + CAN_FRAME_HEAD_SIZE, data, len);
    return h;
}

// Builds and sends the message once per bus. Bus 1 is tried even when bus 0 fails; the error of
// bus 0 wins in the result.
int send_both(int type, const void* data, int len)
{
    int r0 = can_send(0, build(type, CAN_ADDR_ALL, data, len));
    int r1 = can_send(1, build(type, CAN_ADDR_ALL, data, len));
    return r0 < 0 ? r0 : r1;
}

const uint8_t* data_of(const can_frame_head* f) { return reinterpret_cast<const uint8_t*>(f) + CAN_FRAME_HEAD_SIZE; }

void dump_rx(const can_frame_head* f)
{
    const auto* p = reinterpret_cast<const uint8_t*>(f);
    // Three characters per byte (" 0A") plus room for the prefix. The loop stops while a full
    // group and the terminator still fit.
    char line[3 * CAN_LONGFRAME_SIZE + 16];
    int pos = std::snprintf(line, sizeof line, "RX_CAN:");
    for (int i = 0; i < f->len + CAN_FRAME_HEAD_SIZE && pos < static_cast<int>(sizeof line) - 4; ++i)
        pos += std::snprintf(line + pos, sizeof line - pos, " %02X", p[i]);
    rt_printf("%s\r\n", line);
}

}  // namespace

int can_app_init()
{
    can_regester_recv_callback(can_app_callback);
    return 0;
}

int can_app_exit()
{
    can_regester_recv_callback(nullptr);
    return 0;
}

// Answers 1 for types 33 to 38 and 129 and 0 for other types; a bad bus number or a null frame
// gives a negative code. It looks at the type alone and leaves the frame untouched.
int can_app_callback(int can_bus, can_frame_head* frame)
{
    if (can_bus < 0 || can_bus >= CAN_DEV_NUM) return -1;
    if (!frame) return -2;
    if ((frame->type >= 33 && frame->type <= 38) || frame->type == 129) return 1;
    return 0;
}

int can_task()
{
    // can_app_sb_monitor only raises this flag; the request itself is sent from here. Clearing it
    // before the send means a failed send is not repeated.
    if (g_monitor_pending) {
        g_monitor_pending = 0;
        can_app_sb_monitor_send();
    }
    // The transport has no interrupts here: the task services both controllers.
    _can_isr(0);
    _can_isr(1);
    uint8_t buf[CAN_LONGFRAME_SIZE];
    for (int i = 0; i < CAN_TASK_FRAMES; ++i) {
        // Bus the frame came from. Bus 1 is read only when bus 0 yields nothing, so a busy bus 0
        // can use up the whole frame budget of a pass.
        int no = 0;
        int n = can_recv(0, buf, sizeof buf);
        if (n <= 0) {
            no = 1;
            n = can_recv(1, buf, sizeof buf);
        }
        // Both buses gave nothing: the program module is told so and the pass ends early. This
        // call is not made when the frame budget runs out first.
        if (n <= 0) {
            prog_recv_timeout();
            break;
        }
        auto* f = reinterpret_cast<can_frame_head*>(buf);
        // A dropped frame still counts against the budget.
        if (f->src > CAN_SB_SLOT_MAX) continue;
        switch (f->type) {
        case CAN_TYPE_PROGRAM: prog_recv(f); break;
        case CAN_TYPE_MONITOR: can_app_sb_monitor_recv(f); break;
        case CAN_TYPE_TEST:
            // The first bad test frame ends the load test and switches off CAN printing, leaving
            // the dump of that frame as the last test output.
            if (can_app_test_recv(f) != 0) {
                g_print_can.store(0, std::memory_order_relaxed);
                g_can_test_on = 0;
            }
            break;
        case CAN_TYPE_DISCOVER: can_app_sb_discover_recv(no, f); break;
        case CAN_TYPE_SLOT: can_app_sb_slot_recv(f); break;
        default: break;
        }
    }
    prog_send();
    return 0;
}

int can_app_timing_send(uint64_t local_sec)
{
    uint8_t d[8];
    put_le64(d, local_sec);
    return send_both(CAN_TYPE_TIMING, d, sizeof d);
}

// Must be called more often than every 10 ms or a second can be missed. For example, a call at
// 12.004 s sends second 12 plus the local offset, one at 12.009 s is stopped by the stored second,
// and one at 12.015 s is outside the window.
int can_app_timing()
{
    int64_t ns = plat_clock_realtime_ns();
    int64_t sec = ns / 1000000000;
    if (ns % 1000000000 >= 10000000 || sec == g_last_timing_sec) return 0;   // first 10 ms of a second, once
    // Stored before sending, so a failed send is not retried within the same second.
    g_last_timing_sec = sec;
    return can_app_timing_send(static_cast<uint64_t>(sec + CAN_LOCAL_OFFSET_S));
}

int can_app_reset(int is_watchdog)
{
    uint8_t d = is_watchdog ? 1 : 0;
    // Gives each board the same time stamp a status message would give it in
    // equ_board_info_update, before the reset goes out.
    for (auto& b : g_board_info) b.us0 = ustimer_get_origin();
    return send_both(CAN_TYPE_RESET, &d, 1);
}

int can_app_sb_monitor()
{
    g_monitor_pending = 1;
    return 0;
}

int can_app_sb_monitor_send() { return send_both(CAN_TYPE_MONITOR, nullptr, 0); }

int can_app_sb_monitor_recv(const can_frame_head* frame)
{
    // Guards the reads below: the payload is 17 little-endian 32-bit words, 68 bytes.
    if (!frame || frame->len < sizeof(sb_monitor)) return -1;
    const uint8_t* p = data_of(frame);
    uint32_t v[17];
    // The words are converted to host order first and then copied over the struct, so sb_monitor
    // must keep 17 four-byte fields in message order.
    for (int i = 0; i < 17; ++i) v[i] = get_le32(p + 4 * i);
    sb_monitor m;
    std::memcpy(&m, v, sizeof m);
    rt_printf("\r\n子板监视信息[slot=%02d,type=%02d]:\r\n", static_cast<int>(m.slot), static_cast<int>(m.type));
    rt_printf("上电时间: %u\r\n", m.start_sec);
    rt_printf("  GPS中断时间:\tmin=%d,\tmax=%d\r\n", static_cast<int>(m.us_gps_min), static_cast<int>(m.us_gps_max));
    rt_printf("100us中断时间:\tmin=%d,\tmax=%d\r\n", static_cast<int>(m.us_100us_min), static_cast<int>(m.us_100us_max));
    rt_printf("  CAN中断时间:\tmin=%d,\tmax=%d\r\n", static_cast<int>(m.us_can_min), static_cast<int>(m.us_can_max));
    rt_printf(" 开出延时时间:\tmin=%d,\tmax=%d\r\n", static_cast<int>(m.do_delay_min), static_cast<int>(m.do_delay_max));
    // Besides being printed, the longest output delay feeds the running statistic.
    rt_stat_update(&g_stat_do_delay, m.do_delay_max);
    rt_printf("CAN总线接收丢包:%d\r\n", static_cast<int>(m.can_rx_dropped));
    rt_printf("CAN总线发送丢包:%d\r\n", static_cast<int>(m.can_tx_dropped));
    rt_printf("CAN总线总线错误:%d\r\n", static_cast<int>(m.can_hw_bus_errors));
    rt_printf("CAN总线硬件错误:%d\r\n", static_cast<int>(m.can_hw_errors));
    rt_printf("CAN总线硬件溢出:%d\r\n", static_cast<int>(m.can_hw_overrun));
    rt_printf("CAN总线接收溢出:%d\r\n", static_cast<int>(m.can_overrun));
    return 0;
}

int can_app_sb_discover() { return can_send(0, build(CAN_TYPE_DISCOVER, CAN_ADDR_ALL, nullptr, 0)); }

// Offers a slot: one slot byte, then the chip ID. The frame goes to the common address, so the
// chip ID is what singles out the board meant.
int can_app_sb_give_slot(int no, const can_board_res* res)
{
    if (!res) return -2;
    uint8_t d[1 + CAN_CHIP_ID_LEN];
    d[0] = static_cast<uint8_t>(res->slot);
    std::memcpy(d + 1, res->chip_id, CAN_CHIP_ID_LEN);
    return can_send(no, build(CAN_TYPE_SLOT, CAN_ADDR_ALL, d, sizeof d));
}

// Payload: the slot the board reports, its type, then its chip ID. A refusal by equ_get_can_slot
// gives -2 and no offer is sent.
int can_app_sb_discover_recv(int no, const can_frame_head* frame)
{
    if (!frame || frame->len < 2 + CAN_CHIP_ID_LEN) return -1;
    const uint8_t* p = data_of(frame);
    can_board_res* res = equ_get_can_slot(p[0], p[1], p + 2, CAN_CHIP_ID_LEN);
    if (!res) return -2;
    // Remembers the bus that answered; the offer goes back on the same one.
    res->can_ch = no;
    can_brd_error_clear(res->slot);
    can_app_sb_give_slot(no, res);
    return 0;
}

int can_app_sb_slot_recv(const can_frame_head* frame)
{
    if (!frame || frame->len < 1 + CAN_CHIP_ID_LEN) return -1;
    const uint8_t* p = data_of(frame);
    // Slot and chip ID must both match the offer, so an answer from another board or to an older
    // offer does not confirm the entry.
    if (p[0] == can_board.slot && std::memcmp(p + 1, can_board.chip_id, CAN_CHIP_ID_LEN) == 0) {
        can_board.given_slot = 1;
        return 1;
    }
    return 0;
}

// Sum of the bytes modulo 256, e.g. F0 + 20 gives 10 in hex. A null buffer or zero length gives 0.
uint8_t can_app_checksum(const uint8_t* buf, int len)
{
    uint8_t s = 0;
    for (int i = 0; buf && i < len; ++i) s = static_cast<uint8_t>(s + buf[i]);
    return s;
}

// Test frame: a zero byte, the 4-byte frame number, a pattern counting up from 0, and the checksum
// of everything before it. The six bytes around the pattern explain the "- 6", and
// can_app_test_recv checks the same layout.
int can_app_test_send()
{
    for (int no = 0; no < CAN_DEV_NUM; ++no) {
        uint8_t d[CAN_TEST_LEN];
        d[0] = 0;
        put_le32(d + 1, g_no_send[no]);
        for (int i = 0; i < CAN_TEST_LEN - 6; ++i) d[5 + i] = static_cast<uint8_t>(i);
        d[CAN_TEST_LEN - 1] = can_app_checksum(d, CAN_TEST_LEN - 1);
        int ret = can_send(no, build(CAN_TYPE_TEST, CAN_ADDR_ALL, d, sizeof d));
        if (ret >= 0) {
            // The number advances only for an accepted frame, so a full queue leaves no gap in the
            // sequence.
            g_no_send[no]++;
        } else if (ret != -7) {   // a full queue is the load test's normal limit
            rt_printf("can_app_test error:ret=%d\r\n", ret);
        }
    }
    return 0;
}

// Checks run from checksum to leading byte, pattern and frame number, and the first failure
// decides the result: -1, -2, -4 or -5. Each has its own counter, and a failed frame is also
// dumped in hex.
int can_app_test_recv(const can_frame_head* frame)
{
    if (!frame) return -1;
    const int slot = frame->src;
    const int len = frame->len;
    const uint8_t* p = data_of(frame);
    uint32_t no = len >= 5 ? get_le32(p + 1) : 0;
    int ret = 0;
    uint8_t crc = len >= 1 ? p[len - 1] : 0;
    // An empty frame gets 0 against 1, so the printed values differ as well.
    uint8_t check = len >= 1 ? can_app_checksum(p, len - 1) : 1;
    if (len < 1 || crc != check) {
        ++errcount_crc;
        rt_printf("can_app_test_recv:crc error!slot=%d,type=%d,no=%d,   crc=%x,crc_check=%x,errcount_crc=%d\r\n",
                  slot, frame->type, static_cast<int>(no), crc, check, static_cast<int>(errcount_crc));
        ret = -1;
    } else if (p[0] != 0) {
        ++errcount_sb;
        rt_printf("can_app_test_recv:sb error!     slot=%d,type=%d,no=%d,   errcount_sb=%d\r\n", slot, frame->type,
                  static_cast<int>(no), static_cast<int>(errcount_sb));
        ret = -2;
    } else {
        // Bytes 5 .. len-2 count up from 0; the length is their number plus 6.
        bool content_ok = len >= 6;
        for (int i = 5; content_ok && i < len - 1; ++i) content_ok = p[i] == static_cast<uint8_t>(i - 5);
        if (!content_ok) {
            ++errcount_check;
            rt_printf("can_app_test_recv:content error!slot=%d,type=%d,no=%d,   errcount_check=%d\r\n", slot,
                      frame->type, static_cast<int>(no), static_cast<int>(errcount_check));
            // Also reached by frames of 1 to 5 bytes with a good checksum, which are too short for
            // number, pattern and checksum.
            ret = -4;
        } else if (slot >= 3 || no != g_no_recv[slot]) {
            ++errcount_sb_no;
            rt_printf("can_app_test_recv:no error!slot=%d,type=%d,no=%d,   errcount_sb_no=%d\r\n", slot, frame->type,
                      static_cast<int>(no), static_cast<int>(errcount_sb_no));
            ret = -5;
        } else {
            // Only a frame with the expected number moves the count on; after a gap the
            // expectation stays where it was.
            g_no_recv[slot]++;
        }
    }
    if (ret != 0) dump_rx(frame);
    return ret;
}

int can_app_test_printf()
{
    for (int no = 0; no < CAN_DEV_NUM; ++no) rt_printf("slot%02d:%d.\r\n", no, static_cast<int>(g_no_send[no]));
    for (int s = 0; s < 3; ++s) rt_printf("slot%02d:%d.\r\n", s, static_cast<int>(g_no_recv[s]));
    return 0;
}

// Claims the single table entry for a board and returns it, or null when refused. The entry is
// written only after the checks have passed, so a refusal leaves the previous board in place.
can_board_res* equ_get_can_slot(int give_slot, int type, const uint8_t* chip_id, int size)
{
    // A board already reporting the slot held in the table needs no new offer.
    if (give_slot == can_board.slot) return nullptr;
    // The configuration answers 0 both for slot 0 and for "no such board": slot 0
    // counts only when the board there is present and of this type.
    const int slot = equ_get_slot_by_type(type);
    if (slot < 0) return nullptr;
    if (slot == 0 && (equ_slot_check(0) != 0 || g_board_info[0].type != type)) return nullptr;
    int n = size < CAN_CHIP_ID_LEN ? (size > 0 ? size : 0) : CAN_CHIP_ID_LEN;
    // Cleared first so that a shorter ID is padded with zeros and compares equal over the full
    // length later.
    std::memset(can_board.chip_id, 0, CAN_CHIP_ID_LEN);
    if (chip_id) std::memcpy(can_board.chip_id, chip_id, n);
    can_board.type = type;
    can_board.slot = slot;
    // Unconfirmed until can_app_sb_slot_recv sees the board's answer.
    can_board.given_slot = 0;
    const char* name = get_can_name(type);
    std::snprintf(can_board.name, sizeof can_board.name, "%s", name ? name : "");
    return &can_board;
}

int is_can_slot_valid(int i) { return i == 0 && can_board.given_slot == 1 ? 1 : 0; }
int get_can_slot(int i) { return i == 0 ? can_board.slot : -1; }

int get_can_type_from_slot(int slot)
{
    // Type 0 marks an empty entry; without this test slot 0 would match before a board is known.
    if (slot != can_board.slot || can_board.type == 0) return -1;
    return can_board.type;
}

const char* get_can_name(int type)
{
    for (const auto& r : can_board_name)
        if (r.type == type) return r.name;
    return nullptr;
}

int can_id_printf()
{
    if (can_board.type == 0) {
        rt_printf("CAN子板%d：无\r\n", 0);
        return 0;
    }
    const char* name = get_can_name(can_board.type);
    if (name) rt_printf("\r\nCAN子板%d：名称    ：%s\r\n", 0, name);
    else rt_printf("\r\nCAN子板%d：名称   ：无\r\n", 0);
    char hex[2 * CAN_CHIP_ID_LEN + 1];
    Hex2Str(can_board.chip_id, CAN_CHIP_ID_LEN, hex, sizeof hex);
    rt_printf("芯片ID：%s\r\n", hex);
    rt_printf("槽位号：%d\r\n", can_board.slot);
    return 0;
}

int can_brd_error_set() { return 0; }
int can_brd_error_clear(int slot) { return slot; }

// Checks that the table file can be read in full. Returns 0, -1 when it cannot be opened, -2 when
// it is too large or memory is short, and -3 when its size cannot be had or the read falls short.
int equ_init_can_file_res()
{
    int fd = rt_file_open("/app/data/can_brd.csv", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        rt_printf("未找到can_brd.csv文件\r\n");
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < 0) {
        ::close(fd);
        return -3;
    }
    if (st.st_size > CAN_BRD_FILE_MAX) {   // no sub-board table comes near this: never held whole
        ::close(fd);
        return -2;
    }
    size_t size = static_cast<size_t>(st.st_size);
    // The extra byte keeps the request above zero for an empty file, where malloc could return
    // null and look like a lack of memory.
    char* buf = static_cast<char*>(std::malloc(size + 1));
    if (!buf) {
        ::close(fd);
        return -2;
    }
    size_t got = 0;
    while (got < size) {
        ssize_t r = ::read(fd, buf + got, size - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    std::free(buf);   // the contents are not used by this system
    return got == size ? 0 : -3;
}

// Copies one line and returns how many characters to advance to the next. For "ab\r\ncd" it yields
// "ab" and 4. A run of line ends is skipped as one, so blank lines after it vanish.
int get_line_string(const char* text, int text_len, char* out, int out_size)
{
    if (!text || !out || out_size <= 0 || text_len <= 0) return -1;
    int i = 0, n = 0;
    while (i < text_len && text[i] != '\r' && text[i] != '\n') {
        // An overlong line is cut in the output but still consumed to its end, so the next call
        // starts on a fresh line.
        if (n < out_size - 1) out[n++] = text[i];
        ++i;
    }
    out[n] = '\0';
    while (i < text_len && (text[i] == '\r' || text[i] == '\n')) ++i;
    return i;
}

// Copies comma-separated field `part`, counted from 0: part 1 of "12,34,56" gives "34" and 2. An
// empty field returns 0, a missing one -1 with an empty string. The comma search does not stop at
// line ends, so pass a single line.
int get_part_line(const char* line, int part, char* out, int out_size)
{
    if (!line || !out || out_size <= 0 || part < 0) return -1;
    const char* p = line;
    for (int k = 0; k < part; ++k) {
        p = std::strchr(p, ',');
        if (!p) { out[0] = '\0'; return -1; }
        ++p;
    }
    int n = 0;
    while (p[n] && p[n] != ',' && p[n] != '\r' && p[n] != '\n' && n < out_size - 1) {
        out[n] = p[n];
        ++n;
    }
    out[n] = '\0';
    return n;
}

int Hex2Str(const uint8_t* in, int n, char* out, int out_size)
{
    static const char digits[] = "0123456789ABCDEF";
    if (!in || !out || out_size <= 0 || n < 0) return -1;
    int k = 0;
    // Converts whole bytes only and keeps room for the terminator: with out_size 4, the bytes 0A
    // F3 give "0A" and 2.
    for (int i = 0; i < n && k + 2 < out_size; ++i) {
        out[k++] = digits[in[i] >> 4];
        out[k++] = digits[in[i] & 15];
    }
    out[k] = '\0';
    return k;
}

// Reverse of Hex2Str, accepting both letter cases: "1aF0" gives the bytes 1A F0 and returns 2. An
// odd length or too small a buffer is refused before anything is written.
int HexStr2Bytes(const char* in, uint8_t* out, int out_size)
{
    if (!in || !out) return -1;
    int len = static_cast<int>(std::strlen(in));
    if (len % 2 != 0 || len / 2 > out_size) return -1;
    auto val = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (int i = 0; i < len / 2; ++i) {
        int h = val(in[2 * i]), l = val(in[2 * i + 1]);
        // Bytes converted before the bad digit remain in `out`, so its contents count only when
        // the result is not negative.
        if (h < 0 || l < 0) return -1;
        out[i] = static_cast<uint8_t>(h << 4 | l);
    }
    return len / 2;
}
