// hmi_mmi.h — the panel's menu engine. Every panel screen is a form described
// by the constant menu table: a run of field rows, each with a position, a
// format, a variable, attribute bits, the rows each key leads to and up to three
// callbacks. The engine draws a form through the field formatter, moves the
// focus and switches forms on keys, drives the editor, pages data lists, runs
// the form's timer callback, returns to the main menu and switches the
// backlight off after idle times, and pops up new events.
//
// Thread: main loop only (the panel link calls mmi_Menu_Task at most every
// 100 ms); the callbacks run there too. The idle ticks are compared with the
// sampling thread's tick counter, read without a lock.
#pragma once
#include <cstdint>

struct MENU_FIELD_DEF {
    uint8_t MenuNo;
    uint8_t FieldNo;          // 0 the head row
    uint16_t sAttrib;         // attribute bits 0..11, kind in bits 12..14, bit 15 pop-up (head)
    uint16_t sX;              // column 0..19 (menu 0's head row: the panel type 160)
    uint16_t sY;              // pixel row 0..159
    uint8_t cUpNextMenuNumber, cUpNextFieldNumber;
    uint8_t cDownNextMenuNumber, cDownNextFieldNumber;
    uint8_t cLeftNextMenuNumber, cLeftNextFieldNumber;
    uint8_t cRightNextMenuNumber, cRightNextFieldNumber;
    uint8_t cEnterNextMenuNumber, cEnterNextFieldNumber;
    uint8_t cEscNextMenuNumber, cEscNextFieldNumber;
    uint8_t cJmp0NextMenuNumber, cJmp0NextFieldNumber;
    uint8_t cJmp1NextMenuNumber, cJmp1NextFieldNumber;
    uint8_t cJmp2NextMenuNumber, cJmp2NextFieldNumber;
    uint8_t cJmp3NextMenuNumber, cJmp3NextFieldNumber;
    const char* lnFormatStringAddr;
    void* lnVariableAddr;     // the value (kind 0) or the DATA_MENU_DEF (kinds 1, 5, 10)
    const char* InfStringAddr;
    int (*lnSetFuncAddr)(int value, int kind);
    int (*lnOnKeyFuncAddr)(int key);
    int (*lnOnTimeFuncAddr)(void);
    uint32_t lnMmUser;
};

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
constexpr uint16_t MA_POPUP = 1u << 15;
constexpr int MK_TEXT = 0, MK_LIST = 1, MK_PANEL = 2, MK_LIST2 = 5, MK_IMAGE = 6, MK_FIXED = 10,
              MK_CHAIN = 15;
constexpr uint32_t MM_NO_TIMER = 4294967295u;

struct MENU_TABLE_DEF {
    int16_t sMenuFieldStart;  // index of the head row, -1 no rows
    uint8_t sMenuFieldSum;    // rows with the head row
};
struct MENU_HEAD_DEF {
    int16_t sMaxMenuNo;
    int16_t sMaxFieldSum;
};
constexpr int MENU_START_NUM = 260;
constexpr int MENU_MAX_NO = 189;

struct DATA_FIELD_DEF {
    void* pData;
    char FmtStr[24];
    uint16_t para;
    int bEdit;
    uint16_t offset;          // low 12 bits: line for the settings layout
};
constexpr int DATA_FIELDS = 10;
struct DATA_MENU_DEF {
    int (*GetPrevFuncAddr)(void);
    int (*GetNextFuncAddr)(void);
    int (*GetValueFuncAddr)(int row, DATA_FIELD_DEF* field);
    MENU_FIELD_DEF tAttribField;
    DATA_FIELD_DEF tDataFields[DATA_FIELDS];
    int16_t sFocusIndex;
    int16_t sTotalNum;
    int16_t sScreenNum;
};

struct FORMS_DEF {
    DATA_MENU_DEF* pCurrentDataMenu;
    uint8_t MenuNo;
    uint16_t sAttrib;
    int16_t sFormsX, sFormsY;
};
struct SCREEN_DEF {
    uint8_t cActiveMenuNo, cActiveFieldNo;
    uint8_t cOldMenuNo, cOldFieldNo;
    uint8_t cPrevMenuNo, cPrevFiedlNo;
    uint32_t lnMainTime, lnLightTime;
    uint8_t lcd_type;         // 160 the seven-key panel, 0 the other
    FORMS_DEF tForm;
};
extern SCREEN_DEF g_tScreen;

// The menu table (built from its readable source at start-up).
extern const MENU_FIELD_DEF* MenuFieldTable;
extern MENU_TABLE_DEF MenuStartTable[MENU_START_NUM];
extern MENU_HEAD_DEF MenuHeadTable[2];
int mmi_table_rows(void);

extern int g_bModify;
extern int g_bReModify;
extern uint16_t g_sFunTimeCounter;
extern uint32_t g_sNoKeyCounter;

void mmi_ScreenInit(void);
void mmi_FormsInit(uint8_t menu, uint8_t field);
void mmi_FreshScreen(uint8_t menu, uint8_t field);
void mmi_Menu_Task(void);
// The check for a new event to pop up (CheckAutoSOE); replaceable by tests.
extern int (*mmi_auto_soe)(void);
int  mmi_JumpStrance(int result, const MENU_FIELD_DEF* row);
// Pages of a settings-layout list whose pages hold different row counts: the
// first entry and the entry count of the page of `list` holding `focus`.
// Null: pages of sScreenNum entries.
extern void (*mmi_setl_page)(const DATA_MENU_DEF* list, int focus, int* first, int* lines);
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
void mmi_get_lcd_type(void);
void mmi_zero_passwordstr(void);
// Replaces the table the engine runs (tests); null restores the built-in one.
void mmi_use_table(const MENU_FIELD_DEF* rows, int count);
