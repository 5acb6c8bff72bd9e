// plc_priv.h — what the folder's own files share of plc, beside its contract
// api/plc.h.
#pragma once
#include "api/plc.h"
#include <ctime>

constexpr int DI_DB_NUM = 64;            // double points

struct di_db {
    uint32_t timeout;         // settle time, us
    uint16_t ev_code[2];      // slot << 8 | input of the two physical inputs
    uint32_t us0;             // software microsecond time of the last change
    uint8_t bChange;          // a change awaits settling
    uint8_t value0;           // raw state: bit 1 first input, bit 0 second input
    uint8_t value1;           // reported state after inversion (atomic stores; read by the main loop)
    struct timespec ts;       // time of the first change
};

constexpr int PLC_STACK = 64;

constexpr int PLC_PUB_POINTS = 99;       // station status points
constexpr int PLC_SW_POINTS = 223;       // status points of one switch
constexpr int PLC_OWNER_MAX = 6;
constexpr uint32_t PLC_ERR_ID = 33;      // "可编程逻辑错误"
constexpr uint32_t PLC_DB_SETTLE_MAX_US = 20000;

// Expression codes.
constexpr uint16_t PLC_OP_AI = 0x6000;   // | owner << 8 | 0-based index: measured value (Q16, low 32 bits)
constexpr uint16_t PLC_OP_PLC = 0xA000;  // | n: result of record n
constexpr uint16_t PLC_OP_KIND = 0xE000; // operand kind: upper three bits

extern int g_plc_merge_index;     // first merged-point record
extern di_db g_di_db[DI_DB_NUM];

// 0; -1 too many mirror records; -2 too many merged records; -3 an expression
// too long; -4 a merged row without members.
int plc_init_iec_table(void);

// Value of one operand code; 0 for an owner above 6, a point outside its
// owner's range, a record at or beyond g_plc_num.
int32_t plc_get_input(uint16_t ld);

int plc_yx2soe(int sw, int type);
void plc_db_init_value(int slot, int no, int v);
int plc_lp_printf(void);
int plc_info_printf(void);
