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

void mmi_ScreenInit(void);
void mmi_FormsInit(uint8_t menu, uint8_t field);
void mmi_Menu_Task(void);
// The check for a new event to pop up (CheckAutoSOE); replaceable by tests.
extern int (*mmi_auto_soe)(void);
// Pages of a settings-layout list whose pages hold different row counts: the
// first entry and the entry count of the page of `list` holding `focus`.
// Null: pages of sScreenNum entries.
extern void (*mmi_setl_page)(const DATA_MENU_DEF* list, int focus, int* first, int* lines);
void mmi_get_lcd_type(void);
// Replaces the table the engine runs (tests); null restores the built-in one.
void mmi_use_table(const MENU_FIELD_DEF* rows, int count);
