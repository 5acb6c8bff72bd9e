// iec_transfile_priv.h — what the folder's own files share of iec_transfile, beside its
// contract api/iec_transfile.h.
#pragma once
#include "api/iec_transfile.h"

constexpr uint32_t FILE_TRANS_MAX = 4194304;   // longest file received
constexpr int FILE_TRANS_PART = 200;           // bytes of one read answer
constexpr int FILE_KEY_FIRST = 33, FILE_KEY_LAST = 45;   // key material and certificates: never read

struct file101 {
    fState state;
    int32_t file_index;
    uint16_t file_type;
    uint16_t file_crc;
    uint32_t file_length;
    uint32_t file_offset;
    uint8_t* file_buf;
    char file_name[64];
    int link;          // the link that opened the transfer (command 1 or 2)
};
extern file101 g_file101;

int _file_save_app(int index);

// The kind of the program and its kernel modules (file_install_allowed names
// every row that carries code).
constexpr uint16_t FILE_KIND_PROGRAM = 5;

int file_check_type(const char* name, uint32_t attr);
void printf_file101(void);
