// tbl.h — the telecontrol point table "/app/data/iectable.bin": which information
// object addresses the terminal reports and where each value comes from
// (tele-signals, double and merged points, remote controls, measured values,
// counters, custom names), the forwarding maps of cascaded points, and the
// resource description "/tmp/rsc.bin" that the configuration tool builds tables
// against.
//
// tbl_create_rsc and tbl_init run once in the application init table (main thread);
// tbl_exit in the exit table. In between the loaded table is read-only and every
// thread reads it without a lock. Lookups by address go through indexes the load
// builds (first row wins for an address given twice).
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

#include "cfg_shim.h"
#include "tbl_rsc.h"

static_assert(std::endian::native == std::endian::little, "stored layouts are little-endian");

constexpr const char* TBL_RSC_FILE = "/tmp/rsc.bin";

constexpr uint8_t TBL_OWNER_DPI = 31; // owner that holds double-point values of forwarded points
constexpr int TBL_MERGE_MAX = 20;     // members of one merged point
constexpr int TBL_NAME_MAX = 64;      // bytes a name buffer must hold (GBK, NUL included)

// Custom-name types (sz_table.type) and tbl_getname types.
enum { TBL_TYPE_YX = 0, TBL_TYPE_YC = 1, TBL_TYPE_YK = 2, TBL_TYPE_DD = 3 };

#pragma pack(push, 1)
struct table_file_head_data {
    cfg_file_head cfh;
    int8_t prj_name[64];
    uint8_t equ_sw_num;
    uint8_t equ_brd_num;
    int8_t equ_name[14];
    uint32_t di_addr, di_num;
    uint32_t dimerge_addr, dimerge_num;
    uint32_t di_db_addr, di_db_num;
    uint32_t do_addr, do_num;
    uint32_t ac_addr, ac_num;
    uint32_t rsc_version, rsc_signature, rsc_length;
    uint16_t rsc_crc, Rsv;
    uint32_t sz_addr, sz_num;
    uint32_t dd_addr, dd_num;
    uint32_t Rsv2[2];
};
struct di_table {
    uint16_t cp;          // information object address
    uint8_t owner;        // 0 station, 1..6 switch, 31 double-point values of forwarded points
    uint8_t link_ch;      // 0 own point, else the source channel
    uint8_t indexno;      // 1-based status point of the owner; 0: value from the double or merged table
    uint8_t is_inverse;
    uint16_t link_cp;     // address at the source device
};
struct di_db_table {
    uint16_t cp;
    uint16_t no[2];       // owner << 8 | 1-based status point
    uint8_t is_inv[2];
};
struct di_merge_table {
    uint16_t cp;
    uint8_t is_inv_all;
    uint8_t reserved[1];
    uint16_t no[TBL_MERGE_MAX];   // owner << 8 | status point; the list ends at the first 0
    uint8_t is_inv[TBL_MERGE_MAX];
};
struct do_table {
    uint16_t cp;
    uint8_t owner;
    uint8_t link_ch;
    uint16_t link_cp;
    uint8_t indexno[2];   // logical outputs (1-based) for command values 1 and 2; 0 none
};
struct ac_table {         // also the counter rows dd_table
    uint16_t cp;
    uint8_t owner;
    uint8_t rsv;
    uint8_t indexno;      // 1-based value or counter of the owner; 0 spare
    uint8_t link_ch;
    uint16_t link_cp;
    int64_t rate;         // Q16 scale factor
    int64_t normal;       // Q16 nominal value
    int64_t dead_value;   // Q16 dead band
    uint8_t reserved1[12];
    uint8_t tail[4];      // the tool aligns the 44 bytes of fields to an 8-byte row: 48
};
typedef ac_table dd_table;
struct sz_table {
    uint16_t type;        // TBL_TYPE_*
    uint16_t index;       // position in that type's name numbering
    uint32_t offset;      // of the NUL-terminated GBK name in the string area
};

// Resource description records.
struct rsc_file_head_data {
    cfg_file_head cfh;
    uint8_t equ_sw_num, equ_brd_num;
    int8_t equ_name[14];
    uint32_t pub_di_addr, pub_di_num;
    uint32_t pub_do_addr, pub_do_num;
    uint32_t pub_ac_addr, pub_ac_num;
    uint32_t sw_di_addr, sw_di_num;
    uint32_t sw_do_addr, sw_do_num;
    uint32_t sw_ac_addr, sw_ac_num;
    uint32_t unit_addr, unit_num;
    uint32_t led_addr, led_num;
    uint32_t dd_addr, dd_num;
    uint32_t rsv[2];
};
struct di_rsc {           // also do_rsc
    uint8_t is_real;
    uint8_t indexno;
    int8_t name[20];
    uint8_t reserved[10];
};
typedef di_rsc do_rsc;
struct ac_rsc {           // also dd_rsc
    uint8_t is_real;
    uint8_t indexno;
    int8_t name[20];
    uint8_t unit;
    uint8_t unit_angle;
    uint16_t normal;
    uint8_t reserved[6];
};
typedef ac_rsc dd_rsc;
struct unit_rsc {
    int8_t name[8];
};
struct led_rsc {
    uint8_t owner;
    uint8_t indexno;
    int8_t name[20];
    uint8_t reserved[10];
};
#pragma pack(pop)

static_assert(sizeof(table_file_head_data) == 176);
static_assert(offsetof(table_file_head_data, equ_sw_num) == 80);
static_assert(offsetof(table_file_head_data, di_addr) == 96);
static_assert(offsetof(table_file_head_data, rsc_version) == 136);
static_assert(offsetof(table_file_head_data, rsc_crc) == 148);
static_assert(offsetof(table_file_head_data, sz_addr) == 152);
static_assert(offsetof(table_file_head_data, dd_addr) == 160);
static_assert(sizeof(di_table) == 8 && sizeof(di_db_table) == 8 && sizeof(do_table) == 8);
static_assert(sizeof(di_merge_table) == 64 && offsetof(di_merge_table, is_inv) == 44);
static_assert(sizeof(ac_table) == 48 && offsetof(ac_table, rate) == 8 && offsetof(ac_table, reserved1) == 32);
static_assert(sizeof(sz_table) == 8);
static_assert(sizeof(rsc_file_head_data) == 112 && offsetof(rsc_file_head_data, pub_di_addr) == 32);
static_assert(offsetof(rsc_file_head_data, dd_addr) == 96);
static_assert(sizeof(di_rsc) == 32 && sizeof(ac_rsc) == 32 && offsetof(ac_rsc, normal) == 24);
static_assert(sizeof(unit_rsc) == 8 && sizeof(led_rsc) == 32);

// Remote-control state of one remote-control row (used by the remote-control service).
struct REMOTEYKSTATUS {
    uint8_t yk_st;        // 0 idle, 1 selected, 2 executed, 3 selection timed out
    uint8_t no;           // selected logical output, 1-based
    uint8_t val;          // command value of the selection, 1 or 2
    uint8_t owner;        // 0 station, 1..6 switch
    uint16_t wMaster;     // master id holding the row, 0 none
    uint32_t dTStart;     // tick (1600 per second) at selection or execution
};

// Loaded state. g_table_head points to the all-zero default until a table is accepted.
extern const table_file_head_data* g_table_head;
extern const di_table* g_di_table;
extern const di_db_table* g_di_db_table;
extern const di_merge_table* g_di_merge_table;
extern const do_table* g_do_table;
extern const ac_table* g_ac_table;
extern const dd_table* g_dd_table;
extern const sz_table* g_sz_table;
extern REMOTEYKSTATUS* g_yk_info;
extern uint16_t g_crc_rsc;          // CRC of the generated resource description
extern uint16_t g_crc_rectable;     // computed CRC of the point table file

// The one field of a loaded row that the running parameters set: the dead band
// (Q16) of measured-value row `row`. -1 when no table is loaded or the row is
// beyond it, else 0.
int tbl_set_dead_value(uint32_t row, int64_t dead_value);

// 0; -1 no memory; -10 "/tmp/rsc.bin" cannot be created or written. The identity
// rsc_contrast is taken from the generated image in both the 0 and the -10 case.
int tbl_create_rsc();
// Builds the 17602-byte description image into `buf` (no file, no identity).
void tbl_build_rsc(uint8_t* buf);

// 0; -1 cannot open; -11 empty/too short; -2 no memory; -3 short read; -4 CRC;
// -5 signature; -6 resource identity differs, or a row table or name lies outside
// the file; -7 no memory for g_yk_info; else the result of tbl_link_init.
int tbl_init();
int tbl_exit();

int tbl_cp2index(int cp);
int tbl_get_dpi(int i);
int tbl_get_yx(int i, int bDPI);
// Packers for the maintenance protocol. `size` is the buffer's length in bytes:
// nothing is written at or beyond it.
int tbl_yd_yx(int begin, int num, uint8_t* buf, int size);
int tbl_yd_yc(int begin, int num, uint8_t* buf, int size);
int tbl_yd_dd(int begin, int num, uint8_t* buf, int size);

// Names; `name` holds at least `size` bytes (TBL_NAME_MAX fits every name).
int tbl_getdiname(int owner, int index, char* name, int size = TBL_NAME_MAX);
int tbl_getacname(int owner, int index, char* name, int size = TBL_NAME_MAX);
int tbl_getdoname(int owner, int index, char* name, int size = TBL_NAME_MAX);
int tbl_getddname(int owner, int index, char* name, int size = TBL_NAME_MAX);
int tbl_get_sz_index_yx(int row);
int tbl_getname_sz(int tbl_type, int tbl_index, char* name, int size = TBL_NAME_MAX);
int tbl_getname(int tbl_type, int tbl_index, char* name, int size = TBL_NAME_MAX);

// Name of event definition row `row` (0..303), "" outside; zero threshold (Q16),
// text and nominal value of unit row `unit` (0 / "" outside the table).
const char* tbl_soe_name(int row);
int32_t tbl_unit_zero(int unit);

int tbl_printf_cvs();
int tbl_printf_rsc();
