// frame_hooks.h — the up-calls by which the application frame tells the
// subsystems above it that something changed: a rebuilt settings or parameter
// copy, a stored event, a line for the user log. The frame only notifies; what
// follows is the business of the owners, so the frame includes none of their
// headers.
//
// The start-up (app/main) fills the table with its rows, as it does its init and
// exit tables; tests may replace a row. A null row is skipped.
//
// Threads: every row is called from the main loop, the thread that rebuilds the
// settings and parameters and stores events. Data the frame reads on the 1 ms and
// 5 ms paths (switch objects, logic) is read directly, never through a row here.
#pragma once
#include <cstdint>

struct TSET;
struct EVENT_STRUCT;
struct rtc_time_t;

struct frame_hooks_t {
    // MakeRunSet switched to `s` (`previous` ran before; bFirst: the start-up
    // build): the history store, its exports and the panel type follow it.
    void (*runset_switched)(const TSET& s, const TSET& previous, int bFirst);
    // MakeRunPara rebuilt the running parameters (bFirstInit: the start-up
    // build): network ports drop their clients, serial channels and network
    // servers restart, the fixed information follows the channels' protocols.
    void (*runpara_built)(int bFirstInit);
    // The battery activation's start time changed: its timer restarts.
    int (*bat_begin_changed)(void);
    // An event was stored: the event file is refreshed with it.
    void (*soe_saved)(EVENT_STRUCT* ev);
    // A line for the user log (category, time source flag, time, text, value).
    void (*user_log)(uint8_t cat, int rtc_flag, rtc_time_t* tm, const char* text, uint8_t val);
};

extern frame_hooks_t g_frame_hooks;   // filled by app/main; rows may be replaced by tests
