// s_stat_priv.h — what the folder's own files share of s_stat, beside its
// contract api/s_stat.h.
#pragma once
#include "api/s_stat.h"

constexpr int S_STAT_CHNL_NUM = 16;
extern s_stat g_s_stat[S_STAT_CHNL_NUM];

// Every operation ignores a channel above 15 (getters give 0).
void s_stat_tx(uint32_t chnl, uint32_t bytes);
void s_stat_rx(uint32_t chnl, uint32_t bytes);
void s_stat_rx_err(uint32_t chnl, uint32_t bytes);
void s_stat_tx_frame(uint32_t chnl);
void s_stat_rx_frame(uint32_t chnl);
void s_stat_tx_errframe(uint32_t chnl);
void s_stat_protocol(uint32_t chnl, uint32_t protocol);
// The counter table on the console: 0.
int s_stat_display(void);
