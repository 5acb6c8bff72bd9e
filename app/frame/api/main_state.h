// main_state.h — the main loop's shared state that the subsystems read: its
// seconds, the delayed-restart countdown, the program file's check code, the
// maintenance flags, and the busy wait on the sample counter.
//
// Writers: g_tick_secs and m_CodeCrc: main-loop thread (the start-up's
// app_second_tick and Get_Code_CRC); g_restart_count: main loop (remote control
// and the countdown both run there); bMaintain, bMaintain_test: the maintenance
// protocol (main loop), cleared by SystemInit. Readers on other threads (the board
// LED outputs read bMaintain_test every 5 ms) take a plain int that only one
// thread writes.
#pragma once
#include <cstdint>

extern uint32_t g_tick_secs;        // seconds since the main loop started
extern uint32_t g_restart_count;    // delayed-restart countdown in seconds; 0 = none
extern uint16_t m_CodeCrc;          // CrcStr of the program file but its last two bytes; 0 = unknown
extern int bMaintain;
extern int bMaintain_test;

// Waits until `count` ticks of dTCounter have passed since `dT` (100 us sleeps).
void Delayms(uint32_t dT, uint32_t count);
// The program's build date and time, "yyyy-mm-dd hh:mm:ss" (19 characters), the
// one text every page, table and tool answer shows for it.
const char* app_build_time(void);
