// hmi_evt.h — the panel's record browsers (events, operation records, key
// records, action records), the fault values of a protection event, the pop-up
// of a new event over the main menu, the record clearing and the clock page.
//
// Thread: main loop only (menu engine); the event store's bookkeeping
// g_soe_info is kept there too.
#pragma once
#include <cstdint>

#include "hmi_page_priv.h"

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

// Fills the texts of `show` from the event in show->tEv.
void mmd_GetEventShow(EVENT_SHOW* show, int flag);
// The fault values of the shown event into g_tDataMenu2: 3 when shown, else 0.
int  mmd_GetAllSoePara(void);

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
