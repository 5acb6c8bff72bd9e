// run_stu_priv.h — what the folder's own files share of run_stu, beside its contract
// api/run_stu.h.
#pragma once
#include "api/run_stu.h"

// Internal status points offered to the point-table configuration.
struct instu_desc_row {
    uint8_t type;
    const char* name;
    const uint32_t* value;
};

// Delayed supply-loss relay of the run status (thresholds set, not run).
extern TIMERELAY g_tJLSDTime;
// The keypad runs only while [0][0] and [1][0] are both 0.
extern uint32_t rmtpair_dely[2][2];
// Configuration rows of the station inputs as the run status found them.
extern uint16_t g_di_index[30];

// Internal status points offered to the point-table configuration.
constexpr int INSTU_FILE_LEN = 146;

extern const instu_desc_row g_instu_desc[INSTU_NUM];
extern const char* g_instu_path;   // "/tmp/instu.bin" (under the root off the board)

// One pass of the run status (5 ms task): station inputs, device reset, signal
// reset, keypad, then every configured switch's inputs, straps and supervision. 0.
int run_status_check(uint32_t dStep);

int run_status_exit(void);
// The action code of the first switch whose code is non-zero, else 0.
uint8_t run_status_dz_all(void);

// Writes the status-point description file: 0, or -1 when it cannot be written
// (told once per start).
int _create_instu_file(void);
void runstu_printf(void);
