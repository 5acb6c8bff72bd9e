// factor.h — AC calibration factors of the 16 channels of the AC board: amplitude
// factors for measurement and protection, phase correction, power factors and the
// calibration temperature, kept in memory and in "/app/data/acfactor.bin"; and the
// scale tables (nominal gain and rated value per input range). Loaded in the
// application init table; setters and writes run from the main loop.
#pragma once
#include "rt_crc.h"
#include <cstdint>

constexpr const char* ACFACTOR_FILE = "/app/data/acfactor.bin";
constexpr uint32_t ACFACTOR_VERSION = 0x01010103;
constexpr uint32_t ACFACTOR_FILE_LEN = 370;
constexpr int AC_FACTOR_CH = 16;

#pragma pack(push, 1)
struct ac_slot_factor {
    float factor_e_c[AC_FACTOR_CH];     // measurement amplitude factor
    float factor_p_c[AC_FACTOR_CH];     // phase correction
    float factor_p_e_c[AC_FACTOR_CH];   // protection amplitude factor
    float pq_factor[AC_FACTOR_CH][2];
    float temp;                          // degrees Celsius at calibration
};
#pragma pack(pop)
static_assert(sizeof(ac_slot_factor) == 324);

extern ac_slot_factor g_ac_factor;
extern uint32_t g_factor_version;
extern uint16_t g_base_v;
extern uint16_t g_base_i;

int factor_init();
int factor_exit();
int factor_read_all();      // 0; -2 open; -21 empty; -3 memory; -4 short; -5 CRC; -6 signature; -77 num; -8 length
int factor_write_all(uint16_t base_v, uint16_t base_i);   // 0; -2 memory; -3 open/write
int factor_read(int slot, ac_slot_factor* asf);
int factor_write_board(int slot, const ac_slot_factor* asf);
int factor_get_default(ac_slot_factor* asf);
int factor_restore_default();
int factor_e_c_get(int slot, int index, float* f);
int factor_p_c_get(int slot, int index, float* f);
int factor_p_e_c_get(int slot, int index, float* f);
int factor_e_c_set(int slot, int index, float f);
int factor_p_c_set(int slot, int index, float f);
int factor_p_e_c_set(int slot, int index, float f);
int factor_temp_get(int slot, float* temp);
int factor_temp_set(int slot, float temp);
float factor_e_k(int scale);     // -1.0 for a code above 20
float factor_e_ps(int scale);
float factor_p_k(int index);     // 0.0
// Re-initialises the switch objects after new factors (set by the switch module).
extern int (*g_factor_sw_reinit)();
