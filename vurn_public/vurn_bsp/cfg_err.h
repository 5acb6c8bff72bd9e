// cfg_err.h — the board and configuration modules' way into the error registry.
// Raising and clearing go through these two calls so that the loaders need not
// know how the registry is built; they forward to rt_err_set / rt_err_clr.
#pragma once

int cfg_err_set(int err_code, int err_arg);
int cfg_err_clr(int err_code, int err_arg);
int cfg_err_test(int err_code);        // 1 active, 0 not, -1 unknown id

// Error ids used by these modules.
constexpr int ERR_ID_E2PROM = 12;      // "E2PROM初始化错误"
constexpr int ERR_ID_ACFACTOR = 15;    // "交流系数错误"
constexpr int ERR_ID_DCFACTOR = 16;    // "直流系数错误"
constexpr int ERR_ID_EQU = 21;         // "装置错误"
constexpr int ERR_ID_BRD_RES = 22;     // "板卡资源文件错误"
constexpr int ERR_ID_EQU_CFG = 23;     // "装置配置文件错误"
