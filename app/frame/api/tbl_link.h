// tbl_link.h — forwarding maps of cascaded points: from a received (source
// channel, source address) pair to the row of this terminal's point table, one
// map each for tele-signals, remote controls, measured values and counters.
// Built by tbl_init after a table is accepted, freed by tbl_exit; read-only in
// between (main loop: the cascade and Modbus masters). Beside the maps, one mark
// per source channel says whether that device's points are current.
//
// Source channels: 1..8 the IEC 104 cascade links; from 64 upward
// (serial channel + 2) * 32 + the subordinate's link address (0..31); 0 not forwarded.
#pragma once
#include <cstdint>

struct link_table {
    uint32_t cp_s;        // key: source channel << 16 | source address
    uint32_t tbl_index;   // row of the point-table section
    uint8_t owner;        // tele-signals: owner of the status point that receives the value
    uint8_t indexno;      // tele-signals: that status point
    uint8_t is_inverse;   // tele-signals: inversion flag of the row
    uint8_t is_mix;       // tele-signals: 0, the entry is not a merged point
    uint16_t cp;          // tele-signals: the row's address in this terminal
    uint16_t rsv;
};
typedef link_table LINK_TABLE;
static_assert(sizeof(link_table) == 16, "a map entry is 16 bytes");

extern link_table* g_lt_di;
extern int g_lt_di_num;
extern link_table* g_lt_do;
extern int g_lt_do_num;
extern link_table* g_lt_ac;
extern int g_lt_ac_num;
extern link_table* g_lt_dd;
extern int g_lt_dd_num;

// 0; -11, -12, -13 when the tele-signal, remote-control, or measured-value /
// counter map cannot be allocated (maps built before stay valid).
int tbl_link_init();
int tbl_link_exit();
// First entry whose key is ch << 16 | cp; null when none.
const link_table* tbl_link_di(int ch, uint16_t cp);
const link_table* tbl_link_do(int ch, uint16_t cp);
const link_table* tbl_link_ac(int ch, uint16_t cp);
const link_table* tbl_link_dd(int ch, uint16_t cp);

// Whether the points forwarded from source channel `ch` (1..255) are current:
// the device's link is up and its interrogation has refreshed them since the
// link last came up. From start-up, and again from each loss of the link, they
// are not. The mark lives beside the stored values and never changes them: it
// is applied where a point is reported. Writers: the cascade and Modbus masters
// (main loop); readers: whatever reports a point, any thread.
void tbl_link_set_current(int ch, int current);
int tbl_link_current(int ch);
// The quality a report adds to a point forwarded from `ch` when cascaded
// quality is reported: IV (0x80) while its device's points are not current;
// 0 when they are and for the terminal's own points (ch 0).
uint8_t tbl_link_qds(int ch);
