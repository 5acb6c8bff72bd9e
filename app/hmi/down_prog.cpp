// down_prog.cpp — the panel program download (see header).
#include "down_prog_priv.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "hmi_bus_priv.h"
#include "iec_transfile.h"
#include "rt_crc.h"
#include "rt_file.h"
#include "rt_printf.h"
#include "ustimer.h"

// Sends the panel program over the bus one frame at a time, each waiting for the panel's answer.
// An init call checks and copies the image, then sets comm to 1, meaning a frame is due.
// down_program_send sends the frame for the current status and sets comm to 2; down_program_recv
// takes the matching answer, moves status on through name, length, data and end, and sets comm
// back to 1. If the answer stays out, down_program_recv_timeout gives the download up.
down_program_comm g_down_program;
int g_down_flag = 0;

namespace {
// Clearing the pointer lets this run again without a download, since free does nothing on null.
void release()
{
    std::free(g_down_program.probuf);
    g_down_program.probuf = nullptr;
}

// The name travels in a fixed-length field, padded with zeros; it opens the download and also
// closes it.
void send_name(uint8_t step)
{
    uint8_t name[DOWN_PROG_NAME_LEN] = {};
    std::memcpy(name, g_down_program.file_name, std::strlen(g_down_program.file_name));
    down_program_update_send(step, 0, DOWN_PROG_NAME_LEN, name);
}

// Only the panel program's own row may be sent to the panel.
bool panel_row(int row)
{
    if (row < 0 || row >= FILE_LIST_NUM) return false;
    const file_item& it = g_file_item[row];
    return it.file_name != nullptr && std::strcmp(it.file_name, DOWN_PROG_NAME) == 0;
}
}  // namespace

int init_down_program(int row)
{
    char path[128];
    if (!panel_row(row) || file_item_path(row, path, sizeof path) != 0) return -1;
    uint8_t* buf = nullptr;
    size_t size = 0;
    const int r = rt_file_load(path, O_RDONLY, &buf, &size);
    if (r != 0) return r;
    // The callee keeps its own copy, so the loaded buffer is freed here whatever the result.
    const int rc = init_down_program_data(row, buf, size);
    std::free(buf);
    return rc;
}

int init_down_program_data(int row, const uint8_t* data, size_t size)
{
    if (!panel_row(row) || data == nullptr) return -1;
    const file_item& it = g_file_item[row];
    // Ends a running download before the new image is checked, so a refused image cancels it too.
    // The old buffer must be freed before the memset below wipes its pointer.
    down_program_exit();
    // A file too short for its head and trailer cannot carry a program.
    if (size < static_cast<size_t>(DOWN_PROG_HEAD) + 2 || size > 0xFFFFu * DOWN_PROG_FRAME) return -3;
    const uint16_t stored = static_cast<uint16_t>((data[size - 2] << 8) | data[size - 1]);
    const uint16_t crc = CrcStr(data + DOWN_PROG_HEAD, static_cast<int>(size - DOWN_PROG_HEAD - 2));
    if (crc != stored) {
        rt_printf("init_down_program:CRC=%x, %x", crc, stored);
        return -4;
    }
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(size));
    if (buf == nullptr) return -2;
    std::memcpy(buf, data, size);
    down_program_comm& d = g_down_program;
    std::memset(&d, 0, sizeof d);
    std::strncpy(d.file_name, it.file_name, DOWN_PROG_NAME_LEN);
    d.num = static_cast<uint32_t>(size);
    d.crc16 = stored;
    d.probuf = buf;
    d.frameno = 0;
    // Rounds up: 400 bytes give (400 + 189) / 190 = 3 frames. The size limit above keeps the count
    // within 16 bits.
    d.framenum = static_cast<uint16_t>((size + DOWN_PROG_FRAME - 1) / DOWN_PROG_FRAME);
    d.update_time = 0;
    d.bit_prog = d.bit_echo = 1;
    d.status = DOWN_STEP_NAME;
    d.comm = 1;
    d.us_recv = ustimer_get_origin();
    g_down_flag = 1;
    return 0;
}

int is_down_program(void) { return g_down_flag; }

int down_program_update_send(int step, int frameno, int len, const uint8_t* data)
{
    if (len < 0 || len > DOWN_PROG_FRAME || (len > 0 && data == nullptr)) return -1;
    uint8_t pl[4 + DOWN_PROG_FRAME];
    pl[0] = DOWN_PROG_CMD;
    pl[1] = static_cast<uint8_t>(step);
    pl[2] = 0;
    // Only the low byte of the frame number is sent, so frame 256 goes out as 0.
    pl[3] = static_cast<uint8_t>(frameno);
    if (len > 0) std::memcpy(pl + 4, data, static_cast<size_t>(len));
    uint8_t f[BUS_FRAME_MAX];
    const int n = protocol_packet(pl, 4 + len, BUS_UNIT_SELF, BUS_UNIT_PANEL, f);
    return n > 0 ? Add_Uart_Frame(BUS_RING_HMI, n, f) : -1;
}

void down_program_send(void)
{
    down_program_comm& d = g_down_program;
    if (!g_down_flag || d.comm != 1) return;
    d.comm = 2;
    d.us_recv = ustimer_get_origin();
    switch (d.status) {
    case DOWN_STEP_NAME: send_name(DOWN_STEP_NAME); break;
    case DOWN_STEP_LEN: {
        const uint8_t len[4] = {static_cast<uint8_t>(d.num >> 24), static_cast<uint8_t>(d.num >> 16),
                                static_cast<uint8_t>(d.num >> 8), static_cast<uint8_t>(d.num)};
        down_program_update_send(DOWN_STEP_LEN, 0, 4, len);
        break;
    }
    case DOWN_STEP_DATA: {
        const uint32_t off = static_cast<uint32_t>(d.frameno) * DOWN_PROG_FRAME;
        // The last frame may be short: with 400 bytes, frame 2 starts at 380 and carries 20.
        const uint32_t n = d.num - off < DOWN_PROG_FRAME ? d.num - off : DOWN_PROG_FRAME;
        down_program_update_send(DOWN_STEP_DATA, d.frameno, static_cast<int>(n), d.probuf + off);
        ++d.frameno;
        break;
    }
    case DOWN_STEP_END:
        // The download ends on the panel's answer to this frame (see recv).
        send_name(DOWN_STEP_END);
        break;
    default: break;
    }
}

void down_program_recv(const uint8_t* frame)
{
    down_program_comm& d = g_down_program;
    d.us_recv = ustimer_get_origin();
    if (frame == nullptr || frame[1] < 3) return;
    const uint8_t step = frame[5], result = frame[6];
    // Only a result of 1 for the current step counts, and only while an answer is awaited; a
    // repeated answer finds comm at 1 and is dropped.
    if (step < 1 || step > 5 || step != d.status || result != 1 || d.comm != 2) return;
    switch (d.status) {
    case DOWN_STEP_NAME: d.status = DOWN_STEP_LEN; break;
    case DOWN_STEP_LEN: d.status = DOWN_STEP_DATA; break;
    case DOWN_STEP_DATA:
        // frameno was raised on sending, so it equals framenum once the last frame is answered.
        if (d.frameno >= d.framenum) d.status = DOWN_STEP_END;
        break;
    case DOWN_STEP_END:
        // Confirmed end: the panel has the whole program.
        rt_printf("\r\n面板程序下载完成\r\n");
        down_program_exit();
        // Returning here keeps comm at 0; the line after the switch would set it to 1.
        return;
    default: break;
    }
    d.comm = 1;
}

void down_program_recv_timeout(void)
{
    down_program_comm& d = g_down_program;
    if (d.comm != 2 || ustimer_get_duration(d.us_recv) <= DOWN_PROG_TIMEOUT_US) return;
    rt_file_del(DOWN_PROG_TMP);
    rt_printf("\r\n面板程序下载超时\r\n");
    g_down_flag = 0;
    release();
    // Leaving state 2 stops the timeout from firing again, while the cleared flag keeps
    // down_program_send idle.
    d.comm = 1;
}

void down_program_exit(void)
{
    g_down_flag = 0;
    release();
    g_down_program.status = 0;
    g_down_program.comm = 0;
}

void down_program_task(void) {}
