// can_prog.cpp — program download to the sub-boards (see header).
#include "can_prog_priv.h"
#include "equ.h"
#include "plat_clock.h"
#include "plat_path.h"
#include "rt_crc.h"
#include "rt_file.h"
#include "rt_printf.h"
#include "ustimer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Downloads one program file to the sub-boards over CAN as a stop-and-wait sequence: announce,
// length, data blocks, finish. init_file_program loads and checks the file into g_program;
// prog_send then transmits the current command, prog_recv gathers acknowledgements per slot, and
// advance picks the next command. The comm field passes the turn: 1 means a command is due, 2
// means acknowledgements are awaited, 0 means idle. prog_recv_timeout has to be polled alongside,
// because it ends the wait for silent boards. g_program owns the file buffer until finish, abort,
// down_exit or the next successful load frees it.
program_comm g_program;
prog_up g_prog_up;

namespace {

int default_row(int index, const char** dir, const char** name)
{
    if (index != 0) return -1;
    *dir = "/tmp/";
    *name = "DIZ-DIDO.elf.bin";
    return 0;
}

// Not null at any time: prog_set_file_table puts default_row back when it is given nullptr, so
// init_file_program calls it unchecked.
prog_file_row_t g_file_row = default_row;

void release()
{
    // Clearing the pointer after the free lets finish, abort, down_exit and a new load all call
    // this without freeing twice.
    std::free(g_program.probuf);
    g_program.probuf = nullptr;
}

bool ack_command(int cmd)
{
    return (cmd >= 192 && cmd <= 196) || cmd == 208 || cmd == 209 || cmd == 212 || (cmd >= 224 && cmd <= 226);
}

void put_be32(uint8_t* p, uint32_t v)
{
    // Most significant byte first: a length of 500 (0x1F4) goes out as 00 00 01 F4.
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// File name (16 bytes) and the acknowledging slots, for announce and finish.
int send_name(int cmd)
{
    // Zero filling pads a short name; the strnlen bound of 16 keeps a long one out of the slot
    // mask at offset 16.
    uint8_t d[20] = {};
    std::memcpy(d, g_program.file_name, strnlen(g_program.file_name, 16));
    put_be32(d + 16, g_program.bit_prog);
    return slot_program_update_send(g_program.slot, cmd, 0, sizeof d, d);
}

// Every board of bit_prog acknowledged the current command: the next one goes.
void advance()
{
    switch (g_program.status) {
    case PROG_CMD_DATA:
        // prog_send has already counted the block just acknowledged, so frameno equals framenum
        // once the last block is confirmed.
        if (g_program.frameno >= g_program.framenum) g_program.status = PROG_CMD_FINISH;
        g_prog_up.frameno = static_cast<uint16_t>(g_program.frameno);
        g_prog_up.bit_prog = static_cast<uint16_t>(g_program.bit_prog);
        // Copied before bit_echo is cleared below, so the progress record shows which boards
        // acknowledged this block.
        g_prog_up.bit_echo = static_cast<uint16_t>(g_program.bit_echo);
        break;
    case PROG_CMD_ANNOUNCE:
    case PROG_CMD_ANNOUNCE2:
        g_program.status = PROG_CMD_LENGTH;
        break;
    case PROG_CMD_LENGTH:
        g_program.status = PROG_CMD_DATA;
        break;
    default:
        break;
    }
    g_program.comm = 1;
    g_program.bit_echo = 0;
}

}  // namespace

void prog_set_file_table(prog_file_row_t fn) { g_file_row = fn ? fn : default_row; }

int init_file_program(int slot, int index)
{
    const char* dir = nullptr;
    const char* name = nullptr;
    if (g_file_row(index, &dir, &name) != 0 || !dir || !name) return -1;
    return init_file_program_path(slot, dir, name);
}

int init_file_program_path(int slot, const char* dir, const char* name)
{
    char path[256];
    // The two parts are joined without a separator, so dir must end in a slash; a path that would
    // be cut at 256 bytes is refused.
    if (!dir || !name || std::snprintf(path, sizeof path, "%s%s", dir, name) >= static_cast<int>(sizeof path))
        return -1;
    int fd = rt_file_open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) { ::close(fd); return -3; }
    size_t size = static_cast<size_t>(st.st_size);
    // malloc(0) may return null, which would pass for a lack of memory, so an empty file still
    // asks for one byte.
    auto* buf = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
    if (!buf) { ::close(fd); return -2; }
    size_t got = 0;
    while (got < size) {
        ssize_t r = ::read(fd, buf + got, size - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    if (got != size) { std::free(buf); return -3; }
    uint16_t stored = 0;
    if (size > 0) {
        // A file of one byte cannot hold its trailer; below 66 bytes nothing is covered.
        uint16_t calc = CrcStr_n(buf + PROG_CRC_FROM, size >= PROG_CRC_FROM + 2 ? size - 2 - PROG_CRC_FROM : 0);
        stored = size >= 2 ? static_cast<uint16_t>(buf[size - 2] << 8 | buf[size - 1]) : 0;
        if (size < 2 || calc != stored) {
            rt_printf("init_down_program:CRC=%x, %x", calc, stored);
            std::free(buf);
            return -4;
        }
    }
    // The old buffer goes before g_program is overwritten, or its pointer would be lost. A load
    // that fails earlier leaves the previous download as it was.
    release();
    g_program = program_comm{};
    g_program.probuf = buf;
    g_program.num = static_cast<uint32_t>(size);
    g_program.crc16 = stored;
    std::snprintf(g_program.file_name, sizeof g_program.file_name, "%s", name);
    // Rounds up to whole blocks: 500 bytes give (500 + 247) / 248 = 3, sent as 248, 248 and 4
    // bytes.
    g_program.framenum = (g_program.num + PROG_BLOCK - 1) / PROG_BLOCK;
    g_program.frameno = 0;
    g_program.slot = slot;
    if (slot == PROG_SLOT_ALL) {
        // Slots with at least one input or output are expected to acknowledge; the limit of 32
        // keeps the shift within the mask.
        for (int s = 0; s < g_equ_config->equ_slot_num && s < 32; ++s)
            if (equ_get_di_num(s) > 0 || equ_get_do_num(s) > 0) g_program.bit_prog |= 1u << s;
    } else if (slot >= 0 && slot < 32) {
        g_program.bit_prog = 1u << slot;
    }
    g_program.status = PROG_CMD_ANNOUNCE;
    g_program.comm = 1;
    g_prog_up = prog_up{static_cast<uint16_t>(g_program.framenum), 0, static_cast<uint16_t>(g_program.bit_prog), 0};
    return 0;
}

int slot_program_update_send(int slot, int cmd, int frameno, int len, const uint8_t* data)
{
    if (len < 0 || len > PROG_MSG_DATA_MAX) return -1;
    uint8_t f[CAN_FRAME_HEAD_SIZE + 4 + PROG_MSG_DATA_MAX];
    f[0] = 192;
    f[1] = static_cast<uint8_t>(slot);
    f[2] = CAN_ADDR_MAIN;
    f[3] = static_cast<uint8_t>(len + 4);
    f[4] = static_cast<uint8_t>(cmd);
    f[5] = 0;
    f[6] = static_cast<uint8_t>(frameno >> 8);
    f[7] = static_cast<uint8_t>(frameno);
    if (len > 0 && data) std::memcpy(f + 8, data, len);
    uint8_t sum = 0;
    for (int i = 0; i < len + 8; ++i) sum = static_cast<uint8_t>(sum + f[i]);
    // Computed with f[5] still zero, so that all len + 8 bytes add up to 0 modulo 256: a sum
    // ending in A4 stores 5C.
    f[5] = static_cast<uint8_t>(-sum);
    // A message of more than 248 data bytes exceeds a long frame: the driver's
    // refusal is returned rather than reported as sent.
    int ret = -1;
    // The message goes out on each controller and one positive result is enough: results of -2 and
    // then 5 leave 5, reported as 0. A later failure does not replace an earlier success.
    for (int no = 0; no < CAN_DEV_NUM; ++no) {
        int r = can_send(no, reinterpret_cast<can_frame_head*>(f));
        if (r > 0 || ret == -1) ret = r;
    }
    g_program.update_time = plat_clock_realtime_ns() / 1000000000 + 28800;
    return ret > 0 ? 0 : ret;
}

int prog_send()
{
    if (g_program.comm != 1) return 0;
    // Set before sending, so a message that cannot be sent is treated like an unanswered one and
    // ends in prog_recv_timeout.
    g_program.comm = 2;
    g_program.us_recv = ustimer_get_origin();
    switch (g_program.status) {
    case PROG_CMD_ANNOUNCE:
    case PROG_CMD_ANNOUNCE2:
        send_name(g_program.status);
        break;
    case PROG_CMD_LENGTH: {
        uint8_t d[4];
        put_be32(d, g_program.num);
        slot_program_update_send(g_program.slot, PROG_CMD_LENGTH, 0, 4, d);
        break;
    }
    case PROG_CMD_DATA:
        if (g_program.frameno >= g_program.framenum) {
            g_program.status = PROG_CMD_FINISH;   // nothing to send: the wait runs out
        } else {
            uint32_t off = g_program.frameno * PROG_BLOCK;
            int len = g_program.num - off < static_cast<uint32_t>(PROG_BLOCK) ? static_cast<int>(g_program.num - off) : PROG_BLOCK;
            slot_program_update_send(g_program.slot, PROG_CMD_DATA, static_cast<int>(g_program.frameno), len,
                                     g_program.probuf + off);
            // Counts blocks sent, not confirmed; the next block still waits until advance sets
            // comm back to 1.
            g_program.frameno++;
        }
        break;
    case PROG_CMD_FINISH:
        send_name(PROG_CMD_FINISH);
        // The finish command is not waited for: the download goes idle and the buffer is freed as
        // soon as it has been sent.
        g_program.status = 0;
        g_program.comm = 0;
        release();
        break;
    default:
        g_program.comm = 0;
        break;
    }
    return 0;
}

int prog_recv(const can_frame_head* frame)
{
    if (!frame) return -1;
    g_program.us_recv = ustimer_get_origin();
    if (frame->len < 3) return -1;
    const uint8_t* d = reinterpret_cast<const uint8_t*>(frame) + CAN_FRAME_HEAD_SIZE;
    const int cmd = d[0];
    // Late or foreign replies are ignored: the command must match the one in progress, its third
    // data byte must be 0, and a wait must be open.
    if (!ack_command(cmd) || cmd != g_program.status || d[2] != 0 || g_program.comm != 2) return 0;
    if (frame->src < 32) g_program.bit_echo |= 1u << frame->src;
    // With bit_prog 0x6, a reply from slot 1 gives bit_echo 0x2 and the wait goes on; slot 2
    // completes 0x6 and advances.
    if ((g_program.bit_echo & g_program.bit_prog) != g_program.bit_prog) return 1;
    advance();
    return 1;
}

int prog_recv_timeout()
{
    if (g_program.comm != 2 || ustimer_get_duration(g_program.us_recv) <= PROG_ACK_TIMEOUT_US) return 0;
    rt_printf("program_check_period timeout:bit_prog=0x%08x,bit_echo=0x%08x.\r\n", g_program.bit_prog, g_program.bit_echo);
    if (g_program.bit_echo != 0) {
        // The silent boards are dropped; the rest acknowledged, so the download moves on.
        g_program.bit_prog = g_program.bit_echo;
        advance();
        return 0;
    }
    rt_printf("下载终止!\r\n");
    // No board answered at all, so the download returns to idle; this is the one path that returns
    // -1.
    g_program.comm = 0;
    g_program.status = 0;
    g_program.bit_prog = g_program.bit_echo = 0;
    g_prog_up.bit_prog = g_prog_up.bit_echo = 0;
    rt_file_del(PROG_SB_FILE);
    release();
    return -1;
}

int down_exit()
{
    release();
    return 0;
}
