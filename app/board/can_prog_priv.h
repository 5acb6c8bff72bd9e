// can_prog_priv.h — what the folder's own files share of can_prog, beside its contract
// api/can_prog.h.
#pragma once
#include "api/can_prog.h"

// The maintenance protocol's download progress record.
struct prog_up {
    uint16_t framesum;
    uint16_t frameno;
    uint16_t bit_prog;
    uint16_t bit_echo;
};

constexpr int PROG_BLOCK = 248;                   // bytes per block
constexpr int PROG_MSG_DATA_MAX = 250;            // command data of one message

constexpr int PROG_CMD_LENGTH = 192;
constexpr int PROG_CMD_DATA = 193;
constexpr int PROG_CMD_FINISH = 196;
constexpr int PROG_CMD_ANNOUNCE2 = 208;
constexpr int PROG_CMD_ANNOUNCE = 209;

extern prog_up g_prog_up;

// Row `index` of the transferable-file table: directory and name (0), or -1.
typedef int (*prog_file_row_t)(int index, const char** dir, const char** name);
void prog_set_file_table(prog_file_row_t fn);   // nullptr: only the sub-board program row 0

// 0; -1 open, -2 no memory, -3 short read, -4 CRC mismatch (or unknown row: -1).
int init_file_program_path(int slot, const char* dir, const char* name);

int slot_program_update_send(int slot, int cmd, int frameno, int len, const uint8_t* data);
