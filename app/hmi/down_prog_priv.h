// down_prog_priv.h — what the folder's own files share of down_prog, beside its contract
// api/down_prog.h.
#pragma once
#include "api/down_prog.h"

constexpr int DOWN_PROG_FRAME = 190;                       // data bytes per frame
constexpr uint32_t DOWN_PROG_TIMEOUT_US = 5000000;
constexpr uint8_t DOWN_STEP_NAME = 1, DOWN_STEP_LEN = 2, DOWN_STEP_DATA = 3, DOWN_STEP_END = 5;

extern int g_down_flag;

void down_program_recv_timeout(void);
int  down_program_update_send(int step, int frameno, int len, const uint8_t* data);
void down_program_task(void);
