// hmi_page.h — the panel's menu pages: the menu table's source, the data-list
// paging of the pages, the live views (measurements, automation status, clock,
// device information) and the main menu's keys. The settings, event and test
// callbacks are neutral until those pages exist (hmi_page_pending.h).
//
// Thread: main loop only (menu engine); measurements and run status are read
// without locks.
#pragma once
#include <cstdint>

#include "hmi_mmi.h"

// The built-in menu table: rows in menu order.
const MENU_FIELD_DEF* mmd_menu_rows(int* count);

struct MENU_MEA {
    uint8_t index[43];
    uint8_t num;              // 0 the default order
};
extern MENU_MEA tMenuMea;
struct TIME_SHOW {
    uint16_t year, month, day, hour, minute, second;
};
extern TIME_SHOW m_ShowTime;
extern char m_LockIcon[4];
extern char m_WarningStr[32];
extern char m_equipstr[22], m_errInf[24], m_set_inf[24];
extern char m_strPassword[8], m_strPassword2[8];
extern char m_selsec_char[4];
extern uint16_t m_sectionnum;
extern uint16_t m_CurrentScreen, m_ScreenNum;
extern DATA_MENU_DEF g_tDataMenu1, g_tDataMenu2, g_tExtraMenu;
extern int g_bVipSoe_show;    // 1 only key records pop up

void mmd_pages_init(void);
void mmd_draw_main_image(void);
int  mmd_EnterMainMenu(int key);
int  mmd_FreshTime(void);
int  CheckAutoSOE(void);

// Paging of the pages' lists.
int  mmd_initDataMenu(DATA_MENU_DEF* list, int count, int (*renew)(void),
                      int (*value)(int row, DATA_FIELD_DEF* field), uint8_t menu);
int  mmd_RenewDataMenu(DATA_MENU_DEF* list);

// Measurement page.
int  mmd_GetFtuMea(int value, int kind);
int  mmd_RenewFtuMea(void);
int  mmd_GetFtuMeaValue(int row, DATA_FIELD_DEF* field);
void mmd_angle_to_str(long angle, char* out);
// Automation status page.
int  mmd_GetFaStatus(int value, int kind);
int  mmd_RenewFAStatus(void);
// Version and configuration pages.
int  mmd_GetInf(int value, int kind);
int  mmd_GetFileInf(int value, int kind);
int  mmd_GetDebugInf(int value, int kind);
// Boot-environment entry n (0 interface, 1 IP, 2 mask, 3 gateway, 5 kernel
// version); empty when absent. Replaceable by tests.
extern const char* (*mmd_bootenv)(int n);
// Text of a byte count: below 10000 bytes, kilobytes, megabytes.
void mmd_bytes_text(uint32_t bytes, char* out);

// ---- shared state of the pages ----
struct M_List {
    uint16_t list[64];        // entry indexes (configuration rows of the inputs)
    uint16_t num;
    uint16_t ftuswnum;        // how many of them are switch entries
    uint16_t m_current;
};
extern M_List m_list;
struct M_board {
    uint16_t list[16];        // board slots
    uint32_t list_num[16];    // their channel counts
    uint16_t num;
    uint16_t m_current;
};
extern M_board m_board;
extern uint16_t g_sw_index;   // slot or switch shown in a page title
// Lines of the information pages (configuration, debug, wireless modem).
extern char strGprsInf[30][24];
extern int g_gprs_info_num;

// `text` cut to at most `width` bytes without splitting a GBK pair, padded
// with blanks to `width` when `pad`; `out` holds at least width + 1 bytes.
void mmd_fit_text(char* out, const char* text, int width, bool pad);

// Inputs of switch 1 and the public inputs (22).
int  mmd_GetFtuYX(int value, int kind);
int  mmd_RenewFtuYX(void);
int  mmd_GetFtuYxValue(int row, DATA_FIELD_DEF* field);
// Inputs of one board (19, 111).
int  mmd_GetBoardYX(int value, int kind);
int  mmd_RenewBoardYX(void);
int  mmd_GetBoardYXValue(int row, DATA_FIELD_DEF* field);
int  mmd_ChangeYxBoard(int key);
// GOOSE inputs (23): names and values from the GOOSE receive table, neutral
// (empty name, value 0) until the distributed automation fills these hooks.
int  mmd_GetGoose(int value, int kind);
int  mmd_RenewGoose(void);
int  mmd_GetGooseValue(int row, DATA_FIELD_DEF* field);
extern const char* (*mmd_goose_recv_name)(int i);
extern int (*mmd_goose_recv_value)(int i);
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
// Pages no menu of the table opens: the public or one switch's measurements
// (+ and - step the switch 1..6), the public inputs, one switch's inputs (+ and
// - step between the switches that have any), the boards, a list that turns
// its page itself after 12800 ticks without a key, and two set functions that
// do nothing.
int  mmd_GetMeaPub(int value, int kind);
int  mmd_RenewMeaPub(void);
int  mmd_GetMeaPubValue(int row, DATA_FIELD_DEF* field);
int  mmd_GetMeaSw(int value, int kind);
int  mmd_RenewMeaSw(void);
int  mmd_GetMeaSwValue(int row, DATA_FIELD_DEF* field);
int  mmd_ChangeSwMea(int key);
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
