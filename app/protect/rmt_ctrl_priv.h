// rmt_ctrl_priv.h — what the folder's own files share of rmt_ctrl, beside its contract
// api/rmt_ctrl.h.
#pragma once
#include "api/rmt_ctrl.h"

constexpr int RMT_ERR_NUM = 29;

// Master ids: 35 + serial channel, 99 + channel for IEC 104 (110..114 the
// network channels 11..15), 115 local (maintenance tool, logic interface).
constexpr uint16_t RMT_MASTER_SERIAL0 = 35;

constexpr uint32_t RMT_RELEASE_TICKS = 15;     // an executed row is freed after this
// A close handed to the synchro-check that has neither closed the switch nor
// been taken within this time counts as failed (ticks, 1600 per second).
constexpr uint32_t RMT_TQ_LAPSE_TICKS = 1600u * 60u;

extern const char* const g_RmtCtrl_ErrCode[RMT_ERR_NUM];

int _RemoteCtrl(uint8_t yktype, uint8_t index, uint8_t ykval, uint16_t wID);

int ykEditYb(int no);
