// hmi_test.h — the panel pages that act on the device: the output test per
// board, the panel and LED tests, the key test, the input/output loop-back
// self test, the calibration of the analogue channels, battery activation,
// the feeder-automation unlock and the voltage pass-rate clearing.
//
// Thread: main loop only (menu engine); output requests are executed by the
// 5 ms task.
#pragma once
#include <cstdint>

#include "hmi_page.h"

// The text of a loop-back result buffer (outputs bits in byte 1, inputs in bytes 6 to 8).
void mmd_dido_result_text(const uint8_t* buf, char* out, int size);
// The message of an AC calibration result.
const char* mmd_ac_adjust_text(int result);

int mmd_GetBoardDO(int value, int kind);
int mmd_ChangeDoBoard(int key);
int mmd_TestHz(int value, int kind);
int mmd_BoardLedTest(int value, int kind);
int mmd_clearWarnStr(int value, int kind);
int mmd_testKey(int key);
int mmd_DIDOTest(int value, int kind);
int mmd_CheckRmtTbl(int value, int kind);
// The test status change of point-table row `row` for send_rmt_yx (10 bytes):
// byte 2 the kind (2 single, 3 double, 4 merged), bytes 3-4 the address, 5 the
// owner, 7 the index, 8 the value. 0, or -1 for a row beyond the table.
int mmd_rmt_yx_record(int row, int value, uint8_t* out);
int mmd_GetRmtIndex(int value, int kind);
int mmd_SendRmtYX(int value, int kind);
int mmd_StartAutojust(int value, int kind);
int mmd_StartZljust1(int value, int kind);
int mmd_StartZljust2(int value, int kind);
int mmd_StartPowerAjust(int value, int kind);
int mmd_SaveAdjustValue(int value, int kind);
int mmd_BatActive(int value, int kind);
int mmd_BatActOff(int value, int kind);
int mmd_FA_Unlock(int value, int kind);
int mmd_ClearQUA(int value, int kind);
