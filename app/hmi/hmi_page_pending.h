// hmi_page_pending.h — the telecontrol-test, GOOSE-test and pulse-counter
// callbacks of the menu table in their neutral form, with their final names,
// until those pages exist: lists open nothing and sends do nothing (0). The
// rows those pages show (the chosen test row, the half rated value) live here
// too. The real pages' headers are included for the table.
//
// Thread: main loop only (menu engine).
#pragma once
#include <cstdint>

#include "hmi_page.h"
#include "hmi_evt.h"
#include "hmi_set.h"
#include "hmi_test.h"

extern uint16_t g_RmtIndex;                 // row chosen in a test list
extern char m_YdYcHalfOfRateValue[16];

// Telecontrol and GOOSE tests, pulse counters.
int mmd_GetGooseKc(int value, int kind);
int mmd_GooseKcTest(int value, int kind);
int mmd_GetRmtYX(int value, int kind);
int mmd_GetRmtYC(int value, int kind);
int mmd_GetRmtDD(int value, int kind);
int mmd_RenewRmtYX(void);
int mmd_RenewRmtYC(void);
int mmd_SendRmtYC(int value, int kind);
int mmd_SendRmtDD(int value, int kind);
int mmd_ClearIMP(int value, int kind);
