// sys_api.h — a small facade over the system for logic and maintenance code:
// version checks of the boot loader, kernel and root file system (from the
// boot environment), settings and parameters by their remote-parameter
// address (tParaID), tele-signal points and remote-control points by their
// information object address, the LED map, and unpacking of compressed files
// through the command layer.
//
// Main loop only (the settings store and the remote-control service are
// main-loop modules).
#pragma once
#include <cstdint>

struct VERSION {
    uint8_t majorVer;
    uint8_t minorVer;
};

// The letter `type_char` directly followed by 'V', then "major.minor" in
// decimal: 1 when both were read and the major version is not 0, else 0.
int parseEnvInfo(const char* env_buf, char type_char, VERSION* ver);
// Boot-environment entries 4 ('U'), 5 ('K') and 6 ('R'); null when absent.
const VERSION* GetUBootVer(void);
const VERSION* GetKernelVer(void);
const VERSION* GetRootFileSysVer(void);
// 0 all recent enough; -1/-2 boot loader missing / below V01.009; -3/-4 kernel
// missing / below V01.021; -5/-6 root file system missing / below V01.011.
int CheckSysProgramVer(void);

// 0; -1 unknown address; -2..-4 no buffer; -5 another group type; -6 the
// value is outside the row's range or the block was not stored.
int set_par_value(uint16_t addr, float value);
const char* get_par_nane(uint16_t addr);
// Characters copied (no terminator when the text is longer than buf_len);
// -1 null buffer, -2 unknown address, -3..-6 allocation or group failures.
int get_par_value_str(uint16_t addr, char* buf, int buf_len);

// Tele-signal point by address: its name (bytes copied, 0 not found or null
// buffer) and its state (0/1, -1 not found).
int get_plc_yx_nane(uint16_t addr, char* buf, int buf_len);
int get_plc_yx_val(uint16_t addr);
// Remote control by address as the local maintenance master (115): cmd 1 the
// first output, 0 the second, else -1 (nothing run); -255 no such point; else
// the select's failure or the execute's result.
int set_plc_yk(uint16_t addr, int cmd);

const char* get_led_name(int slot, int addr);
// LED state 0..3; -1 slot above 2, -2 addr beyond the slot's count, -3 otherwise.
int get_led_value(int slot, int addr);

// Unpacking through the command layer: the command's result; rt_untar_a -1
// for a name that is neither ".gz" nor ".bz2" (nothing run).
int rt_gunzip(const char* filename);
int rt_bunzip2(const char* filename);
int rt_untar_a(const char* filename);
