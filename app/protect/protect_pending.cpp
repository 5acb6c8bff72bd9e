// protect_pending.cpp — neutral protection and automation steps (see header).
#include "protect_pending.h"

#include <array>
#include <atomic>
#include <cstddef>

int g_sw_init = 0;

int  sw_init(void) { return 0; }
int  sw_exit(void) { return 0; }
void sw_cal_app(void) {}
void sw_ext_init(void) {}
void protect_init(void) {}
void protect_polling(void) {}
void protect_tbl_qd(void) {}
void run_status_init(void) {}
void rmt_key_init(void) {}
void ProtectRelayInit(void) {}
void FA_Init(void) {}
int  FA_exit(void) { return 0; }
void FA_status_write(void) {}
void fa_g_init(void) {}
void fa_g_app_time(int) {}
int  plc_init(void) { return 0; }
int  plc_exit(void) { return 0; }
void plc_scan(int) {}
void app_action_result(void) {}
void app_yb_refresh(void) {}
int  bat_init(void) { return 0; }
int  bat_exit(void) { return 0; }
void bat_proc(void) {}
void app_polling_signal_reset(void) {}
void app_polling_yk_timeout(void) {}

namespace {
std::array<std::atomic<int64_t>, SW_PUB_AC_NUM> g_pub_ac_pending{};   // writer: main loop
}
void sw_pub_ac_set(int index, int64_t q16)
{
    if (index >= 0 && index < SW_PUB_AC_NUM) g_pub_ac_pending[size_t(index)].store(q16, std::memory_order_relaxed);
}
int64_t sw_pub_ac_get(int index)
{
    return index >= 0 && index < SW_PUB_AC_NUM ? g_pub_ac_pending[size_t(index)].load(std::memory_order_relaxed) : 0;
}
