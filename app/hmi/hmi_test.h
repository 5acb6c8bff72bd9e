// hmi_test.h — the panel pages that act on the device: the output test per
// board, the panel and LED tests, the key test, the input/output loop-back
// self test, the calibration of the analogue channels, battery activation,
// the feeder-automation unlock, the GOOSE output test, the telecontrol tests
// (status, measurement and counter points injected for the master stations)
// and the clearing of the voltage pass-rate record and the pulse counters.
//
// Thread: main loop only (menu engine); output requests are executed by the
// 5 ms task.
#pragma once
#include <cstdint>

#include "hmi_page.h"
#include "tbl.h"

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

// Row chosen in a telecontrol or GOOSE test list.
extern uint16_t g_RmtIndex;
// ":%.2f" of half the rated value of the chosen measurement point ("发送遥测%s").
extern char m_YdYcHalfOfRateValue[16];
// The scaled telecontrol value of measurement row `row`: the row's scale times
// its measurement (zero suppression included); 0 for a row without index or
// beyond the table.
double GetYdYcValue(int row);
// The list texts of status, measurement and counter row `row` (at least 24 bytes).
void mmd_rmt_yx_text(int row, char* out);
void mmd_rmt_yc_text(int row, char* out);
void mmd_rmt_dd_text(int row, char* out);
// The test measurement / counter record of row `row` for send_rmt_yc /
// send_rmt_dd (12 bytes: 5 owner, 7 index, 8-11 half the rated value, Q16).
// 0, or -1 for a row beyond the table.
int mmd_rmt_ycdd_record(const ac_table* rows, uint32_t num, int row, uint8_t* out);
int mmd_GetRmtYX(int value, int kind);
int mmd_GetRmtYC(int value, int kind);
int mmd_GetRmtDD(int value, int kind);
int mmd_RenewRmtYX(void);
int mmd_RenewRmtYC(void);
int mmd_SendRmtYC(int value, int kind);
int mmd_SendRmtDD(int value, int kind);
// GOOSE output test: the list of the four published signals and the test bit
// 10 + row of the node's published status word (rows 0 to 4; others nothing).
int mmd_GetGooseKc(int value, int kind);
int mmd_GooseKcTest(int value, int kind);
int mmd_StartAutojust(int value, int kind);
int mmd_StartZljust1(int value, int kind);
int mmd_StartZljust2(int value, int kind);
int mmd_StartPowerAjust(int value, int kind);
int mmd_SaveAdjustValue(int value, int kind);
int mmd_BatActive(int value, int kind);
int mmd_BatActOff(int value, int kind);
int mmd_FA_Unlock(int value, int kind);
int mmd_ClearQUA(int value, int kind);
// Device restarts no menu row offers: the soft reset (reset code 3) and the
// IEC 61850 service switch, which stops the service on its first use
// ("停止61850库ret=%d") and restarts the device on the next ("装置重启/", reset
// code 2). The service hooks do nothing and return 0.
int mmd_SoftReset(int value, int kind);
int mmd_Stop61850(int value, int kind);
int _Run61850(void);
int _Stop61850(void);
extern int g_b61850_stop;                 // set while the service is stopped
// Zeroes the two pulse counters ("脉冲计数1", "脉冲计数2") of every switch.
int mmd_ClearIMP(int value, int kind);
