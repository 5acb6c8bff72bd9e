// equ.h — the equipment configuration: the board resource file "/app/data/brd_res.bin"
// (which board types exist and their channel counts) and the equipment configuration
// "/app/data/equ_cfg.bin" (which board sits in which slot and what every input, output
// and analogue channel is for). Loaded once by equ_init in the application init table
// (main thread); read afterwards without a lock by every thread. `g_board_info` status
// fields are refreshed by the board drivers from the main loop.
#pragma once
#include "rt_crc.h"
#include <bit>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "cfg_shim.h"
#include "tbl_rsc.h"

static_assert(std::endian::native == std::endian::little, "stored layouts are little-endian");

constexpr int EQU_SLOT_MAX = 3;     // board slots 0 .. 2

#pragma pack(push, 1)
struct board_res_head {
    cfg_file_head cfh;
    uint32_t br_addr;
    uint32_t br_num;
    uint32_t re_addr;
    uint32_t re_num;
};
struct board_res {
    uint8_t type;
    uint8_t di_num;
    uint8_t do_num;
    uint8_t ac_num;
    int8_t name[12];
};
struct equ_config {
    cfg_file_head cfh;
    int8_t prj_name[64];
    uint8_t equ_sw_num;
    uint8_t equ_slot_num;
    int8_t equ_name[14];
    uint8_t brd_type[16];
    uint32_t di_addr, di_num;
    uint32_t do_addr, do_num;
    uint32_t ac_addr, ac_num;
    uint32_t re_addr, re_num;
    uint32_t rsc_version;
    uint32_t rsc_signature;
    uint32_t rsc_length;
    uint16_t rsc_crc;
    uint16_t reserved0;
};
struct equ_config_di {
    uint8_t slot;
    uint8_t index;
    uint8_t type;
    uint8_t owner;
    uint32_t filter_time;   // ms
    uint8_t is_Inverse;
    int8_t name[20];
    uint8_t reserved[3];
};
struct equ_config_do {
    uint8_t slot;
    uint8_t index;
    uint8_t type;
    uint8_t owner;
    uint16_t time_pulse;    // ms, 0 holds the output
    int8_t name[20];
    uint8_t reserved[6];
};
struct equ_config_ac {
    uint8_t slot;
    uint8_t index;
    uint8_t type;
    uint8_t owner;
    uint8_t is_ct_inverse;
    uint8_t scale;
    int8_t name[20];
    uint16_t reserved[6];
};
#pragma pack(pop)
static_assert(sizeof(board_res_head) == 32);
static_assert(sizeof(board_res) == 16);
static_assert(sizeof(equ_config) == 160);
static_assert(offsetof(equ_config, equ_sw_num) == 80);
static_assert(offsetof(equ_config, brd_type) == 96);
static_assert(offsetof(equ_config, di_addr) == 112);
static_assert(offsetof(equ_config, rsc_version) == 144);
static_assert(offsetof(equ_config, rsc_crc) == 156);
static_assert(sizeof(struct equ_config_di) == 32);
static_assert(offsetof(struct equ_config_di, name) == 9);
static_assert(sizeof(struct equ_config_do) == 32);
static_assert(offsetof(struct equ_config_do, name) == 6);
static_assert(sizeof(equ_config_ac) == 38);
static_assert(offsetof(equ_config_ac, name) == 6);

struct board_info {
    uint8_t type;
    uint8_t di_num, do_num, ac_num;
    uint8_t status;
    uint16_t errcode;
    uint16_t crc;
    uint32_t version;
    struct timespec update_time;
    uint16_t can_bus;
    uint8_t is_check;
    uint8_t is_ok;
    uint32_t us0;
};

struct led_sn {
    int8_t sw;
    int8_t no;
};
struct led_config {
    uint8_t num;
    led_sn sn[72];
};

// Loaded state; the pointers aim at all-zero defaults until a file is accepted.
extern const board_res_head* g_board_res_head;
extern const board_res* g_board_res;
extern const equ_config* g_equ_config;
extern const struct equ_config_di* g_equ_config_di;
extern const struct equ_config_do* g_equ_config_do;
extern const equ_config_ac* g_equ_config_ac;
extern uint16_t g_crc_brd_res;
extern uint16_t g_crc_equ_cfg;
extern file_contrast g_equ_contrast;
extern int g_sw_num;
extern board_info g_board_info[EQU_SLOT_MAX];
extern led_config g_led_slot[EQU_SLOT_MAX];
extern uint16_t m_CodeCrc;   // the program's code CRC, set at start-up

// 0; -1 resource file rejected (error 22); -2 configuration rejected (error 23);
// -3 a slot's board type is not in the resource file.
int equ_init();
int equ_exit();
// 0; -1 open; -11 empty/too short; -2 no memory; -3 short read; -4 CRC; -5 signature;
// -6 rows outside the file (and, for the configuration, resource identity differs);
// -7 more switches than the program has.
int equ_init_file_brd_res();
int equ_init_file_config();

int equ_get_di_num(int slot);
int equ_get_do_num(int slot);
int equ_get_ac_num(int slot);
int equ_get_ac_scale(int slot, int no);
int equ_get_slot_by_type(int type);
int equ_slot_check(int slot);
const char* equ_di_name(int slot, int no);
int equ_di_type(int slot, int no);
const char* equ_info_brd_type(int type);
