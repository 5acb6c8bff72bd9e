// protect_pending.cpp — neutral protection and automation steps (see header).
#include "protect_pending.h"

#include "equ.h"
#include "protect_rec.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu.h"
#include "sw_obj.h"
#include "sw_ui.h"

#include <cstring>

TPT_T tPT;
void Pro_vol(uint32_t) {}
void PT_Check(uint32_t) {}
void FDL_Check(uint32_t) {}
void Pro_3U0(int, uint32_t) {}
void Pro_TQHz(int, uint32_t) {}
void Pro_TQBS(int, uint32_t) {}
void vol_DYJL(int, uint32_t) {}
void vol_PLJL(int, uint32_t) {}
void check_fault(void) {}
void zuze_pro(int, uint32_t) {}
void zuze_init(void) {}
void zuze_relayinit(void) {}
void app_yb_refresh(void) {}
int  bat_init(void) { return 0; }
int  bat_exit(void) { return 0; }
void bat_proc(void) {}
void app_polling_signal_reset(void) {}

uint32_t g_bat_begin_pending = 0;
void bat_begin_time(void) { g_bat_begin_pending = tRunPara.dTBatBegin; }


int pt_yc_abnormal(void) { return 0; }
