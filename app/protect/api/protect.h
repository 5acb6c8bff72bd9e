// protect.h — the 5 ms protection cycle and the sudden-change start.
//
// protect_polling runs in the 5 ms task on the sampling thread: it refreshes the
// protection phasors, applies rebuilt settings to the time relays, runs the run
// status and then, switch after switch, the local close and open requests, the
// elements, the start detection and the group state machine that starts,
// evaluates and resets the overcurrent stages and drives the trip output.
// protect_tbl_qd runs on the same thread after every decimated sample (1600 per
// second), so the two never overlap. All times are ticks of dTCounter.
//
// While the error registry holds any error, the cycle stops after the run-status
// step: no element runs, no start is detected, no output is driven.
//
// Requests other threads post (the panel's g_run_stu.mb_yuk, mb_hz, mb_fz,
// button_on; the handheld tool's g_tPDA flags) are single bytes the cycle takes
// with one atomic exchange, so a request set meanwhile is never lost.
#pragma once
#include <cstdint>

struct TSET;

constexpr uint16_t GZ_RUN = 0xAA08;     // group running

// The settings copy a protection element or output command reads: the pass's copy
// on the thread running a pass, else one acquired for the call.
struct prt_set_ref {
    const TSET* s;
    bool own;
    prt_set_ref();
    ~prt_set_ref();
    prt_set_ref(const prt_set_ref&) = delete;
    prt_set_ref& operator=(const prt_set_ref&) = delete;
};

// 0 after a full pass and on the first call (which only latches the tick); -1
// when an error is registered.
int protect_polling(void);
// The sudden-change start: 0.
int protect_tbl_qd(void);
