// can_drv_priv.h — what the folder's own files share of can_drv, beside its contract
// api/can_drv.h.
#pragma once
#include "api/can_drv.h"

constexpr uint32_t CAN0_PHYS_BASE = 0x0453C800;
constexpr uint32_t CAN1_PHYS_BASE = 0x04541800;
constexpr int CAN_BITRATE = 1000000;           // bit/s
constexpr int CAN_TXQUEUE_LEN = 100;           // "qlen" of the interface
constexpr int CAN_RESTART_MS = 10;             // bus-off restart delay, ms

constexpr int CAN_LONGFRAME_DATA_MAX = 252;    // data bytes of one long frame
constexpr int CAN_ADDR_MAX = 15;               // addresses 0..15; 15 is every sub-board

constexpr int CAN_SEG_ONLY = 0;
constexpr int CAN_SEG_LAST = 1;
constexpr int CAN_SEG_MIDDLE = 2;
constexpr int CAN_SEG_FIRST = 3;

constexpr uint32_t CAN_SLOT_USED = 0x80000000u;   // control word: slot holds a frame
constexpr uint32_t CAN_SLOT_DLC_MASK = 0x0Fu;     // control word: data length 0..8

// Rows: register block of the controller (first entry), then its interrupt number.
extern const uint32_t g_rt_canfd_baseaddr[CAN_DEV_NUM][2];

extern uint8_t g_app_buf_tx[CAN_QUEUE_CLASSES][CAN_LONGFRAME_SIZE];

// Identifier helpers.
uint32_t can_make_id(int type, int dst, int src, int seg, int seq);

// The per-controller forms of _can_isr, and the bus-error handler with its forms.
void _can_isr_0();
void _can_isr_1();
void _can_isr_err(int no);
void _can_isr_err_0();
void _can_isr_err_1();
// Software transmit request: sets the request and starts transmission when a
// transport is attached.
void _can_irq_force(int no);
void _can_irq_clear(int no);
int _can_irq_is_force(int no);

// Prints "CAN_RS:" and the 16 bytes of a short-frame slot in hexadecimal.
void _can_bus_monitor(const can_short_frame* f);
// One round of the loop-back test on controller 0: sends a numbered test frame,
// services the controller after 50 ms and prints the result. 0 ok, -1 error.
int can_test_once();

// Opens a raw CAN socket on interface `ifname`, non-blocking: descriptor or -1.
int can_bus_open(const char* ifname);
