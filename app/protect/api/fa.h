// fa.h — the voltage-time feeder automation (FA): a switch that acts on its own
// from the voltages on its two sides and its position, as a sectionalizer (opens
// on a dead line, closes when voltage returns, locks out after closing onto a
// fault) or as a tie switch (closes after one side has stayed dead). The state
// lives in each switch's protection record (TRELAY_T::tSDHZ); the lock states
// survive a restart through the state file "/app/data/vol_status.bin".
//
// Threads: FA_Run, the interlocks and the consecutive-open lock run in the 5 ms
// protection task; FA_Init runs once at start-up; FA_status_write and FA_exit run
// in the main loop. The main loop reads the states through fa_state_load and takes
// the save requests with fa_take_save (atomic on both sides), so a state change
// made while a save is being built is never lost.
#pragma once
#include <cstdint>

struct TRELAY_T;
struct TSET;
struct USDHZ_U;

// ---- state file -------------------------------------------------------------------
constexpr const char* FA_VOL_FILE = "/app/data/vol_status.bin";
constexpr uint32_t FA_VOL_SIG = 0x11785430;

// ---- predicates -------------------------------------------------------------------
// Distributed FA / voltage-time FA in force for switch sw under settings s
// (nullptr: the settings copy of the pass).
int fa_goose_in_force(int sw, const TSET* s = nullptr);
int fa_vt_in_force(int sw, const TSET* s = nullptr);

// ---- state and persistence --------------------------------------------------------
void FA_Init(void);
int  FA_status_write(void);
int  FA_exit(void);
void vol_stu_printf(void);
// Loader of the state file (results of the loader: 0, -1 no file,
// -11 empty, -2 no memory, -3 short read, -4 CRC, -5 signature, -6 head or a
// record outside the state tables, -7 size).
int  _volstatus_readfile(void);

// ---- interlocks and consecutive-open lock ----------------------------------------
int  get_power_on_dir(int sw);
