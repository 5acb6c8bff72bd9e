// hmi_page_live_priv.h — the panel's input, board, GOOSE, function-module, error,
// wireless-modem and kernel-log pages, the single-line image's units and lock,
// and the pages no menu opens over inputs and boards (public inputs, one
// switch's inputs with + and - stepping between the switches that have any,
// the board rows, a list that turns its page itself after 12800 ticks without
// a key, two set functions that do nothing).
//
// Thread: main loop only (menu engine); input states, run status, counters and
// the modem report are read without locks.
//
// Nothing of it is offered to other folders: it has no contract in api/.
#pragma once
#include <cstdint>

#include "hmi_mmi.h"

// Inputs of switch 1 and the public inputs (22).
int  mmd_GetFtuYX(int value, int kind);
int  mmd_RenewFtuYX(void);
int  mmd_GetFtuYxValue(int row, DATA_FIELD_DEF* field);
// Inputs of one board (19, 111).
int  mmd_GetBoardYX(int value, int kind);
int  mmd_RenewBoardYX(void);
int  mmd_GetBoardYXValue(int row, DATA_FIELD_DEF* field);
int  mmd_ChangeYxBoard(int key);
// GOOSE inputs (23): the names of the distributed automation's receive table
// and the values it received.
int  mmd_GetGoose(int value, int kind);
int  mmd_RenewGoose(void);
int  mmd_GetGooseValue(int row, DATA_FIELD_DEF* field);
constexpr int MMD_GOOSE_IN_NUM = 48;
// Function modules (28).
int  mmd_GetFunmodSet(int value, int kind);
int  mmd_RenewFunmodSet(void);
int  mmd_GetFunmodSetValue(int row, DATA_FIELD_DEF* field);
int  mmd_RefreshFunmodSet(void);
int  mmd_GetFaStatusValue(int row, DATA_FIELD_DEF* field);
// Raised errors (7).
int  mmd_GetConfigInf(int value, int kind);
int  mmd_RenewConfigInf(void);
int  mmd_GetConfigInfValue(int row, DATA_FIELD_DEF* field);
// Information lines (8, 9).
int  mmd_RenewExtInf(void);
int  mmd_GetExtInfValue(int row, DATA_FIELD_DEF* field);
// Wireless-modem report (11).
int  mmd_GetGprsInf(int value, int kind);
int  mmd_RenewGprsInf(void);
int  mmd_GprsInf(int row, DATA_FIELD_DEF* field);
int  mmd_GprsInfKey(int key);
int  mmd_AuotGprsInf(void);
int  gprs_get_info(void);
// GOOSE start-up messages of the kernel log (12). The page holds its copy of
// the log until it is left, however it is left.
int  mmd_GetGooseInf(int value, int kind);
int  mmd_gooseKey(int key);
void mmd_printgooseinf(void);
constexpr const char* KMSG_FILE = "/tmp/kmsg";
bool mmd_goose_buffer_held(void);
// The engine reports every form it sets up (pages release what they hold).
void mmd_form_changed(uint8_t menu);
// Single-line image (179): status and value units, the screen lock.
int  mmd_freshmain(void);
void mmd_freshmainunit(int bfirst);
int  mmd_mainimageKey(int key);
// Pages no menu of the table opens.
int  mmd_GetPubYX(int value, int kind);
int  mmd_RenewPubYX(void);
int  mmd_GetPubYxValue(int row, DATA_FIELD_DEF* field);
int  mmd_GetSwYX(int value, int kind);
int  mmd_RenewSwYX(void);
int  mmd_GetSwYxValue(int row, DATA_FIELD_DEF* field);
int  mmd_ChangeYxSw(int key);
const char* GetBoardName(int type);    // "未知" for a type without a resource
int  mmd_GetInfValue(int row, DATA_FIELD_DEF* field);
int  mmd_RenewInf(void);
int  mmd_RenewMain(void);
int  mmd_KeyMain(int key);
int  mmd_get_gprs_info(void);
int  mmd_GetFtuIfo(int value, int kind);
int  mmd_TestDiDo(int value, int kind);
