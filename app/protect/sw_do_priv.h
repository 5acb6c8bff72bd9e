// sw_do_priv.h — what the folder's own files share of sw_do, beside its contract
// api/sw_do.h.
#pragma once
#include "api/sw_do.h"

enum { DO_OFF = 0, DO_ON = 1, DO_SEL_OFF = 2, DO_SEL_ON = 3 };

constexpr int SW_DO_CLOSE = 0;          // "合闸"
constexpr int SW_DO_TRIP = 1;           // "跳闸"
constexpr int SW_DO_PRT_CLOSE = 2;      // "保护合闸"
constexpr int SW_DO_PRT_TRIP = 3;       // "保护分闸"
constexpr int SW_DO_RMT_CLOSE = 4;      // "遥控合闸"
constexpr int SW_DO_RMT_TRIP = 5;       // "遥控分闸"
constexpr int SW_DO_SPRING = 9;         // "储能信号"
constexpr int SW_DO_PRT_OPERATED = 10;  // "保护动作开出"
constexpr int SW_DO_FAIL = 12;          // "开关失灵"
constexpr int PUB_DO_YUK = 10;          // "预控开出"

// The station's pre-control output ("预控开出"): -2 when it is not configured.
int sw_do_yuk(int type);
// Board request: -1 the board `slot` has no outputs, -3 an output number not below
// the board's output count or a type above 3; else 0 (a select request for an
// output without select relay switches nothing and gives 0).
int _sw_do(int slot, int index, int type);
