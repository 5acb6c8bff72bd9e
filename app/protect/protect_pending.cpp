// protect_pending.cpp — neutral protection and automation steps (see header).
#include "protect_pending.h"

#include "equ.h"
#include "protect_rec.h"
#include "run_set.h"
#include "run_stu.h"
#include "sw_obj.h"
#include "sw_ui.h"

#include <cstring>

// The parameters stay unnamed because nothing reads them. The signatures must still match the
// header: a changed parameter list would define another overload and leave callers unlinked.
void FA_Run(uint32_t) {}
void Pro_hzbs(int, uint32_t) {}
int  fa_bs_hz(int) { return 0; }
void XBCalc_goc(int) {}
void fag_bh(int, uint32_t) {}
void fag_oc_gl(int, uint32_t) {}
void fag_oc_lx(int, uint32_t) {}
void FA_Init(void) {}
int  FA_exit(void) { return 0; }
void FA_status_write(void) {}
void fa_g_init(void) {}
void fa_g_app_time(int) {}

// The argument is not read, so out-of-range indexes also get 0.
int  fa_bs_fz(int) { return 0; }
int  get_power_on_dir(int) { return 0; }

int fa_g_commerr(void) { return 0; }
int fa_g_tie_charged(int) { return 0; }
