// plat_regs_priv.h — what the folder's own files share of plat_regs, beside its contract
// api/plat_regs.h.
#pragma once
#include "api/plat_regs.h"

constexpr uint32_t PLAT_PHYS_CCU = 0x02002000;      // clock controller
constexpr uint32_t PLAT_CCU_GATE_COUNTER = 0x808;   // counter clock gate register

constexpr uint32_t PLAT_USTIMER_CTRL = 0x60;
constexpr uint32_t PLAT_USTIMER_RELOAD_LO = 0x64;

constexpr uint32_t PLAT_USTIMER_RELOAD_HI = 0x6C;

constexpr uint64_t PLAT_USTIMER_HZ = 3000000;       // counts per second
