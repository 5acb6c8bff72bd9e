// maintain.cpp — the maintenance protocol (see header).
#include "maintain_priv.h"

#include "adc.h"
#include "main_state.h"
#include "bat.h"
#include "brd_chan.h"
#include "dcfactor.h"
#include "dido.h"
#include "down_prog.h"
#include "equ.h"
#include "factor.h"
#include "file_code.h"
#include "file_install.h"
#include "hf_dir.h"
#include "hmi_bus_priv.h"
#include "hmi_set.h"
#include "hmi_secret.h"
#include "iec101.h"
#include "iec_comm.h"
#include "iec_transfile.h"
#include "lcd_comm_priv.h"
#include "led_priv.h"
#include "net_inet.h"
#include "net_maintain_priv.h"
#include "plat_clock.h"
#include "rcd.h"
#include "rmt_ctrl.h"
#include "rt_crc.h"
#include "rt_env.h"
#include "rt_err.h"
#include "rt_file.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "rt_socket.h"
#include "rt_time.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu.h"
#include "set_file.h"
#include "set_store.h"
#include "soe.h"
#include "soe_def.h"
#include "soe_save.h"
#include "sw_adjust.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "sys_time.h"
#include "tbl.h"
#include "upd_allow.h"
#include "ustimer.h"
#include "watchdog.h"
#include "hs_log.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Runs the maintenance protocol for two sources: a network port that delivers single bytes and the
// panel bus, which delivers whole frames. Each has its own buffer with a ready flag. The main-loop
// step copies a ready frame out, frees the buffer, then executes the copy: file requests go to the
// file transfer, commands to the interpreter, and the answer is framed and sent back the way it
// came. The interpreter checks code, length and access before it runs a command. Logins, failure
// counts and blocks are kept per transport. MainTain_Init must run first, since it clears this
// state and loads the password.
maintain_def g_mtbuf;
maintain_def g_mtbuf_bus;
maintain g_maintain;
int g_mt_rs232 = 0;
// The interpreter has no transport parameter and reads this instead, so it must be set before each
// call of Maintain_Manage, as execute does. It decides whose login, failure count and block apply.
int g_mt_transport = MT_TR_NET;
// alive_us0 is the time of the last command from either source. Maintain_Applay closes the session
// when it gets older than MT_SESSION_US, and ends the remote test in the same way by the age of
// rmttest_us0.
uint32_t alive_us0, alive_us1, rmttest_us0, rmttest_us1;
const char szTool[] = "PVD QZ-R512 1.00.01";   // the tool banner of the identification answer

namespace {

constexpr int LOG_OPERATE = 1;             // operation log
constexpr int MT_LINK_BASE = 100;          // file-transfer link numbers of the network and bus

// The maintenance password, plain, in memory only; `s_pwd_ok` 0 when neither the
// file nor the default could give one (every login then fails).
uint8_t s_pwd[MT_PWD_LEN];
int s_pwd_ok = 0;

// Login state of one transport. A login made on the bus opens nothing on the network, and a block
// on one leaves the other usable. last_us moves forward with each command or file request under a
// live login, so it measures idle time and not the age of the login. block_us has a meaning only
// while blocked is set.
struct mt_login {
    int on;
    uint32_t last_us;
    int fails;            // wrong passwords in a row
    int blocked;
    uint32_t block_us;
    uint32_t conn;        // network: the 6008 connection the login was made on
};
mt_login s_login[MT_TR_NUM];

// Command 35: the restart runs once the reply has gone out.
int s_reset_pending = 0;
// Start of the delay before the restart; read only while s_reset_pending is set.
uint32_t s_reset_us = 0;

// A network reply without a client is offered again every 10 s, a few times,
// then dropped (a tool that comes back later asks again).
int s_net_resends = 0;

// The network frame last taken off the receiver (main loop only), for
// Maintain_uart_send; its length 0 when there is none.
uint8_t s_last_net[MT_BUF_SIZE];
int s_last_net_len = 0;

// Length of the checked frame at `f` up to its end byte (fixed or variable frame).
int net_frame_len(const uint8_t* f) { return f[0] == 0x68 ? f[1] + 6 : 5; }

// Command 44: modification-time snapshots per row of the transferable-file table.
uint32_t s_file_time[FILE_LIST_NUM];

// Command 48: recording-list pages.
char s_rcd_path[9][64];
// Total is the number of paths found when the list was built, cursor the index of the current
// page's first path, and left the number of paths from the cursor on. They belong together: only
// cmd_rcd_name moves them.
int s_rcd_total = 0, s_rcd_left = 0, s_rcd_cursor = 0;

uint32_t now_us() { return ustimer_get_origin(); }

void oplog(const char* text) { log_str_time(LOG_OPERATE, text, 0, 0); }

// Stores the low byte first, one byte at a time, so it works at odd offsets of a reply whatever
// the processor's alignment or byte order. 0x1234 becomes 34 12.
void put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Same order as put16: 0x12345678 becomes 78 56 34 12. Signed values are passed through a uint32_t
// cast and keep their two's complement bits.
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The top byte is widened before its shift: as a plain int, a byte of 0x80 or more shifted by 24
// would run into the sign bit.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// Marks a reply as positive by bit 7 of the code byte and hands its length through. r[1] must
// already hold the command code; codes end at 56 (0x38), so bits 6 and 7 are free for the result.
// Command 5 is answered with 0x85.
int ok(uint8_t* r, int n)
{
    r[1] = uint8_t(r[1] | 0x80);
    return n;
}
// Builds the short refusal: type, code with bit 6 set, error number. A refused login (52 is 0x34)
// is answered with 0x74. It overwrites r[2], so commands that echo a parameter there and put the
// error further back build their refusals themselves.
int err(uint8_t* r, uint8_t e)
{
    r[1] = uint8_t(r[1] | 0x40);
    r[2] = e;
    return 3;
}

// The program's build date and time (19 characters and the terminator).
void build_time(char out[20])
{
    // Copies exactly 19 bytes without looking for a terminator, so the source text must be at
    // least that long.
    std::memcpy(out, app_build_time(), 19);
    out[19] = 0;
}

// ---- access -------------------------------------------------------------------

bool tr_valid(int tr) { return tr >= 0 && tr < MT_TR_NUM; }

// Tells whether the transport's login still holds, and switches it off here when it has expired.
// There is no timer behind it: a login ends the first time somebody asks after its limit. It does
// not renew the idle time; the callers do that when a request is really served.
bool login_alive(int tr)
{
    if (!tr_valid(tr)) return false;
    mt_login& l = s_login[tr];
    if (l.on && ustimer_get_duration(l.last_us) > MT_SESSION_US) l.on = 0;
    // The 6008 login ends when its client leaves (a new connection is another client).
    if (l.on && tr == MT_TR_NET && l.conn != g_maintain_conn_seq.load()) l.on = 0;
    return l.on != 0;
}

// Both halves are needed. Command 1 sets them together, but the idle timeout in Maintain_Applay
// clears only bMaintain, while an unknown command code resets only the state. Either one closes
// the session until command 1 comes again.
bool session_open() { return g_maintain.state == MS_REQUEST && bMaintain == 1; }

// N_SESSION is the strictest: Maintain_Manage asks for an open session and a live login together,
// while N_LOGIN does without the session.
enum Need { N_NONE, N_LOGIN, N_SESSION };

// What a command needs. Writes of 40 and 42 are decided with their operation byte.
Need need_of(int code, const uint8_t* buf, int len)
{
    // Codes not listed need nothing. The login 52 has to be among them, or nobody could ever log
    // in, and so has command 1, which opens the session. A new command that changes something must
    // be entered here, because the default lets it run for anyone.
    switch (code) {
    case 3: case 6: case 8: case 10: case 11: case 22: case 27: case 28: case 29: case 31: case 33: case 34:
        return N_SESSION;
    case 12: case 15: case 17: case 18: case 19: case 35: case 45: case 49: case 53: case 56:
        return N_LOGIN;
    // Only the write (operation 2) of the calibration factors needs the login; reading them is
    // open. For command 42, operation 2 writes and 3 restores the defaults, so both need it.
    case 40: return len > 2 && buf[2] == 2 ? N_LOGIN : N_NONE;
    case 42: return len > 2 && (buf[2] == 2 || buf[2] == 3) ? N_LOGIN : N_NONE;
    default: return N_NONE;
    }
}

// Bytes a command's frame must carry (from the type byte on).
int need_len(int code, const uint8_t* buf, int len)
{
    // The lengths include the type and code bytes, hence the default of 2. The commands index
    // their request without checking again, so a command that reads one more byte must have its
    // number raised here first.
    switch (code) {
    case 3: return 27;
    case 4: case 7: case 8: case 9: case 13: case 21: case 22: case 23: case 25: case 26: case 31: case 35:
    case 39: case 41: case 48:
        return 3;
    case 6: case 17: case 18: case 45: case 49: return 4;
    case 11: return 12;
    case 12: return 6;
    case 15: return 10;
    case 19: return 6;
    case 24: return 22;
    // The count byte decides the length, two bytes for each test: a count of 4 needs 3 + 8 = 11
    // bytes. When the count byte itself is missing, the answer 3 is larger than len and the frame
    // is refused.
    case 33: return len >= 3 ? 3 + 2 * buf[2] : 3;
    // A write carries 16 channels with two 4-byte factors each, 128 bytes behind the four leading
    // ones. The write of command 42 has four 4-byte values behind three bytes, which gives 19.
    case 40: return len >= 3 && buf[2] == 2 ? 4 + 128 : 4;
    case 42: return len >= 3 && buf[2] == 2 ? 19 : 3;
    case 44: return 23;
    case 51: return 34;
    case 52: return 18;
    case 55: return 7;
    case 56: return 4;
    default: return 2;
    }
}

// ---- password file ----------------------------------------------------------------

int pwd_createfile(const uint8_t inv[MT_PWD_LEN])
{
    // Layout: 16 bytes of head, the 16 password bytes inverted as they came from the tool, then
    // the CRC over these 32 bytes. maintain_pwd_load takes the CRC from the last two bytes of the
    // file, so nothing may follow it.
    uint8_t f[MT_PWD_FILE_LEN];
    cfg_head_put(f, SIG_MT_PWD, VER_MT_PWD);
    std::memcpy(f + 16, inv, MT_PWD_LEN);
    put16(f + 32, CrcStr(f, 32));
    // The one whole-file write: a hidden fresh name beside the file, the bytes,
    // fsync, rename over it. A write cut short leaves the previous file whole (a
    // torn one would be replaced by the factory default at the next start), and
    // a link standing at the name is replaced, never written through.
    return rt_file_write_new(MT_PWD_FILE, f, sizeof f, 0600);   // 0, -1 not created, -2 not written
}

// The password travels inverted: the character '1' (0x31) arrives as 0xCE and is turned back
// before it is compared. Differences of all the bytes are collected without an early exit, so the
// time taken does not depend on where the first wrong byte stands. inv must hold MT_PWD_LEN bytes;
// need_len sees to that for commands 51 and 52.
bool pwd_match(const uint8_t* inv)
{
    if (!s_pwd_ok) return false;
    uint8_t d = 0;
    for (int i = 0; i < MT_PWD_LEN; ++i) d = uint8_t(d | (uint8_t(~inv[i]) ^ s_pwd[i]));
    return d == 0;
}

// ---- password failures ---------------------------------------------------------------
// One count per transport for every command that compares a password (the login
// 52, the password change 51, the user-password change 19): five wrong ones in a
// row block them all on that transport for 60 s, and nothing is compared while
// the block lasts, so no command can be used to go on guessing.

// The transport as the operation log names it; on the network with the peer's address.
void pwd_transport_text(int tr, char* out, size_t size)
{
    if (tr == MT_TR_NET) {
        const uint32_t ip = g_ip_net_maintain.load();
        std::snprintf(out, size, "6008端口 IP=%u.%u.%u.%u", unsigned(ip >> 24), unsigned(ip >> 16 & 0xFF),
                      unsigned(ip >> 8 & 0xFF), unsigned(ip & 0xFF));
    } else if (tr == MT_TR_BUS) {
        std::snprintf(out, size, "面板总线");
    } else {
        std::snprintf(out, size, "串口%d", tr - MT_TR_SERIAL0);
    }
}

// 1 while the transport's password commands are blocked (an expired block is lifted).
bool pwd_blocked(int tr)
{
    // The index is not checked here. Maintain_Manage replaces an invalid transport by the network
    // before it passes tr on, and another caller would have to do the same.
    mt_login& l = s_login[tr];
    // The block is lifted by the first password command after it has run out, not by a timer. The
    // failure count starts from zero again, so the full number of tries is available.
    if (l.blocked && ustimer_get_duration(l.block_us) >= MT_LOGIN_BLOCK_US) {
        l.blocked = 0;
        l.fails = 0;
    }
    return l.blocked != 0;
}

// A wrong password of command `code`: the operation log names the transport; the
// fifth in a row blocks the transport.
void pwd_failed(int tr, int code)
{
    mt_login& l = s_login[tr];
    char where[48], text[128];
    pwd_transport_text(tr, where, sizeof where);
    std::snprintf(text, sizeof text, "维护工具密码错误(命令%d,%s)", code, where);
    oplog(text);
    // The count is raised before the comparison, so the try that reaches MT_LOGIN_TRIES blocks at
    // once and is not the last one still allowed. A correct password in between sets the count
    // back to 0.
    if (++l.fails >= MT_LOGIN_TRIES) {
        l.blocked = 1;
        l.block_us = now_us();
        l.fails = 0;
        std::snprintf(text, sizeof text, "维护工具密码连续错误%d次,登录锁定%u秒(%s)", MT_LOGIN_TRIES,
                      unsigned(MT_LOGIN_BLOCK_US / 1000000u), where);
        oplog(text);
        rt_printf("%s\r\n", text);
    }
}

// ---- reply framing and routing ------------------------------------------------------

void echo(maintain_def& b, const uint8_t* data, int n, uint8_t end)
{
    if (n < 0) n = 0;
    // Wraps a reply as 68 L L 68 08 01, data, checksum and end byte, where L counts the data and
    // the two bytes before it. A reply of 3 bytes has L = 5 and makes a frame of 11 bytes. The
    // total is kept in the single byte sendbuf[0], so n + 8 must never pass 255.
    if (n > MT_REPLY_SIZE - 1) n = MT_REPLY_SIZE - 1;
    uint8_t* f = b.sendbuf + 1;
    f[0] = 0x68;
    f[1] = f[2] = uint8_t(n + 2);
    f[3] = 0x68;
    f[4] = 0x08;
    f[5] = 0x01;
    // The sum runs modulo 256 over control byte, address byte and data, not over the start and
    // length bytes. With the data 10 20 (hex) it is 08 + 01 + 10 + 20 = 39.
    uint8_t cs = uint8_t(0x08 + 0x01);
    for (int i = 0; i < n; ++i) {
        f[6 + i] = data[i];
        cs = uint8_t(cs + data[i]);
    }
    f[6 + n] = cs;
    f[7 + n] = end;
    b.sendbuf[0] = uint8_t(n + 8);
    // There is room for one reply only: a newer one replaces a reply that is still waiting for a
    // client.
    b.bSend = 1;
}

void send_pending(maintain_def& b, bool bus)
{
    // On the bus the reply counts as sent once it was offered to the queue, whatever the queue
    // answers. On the network a result of 0 leaves bSend set, and Maintain_Applay offers the same
    // frame again later.
    if (!b.bSend) return;
    if (bus) {
        Add_Uart_Frame(2, b.sendbuf[0], b.sendbuf + 1);
        b.bSend = 0;
    } else if (net_maintain_send(b.sendbuf + 1, b.sendbuf[0]) != 0) {
        b.bSend = 0;
    }
}

// Executes one checked frame of `b` (a copy taken off the buffer) over transport `tr`.
void execute(maintain_def& b, const uint8_t* f, int flen, int tr, bool bus)
{
    int ctrl;
    if (f[0] == 0x10) ctrl = f[1];
    else if (f[0] == 0x68) ctrl = f[4];
    else return;
    // Only variable frames carry a request. The length byte is checked against the bytes really
    // present, because the bus receiver takes frames without looking inside them. A frame with L =
    // 5 needs at least 11 bytes.
    if (f[0] == 0x68 && flen >= 7 && f[1] + 6 <= flen) {
        const int L = f[1];
        const uint8_t* req = f + 6;
        // L also counts the control and address bytes, so the request proper, from its type byte
        // on, is two shorter.
        const int len = L - 2;
        const int fc = ctrl & 0x0F;
        if ((fc == 3 || fc == 4) && len >= 1) {
            uint8_t reply[MT_REPLY_SIZE] = {};
            // -1 means no reply frame at all. A command that returns 0 is still answered, by a
            // frame without data.
            int n = -1;
            if (req[0] == MT_TYPE_FILE) {
                // Without a live login the function writes the refusal and its length itself, and
                // the transfer is not entered.
                if (maintain_file_request(tr, req, len, reply, &n))
                    n = com_trans_file(req, len, reply, MT_LINK_BASE + tr);
            } else if (req[0] == MT_TYPE_CMD) {
                // Set immediately before the call, as the interpreter looks up the login, and
                // cmd_login the kind of link, through these globals.
                g_mt_rs232 = 0;
                g_mt_transport = tr;
                n = Maintain_Manage(req, len, reply);
            }
            if (n >= 0) echo(b, reply, n, bus ? MT_END_BUS : MT_END_NET);
        }
    }
    // Called for frames without a request too, so any incoming frame also gives a reply left from
    // before another chance to go out.
    send_pending(b, bus);
}

// ---- commands -----------------------------------------------------------------------

bool ac_board(int slot)
{
    if (slot < 0 || slot >= EQU_SLOT_MAX) return false;   // the table holds three slots
    const int t = g_board_info[slot].type;
    return t == 6 || (t >= 12 && t <= 38 && t != 18 && t != 19);
}

// Packs boards into entries of 21 bytes, so the second board starts at r + 21. first + count must
// stay inside g_board_info; nothing is checked here, and command 5 limits its count to
// EQU_SLOT_MAX beforehand.
int board_entries(uint8_t* r, int first, int count)
{
    for (int i = 0; i < count; ++i) {
        const board_info& b = g_board_info[first + i];
        uint8_t* e = r + 21 * i;
        e[0] = b.type;
        e[1] = b.status;
        e[2] = uint8_t(b.errcode);
        put16(e + 3, b.crc);
        put32(e + 5, b.version);
        put32(e + 9, uint32_t(b.update_time.tv_sec));
        put32(e + 13, uint32_t(b.update_time.tv_nsec));
        put16(e + 17, b.can_bus);
        e[19] = b.is_check;
        e[20] = 0;
    }
    return 21 * count;
}

int32_t q16_round(float f)
{
    const double v = double(f) * 65536.0;
    return int32_t(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

// Zero suppression of a published value: true when it is to be sent as 0.
bool zero_cut(int64_t v, uint8_t unit_idx)
{
    // An index beyond the unit table is never suppressed, and this test also keeps the lookup
    // below inside the table.
    if (!pRunSet.load(std::memory_order_acquire)->bTT_RET_ZERO || unit_idx >= UNIT_NUM) return false;
    const int32_t z = g_unit[unit_idx].zero;
    // A threshold of 0 or less switches the suppression off for that unit. The threshold itself
    // still passes: with 655, a value of -654 is sent as 0 and 655 is sent unchanged.
    return z > 0 && (v < 0 ? -v : v) < z;
}

// Returns 1 for a channel with an input of its own, 2 for one without an input whose ui_base_make
// is set, and 4 for one with neither. The input is asked first and wins when both are present. A
// number outside the table also gives 2.
int channel_kind(int ch)
{
    if (ch < 0 || ch >= UI_CHN_NUM) return 2;
    if (ui_ld(g_ui[ch].chn_index) != UI_NO_INPUT) return 1;
    if (ui_ld(g_ui[ch].ui_base_make) != -1) return 2;
    return 4;
}

// The selector byte holds the owner in its low five bits and the page in the upper three: 0x21 is
// owner 1 (the first switch), page 1, starting at value 27. A page has at most 27 entries of 9
// bytes (kind, value, angle), 246 bytes with the head. A page past the end, or an owner above 3,
// is answered positively with no entries.
int cmd_measure(const uint8_t* q, uint8_t* r)
{
    const int owner = q[2] & 0x1F;
    const int page = q[2] >> 5;
    r[2] = uint8_t(owner);
    if (owner > 3) return ok(r, 3);
    const int total = owner == 0 ? PUB_AC_NUM : SW_AC_NUM;
    const int first = 27 * page;
    int n = 0;
    for (int k = first; k < total && n < 27; ++k, ++n) {
        uint8_t* e = r + 3 + 9 * n;
        int64_t v;
        uint8_t unit_idx;
        int ch = -1;
        if (owner == 0) {
            v = ui_ld(g_sw_pub.ac_in[k]);
            unit_idx = g_pub_ac_desc[k].unit;
            if (k < 16) ch = k;
        } else {
            v = ui_ld(g_sw[owner - 1].ac_in[k]);
            unit_idx = g_sw_ac_desc[k].unit;
            // Channels 0 to 15 are public, and each switch has eight after them: owner 2 with k =
            // 3 is channel 16 + 8 + 3 = 27. Later values of a switch belong to no channel; they
            // get kind 2 and no angle.
            if (k < 8) ch = 16 + 8 * (owner - 1) + k;
            // Shifted before the zero test, so the threshold is compared with the number as it
            // will be sent. v has 64 bits for the shift, but only the low 32 go into the entry.
            if (unit_idx == 9) v <<= 16;
        }
        e[0] = uint8_t(ch >= 0 ? channel_kind(ch) : 2);
        // 0x0FFFFFFF is sent wherever there is no angle to give: for values without a channel and
        // for suppressed ones.
        uint32_t angle = ch >= 0 ? ui_get_angle(ch) : 0x0FFFFFFFu;
        if (zero_cut(v, unit_idx)) {
            v = 0;
            angle = 0x0FFFFFFFu;
        }
        put32(e + 1, uint32_t(v));
        put32(e + 5, angle);
    }
    return ok(r, 3 + 9 * n);
}

// Sends the first n result records of dido_buf, 14 bytes each, so the test that fills them must
// have run just before. Command 33 allows up to 9, which makes 7 + 126 = 133 bytes.
int dido_reply(uint8_t* r, int n, uint8_t flags)
{
    r[2] = flags;
    r[3] = r[4] = r[5] = 0;
    r[6] = uint8_t(n);
    std::memcpy(r + 7, dido_buf, size_t(14 * n));
    return ok(r, 7 + 14 * n);
}

// Test-board descriptors of command 41.
struct ac_test_chn {
    const char* name;
    int16_t value;
    int16_t angle;
};
struct ac_test_board {
    int type;
    int num;
    // Sized for the largest board. num says how many entries are used and must match the list;
    // command 41 sends them in this order.
    ac_test_chn chn[17];
};
const ac_test_board g_ac_test_board[] = {
    {1, 17, {{"Ua", 100, 0}, {"Ub", 100, -120}, {"Uc", 100, 120}, {"US", 100, 120}, {"Ia1", 5, 0},
             {"Ib1", 5, -120}, {"Ic1", 5, 120}, {"Ia2", 5, 0}, {"Ib2", 5, -120}, {"Ic2", 5, 120},
             {"Ia3", 5, 0}, {"Ib3", 5, -120}, {"Ic3", 5, 120}, {"Ia4", 5, 0}, {"Ib4", 5, -120},
             {"Ic4", 5, 120}, {"F", 50, 0}}},
    {2, 17, {{"Ua", 100, 0}, {"Ub", 100, -120}, {"Uc", 100, 120}, {"US", 100, 120}, {"Ia1", 5, 0},
             {"Ib1", 5, -120}, {"Ic1", 5, 120}, {"Ia2", 5, 0}, {"Ib2", 5, -120}, {"Ic2", 5, 120},
             {"Ia3", 5, 0}, {"Ib3", 5, -120}, {"Ic3", 5, 120}, {"+12V", 12, 0}, {"-12V", -12, 0},
             {"+05V", 5, 0}, {"F", 50, 0}}},
    {3, 17, {{"US1", 100, 0}, {"Ia1", 5, 0}, {"Ib1", 5, -120}, {"Ic1", 5, 120}, {"Ia2", 5, 0},
             {"Ib2", 5, -120}, {"Ic2", 5, 120}, {"Ia3", 5, 0}, {"Ib3", 5, -120}, {"Ic3", 5, 120},
             {"Ia4", 5, 0}, {"Ib4", 5, -120}, {"Ic4", 5, 120}, {"+12V", 12, 0}, {"-12V", -12, 0},
             {"+05V", 5, 0}, {"F", 50, 0}}},
    {5, 9, {{"UA", 100, 0}, {"UB", 100, -120}, {"UC", 100, 120}, {"U0", 100, 120}, {"IA", 5, 0},
            {"IB", 5, -120}, {"IC", 5, 120}, {"I0", 5, 120}, {"F", 50, 0}}},
};

// Injected test check (command 32): flags and the switch mask.
void sample_test(uint8_t* flags, uint32_t* mask)
{
    // Tolerance relative to the base, limits included: base 100 with 0.001 accepts 99.9 to 100.1.
    // With a base of 0 only an exact 0 passes.
    auto near = [](double v, double base, double rel) { return std::fabs(v - base) <= base * rel; };
    *flags = 0;
    *mask = 0;
    // The first connected channel that reads about 100 or 57.735 (100 divided by the root of 3)
    // fixes the base for all later ones, so a mixture of the two raises flag 1. Channels that fit
    // neither raise it as well while the base is still open, and channels without an input are
    // passed over.
    double ubase = 0;
    for (int ch = 0; ch < PUB_VOL_CHN; ++ch) {
        if (ui_ld(g_ui[ch].chn_index) == UI_NO_INPUT) continue;
        const double e = double(ui_ld(g_ui[ch].e)) / 65536.0;
        if (ubase == 0) {
            if (near(e, 100.0, 0.001)) ubase = 100.0;
            else if (near(e, 57.735, 0.001)) ubase = 57.735;
            else {
                *flags |= 1;
                continue;
            }
        }
        if (!near(e, ubase, 0.001)) *flags |= 1;
    }
    const double f = double(ui_ld(g_sw_pub.ac_in[18])) / 65536.0;
    if (std::fabs(f - 50.0) > 0.01) *flags |= 2;
    double ibase = 0;
    // Each switch has two bits in the mask: 0 good, 1 a current is off, 2 the power is off, 3 no
    // current channel is connected. Wrong power on the second switch sets 2 << 2 = 8. Sixteen
    // switches fill the 32 bits, hence the second limit. The current base, 5 or 3, is fixed once
    // and applies to all the switches after it.
    for (int s = 0; s < g_sw_num && s < 16; ++s) {
        bool any = false, bad = false;
        for (int k = 0; k < SW_CUR_CHN && !bad; ++k) {
            const int ch = 16 + 8 * s + k;
            if (ch >= UI_CHN_NUM || ui_ld(g_ui[ch].chn_index) == UI_NO_INPUT) continue;
            any = true;
            const double e = double(ui_ld(g_ui[ch].e)) / 65536.0;
            if (ibase == 0) {
                if (near(e, 5.0, 0.001)) ibase = 5.0;
                else if (near(e, 3.0, 0.001)) ibase = 3.0;
                if (ibase != 0) rt_printf("base_i=%f.\r\n", ibase);
            }
            if (ibase == 0 || !near(e, ibase, 0.001)) bad = true;
        }
        if (!any) {
            *mask |= 3u << (2 * s);
            continue;
        }
        if (bad) {
            *mask |= 1u << (2 * s);
            continue;
        }
        // Three phases at the injected level: 100 and 5 give 1500. When channel 0 has no input,
        // this is divided by 1.732, giving about 866. The value at index 8 must then lie within
        // 0.2 percent of it, about 1.73, and the value at index 12 must be no larger than that
        // same margin.
        double rated = 3.0 * ubase * ibase;
        if (ui_ld(g_ui[0].chn_index) == UI_NO_INPUT) rated /= 1.732;
        const double p = double(ui_ld(g_sw[s].ac_in[8])) / 65536.0;
        const double qv = double(ui_ld(g_sw[s].ac_in[12])) / 65536.0;
        if (!near(p, rated, 0.002) || std::fabs(qv) > rated * 0.002) *mask |= 2u << (2 * s);
    }
}

// Installs the file named in the request when q[25] is 0, and otherwise reports the progress of a
// download started earlier. r[25] carries the result: 0 is done, 1 is a running download with four
// counters behind it (34 bytes in all), anything else an error (26 bytes).
int cmd_install(const uint8_t* q, uint8_t* r)
{
    std::memcpy(r + 2, q + 2, 25);
    r[25] = 0;
    auto progress = [&]() {
        put16(r + 26, g_down_program.framenum);
        put16(r + 28, g_down_program.frameno);
        put16(r + 30, g_down_program.bit_prog);
        put16(r + 32, g_down_program.bit_echo);
    };
    // The 20 name bytes may come without a terminator, so one is added in a 21st.
    char name[21];
    std::memcpy(name, q + 3, 20);
    name[20] = 0;
    g_maintain.file_index = file_check(name, 2);
    if (g_maintain.file_index < 0) {
        r[25] = MT_E_FILE;
        r[1] = uint8_t(r[1] | 0x40);
        return 26;
    }
    const int row = g_maintain.file_index;
    // A progress question depends on file_type, kept from the command that started the download.
    // For any kind but 24 there is no progress to tell, and the answer is an empty frame.
    if (q[25] != 0) {
        if (g_maintain.file_type != 24) return 0;
        if (g_down_program.comm == 0 && g_down_program.bit_echo == 0) {
            r[25] = MT_E_OTHER;
            r[1] = uint8_t(r[1] | 0x40);
            return 26;
        }
        progress();
        return ok(r, 34);
    }
    const uint16_t kind = get16(q + 23);
    g_maintain.file_type = kind;
    // Asked first: the mark of an earlier transfer names no row, so it never
    // lets a refused row through (the panel program's download included); the
    // refusal consumes the mark as an installation does.
    if (!file_install_allowed(row, "维护工具")) {
        g_file_save = 0;
        r[25] = MT_E_REFUSED;
        r[1] = uint8_t(r[1] | 0x40);
        return 26;
    }
    // The bytes installed, and imported or sent on below: those an earlier
    // transfer installed, or the staged copy taken once here.
    uint8_t* taken = nullptr;
    size_t size = 0;
    // Points either at bytes kept by an earlier transfer or at the buffer in taken. Only taken
    // belongs to this function and is freed; it stays null in the first case, and freeing null
    // does nothing.
    const uint8_t* data = nullptr;
    const bool saved = g_file_save != 0;
    // The mark is used up here, before any step can fail, so it serves one installation only.
    g_file_save = 0;
    if (saved) data = file_saved_data(row, &size);
    char tmp[96], dst[160];
    std::snprintf(tmp, sizeof tmp, "/tmp/%s", g_file_item[row].file_name);
    std::snprintf(dst, sizeof dst, "%s%s", g_file_item[row].file_dir, g_file_item[row].file_name);
    if (!saved) {
        if (kind != g_file_item[row].file_type) {
            // A kind that is not the row's installs nothing: the tool hears it failed.
            r[25] = MT_E_CHECK;
            r[1] = uint8_t(r[1] | 0x40);
            return 26;
        }
        const int took = file_take_staged(row, &taken, &size);
        file_install_point(tmp, INSTALL_TAKEN);
        if (took == -4) {
            // Not a file of its own (a link, a second name of another file):
            // refused, and left where it stands.
            r[25] = MT_E_CHECK;
            r[1] = uint8_t(r[1] | 0x40);
            return 26;
        }
        // The conditions stop at the first failure, so the bytes are examined only after they were
        // really taken. The checks work on the copy in memory and not on the staged file, so what
        // is installed below is exactly what was checked.
        if (took != 0 || file_check_info(row, taken, size) != 0 ||
            file_check_code(row, taken, size, "维护工具") != 0 || file_staged_ready(row, taken, size) != 0) {
            std::free(taken);
            rt_file_del(tmp);
            if (kind == 2) set_create_data_file();
            r[25] = MT_E_CHECK;
            r[1] = uint8_t(r[1] | 0x40);
            return 26;
        }
        file_install_point(tmp, INSTALL_CHECKED);
        // The write keeps the main loop standing, so its watchdog gets the longer allowance first.
        watchdog_feed_mainloop_50s();
        const uint32_t t0 = now_us();
        // The checked bytes are written fresh at the row's place (a row kept
        // in /tmp where it stands); the staged name is not used again.
        if (file_install_data(row, taken, size) != 0) {
            std::free(taken);
            r[25] = MT_E_CHECK;
            r[1] = uint8_t(r[1] | 0x40);
            return 26;
        }
        // For a row kept in /tmp both names are equal, and deleting the staged name would remove
        // the file just installed.
        if (std::strcmp(tmp, dst) != 0) rt_file_del(tmp);
        rt_printf("rt_file_mv:us=%d.\r\n", int(ustimer_get_duration(t0)));
        data = taken;
        char text[256];
        std::snprintf(text, sizeof text, "文件更新%s%s%s", g_file_item[row].file_dir, "", g_file_item[row].file_name);
        oplog(text);
        std::snprintf(text, sizeof text, "%s updated", g_file_item[row].file_name);
        load_hs_log_rcd(11, 1, nullptr, text, 1);
    }
    // A transfer of another row before this command leaves nothing of this
    // row in memory: its installed file is taken once.
    if (data == nullptr && (kind == 2 || kind == 24) && file_take_staged(row, &taken, &size) == 0) data = taken;
    if (kind == 2) {
        // A negative result is reported as a failed check. Otherwise the low three bits are looked
        // at before bits 4 to 6: a result of 0x12 has both and is reported as 0x0F.
        const int res = data ? set_save_data(data, size) : -1;
        std::free(taken);
        if (res < 0) r[25] = MT_E_CHECK;
        else if (res & 0x07) r[25] = 0x0F;
        else if (res & 0x70) r[25] = 0x10;
        if (res != 0) {
            r[1] = uint8_t(r[1] | 0x40);
            return 26;
        }
    } else if (kind == 24) {
        // The buffer is freed as soon as this returns, so the download must not go on using the
        // pointer. Success sets r[25] to 1, and the tool then asks for progress with q[25] not 0.
        const int res = data ? init_down_program_data(row, data, size) : -1;
        std::free(taken);
        if (res != 0) {
            r[25] = MT_E_CHECK;
            rt_file_del("/tmp/R512_HMI.bin");
            r[1] = uint8_t(r[1] | 0x40);
            return 26;
        }
        r[25] = 1;
    } else {
        std::free(taken);
    }
    if (r[25] == 1) {
        progress();
        return ok(r, 34);
    }
    return ok(r, 26);
}

int cmd_login(const uint8_t* q, int len, uint8_t* r, int tr)
{
    mt_login& l = s_login[tr];
    // Asked before the comparison, so while a block lasts even the right password is refused, and
    // the try is not counted.
    if (pwd_blocked(tr)) return err(r, MT_E_REFUSED);
    if (!pwd_match(q + 2)) {
        // A wrong password also ends a login that was still valid on this transport.
        l.on = 0;
        pwd_failed(tr, 52);
        return err(r, MT_E_REFUSED);
    }
    l.fails = 0;
    l.on = 1;
    l.last_us = now_us();
    // Ties a network login to its connection: login_alive drops it once the sequence number has
    // changed. Other transports store the number too, but it is not looked at for them.
    l.conn = g_maintain_conn_seq.load();
    // The user's name: printable bytes up to its terminator within the frame, at most 32.
    char name[33];
    int n = 0;
    // Control characters are left out rather than ending the name. Bytes from 0x80 up are kept, so
    // names in a multi-byte character set come through.
    for (int i = 18; i < len && n < 32 && q[i] != 0; ++i)
        if (q[i] >= 0x20 && q[i] != 0x7F) name[n++] = char(q[i]);
    name[n] = 0;
    char text[64];
    std::snprintf(text, sizeof text, "%s登录!", name);
    oplog(text);
    rt_printf("%s\r\n", text);
    if (!g_mt_rs232) net_debug_init();
    std::memcpy(r + 2, q + 2, 16);
    return ok(r, 18);
}

int cmd_set_mtpwd(const uint8_t* q, uint8_t* r, int tr)
{
    if (pwd_blocked(tr)) return err(r, MT_E_REFUSED);
    // Sixteen digits have no other byte and sixteen letters have no digit; both are refused with
    // MT_E_NEWPWD.
    bool digit = false, other = false;
    uint8_t plain[MT_PWD_LEN];
    for (int i = 0; i < MT_PWD_LEN; ++i) {
        plain[i] = uint8_t(~q[18 + i]);
        if (plain[i] >= '0' && plain[i] <= '9') digit = true;
        else other = true;
    }
    // Blanks alone pad nothing: a password of blanks and digits must have a digit
    // and something else, a password of blanks only has no digit. The new one is
    // judged before the old one is compared, so this answer tells nothing about
    // the old one.
    if (!digit || !other) return err(r, MT_E_NEWPWD);
    if (!pwd_match(q + 2)) {
        pwd_failed(tr, 51);
        return err(r, MT_E_PWD);
    }
    s_login[tr].fails = 0;
    // The file is written first and the copy in memory replaced only after that. When the write
    // fails the old password stays in force, both now and after a restart.
    if (pwd_createfile(q + 18) != 0) return err(r, MT_E_OTHER);
    std::memcpy(s_pwd, plain, MT_PWD_LEN);
    s_pwd_ok = 1;
    oplog("工具设置维护工具密码");
    std::memcpy(r + 2, q + 2, 32);
    return ok(r, 34);
}

// The level-1 user password as a number; -1 when the stored text is no number.
long level1_number()
{
    // Reads up to the terminator or the end of the array, whichever comes first. Leading zeros
    // vanish, so "0042" gives 42; a single character that is no digit, or an empty text, gives -1.
    const char* t = tRunPara.wPasswordstr;
    long v = 0;
    int n = 0;
    for (; n < int(sizeof tRunPara.wPasswordstr) && t[n] != 0; ++n) {
        if (t[n] < '0' || t[n] > '9') return -1;
        v = v * 10 + (t[n] - '0');
    }
    return n == 0 ? -1 : v;
}

int cmd_set_code(const uint8_t* q, uint8_t* r, int tr)
{
    if (pwd_blocked(tr)) return err(r, MT_E_REFUSED);
    const uint16_t oldv = get16(q + 2), newv = get16(q + 4);
    const long l1 = level1_number();
    // The new number is judged before the old one is compared, so a bad new number costs no failed
    // try and its answer says nothing about the old one.
    if (newv > 9999 || !hmi_secret_ok() || hmi_secret_user_refused(newv)) return err(r, MT_E_NEWPWD);
    // Either the present level-1 number or the maintenance master number is accepted as the old
    // password. A stored text that is no number (-1) matches nothing, and then only the master
    // number works.
    if (!((l1 >= 0 && oldv == l1) || hmi_secret_master_num_is(HS_MASTER_MAINT, oldv))) {
        pwd_failed(tr, 19);
        return err(r, MT_E_PWD);
    }
    s_login[tr].fails = 0;
    char text[8];
    // Stored with four digits, 42 as "0042"; level1_number reads it back as 42. The limit of 9999
    // above keeps the text within its buffer.
    std::snprintf(text, sizeof text, "%04u", unsigned(newv));
    if (SavePassword(text) != 1) return err(r, MT_E_OTHER);   // 1: stored
    ReadPassword();
    tRunPara.wPassword = newv;
    oplog("工具设置用户密码");
    std::memcpy(r + 2, q + 2, 4);
    return ok(r, 6);
}

int cmd_factory_setup(const uint8_t* q, int len, uint8_t* r)
{
    r[2] = q[2];
    char text[64];
    int n = 0;
    bool term = false;
    // The text must end with a zero byte inside the frame and have at most 62 characters before
    // it; otherwise term stays false and each of the items below is refused.
    for (int i = 3; i < len && n < int(sizeof text) - 1; ++i) {
        if (q[i] == 0) {
            term = true;
            break;
        }
        text[n++] = char(q[i]);
    }
    text[n] = 0;
    // The item number is echoed in r[2], so the error stands one byte further back than err would
    // put it.
    auto bad = [&](uint8_t e) {
        r[1] = uint8_t(r[1] | 0x40);
        r[3] = e;
        return 4;
    };
    const char* name;
    // Index under which the value is read back. It must belong to the same variable as name, or
    // the comparison at the end fails although the value was stored.
    int entry;
    if (q[2] == 1) {
        if (!term || n != 24) return bad(MT_E_ENV);
        name = "pid";
        entry = 9;
    } else if (q[2] == 2 || q[2] == 3) {
        uint8_t mac[6];
        if (!term || rt_if_sz2mac(text, mac) != 0) return bad(MT_E_ENV);
        name = q[2] == 2 ? "net1mac" : "net2mac";
        entry = q[2] == 2 ? 10 : 11;
    } else if (q[2] == MT_SETUP_REMOTE_UPDATE) {
        // The installer's permission for remote program updates: "1" allows, "0" refuses.
        if (!term || n != 1 || (text[0] != '0' && text[0] != '1')) return bad(MT_E_ENV);
        // The permission is kept by its own function and not in the boot environment, so this
        // branch returns without the read-back below.
        if (upd_remote_allow_set(text[0] == '1', "维护工具") != 0) return bad(MT_E_OTHER);
        return ok(r, 3);
    } else {
        return 0;
    }
    env_setenv(name, text);
    rt_printf("%s=%s\r\n", name, text);
    // Success only when the boot environment gives the value back.
    env_restart();
    const char* back = env_get_info(entry);
    if (back == nullptr || std::strcmp(back, text) != 0) return bad(MT_E_OTHER);
    return ok(r, 3);
}

int cmd_rcd_name(const uint8_t* q, uint8_t* r)
{
    // 0 builds the list and sends its first page; any other value moves on by one page. Seven
    // paths go out as 3, 3 and 1, with r[3] = 1, 1, 0 telling whether more follow. Asking again
    // after the end gives an empty page. The list is a snapshot: recordings made meanwhile show up
    // only after the next 0.
    if (q[2] == 0) {
        std::memset(s_rcd_path, 0, sizeof s_rcd_path);
        int t = 0;
        // Only what the transfer would serve the tool is listed.
        const char* const tmp_dir[] = {"/tmp/"};
        if (hf_file_served("/tmp/rec_wave.dat", tmp_dir, 1))
            std::snprintf(s_rcd_path[t++], 64, "%s", "/tmp/rec_wave.dat");
        const int n = rcd_get_list_name();
        // The nine places include the one the file in /tmp may have taken, so nine or only eight
        // recordings fit. The zeroed table lets the fixed 64-byte copies below carry clean
        // endings.
        for (int i = 0; i < n && i < RCD_WAVE_NAME_NUM && t < 9; ++i)
            std::snprintf(s_rcd_path[t++], 64, "/app/COMTRADE/%.35s", wave_name[i]);
        s_rcd_total = t;
        s_rcd_left = t;
        s_rcd_cursor = 0;
    } else {
        s_rcd_cursor += 3;
        s_rcd_left = s_rcd_left > 3 ? s_rcd_left - 3 : 0;
    }
    r[2] = uint8_t(s_rcd_total);
    const int page = s_rcd_left > 3 ? 3 : s_rcd_left;
    r[3] = s_rcd_left > 3 ? 1 : 0;
    // The cursor may run past the table when the tool keeps asking, but it is used as an index
    // only while paths are left, and then cursor + i is below the total.
    for (int i = 0; i < page; ++i) std::memcpy(r + 4 + 64 * i, s_rcd_path[s_rcd_cursor + i], 64);
    return ok(r, 4 + 64 * page);
}

int cmd_dc_factor(const uint8_t* q, uint8_t* r)
{
    auto fail = [&](int at) {
        r[1] = uint8_t(r[1] | 0x40);
        r[at] = MT_E_OTHER;
        return at + 1;
    };
    switch (q[2]) {
    case 1: {
        r[2] = 1;
        put32(r + 3, uint32_t(q16_round(g_dcfactor_save[0].dc_h)));
        put32(r + 7, uint32_t(q16_round(g_dcfactor_save[0].dc_l)));
        put32(r + 11, uint32_t(q16_round(g_dcfactor_save[1].dc_h)));
        put32(r + 15, uint32_t(q16_round(g_dcfactor_save[1].dc_l)));
        r[19] = g_dcfactor_save[0].adjust_set;
        r[20] = g_dcfactor_save[1].adjust_set;
        std::memcpy(r + 21, g_dcfactor_id, 8);
        std::memcpy(r + 29, g_dcfactor_id, 8);
        uint32_t t;
        std::memcpy(&t, &g_dc_temp, 4);
        // The temperature goes out as its raw float bits with the top byte first, unlike the other
        // numbers of this reply.
        for (int i = 0; i < 4; ++i) r[37 + i] = uint8_t(t >> (24 - 8 * i));
        return ok(r, 41);
    }
    case 2: {
        // Changes are made on a copy. g_dcfactor_save is replaced only after the file was written,
        // so a failed save leaves the running factors as they were.
        dc_factor_save rec[2] = {g_dcfactor_save[0], g_dcfactor_save[1]};
        float v[4];
        for (int i = 0; i < 4; ++i) {
            // Reading and writing use different formats. A read sends 1.0 as the integer 65536
            // (0x00010000); a write expects the bits of a float already multiplied by 65536, so
            // 1.0 arrives as 65536.0, which is 0x47800000.
            uint32_t w = get32(q + 3 + 4 * i);
            float f;
            std::memcpy(&f, &w, 4);
            v[i] = f / 65536.0f;
        }
        for (int d = 0; d < 2; ++d) {
            // Compared exactly, so a pair that comes back unchanged keeps its adjust_set mark and
            // only an edited one is marked 2.
            if (rec[d].dc_h != v[2 * d] || rec[d].dc_l != v[2 * d + 1]) {
                rec[d].dc_h = v[2 * d];
                rec[d].dc_l = v[2 * d + 1];
                rec[d].adjust_set = 2;
            }
        }
        if (dcfactor_createfile(g_dcfactor_id, rec) != 0) {
            rt_printf("直流系数文件保存失败.\r\n");
            return fail(3);
        }
        g_dcfactor_save[0] = rec[0];
        g_dcfactor_save[1] = rec[1];
        oplog("工具直流系数修改");
        return ok(r, 3);
    }
    case 3:
        if (dcfactor_restore_default() != 0) {
            rt_printf("直流系数恢复默认值失败.\r\n");
            return fail(3);
        }
        return ok(r, 3);
    default:
        rt_printf("不支持的直流系数命令:cmd_buf[2]=%d.\r\n", q[2]);
        r[1] = uint8_t(r[1] | 0x40);
        r[2] = MT_E_OTHER;
        return 3;
    }
}

int cmd_factor(const uint8_t* q, uint8_t* r)
{
    const int slot = q[3];
    r[2] = q[2];
    r[3] = q[3];
    auto fail = [&](uint8_t e) {
        r[1] = uint8_t(r[1] | 0x40);
        r[4] = e;
        return 5;
    };
    // An operation other than 1 or 2 is answered by an empty frame.
    if (q[2] != 1 && q[2] != 2) return 0;
    if (slot > 15 || !ac_board(slot)) return fail(MT_E_SLOT);
    ac_slot_factor asf{};
    if (q[2] == 1) {
        if (factor_read(slot, &asf) != 0) return fail(MT_E_OTHER);
        for (int i = 0; i < 16; ++i) {
            put32(r + 4 + 8 * i, uint32_t(q16_round(asf.factor_e_c[i])));
            put32(r + 8 + 8 * i, uint32_t(q16_round(asf.factor_p_c[i])));
        }
        return ok(r, 132);
    }
    // The stored record is read first and only the 32 factors are replaced, so whatever else it
    // holds is written back unchanged. The values have the scaled float format of the DC factors
    // above.
    if (factor_read(slot, &asf) != 0) return fail(MT_E_OTHER);
    for (int i = 0; i < 16; ++i) {
        uint32_t a = get32(q + 4 + 8 * i), b = get32(q + 8 + 8 * i);
        float fa, fb;
        std::memcpy(&fa, &a, 4);
        std::memcpy(&fb, &b, 4);
        asf.factor_e_c[i] = fa / 65536.0f;
        asf.factor_p_c[i] = fb / 65536.0f;
    }
    if (factor_write_board(slot, &asf) != 0) return fail(MT_E_OTHER);
    return ok(r, 4);
}

int cmd_board_measure(const uint8_t* q, uint8_t* r)
{
    const int slot = q[2];
    r[2] = uint8_t(slot);
    if (slot > 15 || !ac_board(slot)) return err(r, MT_E_SLOT);
    int num = g_board_info[slot].ac_num;
    if (num > 16) num = 16;
    for (int c = 0; c < num; ++c) {
        const int adc = equ_get_ac_channel(slot, c);
        uint8_t* e = r + 3 + 8 * c;
        std::memset(e, 0, 8);
        // Looks for the measuring channel fed by this converter input. When there is none, or the
        // board position has no converter channel, the entry stays at its zeros.
        for (int k = 0; adc >= 0 && k < UI_CHN_NUM; ++k) {
            if (ui_ld(g_ui[k].chn_index) != adc) continue;
            put32(e, uint32_t(ui_ld(g_ui[k].e)));
            put32(e + 4, ui_get_angle(k));
            break;
        }
    }
    // One more entry follows the board's channels, holding the public value that sample_test
    // checks against 50, with angle 0. With 16 channels the reply has 3 + 8 * 17 = 139 bytes.
    put32(r + 3 + 8 * num, uint32_t(ui_ld(g_sw_pub.ac_in[18])));
    put32(r + 7 + 8 * num, 0);
    return ok(r, 3 + 8 * (num + 1));
}

}  // namespace

// ---- access interface ---------------------------------------------------------------

int maintain_login_ok(int tr) { return login_alive(tr) ? 1 : 0; }

void maintain_login_drop(int tr)
{
    // Only the login ends. The failure count and a running block stay, so dropping a login does
    // not shorten the block.
    if (tr_valid(tr)) s_login[tr].on = 0;
}

int maintain_net_login_from(uint32_t ip)
{
    // The address must have the byte order of g_ip_net_maintain, top byte first. 0 is refused
    // beforehand, since it could equal an address that was never set.
    return ip != 0 && login_alive(MT_TR_NET) && g_maintain_client.load() >= 0 && g_ip_net_maintain.load() == ip;
}

int maintain_file_request(int tr, const uint8_t* req, int len, uint8_t* answer, int* n)
{
    // Returns 1 when the transfer may go on, and renews the idle time so a long transfer does not
    // lose its login. Otherwise it returns 0 with a three-byte refusal in answer.
    if (login_alive(tr)) {
        s_login[tr].last_us = now_us();
        return 1;
    }
    answer[0] = req[0];
    answer[1] = uint8_t((len >= 2 ? req[1] : 0) | 0x40);
    answer[2] = MT_E_SESSION;
    *n = 3;
    return 0;
}

// ---- password loading ---------------------------------------------------------------

int maintain_pwd_load(void)
{
    uint8_t* buf = nullptr;
    size_t size = 0;
    int rc = rt_file_load(MT_PWD_FILE, O_RDWR, &buf, &size);
    if (rc == 0) {
        // The order matters: the size test keeps size - 2 from wrapping around, and the CRC is
        // checked before any content is believed. The codes tell the cases apart: -4 CRC, -5
        // signature, -7 too short.
        if (size < 2 || get16(buf + size - 2) != CrcStr(buf, int(size - 2))) rc = -4;
        else if (size < 4 || get32(buf) != SIG_MT_PWD) rc = -5;
        else if (size < size_t(MT_PWD_FILE_LEN)) rc = -7;
    }
    if (rc == 0) {
        for (int i = 0; i < MT_PWD_LEN; ++i) s_pwd[i] = uint8_t(~buf[16 + i]);
        s_pwd_ok = 1;
    }
    std::free(buf);
    if (rc != 0) {
        uint8_t def[MT_PWD_LEN];
        if (hmi_secret_mt_default(def) == 0) {
            std::memcpy(s_pwd, def, MT_PWD_LEN);
            s_pwd_ok = 1;
            uint8_t inv[MT_PWD_LEN];
            for (int i = 0; i < MT_PWD_LEN; ++i) inv[i] = uint8_t(~def[i]);
            // The result is not looked at: the default is already in force in memory, and when the
            // write fails the next start simply comes this way again.
            pwd_createfile(inv);
            std::memset(def, 0, sizeof def);
            std::memset(inv, 0, sizeof inv);
        } else {
            // Without the installation's default there is no password: every login fails.
            std::memset(s_pwd, 0, sizeof s_pwd);
            s_pwd_ok = 0;
        }
        rt_printf("维护工具密码文件错误: %d\r\n", rc);
    }
    // Reports why the file was rejected even when the default has taken its place, so a value
    // other than 0 does not mean that there is no password.
    return rc;
}

// ---- receivers ----------------------------------------------------------------------

void MainTain_Init(void)
{
    for (maintain_def* b : {&g_mtbuf, &g_mtbuf_bus}) {
        b->nTypeCounter = 0;
        b->nRecvLenth = b->nRecvCnt = b->nRecvCounter = 0;
        b->sum = b->recvsum = 0;
        b->bSend = 0;
        std::memset(b->recvbuf, 0, sizeof b->recvbuf);
        std::memset(b->sendbuf, 0, sizeof b->sendbuf);
        b->bData.store(0);
        b->dValidTime = 0;
        b->byRetryTimes = 0;
        b->hmi_mode = b == &g_mtbuf_bus;
    }
    // No session and no login survive this call; the tool has to begin again with command 1 and
    // its password.
    g_maintain = maintain{MS_IDLE, -1, 0};
    for (auto& l : s_login) l = mt_login{};
    s_reset_pending = 0;
    s_net_resends = 0;
    s_last_net_len = 0;
    alive_us0 = alive_us1 = now_us();
    maintain_pwd_load();
}

// For the thread that feeds Maintain_Recv: while this is not 0, bytes handed over would be lost,
// so they have to be held back.
int Maintain_Recv_busy(void) { return g_mtbuf.bData.load(std::memory_order_acquire); }

void Maintain_Recv(uint8_t c)
{
    maintain_def& b = g_mtbuf;
    // The frame before still waits: nothing is stored (the port thread holds its bytes).
    if (b.bData.load(std::memory_order_acquire)) return;
    // Gives up the current frame and waits for a new start byte. The byte that caused it is
    // dropped too and not tried as the beginning of another frame.
    auto reset = [&]() {
        b.nTypeCounter = 0;
        b.nRecvLenth = 0;
        b.nRecvCounter = 0;
    };
    if (b.nRecvCounter >= MT_BUF_SIZE) reset();
    b.recvbuf[b.nRecvCounter++] = c;
    // One state per position: 0 start, 1 length, 2 length again, 3 second start byte, 4 control, 5
    // address, 6 data, 7 checksum, 8 end byte. A short frame beginning with 0x10 jumps from 0 to 4
    // and leaves out the data, five bytes in all, which is what net_frame_len assumes.
    switch (b.nTypeCounter) {
    case 0:
        if (c == 0x68) b.nTypeCounter = 1;
        else if (c == 0x10) {
            b.nTypeCounter = 4;
            b.nRecvLenth = 2;
        } else {
            b.nRecvLenth = 0;
            b.nRecvCounter = 0;
        }
        break;
    case 1:
        // A variable frame carries C, A and at least the request type.
        if (c > MT_L_MAX || c < MT_L_MIN) reset();
        else {
            b.nRecvLenth = c;
            b.nTypeCounter = 2;
        }
        break;
    case 2:
        if (c == b.nRecvLenth) b.nTypeCounter = 3;
        else reset();
        break;
    case 3:
        if (c == 0x68) b.nTypeCounter = 4;
        else reset();
        break;
    case 4:
        b.sum = c;
        b.nTypeCounter = 5;
        break;
    case 5:
        b.sum = uint8_t(b.sum + c);
        b.nRecvCnt = 0;
        b.nTypeCounter = b.nRecvLenth == 2 ? 7 : 6;
        break;
    case 6:
        b.sum = uint8_t(b.sum + c);
        // Control and address are part of the length, so L - 2 data bytes are awaited: with L = 3
        // a single one.
        if (++b.nRecvCnt >= b.nRecvLenth - 2) b.nTypeCounter = 7;
        break;
    case 7:
        b.recvsum = c;
        b.nTypeCounter = 8;
        break;
    default: {
        // End byte and checksum must both be right; otherwise the frame is forgotten without an
        // answer. The counters are reset in either case, while the bytes stay in recvbuf for the
        // main loop.
        const bool good = c == 0x16 && b.sum == b.recvsum;
        b.nTypeCounter = 0;
        b.nRecvLenth = 0;
        b.nRecvCounter = 0;
        if (good) {
            b.hmi_mode = 0;
            // Set last and with release order, so that the main loop, which reads the flag with
            // acquire, sees the complete frame.
            b.bData.store(1, std::memory_order_release);
        }
        break;
    }
    }
}

void Maintain_Board_Recv(int len, uint8_t* para)
{
    maintain_def& b = g_mtbuf_bus;
    if (para == nullptr || len < 6 || len > MT_BUF_SIZE) return;
    // A frame that arrives while the previous one still waits is dropped; the waiting one is kept.
    if (b.bData.load()) {
        b.nTypeCounter = 0;
        b.nRecvLenth = 0;
        b.nRecvCounter = 0;
        return;
    }
    std::memcpy(b.recvbuf, para, size_t(len));
    // Must be stored before bData is set: Maintain_Applay takes it as the number of bytes to copy.
    // The length test above keeps it within the buffer at both ends.
    b.nRecvLenth = uint16_t(len);
    b.hmi_mode = 1;
    b.bData.store(1);
}

void Maintain_Applay(void)
{
    net_maintain_zombie();
    if (bMaintain == 1 && ustimer_get_duration(alive_us0) > MT_SESSION_US) bMaintain = 0;
    if (run_stu_get(g_run_stu.bToolRmtTest) == 1 && ustimer_get_duration(rmttest_us0) > MT_RMTTEST_US)
        run_stu_set(g_run_stu.bToolRmtTest, 0);
    // Checked at the start of a pass, so the pass that accepted command 35 still sends its reply
    // and the restart falls in a later one.
    if (s_reset_pending && ustimer_get_duration(s_reset_us) >= MT_RESET_DELAY_US) {
        s_reset_pending = 0;
        watchdog_reset_cpu(WDT_RESET_DEVICE);
    }

    bool handled = false;
    if (g_mtbuf.bData.load(std::memory_order_acquire)) {
        uint8_t f[MT_BUF_SIZE];
        std::memcpy(f, g_mtbuf.recvbuf, sizeof f);
        // The buffer is given back before the command runs, so the next frame can already come in
        // during a long one. Everything below must therefore use the copy f and never recvbuf.
        g_mtbuf.bData.store(0, std::memory_order_release);
        // A mark left by an earlier transfer ends with the next network frame, before that frame
        // is executed.
        g_file_save = 0;
        s_last_net_len = net_frame_len(f);
        std::memcpy(s_last_net, f, size_t(s_last_net_len));
        // A new frame gives its reply the full number of resends.
        s_net_resends = 0;
        execute(g_mtbuf, f, s_last_net_len, MT_TR_NET, false);
        g_mtbuf.dValidTime = dTCounter;
        handled = true;
    }
    if (g_mtbuf_bus.bData.load()) {
        uint8_t f[MT_BUF_SIZE];
        const int n = g_mtbuf_bus.nRecvLenth;
        std::memcpy(f, g_mtbuf_bus.recvbuf, size_t(n));
        g_mtbuf_bus.bData.store(0);
        execute(g_mtbuf_bus, f, n, MT_TR_BUS, true);
        g_mtbuf_bus.dValidTime = dTCounter;
        handled = true;
    }
    // Only passes without a frame come here, and at most once per MT_RESEND_TICKS, as the time
    // base is moved on. A reply still waiting is offered MT_RESEND_MAX more times and dropped the
    // time after.
    if (!handled && dTCounter - g_mtbuf.dValidTime > MT_RESEND_TICKS) {
        g_mtbuf.dValidTime = dTCounter;
        if (!g_mtbuf.bSend) {
            ++g_mtbuf.byRetryTimes;
        } else if (s_net_resends < MT_RESEND_MAX) {
            ++s_net_resends;
            send_pending(g_mtbuf, false);
        } else {
            g_mtbuf.bSend = 0;
            rt_printf("维护工具应答无人接收,已丢弃\r\n");
        }
    }
}

// Forwards the last network frame to the bus and returns the number of bytes queued, 0 on failure
// or when there is none. A command that calls it finds its own frame in s_last_net, because
// Maintain_Applay stored it before executing. A frame that still waits is taken instead and is
// then not executed.
int Maintain_uart_send(void)
{
    maintain_def& b = g_mtbuf;
    if (b.bData.load(std::memory_order_acquire)) {
        s_last_net_len = net_frame_len(b.recvbuf);
        std::memcpy(s_last_net, b.recvbuf, size_t(s_last_net_len));
        b.bData.store(0, std::memory_order_release);
    }
    if (s_last_net_len < 2) return 0;
    // Up to its checksum, then the bus address byte.
    uint8_t out[MT_BUF_SIZE];
    // The end byte is left out and the bus address takes its place: of a 9-byte frame 8 bytes are
    // copied, and 9 go out again.
    const int n = s_last_net_len - 1;
    std::memcpy(out, s_last_net, size_t(n));
    out[n] = MT_BUS_FORWARD_ADDR;
    return Add_Uart_Frame(2, n + 1, out) == 0 ? n + 1 : 0;
}

int printf_maintian(void) { return 0; }

int filelist_createfile(void)
{
    char path[256];
    // Besides its answer this leaves the row's full path in path, and both loops rely on that
    // right after the call.
    auto exists = [&](int i) {
        const file_item& f = g_file_item[i];
        if (f.file_name == nullptr || f.file_dir == nullptr) return false;
        std::snprintf(path, sizeof path, "%s%s", f.file_dir, f.file_name);
        const int fd = rt_file_open(path, O_RDONLY, 0);
        if (fd < 0) return false;
        rt_file_close(fd, 0);
        return true;
    };
    // The first pass sizes the buffer for every file present, the second writes only those with
    // attribute bit 0. The buffer can thus be larger than needed, and the rest stays zero from
    // calloc.
    size_t L = 16;
    for (int i = 0; i < FILE_LIST_NUM; ++i)
        if (exists(i)) L += std::strlen(path) + 2;
    // Rounded up to a multiple of 16: 51 bytes become 64, and with the CRC the file has 66.
    L = (L + 15) / 16 * 16;
    uint8_t* buf = static_cast<uint8_t*>(std::calloc(1, L + 2));
    if (buf == nullptr) return -1;
    cfg_head_put(buf, SIG_FILE_LIST, VER_FILE_LIST);
    size_t at = 16;
    for (int i = 0; i < FILE_LIST_NUM; ++i) {
        // exists comes before the look at the first character, since it is what rules out a null
        // name.
        if (!(g_file_item[i].file_attr & 1) || !exists(i) || g_file_item[i].file_name[0] == 0) continue;
        const size_t n = std::strlen(path);
        // Files can appear between the two passes, so the space is checked again before each path
        // is written.
        if (at + n + 2 > L) break;
        std::memcpy(buf + at, path, n);
        buf[at + n] = '\r';
        buf[at + n + 1] = '\n';
        at += n + 2;
    }
    put16(buf + L, CrcStr(buf, int(L)));
    // A fresh file renamed onto the list's name: a link put there is replaced,
    // never written through.
    const int rc = rt_file_write_new(MT_FILE_LIST, buf, L + 2, 0644) == 0 ? 0 : -2;
    if (rc != 0) rt_file_write_failed(MT_FILE_LIST, errno);   // the start ignores the result
    std::free(buf);
    return rc;
}

// ---- the interpreter ----------------------------------------------------------------

int Maintain_Manage(const uint8_t* q, int len, uint8_t* r)
{
    if (q == nullptr || r == nullptr || len < 1) return 0;
    // A request of the type byte alone gets code 0 and is refused as unknown below.
    const int code = len >= 2 ? q[1] : 0;
    const int tr = tr_valid(g_mt_transport) ? g_mt_transport : MT_TR_NET;
    r[0] = MT_TYPE_CMD;
    r[1] = uint8_t(code);
    // Any command keeps the session open, even one refused further down. The login is renewed only
    // if it was still alive.
    alive_us0 = now_us();
    const bool logged = login_alive(tr);
    if (logged) s_login[tr].last_us = alive_us0;

    if (code < 1 || code > 56 || code == 54) {
        rt_printf("Maintain_Manage:不支持的命令(%d)\r\n", code);
        g_maintain.state = MS_IDLE;
        return err(r, MT_E_UNKNOWN);
    }
    // Has to come before the access check and the commands, which read the request bytes without
    // testing len again.
    if (len < need_len(code, q, len)) return err(r, MT_E_OTHER);
    const Need need = need_of(code, q, len);
    if ((need == N_SESSION && !(session_open() && logged)) || (need == N_LOGIN && !logged)) {
        // The tool looks for the result of an installation at byte 25, so a refusal for lack of
        // access takes that form as well.
        if (code == 3) {
            std::memcpy(r + 2, q + 2, 25);
            r[25] = MT_E_SESSION;
            r[1] = uint8_t(r[1] | 0x40);
            return 26;
        }
        return err(r, MT_E_SESSION);
    }

    switch (code) {
    case 1: {
        g_maintain.state = MS_REQUEST;
        bMaintain = 1;
        char bt[20];
        build_time(bt);
        const int n = std::snprintf(reinterpret_cast<char*>(r + 2), 200, "%s%sCRC:%04XH", szTool, bt,
                                    unsigned(m_CodeCrc));
        r[2 + n] = 0;
        return ok(r, n + 3);
    }
    case 2:
        // Takes back everything at once: the session, the remote test and the login of this
        // transport. The next login needs the password again.
        bMaintain = 0;
        run_stu_set(g_run_stu.bToolRmtTest, 0);
        g_maintain.state = MS_END;
        s_login[tr].on = 0;
        return ok(r, 2);
    case 3: return cmd_install(q, r);
    case 4: {
        const int n = set_get_fixed_args_sz(q[2], reinterpret_cast<char*>(r + 2), 240);
        // An empty text is sent as a single byte, so the reply has at least three.
        return ok(r, (n > 0 ? n : 1) + 2);
    }
    case 5: {
        int n = g_equ_config->equ_slot_num;
        if (n > EQU_SLOT_MAX) n = EQU_SLOT_MAX;   // the board table holds three slots
        return ok(r, 2 + board_entries(r + 2, 0, n));
    }
    case 6:
        bMaintain_test = 1;
        dido_single_test(q[2], q[3]);
        bMaintain_test = 0;
        r[2] = q[2];
        r[3] = q[3];
        return ok(r, 4);
    case 7: {
        const int g = q[2];
        if (g > 6) return err(r, MT_E_SLOT);
        const uint16_t* idx = g == 0 ? g_sw_pub.di_cfg_index : g_sw[g - 1].di_cfg_index;
        const int num = g == 0 ? PUB_DI_NUM : SW_DI_NUM;
        uint32_t valid = 0, state = 0;
        for (int i = 0; i < num; ++i) {
            // 0xFFFF marks a position without an input. Such positions stay 0 in both words, so
            // the tool can tell "not configured" from "off", which has its valid bit set and its
            // state bit clear.
            if (idx[i] == 0xFFFF) continue;
            // A row beyond the configuration's input table names no input.
            if (g_equ_config_di == nullptr || idx[i] >= g_equ_config->di_num) continue;
            valid |= 1u << i;
            const struct equ_config_di& d = g_equ_config_di[idx[i]];
            if (dido_di_is_on(d.slot, d.index)) state |= 1u << i;
        }
        r[2] = uint8_t(g);
        put32(r + 3, valid);
        put32(r + 7, state);
        return ok(r, 11);
    }
    case 8:
        if (q[2] == 0) add_led_test(0);
        else if (q[2] == 1 || q[2] == 2) g_led_aux_test_st = 1;
        r[2] = q[2];
        return ok(r, 3);
    case 9: {
        const int slot = q[2];
        if (slot > 15 || !ac_board(slot)) return err(r, MT_E_SLOT);
        r[2] = uint8_t(slot);
        // Worked out once before the loop, so that all 16 samples come from the same position of
        // the ring.
        const int pos = int((g_adc_dots_data_count.load() / 4) % ADC_DOTS_RING);
        for (int c = 0; c < 16; ++c) {
            const int adc = equ_get_ac_channel(slot, c);
            const int16_t v = adc >= 0 && adc < 16 && g_adc_dots ? g_adc_dots[adc][pos] : 0;
            put16(r + 3 + 2 * c, uint16_t(v));
        }
        return ok(r, 35);
    }
    case 10:
    case 28: {
        const int res = sw_auto_adjust(-1);
        if (res == 0) {
            oplog("工具交流校准成功");
            return ok(r, 2);
        }
        oplog("工具交流校准失败");
        // The results -1 to -6 become the errors 0x11 to 0x16: -3 gives 0x11 + 2 = 0x13. Any other
        // failure is answered by an empty frame.
        if (res <= -1 && res >= -6) return err(r, uint8_t(0x11 + (-res - 1)));
        return 0;
    }
    case 11: {
        const int kind = q[2];
        r[2] = uint8_t(kind);
        if (kind == 1) send_rmt_yc(q);
        else if (kind == 6) send_rmt_dd(q);
        else if (kind == 2 || kind == 4) send_rmt_yx(q);
        else if (kind == 5) {
            const int res = send_rmt_yk(q);
            // A refused control returns its reason as text with a terminator, and leaves the test
            // flag and its time untouched.
            if (res != 0) {
                r[1] = uint8_t(code | 0x40);
                const int n = std::snprintf(reinterpret_cast<char*>(r + 3), 240, "%s", RmtCtrl_Err(res));
                r[3 + n] = 0;
                return n + 4;
            }
        }
        // Each simulated item starts the time anew; the flag falls when none has come for
        // MT_RMTTEST_US, or with command 2.
        rmttest_us0 = now_us();
        run_stu_set(g_run_stu.bToolRmtTest, 1);
        return ok(r, 3);
    }
    case 12: {
        timespec ts{};
        plat_clock_gettime(CLOCK_REALTIME, &ts);
        // 28800 seconds are 8 hours: the clock holds UTC and the display is for UTC+8. Adding them
        // before gmtime_r makes the result independent of the system's time zone setting.
        const time_t t = ts.tv_sec + 28800;
        tm c{};
        gmtime_r(&t, &c);
        rt_printf("当前时间: %04d-%02d-%02d %02d:%02d:%02d:%09d!\r\n", c.tm_year + 1900, c.tm_mon + 1, c.tm_mday,
                  c.tm_hour, c.tm_min, c.tm_sec, int(ts.tv_nsec));
        rcd_start(6, 0, int(get32(q + 2)));
        std::memcpy(r + 2, q + 2, 4);
        return ok(r, 6);
    }
    case 13: return cmd_measure(q, r);
    case 14: {
        timespec ts{};
        plat_clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_sec += 28800;
        rtc_time_t t{};
        timespec_to_rtc(ts, &t, 1);
        std::memcpy(r + 2, &t, 8);
        return ok(r, 10);
    }
    case 15: {
        rtc_time_t t;
        std::memcpy(&t, q + 2, 8);
        if (sys_time_set(&t) != 0) return err(r, MT_E_TIME);
        oplog("工具设置时间");
        std::memcpy(r + 2, q + 2, 8);
        return ok(r, 10);
    }
    case 16: return ok(r, 2);
    case 17: {
        // Battery activation: Q2 1 starts it, Q3 1 ends it (both: start, then end).
        // A start whose output could not be operated is reported as a failure.
        int rc = 0;
        if (q[2] == 1) rc = bat_active();
        if (q[3] == 1) bat_act_off();
        if (rc != 0) return err(r, MT_E_OTHER);
        r[2] = q[2];
        r[3] = q[3];
        return ok(r, 4);
    }
    case 18:
        if (q[2]) {
            // Cleared first and recorded afterwards, so the entry about the clearing is not wiped
            // out with the rest.
            soe_clear_opt();
            soe_record_opt(EV_CLEAR_OPE, 0);
        }
        if (q[3]) {
            soe_clear_ev();
            soe_record_opt(EV_CLEAR_SOE, 0);
        }
        r[2] = q[2];
        r[3] = q[3];
        return ok(r, 4);
    case 19: return cmd_set_code(q, r, tr);
    case 20: return 2;
    case 21: {
        r[2] = q[2];
        char text[200] = "";
        if (q[2] <= 2) {
            const char* v = env_get_info(4 + q[2]);
            std::snprintf(text, sizeof text, "%s", v ? v : "");
        } else if (q[2] == 3) {
            char bt[20];
            build_time(bt);
            std::snprintf(text, sizeof text, "APP    VERSION:SV%02d.%03d %s", 50, 101, bt);
        } else if (q[2] == 4) {
            const SHM_VER_T& v = g_e907_version;   // filled once at start-up
            // The version is a number with two decimals, 123 being printed as V1.23. The precision
            // of 24 limits the time text even if it has no terminator.
            std::snprintf(text, sizeof text, "DizUd  VERSION:V%d.%02d %.24s CRC=%X", v.ver / 100, v.ver % 100, v.time,
                          unsigned(v.v_crc));
        } else {
            return ok(r, 3);
        }
        const int n = int(std::strlen(text));
        std::memcpy(r + 3, text, size_t(n));
        return ok(r, n + 3);
    }
    case 22: {
        // Each row is a list of byte pairs and counts gives the number of pairs: the last row runs
        // {1, 3} and then {2, 3}. The two tables must be changed together. A selector above 5 runs
        // nothing and is answered with no records.
        static const uint8_t plans[6][4] = {{1, 1}, {1, 3}, {1, 3}, {5, 5}, {4, 6}, {1, 3, 2, 3}};
        static const int counts[6] = {1, 1, 1, 1, 1, 2};
        int n = 0;
        if (q[2] <= 5) {
            n = counts[q[2]];
            bMaintain_test = 1;
            dido_auto_test(plans[q[2]], n);
            bMaintain_test = 0;
        }
        return dido_reply(r, n, 0);
    }
    case 23: {
        const int slot = q[2];
        uint32_t v[2] = {0, 0}, s[2] = {0, 0};
        const int num = equ_get_di_num(slot);
        for (int i = 0; i < num && i < 64; ++i) {
            // Two words for up to 64 inputs: input 35 is bit 3 of the second word.
            v[i / 32] |= 1u << (i % 32);
            if (dido_di_is_on(slot, i)) s[i / 32] |= 1u << (i % 32);
        }
        r[2] = uint8_t(slot);
        put32(r + 3, v[0]);
        put32(r + 7, v[1]);
        put32(r + 11, s[0]);
        put32(r + 15, s[1]);
        return ok(r, 19);
    }
    case 24: {
        std::memcpy(r + 2, q + 2, 20);
        char name[21];
        std::memcpy(name, q + 2, 20);
        name[20] = 0;
        uint32_t ver, sig, length;
        uint16_t crc;
        if (std::strcmp(name, "set_desc.bin") == 0) {
            ver = setdesc_contrast.version, sig = setdesc_contrast.signature, length = setdesc_contrast.length,
            crc = setdesc_contrast.crc;
        } else if (std::strcmp(name, "rsc.bin") == 0) {
            ver = rsc_contrast.version, sig = rsc_contrast.signature, length = rsc_contrast.length,
            crc = rsc_contrast.crc;
        } else if (std::strcmp(name, "equ_cfg.bin") == 0) {
            ver = g_equ_contrast.version, sig = g_equ_contrast.signature, length = g_equ_contrast.length,
            crc = g_equ_contrast.crc;
        } else {
            r[1] = uint8_t(code | 0x40);
            r[22] = MT_E_SESSION;
            return 23;
        }
        put32(r + 22, ver);
        put32(r + 26, sig);
        put32(r + 30, length);
        put16(r + 34, crc);
        return ok(r, 36);
    }
    case 25: return cmd_board_measure(q, r);
    case 26: {
        const int slot = q[2];
        r[2] = uint8_t(slot);
        if (slot > 15 || !ac_board(slot)) return err(r, MT_E_SLOT);
        ac_slot_factor asf{};
        if (factor_read(slot, &asf) != 0) return err(r, MT_E_OTHER);
        for (int i = 0; i < 16; ++i) {
            put32(r + 3 + 8 * i, uint32_t(q16_round(asf.factor_e_c[i])));
            put32(r + 7 + 8 * i, uint32_t(q16_round(asf.factor_p_c[i])));
        }
        return ok(r, 131);
    }
    case 27:
        if (factor_restore_default() != 0) return err(r, MT_E_OTHER);
        oplog("工具恢复默认校准系数");
        return ok(r, 2);
    case 29:
        if (init_default_equip_set() != 0) return err(r, MT_E_OTHER);
        oplog("工具恢复出厂设置");
        return ok(r, 2);
    case 30: {
        for (int i = 0; i < 3; ++i) {
            int64_t v = ui_ld(g_sw_pub.ac_in[20 + i]);
            if (zero_cut(v, g_pub_ac_desc[20 + i].unit)) v = 0;
            put32(r + 2 + 4 * i, uint32_t(v));
        }
        r[14] = uint8_t(ui_ld(g_sw_pub.ac_in[23]));
        return ok(r, 15);
    }
    case 31: {
        int res;
        if (q[2] == 1) res = sw_adjust_dc_0();
        else if (q[2] == 2) res = sw_adjust_dc_1();
        else return err(r, MT_E_OTHER);
        oplog("工具直流校准");
        if (res != 0) return err(r, MT_E_OTHER);
        return ok(r, 2);
    }
    case 32: {
        uint8_t flags;
        uint32_t mask;
        sample_test(&flags, &mask);
        r[2] = flags;
        put32(r + 6, mask);
        return ok(r, 10);
    }
    case 33: {
        const int n = q[2];
        // Limits the tests to nine; the length check has already made sure that the two bytes of
        // each are present.
        if (n > 9) return err(r, MT_E_OTHER);
        dido_auto_test(q + 3, n);
        uint8_t flags = 0;
        if (g_stat_do_delay.max > 1000000) flags |= 1;
        if (g_stat_di_delay.max > 25000000) flags |= 2;
        return dido_reply(r, n, flags);
    }
    case 34:
        add_led_test(0);
        add_led_test(1);
        return ok(r, 2);
    case 35:
        // The reply goes out first; the restart follows 1 s later (Maintain_Applay).
        if (q[2] == 1) {
            rt_printf("装置复位\r\n");
            s_reset_pending = 1;
            s_reset_us = now_us();
        } else if (q[2] == 2) {
            rt_printf("子板复位\r\n");
        } else if (q[2] == 4) {
            rt_printf("应用复位\r\n");
            s_reset_pending = 1;
            s_reset_us = now_us();
        }
        return ok(r, 2);
    case 36: {
        static const char* const fmt[6] = {"装置资源文件:%04XH", "板卡资源文件:%04XH", "通道配置文件:%04XH",
                                           "转发点表文件:%04XH", "定值描述文件:%04XH", "定值数据文件:%04XH"};
        const unsigned crc[6] = {g_crc_rsc, g_crc_brd_res, g_crc_equ_cfg, g_crc_rectable, g_crc_set_desc,
                                 g_crc_set_data};
        r[2] = 6;
        for (int i = 0; i < 6; ++i) {
            char t[32];
            std::snprintf(t, sizeof t, fmt[i], crc[i]);
            // Fixed places of 24 bytes, of which at most 23 are written. The closing zero comes
            // from the reply buffer, which execute clears for each request.
            std::memcpy(r + 3 + 24 * i, t, std::min<size_t>(std::strlen(t), 23));
        }
        return ok(r, 147);
    }
    case 37: {
        r[2] = uint8_t(rt_err_count());
        int k = 0;
        // The count in r[2] covers all errors, while only the first nine get a text of up to 19
        // bytes, so it can be larger than the number of texts. The reply length is fixed at 203.
        for (uint32_t id = 0; id <= 41 && k < 9; ++id) {
            if (!rt_err_test(id)) continue;
            const char* m = rt_err_msg(id);
            if (m) std::memcpy(r + 3 + 20 * k, m, std::min<size_t>(std::strlen(m), 19));
            ++k;
        }
        return ok(r, 203);
    }
    case 38: {
        int last = 0;
        for (int i = 0; i < g_net_num && i < 5; ++i) {
            uint32_t ip = 0;
            uint8_t* e = r + 3 + 5 * i;
            if (rt_if_ip_get(i, &ip) == 0) {
                e[0] = 1;
                e[1] = uint8_t(ip >> 24), e[2] = uint8_t(ip >> 16), e[3] = uint8_t(ip >> 8), e[4] = uint8_t(ip);
                // Becomes the highest port with an address, not the number of such ports: with
                // ports 0 and 2 it is 3. The entry of port 1 then lies in between with a leading
                // 0.
                last = i + 1;
            }
        }
        r[2] = uint8_t(last);
        return ok(r, 28);
    }
    case 39:
        r[2] = q[2];
        if (q[2] == 1) {
            IEC101_PH_GprsInfo();
            return ok(r, 3);
        }
        if (q[2] == 2 || q[2] == 3) {
            r[3] = 0;   // no wireless module lines are kept on this terminal
            return ok(r, 4);
        }
        r[1] = uint8_t(code | 0x40);
        r[3] = MT_E_OTHER;
        return 4;
    case 40: return cmd_factor(q, r);
    case 41: {
        r[2] = q[2];
        for (const auto& b : g_ac_test_board) {
            if (b.type != q[2]) continue;
            for (int i = 0; i < b.num; ++i) {
                uint8_t* e = r + 3 + 8 * i;
                // Names shorter than four characters are padded with zeros; one of exactly four,
                // such as "+12V", has no terminator in the reply.
                std::strncpy(reinterpret_cast<char*>(e), b.chn[i].name, 4);
                put16(e + 4, uint16_t(b.chn[i].value));
                put16(e + 6, uint16_t(b.chn[i].angle));
            }
            return 4 + 8 * b.num;
        }
        r[1] = uint8_t(code | 0x40);
        r[4] = MT_E_SLOT;
        return 5;
    }
    case 42: return cmd_dc_factor(q, r);
    case 43: return rcd_check_ok(6) == 1 ? ok(r, 2) : err(r, MT_E_OTHER);
    case 44: {
        std::memcpy(r + 2, q + 2, 20);
        char name[21];
        std::memcpy(name, q + 2, 20);
        name[20] = 0;
        const int row = file_check(name, 1);
        const uint32_t t = row >= 0 ? file_change_time(row) : 0;
        if (row < 0 || row >= FILE_LIST_NUM || t == 0) {
            r[1] = uint8_t(code | 0x40);
            r[22] = 1;
            return 23;
        }
        // With q[22] = 0 the tool asks whether the file changed since its snapshot; any other
        // value takes the snapshot. Snapshots live in memory only and begin at 0, so after a start
        // each existing file counts as changed until one is taken.
        if (q[22] == 0) r[22] = t != s_file_time[row] ? 1 : 0;
        else {
            s_file_time[row] = t;
            r[22] = 0;
        }
        return ok(r, 23);
    }
    case 45: {
        uart_test_begin = 1;
        uart_232_485_test(q);
        uart_test_begin = 0;
        uint8_t s232 = 4, r232 = 4, s485 = 0, r485 = 0;
        for (int c = 0; c < 2; ++c) {
            if (uart_test_flag[c][0]) s232 |= uint8_t(1 << c);
            if (uart_test_flag[c][1]) r232 |= uint8_t(1 << c);
        }
        // Ports 3 to 5 fill bits 0 to 2: a set flag of port 4 gives the value 2. The first loop
        // does the same for ports 0 and 1 and begins with bit 2 already set.
        for (int c = 3; c < 6; ++c) {
            if (uart_test_flag[c][0]) s485 |= uint8_t(1 << (c - 3));
            if (uart_test_flag[c][1]) r485 |= uint8_t(1 << (c - 3));
        }
        r[2] = 7, r[3] = s232, r[4] = r232, r[5] = 7, r[6] = s485, r[7] = r485;
        return ok(r, 8);
    }
    case 46: return err(r, MT_E_REFUSED);
    case 47:
        r[2] = INSTU_NUM;
        put32(r + 3, run_stu_get(g_run_stu.cd));
        put32(r + 7, run_stu_get(g_run_stu.dcjlsd));
        put32(r + 11, run_stu_get(g_run_stu.dcjlsd_t));
        return ok(r, 15);
    case 48: return cmd_rcd_name(q, r);
    case 49:
        if (q[2]) {
            add_rmt_pair(0);
            oplog("工具遥控器配对");
        }
        if (q[3]) {
            add_rmt_pair(1);
            oplog("工具遥控器配对清除");
        }
        r[2] = q[2];
        r[3] = q[3];
        return ok(r, 4);
    case 50:
        // The board table holds three slots: nothing lies beyond slot 11.
        return err(r, MT_E_OTHER);
    case 51: return cmd_set_mtpwd(q, r, tr);
    case 52: return cmd_login(q, len, r, tr);
    case 53:
        net_debug_exit();
        close_inet_port();
        rt_printf("网络维护端口关闭.\r\n");
        return ok(r, 2);
    case 55: {
        const int kind = q[2];
        // The numbers of this command have the high byte first, in the request and in the reply,
        // so get16 and put16 do not fit here.
        const int first = q[3] << 8 | q[4];
        const int num = q[5] << 8 | q[6];
        int n = 0;
        const int room = MT_REPLY_SIZE - 7;
        if (kind == 1) n = tbl_yd_yx(first, num, r + 7, room);
        else if (kind == 2) n = tbl_yd_yc(first, num, r + 7, room);
        else if (kind == 3) n = tbl_yd_dd(first, num, r + 7, room);
        if (n <= 0) return err(r, MT_E_OTHER);
        r[2] = q[2], r[3] = q[3], r[4] = q[4];
        r[5] = uint8_t(n >> 8), r[6] = uint8_t(n);
        // The length depends on the kind: kind 1 packs four points into a byte, so 5 points take 2
        // bytes and the reply has 9; the others use 9 bytes for each point, which makes 52 for 5.
        return ok(r, kind == 1 ? 7 + (n + 3) / 4 : 7 + 9 * n);
    }
    case 56: return cmd_factory_setup(q, len, r);
    default: break;
    }
    return err(r, MT_E_UNKNOWN);
}
