// records_hooks.h — what the records need of the telecontrol that serves them:
// the masters told of a new recording's files, the channels' error counters for
// the user log's communication-error lines, and the fixed information that names
// the device in recordings and history files. The telecontrol builds on the
// records (it serves their lists and files), so the records name none of its
// headers; the start-up (app/main), which knows every subsystem, fills the table
// with its rows by a constant initialiser, as it fills the frame's notification
// table. Tests may replace a row.
//
// A null row is skipped: no notice goes out, a channel counts no error frames,
// and no fixed-information item is found (the device name and terminal ID take
// their defaults, the station line names no maker or model).
//
// Threads: rcd_name_added and fixed_arg from the recorder's writer thread
// "_rcd_writefile_t"; fixed_arg also from the main loop and "cal_thread" (history
// files), chnl_errframes from "cal_thread" (the user log's one-second scan). None
// is called on the 1 ms or 5 ms paths.
#pragma once
#include <cstdint>

struct records_hooks_t {
    // A recording's file was stored under `filename` (the .cfg, then the .dat):
    // the masters are told of its name.
    void (*rcd_name_added)(const char* filename);
    // Frames with errors counted on channel `chnl` (0..10 serial, 11..15 network).
    uint32_t (*chnl_errframes)(uint32_t chnl);
    // Fixed-information item `index` as text into `buf` (len at least 32): 0, or
    // negative when the item is not there.
    int (*fixed_arg)(int index, char* buf, int len);
};

extern records_hooks_t g_records_hooks;   // filled by app/main; rows may be replaced by tests
