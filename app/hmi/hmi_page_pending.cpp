// hmi_page_pending.cpp — the neutral callbacks of the menu table (see header).
#include "hmi_page_pending.h"

#include <cstdio>

// Answers the menu table with callbacks that return 0 at once, reading no argument and leaving the
// two variables here untouched.
uint16_t g_RmtIndex = 0;
// Starts as an empty string, with room for 15 characters and the NUL.
char m_YdYcHalfOfRateValue[16] = {0};



int mmd_GetGooseKc(int, int) { return 0; }
int mmd_GooseKcTest(int, int) { return 0; }
int mmd_GetRmtYX(int, int) { return 0; }
int mmd_GetRmtYC(int, int) { return 0; }
int mmd_GetRmtDD(int, int) { return 0; }
int mmd_RenewRmtYX(void) { return 0; }
int mmd_RenewRmtYC(void) { return 0; }
int mmd_SendRmtYC(int, int) { return 0; }
int mmd_SendRmtDD(int, int) { return 0; }
int mmd_ClearIMP(int, int) { return 0; }
