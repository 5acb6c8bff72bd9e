// hmi_page_pending.cpp — the neutral callbacks of the menu table (see header).
#include "hmi_page_pending.h"

#include <cstdio>

EVENT_SHOW m_tEvent = {};
TIME_SHOW m_SetTime = {};
uint16_t m_selsection = 0, m_srcsection = 0, m_maxsection = 4;   // m_dstsection: the area switch's (hmi_section.cpp)
uint16_t g_RmtIndex = 0;
char m_YdYcHalfOfRateValue[16] = {0};

namespace {
// Every password check fails until the settings pages exist: the entry is
// reset and the message form says so.
int wrong_password(int result)
{
    mmi_zero_passwordstr();
    std::snprintf(m_WarningStr, sizeof m_WarningStr, "%s", "输入密码错误!");
    return result;
}
}  // namespace

int CheckAutoSOE(void) { return 0; }

int mmd_CheckXTPassword(int, int) { return wrong_password(5); }
int mmd_CheckParaPassword(int, int) { return wrong_password(5); }
int mmd_CheckCopyPassword(int, int) { return wrong_password(5); }
int mmd_CheckDzPassword(int, int) { return wrong_password(5); }
int mmd_CheckSecValue(int, int) { return 0; }
int mmd_initSection(int, int) { return 0; }
int mmd_changesection(int, int) { return 0; }
int mmd_copysection(int, int) { return 0; }
int mmd_InitPubSetGroup(int, int) { return 0; }
int mmd_InitBhSetGroup(int, int) { return 0; }
int mmd_InitAzSetGroup(int, int) { return 0; }
int mmd_InitParaSetGroup(int, int) { return 0; }
int mmd_InitCstSetGroup(int, int) { return 0; }
int mmd_InitPubSet(int, int) { return 0; }
int mmd_InitBhSet(int, int) { return 0; }
int mmd_InitAzSet(int, int) { return 0; }
int mmd_InitParaSet(int, int) { return 0; }
int mmd_InitCstSet(int, int) { return 0; }
int mmd_RenewPubSet(void) { return 0; }
int mmd_RenewBhSet(void) { return 0; }
int mmd_RenewAzSet(void) { return 0; }
int mmd_RenewParaSet(void) { return 0; }
int mmd_RenewCstSet(void) { return 0; }
int mmd_SetPubKey(int) { return 1; }
int mmd_SetBhKey(int) { return 1; }
int mmd_SetAzKey(int) { return 1; }
int mmd_SetParaKey(int) { return 1; }
int mmd_SetCstKey(int) { return 1; }
int mmd_SavePubPassword2(int, int) { return 3; }
int mmd_SaveBhPassword2(int, int) { return 3; }
int mmd_SaveAzPassword2(int, int) { return 3; }
int mmd_SaveParaPassword2(int, int) { return 3; }
int mmd_SavePubSet(int, int) { return wrong_password(4); }
int mmd_SaveBhSet(int, int) { return wrong_password(4); }
int mmd_SaveAzSet(int, int) { return wrong_password(4); }
int mmd_SaveParaSet(int, int) { return wrong_password(4); }
int mmd_SaveCstSet(int, int) { return 0; }
int mmd_backPubSet(int, int) { return 0; }
int mmd_backBhSet(int, int) { return 0; }
int mmd_backAzSet(int, int) { return 0; }
int mmd_backParaSet(int, int) { return 0; }
int mmd_backCstSet(int, int) { return 0; }
int mmd_backPubSetPoll(int) { return 0; }
int mmd_backBhSetPoll(int) { return 0; }
int mmd_backAzSetPoll(int) { return 0; }
int mmd_GetDefaultPubSet(int, int) { return 0; }
int mmd_GetDefaultBhSet(int, int) { return 0; }
int mmd_GetDefaultParaSet(int, int) { return 0; }
int mmd_GetDefaultCstSet(int, int) { return 0; }
int mmd_InitSetGroup(int, int) { return 0; }
int mmd_ChangeSetGroup(int, int) { return 0; }
int mmd_SaveSetGroup(int, int) { return 0; }
int mmd_SavePassWord(int, int) { return 0; }
int mmd_InitDefaultEquipSet(int, int) { return 0; }
int mmd_Jump0(int, int) { return 0; }
int mmd_GetEvent(int, int) { return 0; }
int mmd_GetOpe(int, int) { return 0; }
int mmd_GetVipEvent(int, int) { return 0; }
int mmd_GetDebugEvent(int, int) { return 0; }
int mmd_GetNextEv(int) { return 1; }
int mmd_GetNextOpe(int) { return 1; }
int mmd_GetNextVip(int) { return 1; }
int mmd_GetNextDebug(int) { return 1; }
int mmd_ClearSOE(int, int) { return 0; }
int mmd_ClearOperateSOE(int, int) { return 0; }
int mmd_GetSetTime(int, int) { return 0; }
int mmd_SetTime(int, int) { return 0; }
int mmd_GetBoardDO(int, int) { return 0; }
int mmd_ChangeDoBoard(int) { return 0; }
int mmd_TestHz(int, int) { return 0; }
int mmd_GetGooseKc(int, int) { return 0; }
int mmd_GetRmtIndex(int, int) { return 0; }
int mmd_GooseKcTest(int, int) { return 0; }
int mmd_BoardLedTest(int, int) { return 0; }
int mmd_clearWarnStr(int, int) { return 0; }
int mmd_testKey(int) { return 2; }  // leaves the key test on any key
int mmd_DIDOTest(int, int) { return 0; }
int mmd_CheckRmtTbl(int, int) { return 0; }
int mmd_GetRmtYX(int, int) { return 0; }
int mmd_GetRmtYC(int, int) { return 0; }
int mmd_GetRmtDD(int, int) { return 0; }
int mmd_RenewRmtYX(void) { return 0; }
int mmd_RenewRmtYC(void) { return 0; }
int mmd_SendRmtYX(int, int) { return 0; }
int mmd_SendRmtYC(int, int) { return 0; }
int mmd_SendRmtDD(int, int) { return 0; }
int mmd_StartAutojust(int, int) { return 0; }
int mmd_StartZljust1(int, int) { return 0; }
int mmd_StartZljust2(int, int) { return 0; }
int mmd_StartPowerAjust(int, int) { return 0; }
int mmd_SaveAdjustValue(int, int) { return 0; }
int mmd_BatActive(int, int) { return 0; }
int mmd_BatActOff(int, int) { return 0; }
int mmd_FA_Unlock(int, int) { return 0; }
int mmd_ClearQUA(int, int) { return 0; }
int mmd_ClearIMP(int, int) { return 0; }
