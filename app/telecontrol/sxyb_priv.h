// sxyb_priv.h — what the folder's own files share of sxyb, beside its
// contract api/sxyb.h.
#pragma once
#include "api/sxyb.h"

constexpr int SXYB_BUF_SIZE = 256;
constexpr int SXYB_FRAME_LEN = 88;
constexpr uint32_t SXYB_PERIOD_US = 999999;   // a new frame once more than this has passed
constexpr int AT_ANSWER_BUF = 512;

extern uint8_t sxyb_buf[SXYB_BUF_SIZE];
extern int g_sxyb_status;      // 1 after sxyb_init, 2 once a frame is built
extern uint32_t g_us0;         // time of the last build

void sxyb_init(void);
// Builds the frame when more than a second has passed since the last build:
// 1 built now, 0 not due.
int sxyb_App(void);
void sxyb_proc(int chnl);
// Builds the 88 frame bytes into buf.
void sxyb_build(uint8_t* buf);
