// lcd_comm.cpp — the panel link (see header).
#include "lcd_comm_priv.h"

#include <cstdlib>
#include <cstring>

#include "adc.h"
#include "down_prog_priv.h"
#include "equ.h"
#include "hmi_bus_priv.h"
#include "hmi_page_priv.h"
#include "hmi_set.h"
#include "hmi_menu_cfg.h"
#include "iec_comm.h"
#include "led_priv.h"
#include "run_stu.h"
#include "rt_crc.h"
#include "rt_file.h"
#include "rt_le.h"
#include "rt_printf.h"
#include "run_para.h"
#include "uart.h"
#include "ustimer.h"


// Runs the link to the operator panel as a dialogue with one outstanding frame. HMI_Board_Recv
// queues panel frames; HMI_Comm_App drains them, turns them into keys and requests, and then lets
// send_step hand out at most one new frame. The drawing calls only fill rings, which are emptied
// in the order commands, bitmaps, text, with a poll when nothing else is due. A shadow of the
// displayed text keeps unchanged characters off the line, so whatever clears the panel must clear
// the shadow too. lcdcomm_init has to run before the cyclic calls. The main picture and the
// character font are loaded from files here as well and held in buffers that their exit functions
// free.
LCD_COMM_DEF g_tLcdComm;
// Ring of bitmap pieces: lcd_DrawImage adds at the head, dot_frame takes from the tail, and equal
// indexes mean empty.
DOT_DATA_BUF_DEF tDot;
MAIN_IMAGE_DEF tImage;
UART_COMM g_tUartHMI;
// Time of the last sign of life from the panel, from which the link loss is measured. Running lamp
// and display tests also push it forward.
uint32_t lcd_comm_delay = 0;
uint8_t* g_hzk_buf = nullptr;
int g_hzk_num = 0;
// 0 without a font, 1 for glyphs in the row order of the file, 3 after _hmi_changehzk has
// rearranged them into columns.
int g_hzk_kind = 0;
int g_lcd_reopen_count = 0;
int g_lcd_reopen_threads = 0;

namespace {
uint32_t g_us_poll = 0;       // last poll
uint32_t g_us_menu = 0;       // last menu-engine run
uint32_t g_us_send = 0;       // last frame sent
uint32_t g_us_led = 0;        // last LED step
uint32_t g_us_led_test = 0;   // LED test start
uint32_t g_us_lcd_test = 0;   // display test start
// Limits the reopening of the channels and the full restart to the first link loss. lcdcomm_init
// leaves it alone, otherwise that restart would allow the next one.
bool g_link_lost_once = false;
// The menu engine has run since the last poll went out. A poll waits for it:
// when a round trip takes longer than the poll interval (a slow line, a loaded
// host), the interval alone would send poll after poll, the engine would never
// run and keys would pile up in the key ring until the oldest are lost.
bool g_menu_since_poll = true;

// Searched in this order by hmi_panel_slot, so the first type found decides the slot.
constexpr uint8_t PANEL_TYPES[] = {65, 68, 70};
constexpr int SHADOW_OVERFLOW_AT = 799;

// --- receive queue of panel frames ---
bool rxq_empty() { return g_tUartHMI.r_head == g_tUartHMI.r_tail; }
// Valid only while the queue is not empty. The frame stays in its slot until rxq_pop, so it must
// be used before the pop.
const uint8_t* rxq_front() { return g_tUartHMI.r_buf[g_tUartHMI.r_tail]; }
void rxq_pop() { g_tUartHMI.r_tail = static_cast<uint8_t>((g_tUartHMI.r_tail + 1) % HMI_RX_FRAMES); }

// --- instruction ring of prepared commands: a full ring drops its oldest ---
void inst_push(uint8_t cmd, const uint8_t* frame, int len)
{
    LCD_INST_BUF_DEF& r = g_tLcdComm.tInstBuf;
    INST_DEF& e = r.tInst[r.head];
    e.cmd = cmd;
    e.len = static_cast<uint16_t>(len);
    std::memcpy(e.para, frame, static_cast<size_t>(len));
    r.head = static_cast<uint8_t>((r.head + 1) % 8);
    // One slot stays free so that a full ring differs from an empty one: 8 slots hold 7 commands.
    // With tail 0 and head 7 a push fills slot 7, the head wraps to 0 and the tail moves to 1,
    // which gives up the oldest command.
    if (r.head == r.tail) r.tail = static_cast<uint8_t>((r.tail + 1) % 8);
}

// Hands one complete frame to ring 1 of the bus: the outstanding frame.
bool send_frame(const uint8_t* frame, int len)
{
    // A refusal by the bus ring changes no state, so the caller can try again in a later pass.
    if (Add_Uart_Frame(BUS_RING_HMI, len, frame) != 0) return false;
    // From here send_step starts no new frame until a panel frame arrives or the resends are used
    // up.
    g_tLcdComm.bRecv = 0;
    g_us_send = ustimer_get_origin();
    return true;
}

bool send_payload(const uint8_t* payload, int n)
{
    uint8_t f[BUS_FRAME_MAX];
    int len = protocol_packet(payload, n, BUS_UNIT_SELF, BUS_UNIT_PANEL, f);
    return len > 0 && send_frame(f, len);
}

// Two bits are kept only when bit 7 is set: 0x80 becomes 2, while 0x40 and 0 both become 0.
uint8_t shadow_attr(uint8_t attrib) { return (attrib & 0x80) ? static_cast<uint8_t>(attrib >> 6) : 0; }

// Builds one text frame from the text requests; false when every request matched.
bool text_frame()
{
    CONTINUE_DATA_BUF_DEF& q = g_tLcdComm.tContinue;
    uint8_t pl[BUS_PAYLOAD_MAX];
    int used = 2;   // command byte and total length
    // The fill mark is tested before a request is added, so the last one may go beyond it.
    // BUS_PAYLOAD_MAX must leave room for one more full request and the four closing bytes.
    while (q.tail != q.head && used - 2 <= LCD_TEXT_FRAME_FILL) {
        const CONTINUE_DATA_DEF& r = q.tBuf[q.tail];
        q.tail = static_cast<uint8_t>((q.tail + 1) % 128);
        const int count = r.attrib & 0x3F;
        // x counts character columns and y counts pixels. The shadow holds one line of LCD_COLS
        // cells for every 4 pixel rows.
        int i = (r.y / 4) * LCD_COLS + r.x;
        // A request that would run past the end of the shadow is compared and stored from cell 0
        // instead, so the copies below stay inside the arrays. The position sent to the panel is
        // not changed.
        if (i + count > SHADOW_OVERFLOW_AT) {
            rt_printf("\r\n LCD BUF溢出!!!\r\n");
            rt_printf("\r\n x=%d ,y=%d", r.x, r.y);
            i = 0;
        }
        const uint8_t attr = shadow_attr(r.attrib);
        // Skips the leading characters the panel already shows. Double-byte characters are
        // compared as a pair, so the sent part does not begin in the middle of one. With "ABCD"
        // shown and "ABXD" requested at x = 3, j stops at 2 and "XD" goes out at pixel (3 + 2) * 8
        // = 40.
        int j = 0;
        while (j < count) {
            const int w = (r.dat[j] > 0x80 && j + 1 < count) ? 2 : 1;
            bool same = true;
            for (int k = 0; k < w; ++k) {
                if (g_tLcdComm.lcdbuf[i + j + k] != r.dat[j + k] || g_tLcdComm.lcdattrib[i + j + k] != attr) same = false;
            }
            if (!same) break;
            j += w;
        }
        if (j >= count) continue;   // the panel shows it already
        const int rest = count - j;
        pl[used++] = static_cast<uint8_t>((r.x + j) * 8);
        pl[used++] = r.y;
        pl[used++] = static_cast<uint8_t>((r.attrib & 0xC0) | rest);
        std::memcpy(pl + used, r.dat + j, static_cast<size_t>(rest));
        used += rest;
        // The shadow takes the new text when the frame is built, not when it is answered. If the
        // answer never comes, the restart after the last resend clears the shadow and asks for a
        // redraw.
        std::memcpy(g_tLcdComm.lcdbuf + i + j, r.dat + j, static_cast<size_t>(rest));
        std::memset(g_tLcdComm.lcdattrib + i + j, attr, static_cast<size_t>(rest));
    }
    // Nothing differed, so no frame is spent and send_step can go on to the poll or the menu
    // engine.
    if (used == 2) return false;
    pl[0] = LCD_CMD_TEXT;
    // The length is a single byte, so the records of one frame must stay within 255 bytes.
    pl[1] = static_cast<uint8_t>(used - 2);
    std::memset(pl + used, 0, 4);
    return send_payload(pl, used + 4);
}

// Builds one bitmap frame from the bitmap ring.
bool dot_frame()
{
    uint8_t pl[BUS_PAYLOAD_MAX];
    int used = 2;
    while (tDot.tail != tDot.head) {
        const DOT_DATA_DEF& d = tDot.dot[tDot.tail];
        // The first record is taken whatever its size, so the ring cannot get stuck. Record
        // headers count towards the limit as well, so a record filled to LCD_DOT_DATA travels
        // alone.
        if (used > 2 && used - 2 + d.num > LCD_DOT_DATA) break;
        put_le16(pl + used, static_cast<uint16_t>(d.x));
        put_le16(pl + used + 2, static_cast<uint16_t>(d.y));
        put_le16(pl + used + 4, static_cast<uint16_t>(d.w));
        put_le16(pl + used + 6, static_cast<uint16_t>(d.ex));
        pl[used + 8] = d.mode;
        pl[used + 9] = d.num;
        std::memcpy(pl + used + 10, d.dat, d.num);
        used += 10 + d.num;
        tDot.tail = static_cast<uint8_t>((tDot.tail + 1) % 64);
    }
    pl[0] = LCD_CMD_DOT;
    pl[1] = static_cast<uint8_t>(used - 2);
    std::memset(pl + used, 0, 4);
    return send_payload(pl, used + 4);
}

void prepare(uint8_t cmd, const uint8_t* para, int len) { _add_inst_frame(cmd, para, len); }

void run_menu()
{
    g_us_menu = ustimer_get_origin();
    g_menu_since_poll = true;
    mmi_Menu_Task();
}

// The first half turns request flags into prepared commands, the second sends at most one frame.
// Commands are prepared even while an answer is outstanding; they wait in the instruction ring.
void send_step()
{
    LCD_COMM_DEF& c = g_tLcdComm;
    if (c.tInit.flag) {
        // Older commands and texts are dropped: they belong to the state before the restart, and
        // the empty ring has room for the commands below in their order.
        c.tInstBuf.head = c.tInstBuf.tail = 0;
        c.tContinue.head = c.tContinue.tail = 0;
        std::memset(c.lcdbuf, 0, sizeof c.lcdbuf);
        std::memset(c.lcdattrib, 0, sizeof c.lcdattrib);
        c.tLight.light = 1;
        prepare(LCD_CMD_INIT, c.tInit.para, 32);
        prepare(LCD_CMD_CLEAR, nullptr, 0);
        const uint8_t on = 1;
        prepare(LCD_CMD_LIGHT, &on, 1);
        c.bClrScreen = 0;
        c.tLight.flag = 0;
        c.tInit.flag = 0;
        // The panel has lost its lamps and its picture, so the LED words must go out even if
        // unchanged and the form must be redrawn.
        c.bFreshLed = 1;
        c.bRefresh = 1;
    } else {
        if (c.bClrScreen) {
            prepare(LCD_CMD_CLEAR, nullptr, 0);
            c.bClrScreen = 0;
        }
        if (c.tLight.flag) {
            const uint8_t v = static_cast<uint8_t>(c.tLight.light);
            prepare(LCD_CMD_LIGHT, &v, 1);
            c.tLight.flag = 0;
        }
        // The lamp test and the display test exclude each other. A request made while the other
        // test runs keeps its flag and starts when that test has ended.
        if (c.bTestLed && !c.bLcdUpdate) {
            prepare(LCD_CMD_LED_TEST, nullptr, 0);
            c.bTestLed = 0;
            c.bLedUpdate = 1;
            g_us_led_test = ustimer_get_origin();
        }
        if (c.bLedUpdate) {
            if (ustimer_get_duration(g_us_led_test) >= LCD_LED_TEST_US) c.bLedUpdate = 0;
            else lcd_comm_delay = ustimer_get_origin();
        }
        if (c.bTestLcd && !c.bLedUpdate) {
            prepare(LCD_CMD_LCD_TEST, nullptr, 0);
            c.bTestLcd = 0;
            c.bLcdUpdate = 1;
            g_us_lcd_test = ustimer_get_origin();
        }
        if (c.bLcdUpdate) {
            if (ustimer_get_duration(g_us_lcd_test) >= LCD_LCD_TEST_US) c.bLcdUpdate = 0;
            else lcd_comm_delay = ustimer_get_origin();
        }
        if (c.bTeleMatch) {
            const uint8_t v = 0x10;
            prepare(LCD_CMD_TELE, &v, 1);
            c.tTele.cmd = v;
        }
        if (c.bTeleClrMatch) {
            const uint8_t v = 0x20;
            prepare(LCD_CMD_TELE, &v, 1);
            c.tTele.cmd = v;
        }
        c.bTeleMatch = c.bTeleClrMatch = 0;
        // Lamp states wait until the panel has been heard from. They are sent only when one of the
        // two words differs from the last sent pair or bFreshLed forces it, which saves line time.
        if (c.b_init_OK && ustimer_get_duration(g_us_led) >= LCD_LED_US) {
            g_us_led = ustimer_get_origin();
            led_pulse_step();
            led_to_hmi();
            if (g_dw_led[0] != g_dw_ledsave[0] || g_dw_led[1] != g_dw_ledsave[1] || c.bFreshLed) {
                uint8_t w[8];
                put_le32(w, g_dw_led[0]);
                put_le32(w + 4, g_dw_led[1]);
                prepare(LCD_CMD_LED, w, 8);
                g_dw_ledsave[0] = g_dw_led[0];
                g_dw_ledsave[1] = g_dw_led[1];
                c.bFreshLed = 0;
            }
            led_pulse_clear();
        }
    }

    // Keys waiting are acted on now, whatever frames are due: every key brings an
    // acknowledge and the text it changes, so an engine that waited for a quiet
    // line would see the key ring overflow while a person types.
    if (c.tKey.tail != c.tKey.head) run_menu();

    if (!c.bRecv) {
        if (ustimer_get_duration(g_us_send) >= LCD_ANSWER_US) {
            // No answer in time: the outstanding frame is handed to the bus again, up to
            // LCD_RESEND_MAX times. After that the wait is given up and the next pass starts the
            // panel from the beginning.
            if (c.ReSend < LCD_RESEND_MAX) {
                Sub_Uart_Frame(BUS_RING_HMI);
                ++c.ReSend;
                g_us_send = ustimer_get_origin();
            } else {
                c.bRecv = 1;
                c.ReSend = 0;
                c.tInit.flag = 1;
            }
        }
        return;
    }

    c.ReSend = 0;
    LCD_INST_BUF_DEF& r = c.tInstBuf;
    if (r.tail != r.head) {
        const INST_DEF& e = r.tInst[r.tail];
        // The command leaves the ring only once the bus has accepted it; otherwise the same one is
        // tried in the next pass.
        if (send_frame(e.para, e.len)) r.tail = static_cast<uint8_t>((r.tail + 1) % 8);
        return;
    }
    // Bitmaps go out before waiting text, so text of the same form is painted after the pictures.
    if (tDot.tail != tDot.head) {
        dot_frame();
        return;
    }
    if (c.tContinue.tail != c.tContinue.head && text_frame()) return;
    // The time between polls belongs to the menu engine, which runs every LCD_MENU_US. A poll
    // needs both the elapsed interval and an engine run since the last one.
    if (ustimer_get_duration(g_us_poll) < LCD_POLL_US || !g_menu_since_poll) {
        if (ustimer_get_duration(g_us_menu) >= LCD_MENU_US) run_menu();
        return;
    }
    uint8_t pl[5] = {LCD_CMD_POLL, 0, 0, 0, 0};
    if (send_payload(pl, 5)) {
        g_us_poll = ustimer_get_origin();
        g_menu_since_poll = false;
        c.bCall = 1;
    }
}

void key_push(uint8_t code)
{
    LCD_KEY_DEF& k = g_tLcdComm.tKey;
    // With lcd_type 0, key 2 is treated as key 1 and bit 7 is kept: 0x02 becomes 0x01 and 0x82
    // becomes 0x81.
    if (g_tScreen.lcd_type == 0 && (code & 0x7F) == 2) code = static_cast<uint8_t>((code & 0x80) | 1);
    k.keybuf[k.head] = code;
    k.head = static_cast<uint8_t>((k.head + 1) % 8);
    if (k.head == k.tail) k.tail = static_cast<uint8_t>((k.tail + 1) % 8);
}

// Re-opens every protocol-7 channel (once after start, on the first link loss).
void reopen_panel_channels()
{
    ++g_lcd_reopen_count;
    for (int ch = 0; ch < UART_CHANNEL_NUM; ++ch) {
        const SERIAL_PARA& p = tRunPara.tUartPara[ch];
        if (p.wProtocol != 7) continue;
        const int port = UART_CHANNEL[ch];
        // Channels without a port are passed over, and so is the console port, which must not be
        // reopened with the panel's line settings.
        if (port < 0 || port == uart_get_console_port()) continue;
        uart_open(port, p.wBaud, p.wParity);
        g_h_boj.fd = port;
        user_conf_init();
        uart_isr_thread_create(ch);
        ++g_lcd_reopen_threads;
    }
}

// A bitmap inside a buffer of `size` bytes at offset `off`: width 8..160 in
// steps of 8, height 1..160, rows within the buffer.
bool bitmap_ok(const uint8_t* buf, uint32_t size, uint32_t off)
{
    if (off == 0) return true;   // none
    // The offset is compared first because the subtraction is unsigned and would wrap for an
    // offset beyond the end. The four bytes are width and height.
    if (off > size || size - off < 4) return false;
    const uint16_t w = get_le16(buf + off), h = get_le16(buf + off + 2);
    if (w < 8 || w > LCD_PIXELS || w % 8 != 0 || h == 0 || h > LCD_PIXELS) return false;
    // A 16 x 16 bitmap needs 2 * 16 = 32 bytes behind its 4-byte header.
    return size - off - 4 >= static_cast<uint32_t>(w / 8) * h;
}
}  // namespace

int hmi_panel_slot(void)
{
    for (uint8_t t : PANEL_TYPES) {
        const int s = equ_get_slot_by_type(t);
        // 0 also means "none": slot 0 counts only when it holds that type.
        if (s != 0) return s;
        if (g_equ_config->equ_slot_num > 0 && g_board_info[0].is_ok && g_board_info[0].type == t) return 0;
    }
    return -1;
}

// Brings the link to its starting state, also on the first link loss. Frames, keys and drawings
// still queued are discarded with the memsets.
void lcdcomm_init(void)
{
    LCD_COMM_DEF& c = g_tLcdComm;
    std::memset(&c, 0, sizeof c);
    std::memset(&g_tUartHMI, 0, sizeof g_tUartHMI);
    std::memset(&tDot, 0, sizeof tDot);
    led_init_hmi();
    mainImage_Init();
    mmd_menu_cfg_init();
    mmi_ScreenInit();
    // Nothing is outstanding, so the first send_step may send at once; the init flag makes it
    // begin with the start commands.
    c.bRecv = 1;
    c.tInit.flag = 1;
    c.bCall = 1;
    g_menu_since_poll = true;
    lcd_comm_delay = ustimer_get_origin();
    g_us_send = g_us_poll = g_us_menu = g_us_led = lcd_comm_delay;
    g_dw_led[0] = g_dw_led[1] = 0;
    g_dw_ledsave[0] = g_dw_ledsave[1] = 0;
    const int slot = hmi_panel_slot();
    if (slot >= 0) {
        for (uint32_t i = 0; i < g_equ_config->do_num; ++i) {
            const equ_config_do& d = g_equ_config_do[i];
            // The init command carries one byte per output of the panel board, placed by output
            // index. The limit of 32 is the size of that parameter block.
            if (d.slot == slot && d.index < 32) c.tInit.para[d.index] = static_cast<uint8_t>(d.time_pulse & 0xFF);
        }
    }
}

int HMI_Board_Recv(int len, const uint8_t* frame)
{
    // Six bytes is the minimum because HMI_Comm_App reads up to f[5] without checking the length
    // again.
    if (frame == nullptr || len < 6 || len > BUS_FRAME_MAX) return -1;
    const uint8_t nh = static_cast<uint8_t>((g_tUartHMI.r_head + 1) % HMI_RX_FRAMES);
    // A full queue refuses the frame: advancing onto the tail would empty it.
    if (nh == g_tUartHMI.r_tail) return -2;
    std::memcpy(g_tUartHMI.r_buf[g_tUartHMI.r_head], frame, static_cast<size_t>(len));
    // The head moves only after the copy, so an entry counted as queued is complete.
    g_tUartHMI.r_head = nh;
    return 0;
}

void HMI_Comm_App(void)
{
    LCD_COMM_DEF& c = g_tLcdComm;
    // During a program download the panel frames belong to the download code and nothing else is
    // sent from here, so keys, drawing and polls rest until it ends.
    if (is_down_program()) {
        if (rxq_empty()) {
            down_program_recv_timeout();
        } else {
            down_program_recv(rxq_front());
            rxq_pop();
            // A frame from the panel: the link is alive while the download talks.
            lcd_comm_delay = ustimer_get_origin();
        }
        down_program_send();
        return;
    }
    if (rxq_empty()) {
        // Silence for too long puts the panel back to uninitialised and repeats the start
        // commands. Only the first loss also reopens the channels and rebuilds everything.
        // Restarting the timer below spaces the attempts by the full timeout.
        if (ustimer_get_duration(lcd_comm_delay) > LCD_LINK_LOST_US) {
            c.b_init_OK = 0;
            c.tInit.flag = 1;
            if (!g_link_lost_once) {
                g_link_lost_once = true;
                reopen_panel_channels();
                mainimage_exit();
                lcdcomm_init();
            }
            lcd_comm_delay = ustimer_get_origin();
        }
        if (rxq_empty()) {
            send_step();
            return;
        }
    }
    // Every queued panel frame in order (a resend can bring two answers in one pass).
    while (!rxq_empty()) {
        const uint8_t* f = rxq_front();
        c.b_init_OK = 1;
        // Only the low five bits carry the type. The argument byte counts only when the length in
        // f[1] is at least 2; otherwise 0 is used.
        const uint8_t type = static_cast<uint8_t>(f[4] % 32);
        const uint8_t arg = f[1] >= 2 ? f[5] : 0;
        switch (type) {
        case LCD_TYPE_KEY:
            key_push(arg);
            g_tScreen.lnLightTime = dTCounter.load(std::memory_order_relaxed);
            // Backlight on, unless on is what the panel was last told: a command
            // per key would take every other frame of the line while a person types.
            if (c.tLight.light != 1) {
                c.tLight.flag = 1;
                c.tLight.light = 1;
            }
            prepare(LCD_CMD_KEY_ACK, nullptr, 0);
            break;
        case LCD_TYPE_RMT_KEY:
            g_rmt_op.key.store(arg, std::memory_order_relaxed);
            prepare(LCD_CMD_KEY_ACK, nullptr, 0);
            break;
        case LCD_TYPE_REQUEST:
            // Argument 1 asks for the complete start sequence; any other value only for a cleared
            // and redrawn screen.
            if (arg == 1) c.tInit.flag = 1;
            else {
                // The panel cleared itself: forget the shadow so the redrawn form goes out whole.
                std::memset(c.lcdbuf, 0, sizeof c.lcdbuf);
                std::memset(c.lcdattrib, 0, sizeof c.lcdattrib);
                c.bClrScreen = 1;
                c.bRefresh = 1;
            }
            break;
        default: break;
        }
        rxq_pop();
    }
    lcd_comm_delay = ustimer_get_origin();
    // Any panel frame counts as the answer to the outstanding one, whatever its type, and lets
    // send_step send the next.
    c.bRecv = 1;
    send_step();
}

// Packs the command into a complete bus frame at once, so send_step only has to hand it over. The
// payload is the command byte, the parameters and four zero bytes, hence len + 5: the 32-byte init
// block makes 37. On -1 nothing is queued.
int _add_inst_frame(uint8_t cmd, const uint8_t* para, int len)
{
    if (len < 0 || len + 5 > BUS_PAYLOAD_MAX || (len > 0 && para == nullptr)) return -1;
    uint8_t pl[BUS_PAYLOAD_MAX];
    pl[0] = cmd;
    if (len > 0) std::memcpy(pl + 1, para, static_cast<size_t>(len));
    std::memset(pl + 1 + len, 0, 4);
    uint8_t f[BUS_FRAME_MAX];
    const int n = protocol_packet(pl, len + 5, BUS_UNIT_SELF, BUS_UNIT_PANEL, f);
    if (n < 0) return -1;
    inst_push(cmd, f, n);
    return 0;
}

int HMI_add_inst_frame(uint8_t cmd, const uint8_t* para, int len) { return _add_inst_frame(cmd, para, len); }

int Add_Continue_Data(int x, int y, const char* text, int length, int mode)
{
    if (text == nullptr || x < 0 || x >= LCD_COLS || y < 0 || y >= LCD_PIXELS || length <= 0) return -1;
    int n = length;
    // For this display type the text ends at the right edge instead of running on into the next
    // line.
    if (g_tScreen.lcd_type == 160 && x + n > LCD_COLS) n = LCD_COLS - x;
    if (n > LCD_TEXT_MAX) n = LCD_TEXT_MAX;
    if (n < length) {
        // Never cut inside a GBK pair: count the pairs up to the cut.
        int j = 0;
        while (j < n) j += (static_cast<uint8_t>(text[j]) > 0x80 && j + 1 < length) ? 2 : 1;
        // If the cut falls inside a pair, its first byte goes too. Three pairs cut to n = 5 count
        // j = 2, 4, 6, so n becomes 4. A single column left for a pair gives 0 and the request is
        // refused.
        if (j > n) n -= 1;
    }
    if (n <= 0) return -1;
    CONTINUE_DATA_BUF_DEF& q = g_tLcdComm.tContinue;
    CONTINUE_DATA_DEF& r = q.tBuf[q.head];
    r.x = static_cast<uint8_t>(x);
    r.y = static_cast<uint8_t>(y);
    const uint8_t attr = mode == 1 ? 0x80 : (mode == 2 ? 0x40 : 0);
    // Mode and length share one byte: mode 1 with 10 bytes is 0x8A. LCD_TEXT_MAX must therefore
    // not exceed 63.
    r.attrib = static_cast<uint8_t>(attr | n);
    std::memcpy(r.dat, text, static_cast<size_t>(n));
    q.head = static_cast<uint8_t>((q.head + 1) % 128);
    // A full ring gives up its oldest request, and the caller still gets 0.
    if (q.head == q.tail) q.tail = static_cast<uint8_t>((q.tail + 1) % 128);
    return 0;
}

// Text queued before the clear is dropped, since it would otherwise be painted after it. Text
// added after this call appears correctly, because prepared commands go out before text.
void Add_Clear_Screen(void)
{
    g_tLcdComm.tContinue.head = g_tLcdComm.tContinue.tail = 0;
    std::memset(g_tLcdComm.lcdbuf, 0, sizeof g_tLcdComm.lcdbuf);
    std::memset(g_tLcdComm.lcdattrib, 0, sizeof g_tLcdComm.lcdattrib);
    g_tLcdComm.bClrScreen = 1;
}

int lcd_DrawImage(int x, int y, const uint8_t* bitmap, int mode)
{
    if (bitmap == nullptr) return -1;
    const int w = get_le16(bitmap), h = get_le16(bitmap + 2);
    if (w > LCD_PIXELS || h > LCD_PIXELS || x > LCD_PIXELS || y > LCD_PIXELS || x < 0 || y < 0) {
        rt_printf("\r\n image error !width=%d height=%d", w, h);
        return -1;
    }
    const int bpr = w / 8;
    // A bitmap narrower than 8 pixels or without height draws nothing and is not an error. For
    // other widths, pixels beyond the last full byte are left out.
    if (bpr == 0 || h == 0) return 0;
    const uint8_t* data = bitmap + 4;
    // Starts a piece in the head slot, which stays outside the ring until close_rec moves the
    // head. x and w describe the whole picture, y and ex the place where this piece begins: for a
    // picture at 10, 20, a cut at row 3, byte 2 gives y = 23 and ex = 26.
    auto open_rec = [&](int row, int col) -> DOT_DATA_DEF& {
        DOT_DATA_DEF& d = tDot.dot[tDot.head];
        d.x = static_cast<int16_t>(x);
        d.y = static_cast<int16_t>(y + row);
        d.w = static_cast<int16_t>(w);
        d.ex = static_cast<int16_t>(x + 8 * col);
        d.mode = static_cast<uint8_t>(mode);
        d.num = 0;
        return d;
    };
    auto close_rec = [&]() {
        tDot.head = static_cast<uint8_t>((tDot.head + 1) % 64);
        // A picture with more pieces than the ring can hold pushes out the oldest ones not yet
        // sent.
        if (tDot.head == tDot.tail) tDot.tail = static_cast<uint8_t>((tDot.tail + 1) % 64);
    };
    DOT_DATA_DEF* d = &open_rec(0, 0);
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < bpr; ++col) {
            if (d->num == LCD_DOT_DATA) {
                close_rec();
                d = &open_rec(row, col);
            }
            d->dat[d->num++] = data[row * bpr + col];
        }
    }
    if (d->num > 0) close_rec();
    return 0;
}

// Only leaves a request, 0 for the lamps and 1 for the display; send_step starts the test when the
// other one is not running. Other values do nothing.
void add_led_test(int n)
{
    if (n == 0) g_tLcdComm.bTestLed = 1;
    else if (n == 1) g_tLcdComm.bTestLcd = 1;
}

void add_rmt_pair(int n)
{
    if (n == 0) g_tLcdComm.bTeleMatch = 1;
    else if (n == 1) g_tLcdComm.bTeleClrMatch = 1;
}

uint8_t Get_Key(void)
{
    LCD_KEY_DEF& k = g_tLcdComm.tKey;
    // 255 means no key is waiting, so it cannot be used as a key code.
    if (k.tail == k.head) return 255;
    const uint8_t code = k.keybuf[k.tail];
    k.tail = static_cast<uint8_t>((k.tail + 1) % 8);
    return code;
}

// Loads the main picture: position, background offset and switch count in the first 10 bytes, then
// 24 bytes per switch, the measurement count and 38 bytes per measurement. Any previous picture is
// released first, so a failure leaves none at all.
int mainImage_Init(void)
{
    mainimage_exit();
    uint8_t* buf = nullptr;
    size_t size = 0;
    const int r = rt_file_load(MAIN_IMAGE_FILE, 0, &buf, &size);
    if (r == -2) {
        rt_printf("\r\n分配mainImage.lcd内存失败\r\n");
        return -2;
    }
    if (r != 0) return r == -1 ? -1 : -3;
    // Gives up on a damaged file: the buffer is freed and the fields already filled are cleared.
    // tImage.pBuf is still null at this point, so the buffer is not freed a second time later.
    auto drop = [&](const char* why) {
        rt_printf("\r\nmainImage.lcd文件头错误(%s)\r\n", why);
        std::free(buf);
        std::memset(&tImage, 0, sizeof tImage);
        return -4;
    };
    const uint32_t n = static_cast<uint32_t>(size);
    if (n < 12) return drop("size");
    tImage.sImageX = get_le16(buf);
    tImage.sImageY = get_le16(buf + 2);
    tImage.lnImageAddr = get_le32(buf + 4);
    if (!bitmap_ok(buf, n, tImage.lnImageAddr)) return drop("background");
    const uint32_t nyx = get_le16(buf + 8);
    // Counts and offsets must lie within the file before any record is read.
    const uint32_t yx_take = nyx < MAIN_IMAGE_UNITS ? nyx : MAIN_IMAGE_UNITS;
    // The sum is made in 64 bits so it cannot wrap. Two switches need 10 + 48 = 58 bytes, and the
    // measurement count then starts at offset 58.
    if (10 + static_cast<uint64_t>(yx_take) * 24 > n) return drop("switch records");
    uint32_t p = 10;
    int stored = 0;
    for (uint32_t i = 0; i < yx_take; ++i, p += 24) {
        D_UNIT_DEF u{};
        u.sx = get_le16(buf + p);
        u.sy = get_le16(buf + p + 2);
        u.yx_di = get_le16(buf + p + 4);
        u.yx_attrib = buf[p + 6];
        u.yx_value = 0;
        u.addr_close = get_le32(buf + p + 12);
        u.addr_open = get_le32(buf + p + 16);
        u.addr_third = get_le32(buf + p + 20);
        if (!bitmap_ok(buf, n, u.addr_close) || !bitmap_ok(buf, n, u.addr_open) || !bitmap_ok(buf, n, u.addr_third)) {
            // A switch with a bad bitmap is left out while the rest are kept. They are stored
            // without gaps, so positions in tYxUnits can differ from those in the file.
            rt_printf("\r\nmainImage.lcd开关图元%u错误\r\n", static_cast<unsigned>(i));
            continue;
        }
        tImage.tYxUnits[stored++] = u;
    }
    tImage.sYxNum = static_cast<uint16_t>(stored);
    tImage.sYcNum = 0;
    if (nyx < MAIN_IMAGE_UNITS) {
        if (static_cast<uint64_t>(p) + 2 > n) return drop("measurement count");
        const uint32_t nyc = get_le16(buf + p);
        p += 2;
        const uint32_t yc_take = nyc < MAIN_IMAGE_UNITS ? nyc : MAIN_IMAGE_UNITS;
        if (p + static_cast<uint64_t>(yc_take) * 38 > n) return drop("measurement records");
        for (uint32_t i = 0; i < yc_take; ++i, p += 38) {
            YC_UNIT_DEF& u = tImage.tYcUnits[i];
            u.sx = get_le16(buf + p);
            u.sy = get_le16(buf + p + 2);
            u.yc_di = get_le16(buf + p + 4);
            std::memcpy(u.fmtstr, buf + p + 6, 32);
            // The format fills its 32 bytes and may carry no terminator, so the end is set here.
            u.fmtstr[32] = u.fmtstr[33] = 0;
        }
        tImage.sYcNum = static_cast<uint16_t>(yc_take);
    }
    // From here tImage owns the buffer and mainimage_exit frees it. The bitmap addresses in the
    // records are offsets into this buffer, so it must live as long as they are used.
    tImage.pBuf = buf;
    tImage.size = n;
    m_LockIcon[0] = ' ';
    m_LockIcon[1] = 0;
    return 0;
}

int mainimage_exit(void)
{
    std::free(tImage.pBuf);
    // The cleared pointer makes a second call harmless, because free accepts null.
    std::memset(&tImage, 0, sizeof tImage);
    return 0;
}

int hzk_read_file(void)
{
    hzk_exit();
    uint8_t* buf = nullptr;
    size_t size = 0;
    const int r = rt_file_load(HZK_FILE, 0, &buf, &size);
    if (r != 0) return r;
    if (size < 3) {
        std::free(buf);
        return -11;
    }
    const uint16_t stored = get_le16(buf + size - 2);
    // The last two bytes hold the checksum of everything before them, low byte first. The globals
    // are set only after it matches, so a damaged file leaves no font loaded.
    if (CrcStr(buf, static_cast<int>(size - 2)) != stored) {
        std::free(buf);
        return -4;
    }
    g_hzk_buf = buf;
    // One glyph takes 32 bytes, 16 rows of 2: a file of 6402 bytes holds 200 glyphs.
    g_hzk_num = static_cast<int>((size - 2) / 32);
    g_hzk_kind = 1;
    return 0;
}

void _hmi_changehzk(int kind)
{
    if (g_hzk_buf == nullptr) return;
    if (kind == 1) {
        g_hzk_kind = 1;
        return;
    }
    // The glyphs are rearranged in place, so converting them twice would scramble them; a font
    // already marked 3 is left as it is.
    if (kind != 3 || g_hzk_kind == 3) return;
    for (int g = 0; g < g_hzk_num; ++g) {
        uint8_t* s = g_hzk_buf + g * 32;
        uint8_t out[32] = {};
        // Quarters: top left, top right, bottom left, bottom right; byte k of a
        // quarter holds its column k with the top row in bit 0.
        for (int q = 0; q < 4; ++q) {
            // Quarter 3 reads rows 8 to 15 of the right-hand byte.
            const int row0 = (q / 2) * 8, byte_in_row = q % 2;
            for (int k = 0; k < 8; ++k) {
                uint8_t v = 0;
                for (int r = 0; r < 8; ++r) {
                    // The leftmost pixel of a byte is bit 7, hence 0x80 >> k. A glyph with only
                    // its top left pixel set, s[0] = 0x80, gives out[0] = 0x01; the pixel below
                    // it, s[2] = 0x80, would give 0x02.
                    if (s[(row0 + r) * 2 + byte_in_row] & (0x80 >> k)) v = static_cast<uint8_t>(v | (1 << r));
                }
                out[q * 8 + k] = v;
            }
        }
        // Written back only when all four quarters are done, since each of them still reads the
        // original rows.
        std::memcpy(s, out, 32);
    }
    g_hzk_kind = 3;
}

int hzk_exit(void)
{
    std::free(g_hzk_buf);
    g_hzk_buf = nullptr;
    g_hzk_num = 0;
    g_hzk_kind = 0;
    return 0;
}
