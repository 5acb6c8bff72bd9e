// hmi_mmi_priv.h — what the folder's own files share of hmi_mmi, beside its contract
// api/hmi_mmi.h.
#pragma once
#include "api/hmi_mmi.h"

// Attribute bits.
constexpr uint16_t MA_FOCUS = 1u << 0;
constexpr uint16_t MA_REVERSE = 1u << 1;
constexpr uint16_t MA_SETLAYOUT = 1u << 2;
constexpr uint16_t MA_EDITMARK = 1u << 3;
constexpr uint16_t MA_EDIT = 1u << 4;
constexpr uint16_t MA_FRESH = 1u << 5;
constexpr uint16_t MA_OPTION = 1u << 6;
constexpr uint16_t MA_EDIT2 = 1u << 7;
constexpr uint16_t MA_LEFTESC = 1u << 8;
constexpr uint16_t MA_LR_ROW = 1u << 9;
constexpr uint16_t MA_UD_PAGE = 1u << 10;
constexpr uint16_t MA_SCREEN = 1u << 11;
// Bits 12 to 14 have no name here; bit 15 is the highest that a uint16_t attribute mask can hold.
constexpr uint16_t MA_POPUP = 1u << 15;
constexpr int MK_TEXT = 0, MK_LIST = 1, MK_PANEL = 2, MK_LIST2 = 5, MK_IMAGE = 6, MK_FIXED = 10,
              MK_CHAIN = 15;
// The largest uint32_t value, reserved as a mark, so it cannot also serve as a real value in the
// same place.
constexpr uint32_t MM_NO_TIMER = 4294967295u;

struct MENU_TABLE_DEF {
    int16_t sMenuFieldStart;  // index of the head row, -1 no rows
    // Eight bits limit a menu to 255 rows, the head row included.
    uint8_t sMenuFieldSum;    // rows with the head row
};
struct MENU_HEAD_DEF {
    int16_t sMaxMenuNo;
    int16_t sMaxFieldSum;
};
// Sizes MenuStartTable. The functions below take the menu number as uint8_t, so 260 entries cover
// every such number, 0 to 255, without a range check.
constexpr int MENU_START_NUM = 260;
constexpr int MENU_MAX_NO = 189;

// The menu table (built from its readable source at start-up).
extern const MENU_FIELD_DEF* MenuFieldTable;
extern MENU_TABLE_DEF MenuStartTable[MENU_START_NUM];
extern MENU_HEAD_DEF MenuHeadTable[2];
int mmi_table_rows(void);

extern int g_bModify;
extern int g_bReModify;
// Sixteen bits wide, so it wraps to 0 after 65535, while g_sNoKeyCounter below counts in 32 bits.
extern uint16_t g_sFunTimeCounter;
extern uint32_t g_sNoKeyCounter;

void mmi_FreshScreen(uint8_t menu, uint8_t field);
int  mmi_JumpStrance(int result, const MENU_FIELD_DEF* row);
void mmi_DataMenuKeyUp(DATA_MENU_DEF* list, int setlayout);
void mmi_DataMenuKeyDown(DATA_MENU_DEF* list, int setlayout);
void mmi_DataMenuKeyPageUp(DATA_MENU_DEF* list);
void mmi_DataMenuKeyPageDown(DATA_MENU_DEF* list);
void mmi_DataMenuKeyPageUp_ext(DATA_MENU_DEF* list);
void mmi_DataMenuKeyPageDown_ext(DATA_MENU_DEF* list);
const MENU_FIELD_DEF* mmi_GetFieldPointer(uint8_t menu, uint8_t field);
uint32_t mmi_GetActiveFieldPara(void);
uint32_t mmi_GetScreenNum(uint8_t menu, uint8_t field);
DATA_MENU_DEF* mmi_GetMenuData(void);
int  mmi_GetActiveFieldIndex(void);
// Sets both password buffers back to "0000"; the body is in hmi_page.cpp, beside the buffers.
void mmi_zero_passwordstr(void);
