// hmi_page.h — the panel's menu pages: the menu table's source, the data-list
// paging of the pages, the live views (measurements, automation status, clock,
// device information) and the main menu's keys. The settings, event and test
// callbacks live in their own modules (hmi_set.h, hmi_evt.h, hmi_test.h).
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
// The two password entry texts: up to 10 digits each, and the terminator.
constexpr int HMI_PASSWORD_CHARS = 10;
extern char m_strPassword[HMI_PASSWORD_CHARS + 1], m_strPassword2[HMI_PASSWORD_CHARS + 1];
extern char m_selsec_char[4];
extern uint16_t m_sectionnum;
extern uint16_t m_CurrentScreen, m_ScreenNum;
extern DATA_MENU_DEF g_tDataMenu1, g_tDataMenu2, g_tExtraMenu;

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

// Pages no menu of the table opens: the public measurements and one switch's
// measurements (+ and - step the switch 1 to 6 with wrap).
int  mmd_GetMeaPub(int value, int kind);
int  mmd_RenewMeaPub(void);
int  mmd_GetMeaPubValue(int row, DATA_FIELD_DEF* field);
int  mmd_GetMeaSw(int value, int kind);
int  mmd_RenewMeaSw(void);
int  mmd_GetMeaSwValue(int row, DATA_FIELD_DEF* field);
int  mmd_ChangeSwMea(int key);

#include "hmi_page_live.h"
