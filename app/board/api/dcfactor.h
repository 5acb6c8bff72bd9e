// dcfactor.h — two-point calibration of the two DC quantities: the raw values at the
// high and low reference inputs ("/app/data/dcfactor.bin"), the reference input
// values from the options file "/app/data/pcolcfg.ini", and the slope and offset
// derived from both. Loaded in the application init table; rewritten from the main
// loop after a calibration.
#pragma once
#include "rt_crc.h"
#include <cstdint>

constexpr const char* PCOLCFG_FILE = "/app/data/pcolcfg.ini";

struct dc_factor_save {
    uint8_t adjust_set;   // 3 default or restored, 1 from a calibration
    float dc_h;           // raw value at the high reference
    float dc_l;           // raw value at the low reference
};
struct dc_factor {
    float f_dc;           // slope
    float f_dcL;          // raw value at the low reference
};

extern dc_factor_save g_dcfactor_save[2];
extern dc_factor g_dcfactor[2];
extern float dc_adjust[2];       // low and high reference input values
extern float g_dc_temp;          // degrees Celsius when the records were taken
extern uint8_t g_dcfactor_id[8];
// Board temperature in degrees Celsius (0.0 when unreadable); set by the
// temperature driver, 0.0 until then.
extern float (*g_dcfactor_board_temp)();

int dcfactor_init();
int dcfactor_exit();
// 0; -1 open; -11 empty; -2 memory; -3 short read; -4 CRC; -5 signature;
// -7 length differs from num x 12 + 50; -6 records beyond the file.
int dcfactor_readfile();
int dcfactor_createfile(const uint8_t* id, const dc_factor_save* records);   // 0; -1 memory; -2 open
int dcfactor_restore_default();
int dcfactor_update();
int _getdcfactorinf();
