// printf_e907.h — copies the co-processor's own text log to the console.
//
// The co-processor writes its log into a 4096-byte ring of the read window
// (R 0x5000) and publishes its write index in the SHM_PRINTF_T packet (R 0x1100).
// The thread "printf_e907" copies every new piece of that text into the console
// print ring every 10 ms (watchdog item "printf_e907_func", 120 s); it ends on
// its stop or on the process exit flag.
//
// One thread reads the ring and the index; the co-processor writes them. The
// positions below are written by that thread only (atomics so a test or the
// console may look at them).
#pragma once
#include <atomic>
#include <cstdint>

extern uint8_t p_buf[4096];                 // copy buffer; the last byte always NUL
extern std::atomic<uint16_t> w_p;           // co-processor's write index as last read
extern std::atomic<uint16_t> r_p;           // next ring position not yet copied

int printf_e907_init();   // starts the thread: 0, or the pthread error number
int printf_e907_exit();   // ends and joins it: 0
// One 10 ms pass (what the thread does after each sleep): reads the index and
// prints what is new. Returns the number of bytes printed.
int printf_e907_once();
