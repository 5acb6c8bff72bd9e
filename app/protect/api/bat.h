// bat.h — battery activation: the power module discharges the backup battery
// through a load and recharges it. The terminal starts an activation through
// station output 0 ("电池活化") by schedule, as a follow-up of a short one, or by
// command; stops one through station output 1 ("活化退出"); follows it on the
// run-status inputs dcjlsd (AC lost), dcdygz (power fault), dcqy (under-voltage)
// and dchh (activation running); watches the battery voltage ("直流电压1") for
// full charge; classifies and times each activation; keeps the last records in
// "/app/data/bathh_rcd.bin" and judges the battery by the last two durations.
//
// Every entry point runs on the main-loop thread (application polling, panel,
// maintenance protocol, running-parameter rebuild); no lock. Time is the
// platform's wall clock as local seconds (UTC + 8 h), intervals in microseconds
// from its monotonic clock, and the full-charge delay in g_tick_secs.
#pragma once
#include <cstdint>

#include "rt_time.h"

constexpr const char* BAT_RCD_FILE = "/app/data/bathh_rcd.bin";
constexpr int BAT_RCD_LEN = 80;        // bytes a slot
constexpr int BAT_HEAD_LEN = 64;

// Kinds of a record.
enum { BAT_HH_NORMAL = 1, BAT_HH_UNDER = 2, BAT_HH_ABORT = 3, BAT_HH_QUIT = 4 };

// One half of a record: the start or the end of an activation.
struct __attribute__((packed)) bathh_rcd {
    rtc_time_t timemark;   // local time
    uint8_t stu[8];        // running, AC lost, power fault, under-voltage, output flag, full, 0, 0
    float hh[2];           // battery voltage, current (0)
    uint8_t res[8];
};
static_assert(sizeof(bathh_rcd) == 32, "record half is 32 bytes");

struct __attribute__((packed)) bathh_data {
    bathh_rcd hhrcd[2];
    float bat_ah_cur;      // duration, hours
    uint8_t hhtype;        // 1..4; BAT_SLOT_FREE marks where the next record goes
    uint8_t res[11];
};
static_assert(sizeof(bathh_data) == BAT_RCD_LEN, "record slot is 80 bytes");

struct __attribute__((packed)) bathh_head {
    uint32_t signature, version, reserved0, reserved1;
    uint8_t equ_sw_num, equ_brd_num;
    uint8_t equ_name[14];
    uint32_t addr;         // offset of the first record: 64
    uint32_t num;          // record slots: 101
    float bat_ah_old[2];   // durations of the latest normal activation and the one before, hours
    uint8_t Reserved[16];
};
static_assert(sizeof(bathh_head) == BAT_HEAD_LEN, "record file head is 64 bytes");

// Schedule.
struct bat {
    uint32_t ts_bg_set;    // schedule start (local seconds)
    uint32_t ts_bg;        // base of the current interval
    uint32_t ts;           // now
    int begin_flag;        // the base has been set
};
extern bat g_bat;

struct BATT_MANA {
    int stu;               // 0 watching the charge, 1 started, 2 normal, 3 under-charged, 4 aborting
    int hhtype;
    int hhstart_from;      // 1: this terminal commanded the start
    int hhquit_from;       // 1: the stop was commanded
    int poweron_flag;      // found full, or 24 h since start: activations are recorded
    uint32_t powerontime, hqtime, hhexitts, poweron;   // local seconds
    float poweronhour;
    int poweroff, powerabn, switchstatus, hhstatus, voltless;   // inputs of this run
    int hhon;              // activation seen running
    int chargeok;          // battery full
    uint32_t chargeoktime; // s
    uint32_t chargeokdly;  // g_tick_secs when the voltage last rose
    int64_t voltlessdly;   // monotonic us when the under-voltage timer started
    int voltless_timing;   // the under-voltage timer runs
    float hhhour, batvolold, hattvol;
    int len, index, rcd_num, bat_ok;
    bathh_head head;
    bathh_data rcd;        // the record being built
    int fd = -1;           // record file, -1 when not open
    // One stop command and one aborted record per activation; one follow-up per pair.
    int start_written;     // the start half of the current record is in memory
    int quit_done;         // the stop output of this abort has been operated
    int follow_done;
    float follow_pair[2];  // durations the last follow-up activation was for
};
extern BATT_MANA g_batt_mana;

// The station output commands (sw_do_pub unless a test installs another).
extern int (*g_bat_sw_do_pub)(int index, int type);

// Application init entry: 0 (file loaded or renewed), -2 the file cannot be
// opened (records are not written), -1 no memory.
int bat_init(void);
int bat_exit(void);
// One run of the application polling (at most every 500 ms): 0.
int bat_proc(void);
// The schedule restarts from tRunPara.dTBatBegin: 0.
int bat_begin_time(void);
// Manual start / stop: 0; -1 when the start output fails.
int bat_active(void);
int bat_act_off(void);
// "/tmp/bathh.csv" from the stored records: 0; -1 no memory, -2 short read of
// the record file, -3 the CSV cannot be written.
int bat_create_csv(void);
// The record file's loader: 0; -1 open, -11 empty, -3 short read, -4 foreign
// signature, -5 not 101 slots of 80 bytes from offset 64.
int bat_load_file(void);
