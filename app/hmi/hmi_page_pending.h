// hmi_page_pending.h — the settings, password, event-browsing and test
// callbacks of the menu table in their neutral form, with their final names,
// until those pages exist: every password check fails ("输入密码错误!", 5, the
// message form; 4 for the save passwords), no event pops up (CheckAutoSOE 0),
// set functions that would open a list or a record open nothing and return 0
// (no message: "nothing configured" or "no records" would not be true), actions
// do nothing. The page state the
// table's rows show (the shown record, the clock-setting fields, the areas of
// the copy and switch pages, the test rows) lives here too, so the table can
// name it now and the pages can fill it later.
//
// Thread: main loop only (menu engine).
#pragma once
#include <cstdint>

#include "hmi_page.h"

// The record shown by the event browsers.
struct EVENT_SHOW {
    uint8_t tEv[64];          // the stored 64-byte event
    char namestr[24], valuestr[24];
    char str[5][24];
    uint16_t wCurrent, wNumber, wIndex;
    uint16_t year, month, day, hour, min, sec, ms;
    int16_t sParaCur, sParaNum;
};
extern EVENT_SHOW m_tEvent;
extern TIME_SHOW m_SetTime;                 // the clock-setting fields
extern uint16_t m_selsection, m_srcsection, m_dstsection, m_maxsection;
extern uint16_t g_RmtIndex;                 // row chosen in a test list
extern char m_YdYcHalfOfRateValue[16];

// Passwords and setting areas.
int mmd_CheckXTPassword(int value, int kind);
int mmd_CheckParaPassword(int value, int kind);
int mmd_CheckCopyPassword(int value, int kind);
int mmd_CheckDzPassword(int value, int kind);
int mmd_CheckSecValue(int value, int kind);
int mmd_initSection(int value, int kind);
int mmd_changesection(int value, int kind);
int mmd_copysection(int value, int kind);
// Setting groups, pages, saves and defaults.
int mmd_InitPubSetGroup(int value, int kind);
int mmd_InitBhSetGroup(int value, int kind);
int mmd_InitAzSetGroup(int value, int kind);
int mmd_InitParaSetGroup(int value, int kind);
int mmd_InitCstSetGroup(int value, int kind);
int mmd_InitPubSet(int value, int kind);
int mmd_InitBhSet(int value, int kind);
int mmd_InitAzSet(int value, int kind);
int mmd_InitParaSet(int value, int kind);
int mmd_InitCstSet(int value, int kind);
int mmd_RenewPubSet(void);
int mmd_RenewBhSet(void);
int mmd_RenewAzSet(void);
int mmd_RenewParaSet(void);
int mmd_RenewCstSet(void);
int mmd_SetPubKey(int key);
int mmd_SetBhKey(int key);
int mmd_SetAzKey(int key);
int mmd_SetParaKey(int key);
int mmd_SetCstKey(int key);
int mmd_SavePubPassword2(int value, int kind);
int mmd_SaveBhPassword2(int value, int kind);
int mmd_SaveAzPassword2(int value, int kind);
int mmd_SaveParaPassword2(int value, int kind);
int mmd_SavePubSet(int value, int kind);
int mmd_SaveBhSet(int value, int kind);
int mmd_SaveAzSet(int value, int kind);
int mmd_SaveParaSet(int value, int kind);
int mmd_SaveCstSet(int value, int kind);
int mmd_backPubSet(int value, int kind);
int mmd_backBhSet(int value, int kind);
int mmd_backAzSet(int value, int kind);
int mmd_backParaSet(int value, int kind);
int mmd_backCstSet(int value, int kind);
int mmd_backPubSetPoll(int key);
int mmd_backBhSetPoll(int key);
int mmd_backAzSetPoll(int key);
int mmd_GetDefaultPubSet(int value, int kind);
int mmd_GetDefaultBhSet(int value, int kind);
int mmd_GetDefaultParaSet(int value, int kind);
int mmd_GetDefaultCstSet(int value, int kind);
int mmd_InitSetGroup(int value, int kind);
int mmd_ChangeSetGroup(int value, int kind);
int mmd_SaveSetGroup(int value, int kind);
int mmd_SavePassWord(int value, int kind);
int mmd_InitDefaultEquipSet(int value, int kind);
int mmd_Jump0(int value, int kind);
// Event and record browsing, clearing, clock setting.
int mmd_GetEvent(int value, int kind);
int mmd_GetOpe(int value, int kind);
int mmd_GetVipEvent(int value, int kind);
int mmd_GetDebugEvent(int value, int kind);
int mmd_GetNextEv(int key);
int mmd_GetNextOpe(int key);
int mmd_GetNextVip(int key);
int mmd_GetNextDebug(int key);
int mmd_ClearSOE(int value, int kind);
int mmd_ClearOperateSOE(int value, int kind);
int mmd_GetSetTime(int value, int kind);
int mmd_SetTime(int value, int kind);
// Tests, calibration and actions.
int mmd_GetBoardDO(int value, int kind);
int mmd_ChangeDoBoard(int key);
int mmd_TestHz(int value, int kind);
int mmd_GetGooseKc(int value, int kind);
int mmd_GetRmtIndex(int value, int kind);
int mmd_GooseKcTest(int value, int kind);
int mmd_BoardLedTest(int value, int kind);
int mmd_clearWarnStr(int value, int kind);
int mmd_testKey(int key);
int mmd_DIDOTest(int value, int kind);
int mmd_CheckRmtTbl(int value, int kind);
int mmd_GetRmtYX(int value, int kind);
int mmd_GetRmtYC(int value, int kind);
int mmd_GetRmtDD(int value, int kind);
int mmd_RenewRmtYX(void);
int mmd_RenewRmtYC(void);
int mmd_SendRmtYX(int value, int kind);
int mmd_SendRmtYC(int value, int kind);
int mmd_SendRmtDD(int value, int kind);
int mmd_StartAutojust(int value, int kind);
int mmd_StartZljust1(int value, int kind);
int mmd_StartZljust2(int value, int kind);
int mmd_StartPowerAjust(int value, int kind);
int mmd_SaveAdjustValue(int value, int kind);
int mmd_BatActive(int value, int kind);
int mmd_BatActOff(int value, int kind);
int mmd_FA_Unlock(int value, int kind);
int mmd_ClearQUA(int value, int kind);
int mmd_ClearIMP(int value, int kind);
