// sw_obj.h — the switch objects: one record `sw` per switch (g_sw) and the station
// record `sw_public` (g_sw_pub), the shared image of the terminal that protection,
// automation, telecontrol, panel and history read without locks; and the constant
// name and description tables of every digital input, output, LED, measured value
// and counter the objects offer (used by the resource description, the point
// table's names and the panel). sw_init builds them from the equipment
// configuration; sw_cal_app is the 50 ms measurement pass ("cal_thread").
//
// Writers of the records: the 50 ms measurement task (values), the 1 ms debouncer
// (digital-input states), the 5 ms protection (extremes, fault currents) and the
// main loop (cascaded values); every field has one writer per row and readers take
// values without a lock.
#pragma once
#include <atomic>
#include <cstdint>

#include "rt_time.h"

constexpr int SW_REC_NUM = 31;        // records kept: owners 1..31 of the point table
constexpr int SW_NUM_MAX = 6;         // switches built and supervised

constexpr int SW_AC_NUM = 45;         // published analogue values of a switch
constexpr int SW_DD_NUM = 32;         // energy values of a switch
constexpr int SW_DI_NUM = 32;         // digital inputs of a switch
constexpr int SW_EV_NUM = 191;        // event rows that exist per switch
constexpr int SW_YX_NUM = SW_DI_NUM + SW_EV_NUM;   // 223 status points
constexpr int SW_DO_NUM = 14;         // logical outputs of a switch
constexpr int SW_LED_NUM = 29;        // LEDs of a switch
constexpr int SW_CUR_CHN = 8;         // current channels BIA .. CIC

constexpr int PUB_AC_NUM = 39;        // published analogue values of the station
constexpr int PUB_DI_NUM = 30;        // station digital inputs
constexpr int PUB_EV_NUM = 69;        // station event codes 1146 .. 1214 as status points
constexpr int PUB_YX_NUM = PUB_DI_NUM + PUB_EV_NUM;   // 99 status points
constexpr int PUB_DO_NUM = 32;        // station outputs
constexpr int PUB_LED_NUM = 27;       // station LEDs
constexpr int PUB_VOL_CHN = 16;       // station voltage channels UA1 .. US2

// Description of one measured value or counter: name (GBK), unit index into the
// unit table, and SW_UNIT_ANGLE when the value also has an angle (else 0).
struct mea_desc {
    const char* name;
    uint8_t unit;
    uint8_t unit_angle;
};

struct dd_v {
    float fv;             // energy value
    rtc_time_t ct;        // time of the value
    int bchanged;
};

struct sw {
    uint32_t ui_flags;                  // derivation bits of the switch's channels
    int64_t ac_in[SW_AC_NUM];              // published values by the rows of g_sw_ac_desc
    uint8_t link_qds[SW_AC_NUM];        // quality byte of a value from a cascaded device
    int64_t ac_in_buf[SW_AC_NUM];          // value at the last change filter pass
    float ac_in_acc[SW_AC_NUM];         // accumulators of the running averages
    dd_v dd[SW_DD_NUM];                 // energy values by the rows of g_dd_desc
    uint8_t di[SW_YX_NUM];              // [0..31] inputs, [32..222] event rows 0..190; 1 off, 2 on
    uint32_t m2_min, m2_max;            // extremes of the squared magnitude of BIA..BIC
    uint32_t fz_min, fz_max;            // extremes of the amplitude of BIA..BIC
    uint16_t di_cfg_index[SW_DI_NUM];   // configuration row per logical input, 0xFFFF none
    uint16_t do_cfg_index[SW_DO_NUM];
    uint16_t ac_cfg_index[SW_CUR_CHN];
    uint16_t led_cfg_index[SW_LED_NUM];
};

struct sw_public {
    uint32_t ui_flags;
    int64_t ac_in[PUB_AC_NUM];             // published values by the rows of g_pub_ac_desc
    int64_t ac_in_buf[PUB_AC_NUM];
    float ac_in_acc[PUB_AC_NUM];
    uint8_t di[PUB_YX_NUM];             // [0..29] inputs, [30..98] station events 1146..1214
    uint32_t m2_min[4], m2_max[4];
    uint32_t fz_min[2], fz_max[2];
    uint16_t di_cfg_index[PUB_DI_NUM];
    uint16_t do_cfg_index[PUB_DO_NUM];
    uint16_t ac_cfg_index[PUB_VOL_CHN];
    uint16_t led_cfg_index[PUB_LED_NUM];
    uint32_t vol_qua_run_time[2], vol_qua_ok_time[2];   // s
    int bclearqua;
};

extern sw g_sw[SW_REC_NUM];
extern sw_public g_sw_pub;

// Name and description tables (GBK texts).
extern const mea_desc g_sw_ac_desc[SW_AC_NUM];
extern const mea_desc g_pub_ac_desc[PUB_AC_NUM];
extern const mea_desc g_dd_desc[SW_DD_NUM];
extern const char* const g_sw_di_name[SW_DI_NUM];
extern const char* const g_pub_di_name[PUB_DI_NUM];
extern const char* const g_sw_do_name[SW_DO_NUM];
extern const char* const g_pub_do_name[PUB_DO_NUM];
extern const char* const g_sw_led_name[SW_LED_NUM];
extern const char* const g_pub_led_name[PUB_LED_NUM];

// ---- building the records and the 50 ms measurement pass ------------------------

// 1 once the records are built (the sampling and 5 ms tasks wait for it); 0 while
// they are (re)built. Writer: sw_init (main thread, main loop).
extern std::atomic<int> g_sw_init;

// Power correction per switch and phase (the adjustment records the rows it calibrates).
struct pq_factor {
    int cfg_index;
    float pq[2];
};

// Builds the records from the equipment configuration: 0, or -1 when the
// configuration has no slot (g_sw_init then stays 0).
int sw_init(void);
// Repeats the U01 / U02 derivation once the running settings exist: 0.
int sw_ext_init(void);
int sw_exit(void);
// One 50 ms pass: temperature factor, then step A or step B (+ power), and every
// fifth step B the average. Skipped while the adjustment holds the task.
int sw_cal_app(void);
void _sw_cal_pq(void);
void _sw_cal_average(int n);

// State byte of digital point `no` (1-based) of switch `sw` (1..31) or of the
// station (`sw` 0). Points beyond the table (99 station, 223 switch) and owners
// above 31 are refused: -1 (get and set), as is `no` 0.
int sw_di_get(int sw, int no);
int sw_di_set(int sw, int no, int v);
// Rating of analogue configuration row `index` for the fault recorder.
int sw_get_chnl_ps(int index, int prim);
