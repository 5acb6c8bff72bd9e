// pro_oc_priv.h — what the folder's own files share of pro_oc, beside its contract
// api/pro_oc.h.
#pragma once
#include "api/pro_oc.h"

// Rows of a switch's block of the event table used by the stages.
enum {
    OC_EV_BH = 0,        // "保护动作总"
    OC_EV_FAULT = 1,     // "故障总"
    OC_EV_SHORT = 2,     // "短路故障"
    OC_EV_EARTH = 3,     // "接地故障"
    OC_EV_A = 4, OC_EV_B = 5, OC_EV_C = 6, OC_EV_AB = 7, OC_EV_BC = 8, OC_EV_AC = 9, OC_EV_ABC = 10,
    OC_EV_XB = 55,       // "涌流谐波闭锁"
};

void Pro_OC(int sw, uint32_t dStep, int oc, int soe_no);
void Pro_LX(int sw, uint32_t dStep, int oc, int soe_no);
void Pro_Accheck(int sw, uint32_t dStep, int oc, int soe_no);
void Pro_over_i(int sw, uint32_t dStep, int oc, int soe_no);
void Pro_over_i0(int sw, uint32_t dStep, int oc, int soe_no);
// Breaking-current block on slot `oc` (nothing calls it).
void Pro_BSTZ(int sw, uint32_t dStep, int oc, int soe_no);

// Direction of phase A / B / C with the 90-degree connection: 1 forward.
int CalDir_A(int sw, int bQD, int bInv);
int CalDir_B(int sw, int bQD, int bInv);
int CalDir_C(int sw, int bQD, int bInv);

// Sets (1) or clears (0) phase-overcurrent event `soe_no` (full code) and its
// companions; any other value does nothing. 0.
int gl_soe_set_clr(uint8_t set_clr, int sw, uint16_t soe_no, uint32_t i_set, int bfault);
int gz_soe_set_clr(uint8_t set_clr, int sw, uint16_t soe_no, uint32_t i_set);
void pro_check_gl_abc(int sw, uint32_t i_set, uint32_t I1, uint32_t I2, uint32_t I3);
void pro_check_fd_gl_abc(int sw, uint32_t i_set, uint32_t I1, uint32_t I2, uint32_t I3, int soe_no);
void pro_rst_fd_gl_event(int sw, int soe_no);
int pro_check_bh_all(int sw);
int pro_check_gl_all(int sw);
int pro_check_lx_all(int sw);
int pro_check_fault_all(int sw);

void xb_bs_soe(int sw, uint32_t dStep);
// Whether channel k (0..2 phase A..C, 3 zero sequence) carries second harmonic
// above coe (Q16) of its fundamental; 0 when `en` is 0.
int XBCalc(int sw, int k, uint32_t coe, int en);
