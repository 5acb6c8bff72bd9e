// pda_priv.h — what the folder's own files share of pda, beside its contract
// api/pda.h.
#pragma once
#include "api/pda.h"

// The version line the tool shows, "V%d.%02d.%02d": the application version
// 50.101 (maintenance command 21 shows "SV50.101"), then 0, so "V50.101.00".
constexpr int PDA_VER_A = 50, PDA_VER_B = 101, PDA_VER_C = 0;
constexpr int PDA_SLOTS = 8;                       // frames per ring (7 usable: a full ring refuses)
constexpr int PDA_SET_BUF_NUM = 2000;
constexpr uint32_t PDA_LOGIN_US = 100000000u;      // login: 100 s after the last request
constexpr uint32_t PDA_RESTART_US = 5000000u;      // restart 5 s after its reply
constexpr uint32_t PDA_ECHO_TICKS = 24;            // discovery answer delay per address unit
constexpr int PDA_MEA_NUM = 84;
constexpr int PDA_DI_NUM = 62;

struct PDA_COMM {
    uint8_t arrAppBuf[256];                        // data of the reply being built
    uint8_t s_head, s_tail;
    uint8_t s_buf[PDA_SLOTS][256];                 // complete bus frames to send
    uint8_t r_head, r_tail;
    uint8_t r_buf[PDA_SLOTS][256];                 // received bus frames
};
extern PDA_COMM g_tUartPDA;

struct PDA_Log {
    uint8_t pda_id_buf[9];   // id of the tool that last sent a discovery
};
extern PDA_Log g_PDA_Log;
extern float g_arrPDASetBuf[PDA_SET_BUF_NUM];
extern const char* const g_PDA_Record[10];

// Queues a reply [address MSB first, cmd, data]: 0, or -1 when the send ring is full
// or the data do not fit a frame.
int  pda_data_echo(uint8_t cmd, int len, const uint8_t* data);
// 1 while the tool's login is in force.
int  pda_logged_in(void);

// The event text of command 100 (GBK, CR LF): its length without the 0.
struct EVENT_STRUCT;
int  pda_event_text(const EVENT_STRUCT* ev, char* out, int size);

// ---- file transfer (command 103) ----
constexpr uint32_t PDA_FILE_MAX = 0x400000;
constexpr int PDA_FILE_ROWS = 11;
constexpr int PDA_UP_DATA_MAX = 228;

struct filePDA {
    int state;
    int32_t file_index;
    uint8_t file_type;
    uint16_t file_type_key;
    uint16_t file_nFrameSum;
    uint16_t file_nFrame;
    uint32_t file_length;
    uint16_t file_crc;
    uint32_t file_offset;
    uint8_t file_name[13];
    uint8_t* file_buf;
};
extern filePDA p_filePDA;

struct file_item_pda {
    const char* file_name;
    const char* file_dir;
    uint8_t file_attr;            // bit 0 may be uploaded, bit 1 may be downloaded
    int (*file_func)(int index);
};
extern const file_item_pda p_file_item[PDA_FILE_ROWS];

// One step of a transfer: `buf` is the request from its step byte on, `len` its
// bytes. Sends its reply itself; returns the reply length (0 none).
int PDA_TransFile(PDA_COMM* pt, unsigned char* buf, int len);
int _PDA_file_save_app(int index);
int _PDA_file_save_set(int index);
int printf_filePDA(void);
// Runs a restart asked for by a completed download 5 s after its answer.
void pda_file_tick(void);
