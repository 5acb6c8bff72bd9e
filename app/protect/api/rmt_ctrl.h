// rmt_ctrl.h — remote control of the terminal's outputs: select, execute and
// cancel of one remote-control row of the point table for one master, with
// the selection state g_yk_info (tbl.h), the refusals (another master, mode,
// interlocks, blocks), the output requests through sw_do / sw_do_pub, the
// station commands (unlock, restart, signal reset, soft straps) and the
// operation events of each stage. Also the test hooks of the maintenance tool
// and the panel (injected values, counters, tele-signals, control by address).
//
// Main loop only (the telecontrol engines, the maintenance protocol, the
// periodic polling). The execute flags of uRmtSW are taken by the 5 ms task.
#pragma once
#include <cstdint>

// Master ids: 35 + serial channel, 99 + channel for IEC 104 (110..114 the
// network channels 11..15), 115 local (maintenance tool, logic interface).
constexpr uint16_t RMT_MASTER_104_BASE = 99;
constexpr uint16_t RMT_MASTER_LOCAL = 115;

constexpr uint8_t RMT_SELECT = 3, RMT_EXECUTE = 4, RMT_CANCEL = 5;

int RemoteCtrl(uint8_t yktype, uint8_t index, uint8_t ykval, uint16_t wID);
const char* RmtCtrl_Err(int code);
void ResetRctrl(uint16_t wID);
const char* get_comm_name(int index);
const char* get_yk_owner(int id);
// Clears the remote execute flags of switch `sw` (0-based) for output `no`
// (1, 3, 5 close; 2, 4, 6 open).
void sw_rmt_execute_clear(int sw, int no);
// Synchro-check closes handed over by remote control: one that lapsed (the
// request was dropped without the switch closing, or is older than
// RMT_TQ_LAPSE_TICKS) records the close execute-failure event. Periodic polling.
void rmt_tq_check(void);

// The output requests (sw_do, sw_do_pub unless a test installs others).
extern int (*g_rmt_sw_do)(int sw, int output, int type);
extern int (*g_rmt_sw_do_pub)(int output, int type);

int send_rmt_yc(const uint8_t* req);
int send_rmt_dd(const uint8_t* req);
int send_rmt_yx(const uint8_t* req);
int send_rmt_yk(const uint8_t* req);
