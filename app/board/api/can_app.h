// can_app.h — the sub-board bus: messages the main board (address 0) exchanges with
// the sub-boards (addresses by slot; 15 addresses all) over the two CAN controllers,
// and the table of the discovered sub-board with its chip identifier and slot.
//
// can_app_init (board init table) registers the receive filter can_app_callback;
// can_task, the bus task that polls both controllers, dispatches replies and drives
// the program download (can_prog.h), runs only where a caller runs it: the start-up
// does not, so in the running system the bus stays idle.
//
// Messages (long frames; the main board sends with source 0 and destination 15,
// except the download, which addresses its target slot):
//   64 time (u64 local seconds, little-endian), 192 download, 195 reset (1 byte),
//   196 monitor report, 197 load test (200 bytes), 203 discovery, 204 slot assignment.
// Every length taken from a received frame is checked before its bytes are read.
//
// Thread: the bus task's caller only; no lock.
#pragma once
#include "rt_stat.h"

#include <cstddef>
#include <cstdint>

constexpr int CAN_BOARD_TYPE_METER = 67;  // "计量板"

int can_app_init();
int can_app_exit();

int can_task();

// The sub-board resource file "/app/data/can_brd.csv": read and released unused.
// 0; -1 cannot be opened ("未找到can_brd.csv文件"); -2 no memory, or larger than
// CAN_BRD_FILE_MAX; -3 short read.
int equ_init_can_file_res();
