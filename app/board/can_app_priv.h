// can_app_priv.h — what the folder's own files share of can_app, beside its contract
// api/can_app.h.
#pragma once
#include "api/can_app.h"
#include "can_drv.h"

constexpr int CAN_TYPE_TIMING = 64;
constexpr int CAN_TYPE_PROGRAM = 192;
constexpr int CAN_TYPE_RESET = 195;
constexpr int CAN_TYPE_MONITOR = 196;
constexpr int CAN_TYPE_TEST = 197;
constexpr int CAN_TYPE_DISCOVER = 203;
constexpr int CAN_TYPE_SLOT = 204;

constexpr int CAN_SB_SLOT_MAX = 3;        // replies from sources above 3 are skipped
constexpr int CAN_TEST_LEN = 200;         // load-test message, bytes
constexpr int CAN_CHIP_ID_LEN = 16;
constexpr int CAN_TASK_FRAMES = 128;      // frames read per task run

constexpr int64_t CAN_LOCAL_OFFSET_S = 28800;

struct can_board_res {
    uint8_t chip_id[CAN_CHIP_ID_LEN];
    int type;
    int given_slot;   // 1 once the sub-board confirmed its slot
    int slot;
    int file_have;
    int can_ch;
    char name[32];
};

struct CAN_BOARD_NAME {
    int type;
    const char* name;
};

// A sub-board's monitor report (the data of a type 196 reply), little-endian u32s.
struct sb_monitor {
    uint32_t slot, type, start_sec;
    uint32_t us_gps_min, us_gps_max;
    uint32_t us_100us_min, us_100us_max;
    uint32_t us_can_min, us_can_max;
    uint32_t do_delay_min, do_delay_max;
    uint32_t can_rx_dropped, can_tx_dropped, can_hw_bus_errors, can_hw_errors, can_hw_overrun, can_overrun;
};
static_assert(sizeof(sb_monitor) == 68, "monitor report is 68 bytes");

extern can_board_res can_board;
extern const CAN_BOARD_NAME can_board_name[1];
extern uint32_t g_no_send[CAN_DEV_NUM];
extern uint32_t g_no_recv[3];
extern uint32_t errcount_crc, errcount_sb, errcount_sb_no, errcount_check;
extern int g_can_test_on;         // 1 while the load test runs

// Consumes (1) types 33..38 and 129; 0 for every other type; -1 controller above 1; -2 null.
int can_app_callback(int can_bus, can_frame_head* frame);

int can_app_timing();                 // type 64 when a new second began under 10 ms ago
int can_app_timing_send(uint64_t local_sec);
int can_app_reset(int is_watchdog);
int can_app_sb_monitor();
int can_app_sb_monitor_send();
int can_app_sb_monitor_recv(const can_frame_head* frame);   // prints the report: 0, -1 too short
int can_app_sb_discover();
int can_app_sb_give_slot(int no, const can_board_res* res);
int can_app_sb_discover_recv(int no, const can_frame_head* frame);   // 0 assigned, -1 short, -2 no slot
int can_app_sb_slot_recv(const can_frame_head* frame);               // 1 confirmed, 0 not, -1 short
int can_app_test_send();
int can_app_test_recv(const can_frame_head* frame);   // 0, -1 sum, -2 kind, -4 content, -5 number
int can_app_test_printf();
uint8_t can_app_checksum(const uint8_t* buf, int len);

// Slot table.
can_board_res* equ_get_can_slot(int give_slot, int type, const uint8_t* chip_id, int size);
int is_can_slot_valid(int i);
int get_can_slot(int i);
int get_can_type_from_slot(int slot);
const char* get_can_name(int type);
int can_id_printf();
int can_brd_error_set();
int can_brd_error_clear(int slot);

// The sub-board resource file "/app/data/can_brd.csv": read and released unused.
// 0; -1 cannot be opened ("未找到can_brd.csv文件"); -2 no memory, or larger than
// CAN_BRD_FILE_MAX; -3 short read.
constexpr long CAN_BRD_FILE_MAX = 1L << 20;   // bytes

// Text helpers: the line starting at `text` (up to CR or LF) into out; returns the
// offset of the next line, or -1 at the end.
int get_line_string(const char* text, int text_len, char* out, int out_size);
// The `part`-th comma-separated field of `line` into out: its length, or -1.
int get_part_line(const char* line, int part, char* out, int out_size);
// Bytes to upper-case hexadecimal text (2 * n characters and a NUL; out_size bounds it).
int Hex2Str(const uint8_t* in, int n, char* out, int out_size);
// Hexadecimal text to bytes: the byte count, or -1 for an odd length or a bad digit.
int HexStr2Bytes(const char* in, uint8_t* out, int out_size);
