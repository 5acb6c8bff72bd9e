// hmi_mmi.cpp — the panel's menu engine (see header).
#include "hmi_mmi_priv.h"

#include <cstring>

#include "adc.h"
#include "hmi_fmt_priv.h"
#include "hmi_page_live_priv.h"
#include "hmi_page_priv.h"
#include "lcd_comm_priv.h"
#include "pro_reset.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe_save.h"

// Runs the panel's menus from a table of rows: it turns queued keys into moves between forms and
// fields, edits and list paging, and draws the active form. Each key, or one pass without a key,
// goes through menu_step, which may call the row's handlers, follow a link or set up another form
// with mmi_FormsInit, and normally ends in mmi_FreshScreen. g_tScreen holds the active form and
// field, plus the ones last drawn, and the refresh pass compares the two to notice that the focus
// moved. That comparison also ends an open edit, so code that needs a field drawn afresh sets the
// old field number to 255. The rows are loaded on first use, and mmi_ScreenInit has to run before
// the first step to prepare the pages and show form 0.
SCREEN_DEF g_tScreen = {};
// Nonzero while a field is being edited. Cursor keys then change the value instead of moving the
// focus, and the refresh pass leaves the edited text to the cursor routines.
int g_bModify = 0;
int g_bReModify = 0;
// Counts refresh passes towards the active form's OnTime call; the period is lnMmUser of the
// form's head row.
uint16_t g_sFunTimeCounter = 0;
uint32_t g_sNoKeyCounter = 0;

namespace {

// Null until the first lookup, which loads the built-in table.
const MENU_FIELD_DEF* g_rows = nullptr;
int g_row_count = 0;
int16_t g_last_focus = -1;   // focus index last drawn
bool g_in_init_fresh = false;  // the drawing pass of a form set-up (no timer step)
// Set while the engine acts on the second and later keys of one run: their
// refresh passes draw but do not count for the forms' timers, so a burst of
// keys does not speed up a page's OnTime.
bool g_extra_key = false;

// Relaxed order is enough because only the tick value itself is used and no other data is read on
// the strength of it.
uint32_t now_tick() { return dTCounter.load(std::memory_order_relaxed); }
// The row kind sits in bits 12 to 14 of sAttrib, so 0x3040 gives kind 3.
int kind_of(const MENU_FIELD_DEF* r) { return (r->sAttrib >> 12) & 7; }
bool is_list(const MENU_FIELD_DEF* r) { const int k = kind_of(r); return k == MK_LIST || k == MK_LIST2; }
DATA_MENU_DEF* list_of(const MENU_FIELD_DEF* r) { return static_cast<DATA_MENU_DEF*>(r->lnVariableAddr); }

// Field 0 of a menu is its head row: it carries the form's attributes, timer period and OnTime
// function, and the drawing loops start at field 1 to skip it.
const MENU_FIELD_DEF* head_of(uint8_t menu) { return mmi_GetFieldPointer(menu, 0); }
bool is_popup(uint8_t menu)
{
    const MENU_FIELD_DEF* h = head_of(menu);
    return h != nullptr && (h->sAttrib & MA_POPUP);
}

void draw_text_row(const MENU_FIELD_DEF* r, uint8_t mode)
{
    if (r->lnFormatStringAddr == nullptr) return;
    fmt_Printf(r->sX, r->sY, mode, r->lnFormatStringAddr, r->lnVariableAddr);
}

// Visible lines of a list page and the page's first entry.
void list_window(const DATA_MENU_DEF* l, bool setl, int* first, int* lines)
{
    const int sn = l->sScreenNum > 0 ? l->sScreenNum : 1;
    if (setl && mmi_setl_page) {
        mmi_setl_page(l, l->sFocusIndex, first, lines);
        // The line count is used to index tDataFields, so whatever the hook returns is capped
        // here.
        if (*lines > DATA_FIELDS) *lines = DATA_FIELDS;
        return;
    }
    if (setl) {
        *first = l->sFocusIndex - l->sFocusIndex % sn;
        *lines = sn;
        return;
    }
    const int page = l->sFocusIndex / sn;
    *first = page * sn;
    if (l->sTotalNum <= sn) *lines = l->sTotalNum;
    else *lines = (l->sTotalNum - *first < sn) ? l->sTotalNum - *first : sn;
}

// Line of the focused entry in its page.
int focus_line_of(const DATA_MENU_DEF* l, bool setl)
{
    int first = 0, lines = 0;
    list_window(l, setl, &first, &lines);
    return l->sFocusIndex - first;
}

// A list entry's text and value come from tDataFields by line on the page, not by entry number, so
// the page's data must be loaded before its lines are drawn.
void draw_list_line(const MENU_FIELD_DEF* r, DATA_MENU_DEF* l, int line, uint8_t mode)
{
    if (line < 0 || line >= DATA_FIELDS) return;
    DATA_FIELD_DEF& f = l->tDataFields[line];
    const bool setl = (r->sAttrib & MA_SETLAYOUT) != 0;
    // In the settings layout the low 12 bits of offset give the entry's text row, so entries may
    // leave gaps between them; otherwise line n sits 16 * n pixels below the row's own y.
    const int y = setl ? r->sY + 16 * (f.offset & 0x0FFF) : r->sY + 16 * line;
    // Lines that would start at or below pixel row 160 are not drawn.
    if (y >= 160) return;
    fmt_Printf(r->sX, static_cast<uint16_t>(y), mode, f.FmtStr, f.pData);
}

// Gives the drawing mode of the focused field: 2 for an editable one, 1 for others, and reverse
// rows stay at 1 even when editable.
uint8_t active_mode(const MENU_FIELD_DEF* r)
{
    if (r->sAttrib & MA_REVERSE) return 1;
    return (r->sAttrib & (MA_EDIT | MA_EDIT2)) ? 2 : 1;
}

// A link inside the active form only moves the field number, without clearing the screen; the next
// refresh pass shows the move. Any other form goes through a full set-up. 255 in either number
// means there is no link.
void enter_link(uint8_t menu, uint8_t field)
{
    if (menu == 255 || field == 255) return;
    if (menu == g_tScreen.cActiveMenuNo) {
        g_tScreen.cActiveFieldNo = field;
    } else {
        mmi_FormsInit(menu, field);
    }
}

// A move within the same form leaves g_bModify set on purpose of the refresh pass: it sees the
// changed focus, takes the edited value with fmt_GetModifyValue and clears the flag.
void follow(uint8_t menu, uint8_t field)
{
    if (menu == 255) return;
    if (menu != g_tScreen.cActiveMenuNo) g_bModify = 0;   // a form change drops the edit
    enter_link(menu, field);
}

// The form's current list is kept at the same index as the list being moved, so that two lists
// side by side stay on the same entry.
void set_focus(DATA_MENU_DEF* l, int focus)
{
    l->sFocusIndex = static_cast<int16_t>(focus);
    if (g_tScreen.tForm.pCurrentDataMenu && g_tScreen.tForm.pCurrentDataMenu != l)
        g_tScreen.tForm.pCurrentDataMenu->sFocusIndex = static_cast<int16_t>(focus);
}

// The texts drawn only at set-up (titles, labels), drawn again after a clear.
void draw_static_rows()
{
    const uint8_t menu = g_tScreen.cActiveMenuNo;
    const int sum = MenuStartTable[menu].sMenuFieldSum;
    for (int i = 1; i < sum; ++i) {
        const MENU_FIELD_DEF* r = mmi_GetFieldPointer(menu, static_cast<uint8_t>(i));
        if (r && kind_of(r) == MK_TEXT && !(r->sAttrib & (MA_FOCUS | MA_FRESH)))
            draw_text_row(r, (r->sAttrib & MA_REVERSE) ? 1 : 0);
    }
}

// Runs the list's own next or previous function after the focus has moved, so that function can
// read the new sFocusIndex. A list that fits on one page keeps its screen, since the same lines
// stay in place.
void run_renew(DATA_MENU_DEF* l, bool next)
{
    int (*fn)(void) = next ? l->GetNextFuncAddr : l->GetPrevFuncAddr;
    if (fn) fn();
    if (l->sTotalNum > l->sScreenNum) {
        // A new page: the screen is cleared, the form's fixed texts go out again
        // at once and the refresh pass that follows draws the rest.
        Add_Clear_Screen();
        draw_static_rows();
    }
}

void light_off()
{
    g_tLcdComm.tLight.flag = 1;
    g_tLcdComm.tLight.light = 0;
}
void light_on()
{
    g_tLcdComm.tLight.flag = 1;
    g_tLcdComm.tLight.light = 1;
}

}  // namespace

const MENU_FIELD_DEF* MenuFieldTable = nullptr;

// Builds the index that finds a menu's rows without a search. Rows with MenuNo 0, 0, 0, 1, 1 give
// menu 0 start 0 and sum 3, and menu 1 start 3 and sum 2. The rows of one menu must therefore
// stand together, head row first. The table is kept by pointer, not copied, so it must outlive its
// use here.
void mmi_use_table(const MENU_FIELD_DEF* rows, int count)
{
    if (rows == nullptr) {
        rows = mmd_menu_rows(&count);
    }
    g_rows = rows;
    g_row_count = count;
    MenuFieldTable = rows;
    // A start of -1 marks a menu without rows, which lookups then answer with null.
    for (auto& s : MenuStartTable) s = {-1, 0};
    int max_menu = 0;
    for (int i = 0; i < count; ++i) {
        MENU_TABLE_DEF& s = MenuStartTable[rows[i].MenuNo];
        if (s.sMenuFieldStart < 0) s.sMenuFieldStart = static_cast<int16_t>(i);
        ++s.sMenuFieldSum;
        if (rows[i].MenuNo > max_menu) max_menu = rows[i].MenuNo;
    }
    MenuHeadTable[0] = {static_cast<int16_t>(max_menu), 0};
    MenuHeadTable[1] = {static_cast<int16_t>(count), 0};
}

MENU_TABLE_DEF MenuStartTable[MENU_START_NUM];
MENU_HEAD_DEF MenuHeadTable[2];

int mmi_table_rows(void)
{
    if (g_rows == nullptr) mmi_use_table(nullptr, 0);
    return g_row_count;
}

// Returns null for a menu without rows or a field past its last row, so callers can test a link by
// looking it up.
const MENU_FIELD_DEF* mmi_GetFieldPointer(uint8_t menu, uint8_t field)
{
    if (g_rows == nullptr) mmi_use_table(nullptr, 0);
    const MENU_TABLE_DEF& s = MenuStartTable[menu];
    if (s.sMenuFieldStart < 0 || field >= s.sMenuFieldSum) return nullptr;
    return &g_rows[s.sMenuFieldStart + field];
}

uint32_t mmi_GetScreenNum(uint8_t menu, uint8_t field)
{
    const MENU_FIELD_DEF* r = mmi_GetFieldPointer(menu, field);
    return r ? r->lnMmUser : 0;
}

uint32_t mmi_GetActiveFieldPara(void) { return mmi_GetScreenNum(g_tScreen.cActiveMenuNo, g_tScreen.cActiveFieldNo); }

// Gives the list under the focus, or null when the focused row is not a list.
DATA_MENU_DEF* mmi_GetMenuData(void)
{
    const MENU_FIELD_DEF* r = mmi_GetFieldPointer(g_tScreen.cActiveMenuNo, g_tScreen.cActiveFieldNo);
    return (r && is_list(r)) ? list_of(r) : nullptr;
}

int mmi_GetActiveFieldIndex(void)
{
    const DATA_MENU_DEF* l = mmi_GetMenuData();
    return l ? l->sFocusIndex : 0;
}

// The type is taken from the x value of menu 0's head row, with 160 when there is no such row.
void mmi_get_lcd_type(void)
{
    const MENU_FIELD_DEF* h = mmi_GetFieldPointer(0, 0);
    g_tScreen.lcd_type = static_cast<uint8_t>(h ? h->sX : 160);
}

// The active form is set to 0 before mmi_FormsInit runs because that function reads it to decide
// whether a form has to be remembered for the way back.
void mmi_ScreenInit(void)
{
    mmd_pages_init();
    g_tScreen.cOldMenuNo = g_tScreen.cOldFieldNo = 255;
    g_tScreen.cPrevMenuNo = g_tScreen.cPrevFiedlNo = 255;
    g_tScreen.cActiveMenuNo = 0;
    g_tScreen.cActiveFieldNo = 1;
    g_tScreen.lnMainTime = g_tScreen.lnLightTime = now_tick();
    g_bModify = 0;
    mmi_FormsInit(0, 1);
    mmi_zero_passwordstr();
}

// Makes a form active in a fixed order: settle the numbers, clear the screen, tell the page code,
// prepare the lists, draw every row, start the timer, then run one refresh pass. An open edit is
// dropped without its value being taken.
void mmi_FormsInit(uint8_t menu, uint8_t field)
{
    g_bModify = 0;
    g_bReModify = 0;
    // The pair 254, 254 means go back to the form that was active before the popup. If none was
    // remembered, both numbers become 255 and the next check leads to form 0, field 1.
    if (menu == 254 && field == 254) {
        menu = g_tScreen.cPrevMenuNo;
        field = g_tScreen.cPrevFiedlNo;
    }
    if ((menu > MENU_MAX_NO) || field == 255 || head_of(menu) == nullptr) {
        menu = 0;
        field = 1;
        g_tScreen.cPrevMenuNo = g_tScreen.cPrevFiedlNo = 255;
    }
    const MENU_FIELD_DEF* head = head_of(menu);
    if (head->sAttrib & MA_POPUP) {
        // Only a form that is not itself a popup is remembered. When popup B opens over popup A,
        // going back still leads to the form beneath both, and redrawing an open popup does not
        // make it its own way back.
        if (!is_popup(g_tScreen.cActiveMenuNo) || head_of(g_tScreen.cActiveMenuNo) == nullptr) {
            g_tScreen.cPrevMenuNo = g_tScreen.cActiveMenuNo;
            g_tScreen.cPrevFiedlNo = g_tScreen.cActiveFieldNo;
        }
    } else {
        g_tScreen.cPrevMenuNo = g_tScreen.cPrevFiedlNo = 255;
    }
    // A link to a field that does not exist lands on the first row after the head, or on the head
    // when the menu has nothing else.
    if (mmi_GetFieldPointer(menu, field) == nullptr) field = MenuStartTable[menu].sMenuFieldSum > 1 ? 1 : 0;
    g_tScreen.cActiveMenuNo = menu;
    g_tScreen.cActiveFieldNo = field;
    g_tScreen.tForm.MenuNo = menu;
    g_tScreen.tForm.sAttrib = head->sAttrib;
    g_tScreen.tForm.pCurrentDataMenu = nullptr;
    g_tScreen.tForm.sFormsX = g_tScreen.tForm.sFormsY = 0;
    Add_Clear_Screen();
    // Called once the active numbers are set and before the lists are prepared and drawn.
    mmd_form_changed(menu);
    const int sum = MenuStartTable[menu].sMenuFieldSum;
    // Prepare the rows.
    for (int i = 1; i < sum; ++i) {
        const MENU_FIELD_DEF* r = mmi_GetFieldPointer(menu, static_cast<uint8_t>(i));
        const int k = kind_of(r);
        if ((k == MK_LIST || k == MK_LIST2) && r->lnVariableAddr) {
            DATA_MENU_DEF* l = list_of(r);
            const int16_t keep = l->sScreenNum;
            l->tAttribField = *r;
            // In the settings layout the list keeps its own page length; in the plain layout the
            // row's lnMmUser sets it.
            if (r->sAttrib & MA_SETLAYOUT) l->sScreenNum = keep;
            else l->sScreenNum = static_cast<int16_t>(r->lnMmUser);
            // A page length from 1 to DATA_FIELDS keeps the page divisions away from zero and the
            // lines within tDataFields.
            if (l->sScreenNum <= 0) l->sScreenNum = 1;
            if (l->sScreenNum > DATA_FIELDS) l->sScreenNum = DATA_FIELDS;
            // Only MK_LIST can become the form's current list; with several such rows the last one
            // is taken.
            if (k == MK_LIST) g_tScreen.tForm.pCurrentDataMenu = l;
        } else if (k == MK_FIXED && r->lnVariableAddr) {
            DATA_MENU_DEF* l = list_of(r);
            l->sScreenNum = static_cast<int16_t>(r->lnMmUser ? (r->lnMmUser > DATA_FIELDS ? DATA_FIELDS : r->lnMmUser) : 1);
        }
    }
    // Draw the rows.
    for (int i = 1; i < sum; ++i) {
        const MENU_FIELD_DEF* r = mmi_GetFieldPointer(menu, static_cast<uint8_t>(i));
        const int k = kind_of(r);
        const bool active = i == field;
        if ((k == MK_LIST || k == MK_LIST2) && r->lnVariableAddr) {
            DATA_MENU_DEF* l = list_of(r);
            if (l->sTotalNum <= 0) continue;
            int first = 0, lines = 0;
            list_window(l, (r->sAttrib & MA_SETLAYOUT) != 0, &first, &lines);
            const int focus_line = l->sFocusIndex - first;
            for (int ln = 0; ln < lines; ++ln) {
                uint8_t mode = (r->sAttrib & MA_REVERSE) ? 1 : 0;
                // Editable lists are not highlighted here; the refresh pass below draws their
                // focused line in the edit mode.
                if (ln == focus_line && (r->sAttrib & MA_FOCUS) && !(r->sAttrib & (MA_EDIT | MA_EDIT2))) mode = 1;
                draw_list_line(r, l, ln, mode);
            }
        } else if (k == MK_IMAGE) {
            mmd_draw_main_image();
            mmd_freshmainunit(1);
        } else if (k == MK_PANEL) {
            // The frame holds x, y and then lnMmUser with its low byte first, so 0x04030201 is
            // sent as 01 02 03 04.
            uint8_t p[6] = {static_cast<uint8_t>(r->sX), static_cast<uint8_t>(r->sY),
                            static_cast<uint8_t>(r->lnMmUser), static_cast<uint8_t>(r->lnMmUser >> 8),
                            static_cast<uint8_t>(r->lnMmUser >> 16), static_cast<uint8_t>(r->lnMmUser >> 24)};
            HMI_add_inst_frame(LCD_CMD_FIELD, p, 6);
        } else if (k == MK_TEXT) {
            uint8_t mode = 0;
            if (r->sAttrib & MA_REVERSE) mode = 1;
            else if (active && (r->sAttrib & MA_FOCUS) && !(r->sAttrib & (MA_EDIT | MA_EDIT2))) mode = 1;
            draw_text_row(r, mode);
        } else if (k == MK_FIXED && r->lnVariableAddr) {
            DATA_MENU_DEF* l = list_of(r);
            int n = static_cast<int>(r->lnMmUser);
            if (n > l->sTotalNum) n = l->sTotalNum;
            if (n > DATA_FIELDS) n = DATA_FIELDS;
            for (int ln = 0; ln < n; ++ln) draw_list_line(r, l, ln, (r->sAttrib & MA_REVERSE) ? 1 : 0);
        }
    }
    g_sNoKeyCounter = 0;
    // The set-up counts as the first pass of the period. A period of 0 instead calls OnTime at
    // once, so its data is there for the refresh pass below.
    g_sFunTimeCounter = 1;
    if (head->lnMmUser == 0) {
        g_sFunTimeCounter = 0;
        if (head->lnOnTimeFuncAddr) head->lnOnTimeFuncAddr();
    }
    // Forgetting the last drawn focus makes the pass below treat the active field as new and draw
    // it in full.
    g_tScreen.cOldMenuNo = g_tScreen.cOldFieldNo = 255;
    g_last_focus = -1;
    // Field drawing of the refresh pass, without its timer step.
    g_in_init_fresh = true;
    mmi_FreshScreen(menu, field);
    g_in_init_fresh = false;
}

// Advances the form's timer, then redraws the rows marked MA_FOCUS or MA_FRESH. It is also where
// an edit ends when the focus has left the edited field.
void mmi_FreshScreen(uint8_t menu, uint8_t field)
{
    const MENU_FIELD_DEF* head = head_of(menu);
    if (head == nullptr) return;
    // Timer step (skipped on the drawing pass of a form set-up: counter 0 and
    // the caller restores it).
    if (!g_in_init_fresh && !g_extra_key) {
        const uint16_t before = g_sFunTimeCounter;
        g_sFunTimeCounter = static_cast<uint16_t>(g_sFunTimeCounter + 1);
        // The counter is tested before its increase. With a period of 3 and a counter of 1 after
        // set-up, OnTime runs on the third pass; it then restarts from 0, so later calls come on
        // every fourth pass.
        if (head->lnMmUser != MM_NO_TIMER && before >= head->lnMmUser) {
            g_sFunTimeCounter = 0;
            if (head->lnOnTimeFuncAddr) head->lnOnTimeFuncAddr();
        }
    }
    const int sum = MenuStartTable[menu].sMenuFieldSum;
    for (int i = 1; i < sum; ++i) {
        const MENU_FIELD_DEF* r = mmi_GetFieldPointer(menu, static_cast<uint8_t>(i));
        if (!(r->sAttrib & (MA_FOCUS | MA_FRESH))) continue;
        const bool active = i == field && (r->sAttrib & MA_FOCUS);
        const int k = kind_of(r);
        if ((k == MK_LIST || k == MK_LIST2) && r->lnVariableAddr) {
            DATA_MENU_DEF* l = list_of(r);
            if (l->sTotalNum <= 0) continue;
            int first = 0, lines = 0;
            list_window(l, (r->sAttrib & MA_SETLAYOUT) != 0, &first, &lines);
            const int focus_line = l->sFocusIndex - first;
            for (int ln = 0; ln < lines; ++ln) {
                if (active && ln == focus_line) {
                    // The entry index is compared as well, since moving inside one list leaves the
                    // menu and field numbers unchanged.
                    const bool changed = g_tScreen.cOldMenuNo != menu || g_tScreen.cOldFieldNo != i ||
                                         g_last_focus != l->sFocusIndex;
                    if (changed) {
                        if (g_bModify) {
                            // The edit still belongs to this line only if both the line and the
                            // value's address match. After a move to another entry the _Single
                            // variant is used instead.
                            if (g_tModify.index == ln && g_tModify.pValue == l->tDataFields[ln].pData) fmt_GetModifyValue();
                            else fmt_GetModifyValue_Single();
                            g_bModify = 0;
                        }
                        g_tScreen.cOldMenuNo = menu;
                        g_tScreen.cOldFieldNo = static_cast<uint8_t>(i);
                        g_last_focus = l->sFocusIndex;
                        draw_list_line(r, l, ln, active_mode(r));
                    } else if (g_bModify) {
                        // During an edit only the cursor is refreshed; drawing the line would put
                        // the stored value over the text being edited.
                        fmt_CursorFlush();
                    } else {
                        draw_list_line(r, l, ln, active_mode(r));
                    }
                } else {
                    draw_list_line(r, l, ln, (r->sAttrib & MA_REVERSE) ? 1 : 0);
                }
            }
            continue;
        }
        if (active) {
            if (g_tScreen.cOldMenuNo != menu || g_tScreen.cOldFieldNo != i) {
                if (g_bModify) {
                    fmt_GetModifyValue();
                    g_bModify = 0;
                }
                g_tScreen.cOldMenuNo = menu;
                g_tScreen.cOldFieldNo = static_cast<uint8_t>(i);
            } else if (g_bModify) {
                fmt_CursorFlush();
                // As with lists, the field is not redrawn while its edit is open.
                continue;
            }
        }
        const uint8_t mode = active ? active_mode(r) : ((r->sAttrib & MA_REVERSE) ? 1 : 0);
        if (k == MK_TEXT) draw_text_row(r, mode);
    }
}

// Handler results 2 to 5 choose the row's jump links 0 to 3, so a result of 3 takes cJmp1. It
// returns 1 when a form was set up, and the caller must then stop, since its row may no longer be
// the active one. Other results and links of 255 return 0.
int mmi_JumpStrance(int result, const MENU_FIELD_DEF* row)
{
    if (row == nullptr || result < 2 || result > 5) return 0;
    uint8_t m = 255, f = 255;
    switch (result) {
    case 2: m = row->cJmp0NextMenuNumber; f = row->cJmp0NextFieldNumber; break;
    case 3: m = row->cJmp1NextMenuNumber; f = row->cJmp1NextFieldNumber; break;
    case 4: m = row->cJmp2NextMenuNumber; f = row->cJmp2NextFieldNumber; break;
    default: m = row->cJmp3NextMenuNumber; f = row->cJmp3NextFieldNumber; break;
    }
    if (m == 255 || f == 255) return 0;
    mmi_FormsInit(m, f);
    return 1;
}

// ---- list paging ----

void (*mmi_setl_page)(const DATA_MENU_DEF* list, int focus, int* first, int* lines) = nullptr;

namespace {
// A settings-layout move: a renew when the focus lands on another page.
bool setl_move(DATA_MENU_DEF* l, int f)
{
    int a = 0, b = 0, n = 0;
    mmi_setl_page(l, l->sFocusIndex, &a, &n);
    mmi_setl_page(l, f, &b, &n);
    set_focus(l, f);
    if (a != b) run_renew(l, b > a || (f == 0 && a != 0));
    return true;
}
}  // namespace

// Moves up one entry and wraps from the first to the last. With 4 lines and 10 entries, going from
// 4 to 3 or from 0 to 9 enters another page and renews it, while 3 to 2 does not.
void mmi_DataMenuKeyUp(DATA_MENU_DEF* l, int setl)
{
    if (l == nullptr || l->sTotalNum <= 0) return;
    if (setl && mmi_setl_page) {
        setl_move(l, l->sFocusIndex - 1 < 0 ? l->sTotalNum - 1 : l->sFocusIndex - 1);
        return;
    }
    const int sn = l->sScreenNum > 0 ? l->sScreenNum : 1;
    int f = l->sFocusIndex - 1;
    if (f < 0) f = l->sTotalNum - 1;
    set_focus(l, f);
    const bool page_change = (setl ? (f % sn == sn - 1) : (f % sn == sn - 1)) || f == l->sTotalNum - 1;
    if (page_change) run_renew(l, false);
}

void mmi_DataMenuKeyDown(DATA_MENU_DEF* l, int setl)
{
    if (l == nullptr || l->sTotalNum <= 0) return;
    if (setl && mmi_setl_page) {
        setl_move(l, l->sFocusIndex + 1 >= l->sTotalNum ? 0 : l->sFocusIndex + 1);
        return;
    }
    const int sn = l->sScreenNum > 0 ? l->sScreenNum : 1;
    int f = l->sFocusIndex + 1;
    if (f >= l->sTotalNum) f = 0;
    set_focus(l, f);
    // Moving down enters a page at its first line, so with 4 lines going from 3 to 4 renews, and
    // so does the wrap to 0.
    if (f % sn == 0) run_renew(l, true);
}

// Goes to the last entry of the page before. With 4 lines and 10 entries, focus 6 goes to 3, and
// focus 2 on the first page wraps to 9.
void mmi_DataMenuKeyPageUp(DATA_MENU_DEF* l)
{
    if (l == nullptr || l->sTotalNum <= l->sScreenNum) return;
    const int sn = l->sScreenNum > 0 ? l->sScreenNum : 1;
    const int first = l->sFocusIndex - l->sFocusIndex % sn;
    set_focus(l, first == 0 ? l->sTotalNum - 1 : first - 1);
    run_renew(l, false);
}

void mmi_DataMenuKeyPageDown(DATA_MENU_DEF* l)
{
    if (l == nullptr || l->sTotalNum <= l->sScreenNum) return;
    const int sn = l->sScreenNum > 0 ? l->sScreenNum : 1;
    // Goes to the first entry of the next page: with 4 lines and 10 entries, focus 6 goes to 8 and
    // focus 9 wraps to 0.
    const int next = l->sFocusIndex - l->sFocusIndex % sn + sn;
    set_focus(l, next >= l->sTotalNum ? 0 : next);
    run_renew(l, true);
}

// Moves by a whole page length and keeps the line on the page: with 4 lines, focus 6 goes to 2. A
// move past the start lands on the last entry.
void mmi_DataMenuKeyPageUp_ext(DATA_MENU_DEF* l)
{
    if (l == nullptr || l->sTotalNum <= l->sScreenNum) return;
    const int f = l->sFocusIndex - l->sScreenNum;
    set_focus(l, f < 0 ? l->sTotalNum - 1 : f);
    run_renew(l, false);
}

void mmi_DataMenuKeyPageDown_ext(DATA_MENU_DEF* l)
{
    if (l == nullptr || l->sTotalNum <= 0) return;
    const int f = l->sFocusIndex + l->sScreenNum;
    set_focus(l, f >= l->sTotalNum ? 0 : f);
    run_renew(l, true);
}

// ---- one engine step ----

int (*mmi_auto_soe)(void) = CheckAutoSOE;

namespace {
void menu_step(uint8_t key);
}  // namespace

// Every queued key is acted on, oldest first, each as one engine step; without a
// key the step runs once with none (idle times, refresh).
void mmi_Menu_Task(void)
{
    uint8_t key = Get_Key();
    menu_step(key);
    // When the first read finds no key, the queue is not read again, so an idle call makes exactly
    // one step.
    while (key != 255 && (key = Get_Key()) != 255) {
        g_extra_key = true;
        menu_step(key);
    }
    g_extra_key = false;
}

namespace {
// Handles one key, or none when key is 255. Redraw requests and the automatic event form come
// first, then idle times, the row's OnKey, an open edit and last the standard key actions.
void menu_step(uint8_t key)
{
    if (g_rows == nullptr) mmi_use_table(nullptr, 0);
    if (g_tLcdComm.bRefresh) {
        // The panel lost what it showed: draw the whole active form again.
        g_tScreen.cOldFieldNo = 255;
        mmi_FormsInit(g_tScreen.cActiveMenuNo, g_tScreen.cActiveFieldNo);
        g_tLcdComm.bRefresh = 0;
    }
    // A true result counts as activity: both idle times restart, the light goes on and the event
    // form opens. A key fetched for this step is not acted on.
    if (mmi_auto_soe()) {
        g_tScreen.lnMainTime = g_tScreen.lnLightTime = now_tick();
        light_on();
        mmi_FormsInit(g_bVipSoe_show ? 83 : 81, 1);
        return;
    }
    const uint32_t now = now_tick();
    if (key == 255) {
        // The unsigned difference stays right when the tick wraps: from 0xFFFFFFFB to 5 it gives
        // 10. A limit of 0 turns the timeout off.
        if (tRunPara.dLightTime != 0 && now - g_tScreen.lnLightTime > tRunPara.dLightTime) {
            // Restarting the time here repeats the off request once per period rather than on
            // every idle pass.
            g_tScreen.lnLightTime = now;
            light_off();
        }
        // After the main time without keys the panel goes back to form 0, and the lock flag and
        // its icon are cleared with it.
        if (tRunPara.dMainTime != 0 && now - g_tScreen.lnMainTime > tRunPara.dMainTime) {
            if (g_tScreen.cActiveMenuNo != 0) {
                mmd_EnterMainMenu(g_tScreen.lcd_type == 160 ? 2 : 5);
                mmi_FormsInit(0, 1);
                g_tLcdComm.bLock = 0;
                m_LockIcon[0] = ' ';
                m_LockIcon[1] = 0;
            }
            g_tScreen.lnMainTime = now;
        }
        mmi_FreshScreen(g_tScreen.cActiveMenuNo, g_tScreen.cActiveFieldNo);
        return;
    }
    g_tScreen.lnMainTime = g_tScreen.lnLightTime = now;
    const MENU_FIELD_DEF* row = mmi_GetFieldPointer(g_tScreen.cActiveMenuNo, g_tScreen.cActiveFieldNo);
    if (row == nullptr) {
        mmi_FormsInit(0, 1);
        return;
    }
    // OnKey gets the raw key, long-press bit included. Only a jump ends the step; after other
    // results the standard action still follows, working on the row that had the focus when the
    // key arrived.
    if (row->lnOnKeyFuncAddr && !g_bModify) {
        const int res = row->lnOnKeyFuncAddr(key);
        if (mmi_JumpStrance(res, row)) return;
    }
    // Bit 7 marks a long press, so 0x83 is key 3 held down.
    const uint8_t k = static_cast<uint8_t>(key & 0x7F);
    if (key & 0x80) {   // a long press is for OnKey only
        mmi_FreshScreen(g_tScreen.cActiveMenuNo, g_tScreen.cActiveFieldNo);
        return;
    }
    DATA_MENU_DEF* lst = is_list(row) ? list_of(row) : nullptr;
    const int kind = kind_of(row);
    // During an edit 3 and 7 raise the value at the cursor, 4 and 8 lower it, and 5 and 6 move the
    // cursor. Enter and Esc are not caught here and reach the switch below.
    if (g_bModify && (k == 3 || k == 4 || k == 5 || k == 6 || k == 7 || k == 8)) {
        if (k == 7 || k == 3) fmt_CursorAdd();
        else if (k == 8 || k == 4) fmt_CursorSubb();
        else if (k == 5) fmt_CursorLeft();
        else fmt_CursorRight();
        if ((k == 7 || k == 3 || k == 8 || k == 4) && row->lnOnKeyFuncAddr) {
            // Here a result of 0 means the edit must start again from the variable; it is not read
            // as a jump result.
            if (row->lnOnKeyFuncAddr(k) == 0) {
                // The page refused or replaced the change: edit the field anew.
                if (lst) {
                    const bool sl = (row->sAttrib & MA_SETLAYOUT) != 0;
                    const int ln = focus_line_of(lst, sl);
                    const int y = sl ? row->sY + 16 * (lst->tDataFields[ln].offset & 0xFFF) : row->sY + 16 * ln;
                    fmt_InitModify(static_cast<uint8_t>(ln), static_cast<int16_t>(row->sX),
                                   static_cast<int16_t>(y), lst->tDataFields[ln].pData, 0,
                                   lst->tDataFields[ln].FmtStr);
                } else {
                    // Line number 255 tells the edit that the field is not part of a list.
                    fmt_InitModify(255, static_cast<int16_t>(row->sX), static_cast<int16_t>(row->sY),
                                   row->lnVariableAddr, (row->sAttrib & MA_OPTION) ? 1 : 0,
                                   const_cast<char*>(row->lnFormatStringAddr));
                }
                fmt_CursorOff();
                fmt_CursorOn();
            }
        }
        // Leaves without a refresh pass, so cursor keys do not advance the form's timer.
        return;
    }
    switch (k) {
    case 1: {
        bool call = false;
        // Enter on an editable field opens the edit the first time and takes the value the second
        // time; only the second press goes on to the set function.
        if (row->sAttrib & MA_EDIT) {
            if (g_bModify) {
                fmt_GetModifyValue();
                g_bModify = 0;
                call = true;
            } else {
                if (lst) {
                    const int ln = focus_line_of(lst, (row->sAttrib & MA_SETLAYOUT) != 0);
                    const int y = (row->sAttrib & MA_SETLAYOUT) ? row->sY + 16 * (lst->tDataFields[ln].offset & 0xFFF)
                                                                : row->sY + 16 * ln;
                    fmt_InitModify(static_cast<uint8_t>(ln), static_cast<int16_t>(row->sX), static_cast<int16_t>(y),
                                   lst->tDataFields[ln].pData, 0, lst->tDataFields[ln].FmtStr);
                } else {
                    fmt_InitModify(255, static_cast<int16_t>(row->sX), static_cast<int16_t>(row->sY),
                                   row->lnVariableAddr, (row->sAttrib & MA_OPTION) ? 1 : 0,
                                   const_cast<char*>(row->lnFormatStringAddr));
                }
                fmt_CursorOff();
                fmt_CursorOn();
                // The edit stays open only when the prepared format starts with '%'. Otherwise the
                // flag remains 0 and this same key press follows the row's Enter link below.
                g_bModify = g_tModify.Fmtstr[0] == '%' ? 1 : 0;
            }
        } else if (row->lnSetFuncAddr) {
            call = true;
        }
        if (call && row->lnSetFuncAddr) {
            // The set function receives the focused entry's index for a list and the row's
            // lnMmUser otherwise. Bit 2 of the kind is masked off, so kind 5 arrives as 1.
            const int value = lst ? lst->sFocusIndex : static_cast<int>(row->lnMmUser);
            const int res = row->lnSetFuncAddr(value, kind & ~4);
            if (mmi_JumpStrance(res, row)) return;
            // The set function may have changed what the field shows, so the next pass is made to
            // draw it as new.
            g_tScreen.cOldFieldNo = 255;
        }
        // Once an edit has been taken the flag is 0, so the link is followed in the same key
        // press; while an edit has just been opened it is held back.
        if (!g_bModify) follow(row->cEnterNextMenuNumber, row->cEnterNextFieldNumber);
        break;
    }
    case 2:
        follow(row->cEscNextMenuNumber, row->cEscNextFieldNumber);
        break;
    case 3:
    case 4: {
        const uint8_t m = k == 3 ? row->cUpNextMenuNumber : row->cDownNextMenuNumber;
        const uint8_t f = k == 3 ? row->cUpNextFieldNumber : row->cDownNextFieldNumber;
        // An explicit link wins over moving in the list. Without one, MA_SCREEN is tested before
        // MA_UD_PAGE, and a list with neither moves by one entry.
        if (m != 255) {
            follow(m, f);
        } else if (lst) {
            const int setl = (row->sAttrib & MA_SETLAYOUT) ? 1 : 0;
            if (k == 3) {
                if (row->sAttrib & MA_SCREEN) mmi_DataMenuKeyPageUp_ext(lst);
                else if (row->sAttrib & MA_UD_PAGE) mmi_DataMenuKeyPageUp(lst);
                else mmi_DataMenuKeyUp(lst, setl);
            } else {
                if (row->sAttrib & MA_SCREEN) mmi_DataMenuKeyPageDown_ext(lst);
                else if (row->sAttrib & MA_UD_PAGE) mmi_DataMenuKeyPageDown(lst);
                else mmi_DataMenuKeyDown(lst, setl);
            }
        }
        break;
    }
    case 5:
    case 6: {
        // On panel type 0, a row with MA_LEFTESC uses the left key as Esc, ahead of its own left
        // link.
        if (k == 5 && g_tScreen.lcd_type == 0 && (row->sAttrib & MA_LEFTESC)) {
            follow(row->cEscNextMenuNumber, row->cEscNextFieldNumber);
            break;
        }
        const uint8_t m = k == 5 ? row->cLeftNextMenuNumber : row->cRightNextMenuNumber;
        const uint8_t f = k == 5 ? row->cLeftNextFieldNumber : row->cRightNextFieldNumber;
        if (m != 255) {
            if (m == g_tScreen.cActiveMenuNo) {
                const MENU_FIELD_DEF* t = mmi_GetFieldPointer(m, f);
                if (t && is_list(t)) {
                    DATA_MENU_DEF* tl = list_of(t);
                    // An empty list cannot take the focus, so the key has no effect.
                    if (tl == nullptr || tl->sTotalNum <= 0) break;
                    if (lst) {
                        // Moving sideways between lists keeps the entry index, which presumes that
                        // both have the same length; coming from a row that is not a list, the
                        // focus starts at entry 0.
                        tl->sFocusIndex = lst->sFocusIndex;
                        if (g_tScreen.tForm.pCurrentDataMenu) g_tScreen.tForm.pCurrentDataMenu->sFocusIndex = lst->sFocusIndex;
                    } else {
                        tl->sFocusIndex = 0;
                    }
                }
            }
            follow(m, f);
        } else if (lst) {
            // Left and right turn pages by default. With MA_LR_ROW they move by one entry, and the
            // 0 passed there selects the plain paging rules even for a settings layout.
            if (k == 5) {
                if (row->sAttrib & MA_SCREEN) mmi_DataMenuKeyPageUp_ext(lst);
                else if (row->sAttrib & MA_LR_ROW) mmi_DataMenuKeyUp(lst, 0);
                else mmi_DataMenuKeyPageUp(lst);
            } else {
                if (row->sAttrib & MA_SCREEN) mmi_DataMenuKeyPageDown_ext(lst);
                else if (row->sAttrib & MA_LR_ROW) mmi_DataMenuKeyDown(lst, 0);
                else mmi_DataMenuKeyPageDown(lst);
            }
        }
        break;
    }
    case 9:
        ResetHzLed(0);
        SignalReset(0, 1);
        run_stu_set(g_run_stu.button_on, 1);
        if (pRunSet.load(std::memory_order_acquire)->bTT_RstUnlock) run_stu_set(g_run_stu.rmtjs, 1);
        break;
    // Key 10 sets mb_yuk unless yf is set. Keys 11 and 12 act only while it is set, and clear it
    // before setting their own flag, so each of them needs a new key 10 first.
    case 10:
        if (!run_stu_get(g_run_stu.yf)) run_stu_set(g_run_stu.mb_yuk, 1);
        break;
    case 11:
        if (run_stu_get(g_run_stu.mb_yuk)) { run_stu_set(g_run_stu.mb_yuk, 0); run_stu_set(g_run_stu.mb_hz, 1); }
        break;
    case 12:
        if (run_stu_get(g_run_stu.mb_yuk)) { run_stu_set(g_run_stu.mb_yuk, 0); run_stu_set(g_run_stu.mb_fz, 1); }
        break;
    default:
        break;
    }
    // Shows the result of the key at once. Paths that jumped to another form returned earlier,
    // since the set-up had already drawn it.
    mmi_FreshScreen(g_tScreen.cActiveMenuNo, g_tScreen.cActiveFieldNo);
}
}  // namespace
