// hmi_set_priv.h — what the folder's own files share of hmi_set, beside its contract
// api/hmi_set.h.
#pragma once
#include "api/hmi_set.h"

#include "set_table.h"

constexpr int SET_PAGE_LINES = 9;        // lines of a settings page
extern char menu_tmp[SET_BUF_NUM][32];   // shown text of a list-type row

extern uint8_t m_setgroup[SET_GROUP_NUM];
extern uint8_t set_show_group[SET_GROUP_NUM];
extern uint8_t SetGroupIndex;

// Group visibility by the run status of switch 1 (1 shown).
int  mmd_checkset_yb(int group);
void mmd_SetGroupInit(void);              // reload m_setgroup (defval when unreadable)
void GetDefSetGroup(uint8_t* out);        // the defval column
// Page layout of the shown rows for pages of `lines` lines.
void mmd_analyse(int lines);
// Split point of a name (bytes of the first part); the whole length when it fits in 20.
int  mmd_splitstr(const char* text);
// Integer rows of the edit copy to integers and back.
void mmd_ChangeSet(const TSETTABLE* table, int rows);
void mmd_ReChangeSet(const TSETTABLE* table, int rows);
// First violation of the edit copy (floats): its row, or -1; m_WarningStr and m_errInf set.
int  mmd_CheckSet(const TSETTABLE* table, int rows);

// Callbacks of the menu table.
int mmd_CheckXTPassword(int value, int kind);
int mmd_CheckParaPassword(int value, int kind);
int mmd_CheckCopyPassword(int value, int kind);
int mmd_CheckDzPassword(int value, int kind);
int mmd_CheckPassword2(void);
int mmd_CheckSecValue(int value, int kind);
int mmd_initSection(int value, int kind);
int mmd_copysection(int value, int kind);
int mmd_InitPubSetGroup(int value, int kind);
int mmd_InitAzSetGroup(int value, int kind);
int mmd_InitParaSetGroup(int value, int kind);
int mmd_InitCstSetGroup(int value, int kind);
int mmd_InitPubSet(int value, int kind);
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
int mmd_ValueJump(int value, int kind);

// Soft-strap page: the strap rows (group "软压板") of the running area's line
// settings, offered while switch 1 runs protection, FA or distributed FA
// ("无可整定定值!" otherwise or without rows); saved without a password with
// "压板保存成功" / "压板保存失败" and the public settings' events. No menu row
// opens it.
int mmd_InitYBSet(int value, int kind);
int mmd_ChangeYBSet(int value, int kind);   // Enter: the focused strap to its next value
int mmd_RenewYBSet(void);
int mmd_SetYBKey(int key);
int mmd_SaveYBSet(int value, int kind);
int mmd_GetDefaultYBSet(int value, int kind);   // the strap rows at their defaults

// One setting name over two rows of 20 bytes: "%-20.20s" and "    %-16.16s",
// split where mmd_splitstr puts it (never inside a GBK pair).
void mmd_split_setname(const char* name, char* first, char* second);

// Index chooser over small option tables: + and - cycle the shown option text
// (m_index_text), Enter writes the chosen value and calls the table's function
// (its result is the key's result); other keys 1. No menu row uses it yet.
constexpr int INDEX_MENU_NUM = 2;
constexpr int INDEX_MENU_OPTIONS = 8;
struct INDEX_MENU_DEF {
    int num;                                  // options, 0 none
    const char* text[INDEX_MENU_OPTIONS];
    int values[INDEX_MENU_OPTIONS];
    int* value;                               // where Enter writes the value (may be null)
    int (*apply)(int value);                  // called after the write (may be null)
};
extern INDEX_MENU_DEF g_index_menu[INDEX_MENU_NUM];
extern int g_index_menu_sel;                 // the table in use
extern char m_index_text[24];
void mmd_index_menu_open(int table);        // shows the option holding the current value
int  mmd_IndexMenuKey(int key);
