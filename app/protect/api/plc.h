// plc.h — the programmable logic and the double points: every status point of
// the terminal gets a logical point number and the information object address
// it is reported under (g_lp); second addresses and merged points become logic
// records with expressions in reverse Polish notation (g_plc), evaluated every
// 5 ms with events on change; double points pair two physical inputs and settle
// over their filter times (g_di_db).
//
// Built by plc_init (application init table, error 33 on failure) and again
// from the sampling thread once the inputs have their first states; plc_scan
// and plc_db_soe run in the sampling thread. The main loop reads the addresses
// (g_lp, through the event store and the telecontrol), the results and the
// double-point values: those words are written with atomic stores and a
// rebuild rewrites only the entries that change, so a reader never sees a point
// lose its address while the logic is built again.
//
// Logical point numbers: station point n (1..99) -> n - 1; point n (1..223) of
// switch s (1..6) -> 99 + 223 (s - 1) + n - 1. A point code is owner << 8 | point.
#pragma once
#include <cstdint>

struct EVENT_STRUCT;

constexpr int LP_NUM = 1437;
constexpr int PLC_NUM = 65;              // records, 64 of them used
constexpr int PLC_USED = 64;
constexpr int PLC_EXP_NUM = 64;          // codes of one expression, the ending 0 included

// Expression codes.
constexpr uint16_t PLC_OP_DI = 0x2000;   // | code: digital point, 1 when its state is 2
constexpr uint16_t PLC_NOT = 0xE001, PLC_AND = 0xE002, PLC_OR = 0xE003, PLC_XOR = 0xE004;

struct lp {
    uint16_t cp;              // information object address of the point's first row, 0 none
    int16_t db_index;         // double point the point belongs to, -1 none
};
struct plc {
    uint32_t flag;            // owner << 16 | 1 when its events carry the switch's fault values
    int32_t result;           // writer: plc_scan (atomic stores); readers: the point table
    uint8_t do_owner;         // 0 station, else switch number
    uint8_t do_index;         // output number + 1, 0 none
    uint16_t cp;              // information object address of the logic point
    uint16_t exp[PLC_EXP_NUM];   // expression, ended by 0
};

extern lp g_lp[LP_NUM];
extern plc g_plc[PLC_NUM];
extern int g_plc_num;             // records in use

// 0; -1 no slot configured; -2 more than 64 double points; -3 a double-point
// point with owner above 6 or a point outside its owner's range; -4 a point in
// two double points; -5 a point without a digital-input configuration row;
// plc_init_iec_table's result - 10 when that is negative.
int plc_init(void);
int plc_exit(void);
// One pass: 0, or -1 for an unknown operator.
int plc_scan(int is_rec);
void plc_db_soe(EVENT_STRUCT* ev);
uint8_t plc_db_value(int index);
// Result of merged row `row` (record g_plc_merge_index + row); 0 beyond the records.
int32_t plc_merge_result(int row);
int plc_yx2index(int sw, int type);
