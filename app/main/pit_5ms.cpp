// pit_5ms.cpp — 5 ms task and periodic application polling.
#include "pit_5ms_priv.h"

#include "adc.h"
#include "app_main.h"
#include "board_led.h"
#include "dido.h"
#include "rtc.h"
#include "soe.h"
#include "tbl.h"
#include "equ.h"
#include "protect.h"
#include "led.h"
#include "plc.h"
#include "pro_reset.h"
#include "run_stu.h"
#include "fa_goose.h"
#include "bat.h"
#include "rt_err.h"
#include "rt_format.h"
#include "run_para.h"
#include "set_store.h"
#include "sw_obj.h"
#include "rmt_ctrl.h"

#include <cstddef>
#include <cstring>

uint32_t dwAppDT = 0;
uint32_t app_step = 0;
uint32_t sysDataSavetick = 0;
SYSTEM_DATA sysDataSt;

namespace {
constexpr uint16_t EV_HW_FAULT = 1170;       // "装置硬件故障"
constexpr uint16_t EV_SW_FAULT = 1171;       // "装置软件故障"
constexpr uint16_t EV_BOARD_FAULT = 1167;    // "板卡故障"
constexpr uint16_t EV_YK_CLOSE_SELECT_TIMEOUT = 1222;   // "遥控合闸选择超时"
constexpr uint16_t EV_YK_TRIP_SELECT_TIMEOUT = 1226;    // "遥控跳闸选择超时"

void fault_event(uint32_t count, uint16_t code)
{
    if (count != 0 && !soe_check(code)) soe_record_ev(code, 1, 0, 0, 0);
    else if (count == 0 && soe_check(code)) soe_record_ev(code, 0, 0, 0, 0);
}

// Step 0: the fault nibbles the sub-boards report become error 9 per board,
// and an event on each change of a board's bit.
void board_fault_step()
{
    for (int i = 0; i < 3; ++i) {
        if (!g_board_info[i].is_check) continue;
        bool was = ((rt_err_arg(ERR_SUB_BOARD) >> i) & 1u) != 0;
        if (g_board_info[i].errcode != 0) {
            rt_err_set(ERR_SUB_BOARD, static_cast<uint32_t>(i));
            if (!was) soe_record_ev(EV_BOARD_FAULT, 1, 0, 0, 0);
        } else {
            rt_err_clr(ERR_SUB_BOARD, static_cast<uint32_t>(i));
            if (was) soe_record_ev(EV_BOARD_FAULT, 0, 0, 0, 0);
        }
    }
}
// Step 2: a selection that was not executed within the remote-control time
// times out with its operation event; an executed row is freed 15 ticks after
// its execution, and its switch's execute flags with it.
void yk_timeout_step()
{
    rmt_tq_check();
    if (g_yk_info == nullptr || g_table_head == nullptr) return;
    const uint32_t now = dTCounter.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < g_table_head->do_num; ++i) {
        REMOTEYKSTATUS& r = g_yk_info[i];
        if (r.yk_st == 1 && now - r.dTStart >= tRunPara.dYKTime) {
            const uint16_t code = r.val == 1 ? EV_YK_CLOSE_SELECT_TIMEOUT : EV_YK_TRIP_SELECT_TIMEOUT;
            soe_record_opt(code, static_cast<long>(r.wMaster) * 65536 + r.owner * 256 + r.no);
            r = REMOTEYKSTATUS{};
            r.yk_st = 3;
        } else if (r.yk_st == 2 && now - r.dTStart > 15) {
            if (r.owner != 0) sw_rmt_execute_clear(r.owner - 1, r.no);
            r = REMOTEYKSTATUS{};
        }
    }
}
}  // namespace

int pit_5ms_main(int)
{
    soe_test();
    if (g_adc_sync.load(std::memory_order_relaxed) == 1 && g_sw_init == 1) protect_polling();
    dido_do_poll();
    plc_scan(1);
    led_polling_5ms();
    rtc_time_write_5ms();
    return 0;
}

int pit_156us_main(int)
{
    return 0;
}

void AppPolling(void)
{
    uint32_t now = dTCounter.load(std::memory_order_relaxed);
    if (now - dwAppDT < APP_POLL_TICKS) return;
    dwAppDT = now;
    app_step += 1;

    app_action_result();
    led_polling_app();
    fault_event(rt_err_count_hw(), EV_HW_FAULT);
    fault_event(rt_err_count_sw(), EV_SW_FAULT);
    app_yb_refresh();

    switch (app_step % 5) {
    case 0: board_fault_step(); break;
    case 1: app_polling_signal_reset(); break;
    case 2: yk_timeout_step(); break;
    case 3: bat_proc(); break;
    case 4: system_check_proc(); break;
    }
    if (app_step % 10 == 0) fa_g_app_time(0);
}

void system_check_proc(void)
{
    SYSTEM_DATA& now = tRunPara.sysData;
    if (g_tick_secs - sysDataSavetick <= 4 && !now.bWriteFlag) return;
    sysDataSavetick = g_tick_secs;
    // Everything from the trip counter to the end of the reserve words: the two
    // flags in front and the CRC behind are not part of the comparison.
    constexpr size_t from = offsetof(SYSTEM_DATA, wSwTzCount);
    constexpr size_t len = offsetof(SYSTEM_DATA, wCrc) - from;
    static_assert(len == 252, "the compared part of the system data is 252 bytes");
    auto* a = reinterpret_cast<uint8_t*>(&now) + from;
    auto* b = reinterpret_cast<uint8_t*>(&sysDataSt) + from;
    if (std::memcmp(a, b, len) != 0) {
        std::memcpy(b, a, len);
        sysDataSt.bWriteFlag = 1;
        WriteSysData(&sysDataSt);
        rt::snprintf(m_TzCount, sizeof m_TzCount, "%d", now.wSwTzCount);
        rt::snprintf(m_HzCount, sizeof m_HzCount, "%d", now.wSwHzCount);
    } else {
        now.bWriteFlag = 0;
    }
}
