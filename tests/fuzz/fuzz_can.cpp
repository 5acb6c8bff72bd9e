// The sub-board bus as frames arrive: short frames into the controller's
// reassembly, the long frames it completes through the bus task to their
// handlers (discovery, slot confirmation, monitor report, load test, program
// download answers). Input: records of identifier (4 bytes, little end), length
// code (1) and 8 data bytes; the first byte chooses the controller.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "can_app.h"
#include "can_drv.h"
#include "can_prog.h"
#include "equ.h"
#include "fuzz_support.h"

namespace {

equ_config g_cfg{};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_setup();
    if (size < 1) return 0;
    const int no = data[0] & 1;
    ++data;
    --size;
    can_app_exit();
    std::memset(static_cast<void*>(g_can_dev), 0, sizeof g_can_dev);
    can_app_init();
    g_cfg = equ_config{};
    g_cfg.equ_slot_num = 3;
    g_equ_config = &g_cfg;
    std::memset(static_cast<void*>(g_board_info), 0, sizeof g_board_info);
    g_board_info[0].type = 11, g_board_info[0].is_ok = 1;
    g_board_info[1].type = 20, g_board_info[1].is_ok = 1;
    g_board_info[2].type = CAN_BOARD_TYPE_METER, g_board_info[2].is_ok = 1;
    constexpr size_t REC = 13;
    for (size_t i = 0; i + REC <= size; i += REC) {
        const uint8_t* r = data + i;
        const uint32_t id = uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
        _can_rx_short(no, id, r[4], r + 5);
        if ((i / REC) % 4 == 3) can_task();
    }
    can_task();
    g_equ_config = nullptr;
    fuzz_drain_console();
    return 0;
}
