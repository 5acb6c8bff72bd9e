// hmi_set.h — the panel's settings pages: the two password levels and the
// master codes, the setting groups of the four tables, editing in place, the
// range check and the save, the default pages, the setting areas (view, edit,
// switch, copy), the display customisation, the password change and the
// factory reset.
//
// While a settings page is open, m_SetBuf holds the edit copy of one table:
// integer-typed rows as unsigned integers, the others as floats.
//
// Thread: main loop only (menu engine; the factory reset also from the
// maintenance protocol, which runs there too).
#pragma once
#include <cstdint>

#include "hmi_page.h"

union SET_VALUE {
    float f;
    uint32_t u;
};
constexpr int SET_BUF_NUM = 2000;
extern SET_VALUE m_SetBuf[SET_BUF_NUM];

// Layout of the shown rows of the open settings page.
struct SET_LAYOUT {
    int num;                             // shown rows
    uint16_t no[SET_BUF_NUM];            // table row of shown row k
    uint16_t Y_offset[SET_BUF_NUM];      // line of its name on its page
    uint16_t screennum[SET_BUF_NUM];     // rows on its page
    uint16_t bgn[SET_BUF_NUM];           // first shown row of its page
};
extern SET_LAYOUT g_set_layout;

extern uint16_t m_selsection, m_srcsection, m_dstsection, m_maxsection;

// Factory reset: every stored block at its defaults, passwords at the factory
// value, area 0, events cleared; 0.
int  init_default_equip_set(void);

// Callbacks of the menu table.
int mmd_changesection(int value, int kind);
int mmd_changesection(void);
int mmd_InitBhSetGroup(int value, int kind);
int mmd_InitBhSet(int value, int kind);
