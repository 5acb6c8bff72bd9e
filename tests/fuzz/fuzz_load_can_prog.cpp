// The sub-boards' program file ("/tmp/DIZ-DIDO.elf.bin") as the download over
// the sub-board bus takes it: its size and CRC checks, then every step of the
// download (announce, length, each block, finish) with the target boards
// acknowledging each, and a board that stays silent dropped after its 5 s.
//
// Three sub-boards with inputs sit in slots 0 to 2. Input: byte 0 bit 0 set puts
// the CRC trailer right (big end, over the bytes after the 64-byte head) after
// the rest is written; bits 1-2 the target (slot 0, 1, 2 or every board); byte 1
// bits 0-2 the boards that never answer; the rest is the file as it came.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "can_drv.h"
#include "can_prog.h"
#include "equ.h"
#include "fuzz_support.h"
#include "rt_crc.h"
#include "ustimer.h"

namespace {

equ_config g_cfg{};
std::vector<uint8_t> g_file;
uint8_t g_out[CAN_LONGFRAME_SIZE];

// Whatever the download queued for the bus leaves it (no controller takes it here).
void drain()
{
    for (int no = 0; no < CAN_DEV_NUM; ++no)
        while (can_recv(no, g_out, sizeof g_out) > 0) {
        }
}

void ack(int slot)
{
    uint8_t f[CAN_FRAME_HEAD_SIZE + 4] = {192, CAN_ADDR_MAIN, uint8_t(slot), 4, uint8_t(g_program.status), 0, 0, 0};
    prog_recv(reinterpret_cast<const can_frame_head*>(f));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_setup();
    if (size < 2) return 0;
    const uint8_t opt = data[0], silent = data[1] & 7;
    g_cfg = equ_config{};
    g_cfg.equ_slot_num = 3;
    g_equ_config = &g_cfg;
    std::memset(static_cast<void*>(g_board_info), 0, sizeof g_board_info);
    for (int s = 0; s < 3; ++s) g_board_info[s].type = 20, g_board_info[s].is_ok = 1, g_board_info[s].di_num = 8;
    g_file.assign(data + 2, data + size);
    if ((opt & 1) && g_file.size() >= size_t(PROG_CRC_FROM) + 2) {
        const size_t n = g_file.size();
        const uint16_t crc = CrcStr_n(g_file.data() + PROG_CRC_FROM, n - PROG_CRC_FROM - 2);
        g_file[n - 2] = uint8_t(crc >> 8);
        g_file[n - 1] = uint8_t(crc);
    }
    fuzz_put(PROG_SB_FILE, g_file.data(), g_file.size());
    const int target = (opt >> 1) & 3;
    if (init_file_program(target == 3 ? PROG_SLOT_ALL : target, 0) == 0) {
        const uint32_t steps = g_program.framenum + 8;
        for (uint32_t k = 0; k < steps && g_program.status != 0; ++k) {
            prog_send();
            drain();
            for (int s = 0; s < 3; ++s)
                if ((g_program.bit_prog >> s & 1) && !(silent >> s & 1)) ack(s);
            if (g_program.comm == 2) {   // someone stayed silent: the wait runs out
                uscounter.fetch_add(PROG_ACK_TIMEOUT_US / USTIMER_TICK_US + 1);
                prog_recv_timeout();
            }
        }
    }
    down_exit();
    g_program = program_comm{};
    fuzz_drain_console();
    return 0;
}
