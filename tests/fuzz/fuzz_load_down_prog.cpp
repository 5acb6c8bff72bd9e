// The panel program file ("/tmp/R512_HMI.bin") as the download to the panel
// takes it: its size and CRC checks, then every step of the download (name,
// length, each data frame, the end) with the panel confirming each.
//
// Byte 0 bit 0 set: the CRC at the end of the file (big end, over the bytes after
// the 64-byte head) is made right after the rest is written; clear: the rest is
// the file exactly as it came.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "down_prog.h"
#include "fuzz_support.h"
#include "hmi_bus.h"
#include "iec_transfile.h"
#include "rt_crc.h"

namespace {

int program_row()
{
    for (int r = 0; r < FILE_LIST_NUM; ++r)
        if (g_file_item[r].file_name != nullptr && std::strcmp(g_file_item[r].file_name, DOWN_PROG_NAME) == 0) return r;
    return -1;
}

std::vector<uint8_t> g_file;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_setup();
    static const int row = program_row();
    if (size == 0) {
        fuzz_remove(DOWN_PROG_TMP);
    } else {
        g_file.assign(data + 1, data + size);
        if ((data[0] & 1) && g_file.size() >= size_t(DOWN_PROG_HEAD) + 2) {
            const size_t n = g_file.size();
            const uint16_t crc = CrcStr(g_file.data() + DOWN_PROG_HEAD, int(n - DOWN_PROG_HEAD - 2));
            g_file[n - 2] = uint8_t(crc >> 8);
            g_file[n - 1] = uint8_t(crc);
        }
        fuzz_put(DOWN_PROG_TMP, g_file.data(), g_file.size());
    }
    if (init_down_program(row) == 0) {
        const int steps = g_down_program.framenum + 8;
        for (int k = 0; k < steps && is_down_program(); ++k) {
            down_program_send();
            for (auto& r : ptBuf) r.head = r.tail = 0;
            const uint8_t answer[9] = {0x68, 3, 3, 0x68, DOWN_PROG_CMD, g_down_program.status, 1, 0, 0x16};
            down_program_recv(answer);
        }
    }
    down_program_exit();
    fuzz_drain_console();
    return 0;
}
