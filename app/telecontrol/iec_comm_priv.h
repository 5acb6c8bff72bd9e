// iec_comm_priv.h — what the folder's own files share of iec_comm, beside its
// contract api/iec_comm.h.
#pragma once
#include "api/iec_comm.h"

#include <pthread.h>

constexpr int IEC_PROTOCOL_NUM = 13;      // protocol ids 0..12
constexpr int IEC_RECV_BLOCK = 256;       // bytes read per burst
constexpr uint32_t IEC_QUIET_US = 4999;   // a new frame waits more than this since the last byte in and out
constexpr int IEC_SEND_TRIES = 7;         // the seventh failed write drops the frame
constexpr uint32_t IEC_CYCLE_US = 5000;   // transfer thread sleep per cycle
constexpr uint32_t IEC_WDT_PERIOD_S = 120;

// Channel fault events.
constexpr int IEC_COMM_EV_CHNL = 6;
constexpr uint16_t EV_LINK_FIRST = 1203;      // "级联装置1异常" ..
constexpr uint16_t EV_BOARD_COMM = 1168;      // "板卡通信异常"
constexpr int IEC_LNK104_NUM = 8;             // cascade IEC 104 links
constexpr int IEC_LNK_EV_NUM = 10;            // cascaded-device events 1203..1212
// State of each cascade IEC 104 link as IECCommTask last derived it: -1 not yet,
// 0 healthy, 1 fault (main loop).
extern int g_lnk104_state[IEC_LNK104_NUM];

// ---- status-indicator board (protocol 6) ---------------------------------------
constexpr int FAULT_COMM_TYPE = 5;
constexpr uint32_t FAULT_SEND_US = 1000000;   // one LED frame a second
constexpr int FAULT_NOACK_ERR = 3;            // the third unanswered frame raises error 8
constexpr uint32_t FAULT_ERR_ID = 8;          // error id of sub-board communication

// ---- digital meter (protocol 8) --------------------------------------------------
struct SXYB_COMM {
    int chnl;
};

extern const IEC_ENGINE_T g_iec_engine[IEC_PROTOCOL_NUM];

extern int l_ch[IEC_UART_NUM];
extern pthread_t l_id[IEC_UART_NUM];
// Telecontrol status word: a bit per channel whose master link is up (the IEC
// 101 and 104 engines set and clear their channel's bit).
extern std::atomic<uint32_t> g_comm_link_status;

// Port of a channel (-1 without one); 1 when the channel's port is the console's.
int iec_chnl_port(int chnl);
int iec_chnl_is_console(int chnl);

void* uart_isr_thread(void* arg);
void IEC_Recv(uint8_t cDat, int chnl);

// The slot of the status board: the first slot with a board of type 64, -1 none.
int FaultComm_slot(void);

int getCommStatus(void);
