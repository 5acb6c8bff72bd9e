// run_para_priv.h — what the folder's own files share of run_para, beside its contract
// api/run_para.h: the declarations no other folder uses.
#pragma once
#include "api/run_para.h"

constexpr uint16_t RUNPARA_PROTO_PANEL = 7;        // "面板"
constexpr uint16_t RUNPARA_PROTO_STATUS_BOARD = 6; // "状态板"
constexpr int RUNPARA_PANEL_FALLBACK_INDEX = 1;    // balanced IEC 101 outstation

// Error ids this builder raises and clears.
constexpr int RUNPARA_ERR_PARA = 24;          // "装置参数错误"
constexpr int RUNPARA_ERR_STATUS_BOARD = 30;  // "状态板定值错误"

// Bits of NET_PARA.changed.
constexpr uint8_t NET_CHG_IP = 0x01;
constexpr uint8_t NET_CHG_GATE = 0x02;
constexpr uint8_t NET_CHG_MASK = 0x04;
constexpr uint8_t NET_CHG_ROUTE_NET = 0x08;
constexpr uint8_t NET_CHG_ROUTE_MASK = 0x10;
constexpr uint8_t NET_CHG_ROUTE_GATE = 0x20;
constexpr uint8_t NET_CHG_ETH = 0x40;

int get_rmtparatype(uint8_t sw, uint8_t index);
