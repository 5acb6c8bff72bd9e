// rt_err.h — the error registry: the device's self-diagnosis.
//
// A fixed list of error ids (0..41) with GBK texts, each active or not, in a hardware
// and a software class. Any thread raises an id with rt_err_set and clears it with
// rt_err_clr; every change is printed at once and queued with its local time stamp,
// and the main loop's rt_err_app writes the queued changes into the error log (log 0).
// The state of the ids and the queue's head are changed under one short lock
// (`g_err_mutex`, held for a few word updates only); the class counts are atomics so
// rt_err_count may be read from any thread, the 5 ms task included, without a lock.
// Nothing is persisted: after a restart the device re-diagnoses.
#pragma once
#include <cstdint>

constexpr uint32_t RT_ERR_MAX_ID = 41;                  // highest error id
constexpr uint32_t RT_ERR_NUM = RT_ERR_MAX_ID + 1;      // 42 ids

// Error ids that callers name.
enum : uint32_t {
    ERR_OK = 0,
    ERR_FLASH_CRC = 1,
    ERR_SUB_BOARD_COMM = 8,
    ERR_SUB_BOARD = 9,
    ERR_E2PROM_INIT = 12,
    ERR_RTC = 14,
    ERR_AC_FACTOR = 15,
    ERR_DC_FACTOR = 16,
    ERR_SOFT_INIT = 19,
    ERR_EQU = 21,
    ERR_BRD_RES = 22,
    ERR_EQU_CFG = 23,
    ERR_LOG_FILE = 34,
    ERR_VERSION_FILE = 35,
};

struct err_t {
    uint32_t flags;
    const char* txt;
};
extern const err_t g_err_txt[RT_ERR_NUM];

int rt_err_set(uint32_t err_code, uint32_t err_arg);
int rt_err_clr(uint32_t err_code, uint32_t err_arg);
int rt_err_test(uint32_t err_code);
int rt_err_count_hw();
int rt_err_count_sw();
int rt_err_count();
const char* rt_err_msg(uint32_t err_code);
// For a per-bit id the set of active bits, for a plain id the argument of its last raise.
uint32_t rt_err_arg(uint32_t err_code);

// Main-loop step: writes every queued change into log 0. 0.
int rt_err_app();
// Runtime init table entry: recounts both classes from the ids that are active, so
// errors raised earlier in start-up are neither lost nor counted twice. 0.
int rt_err_init();
int rt_err_exit();
