// iec101.h — the IEC 60870-5-101 controlled station of the serial channels with
// protocol id 0 (unbalanced), 1 (balanced) and 9 (the maintenance line, run
// balanced): FT1.2 frames, the byte receiver, the link states, the frame count
// bit and repetition, the access-demand bit, the three send queues, the time
// supervision, and the application services (interrogations, events, clock,
// commands, test, reset of process, delay, record names, point directory).
//
// One instance per channel, built in the channel's storage (g_tRsIEC). Threads:
// the channel's transfer thread only calls IEC101_Recv_Int (it queues the byte
// in recv_fifo, lock-free, one producer); everything else runs in the main loop.
// The recorder's writer thread appends record names to rcd_qt (iec101_rcd_qt_add)
// under the channel's lock, so a re-initialisation never clears a queue in use.
#pragma once
#include <atomic>
#include <cstdint>

#include "iec104.h"
#include "iec_queue.h"
#include "iec_svc.h"
#include "rt_fifo.h"

constexpr int IEC101_RECV_BUF = 1024;
constexpr int IEC101_FIFO_SIZE = 1024;
constexpr int IEC101_FRAME_BUF = 256;           // [0] frame length, the frame after it
constexpr int IEC101_QUEUES = 3;
constexpr int IEC101_YC_NUM = 1024;

struct GPRS_INF_DEF {
    int bInf;
    uint8_t data[64];
};
extern GPRS_INF_DEF tGprsInf;

struct IEC101_TM_DEF {
    int bAppEcho;
    uint32_t us0_callall;
};

// File-service state, preset store and section transfer: the shared services'
// records (iec_svc.h).
using IEC101_TF_DEF = T_FILE;
using IEC101_TR_DEF = RMT_SET_DATA;

struct IEC101 {
    uint8_t chnl;
    uint8_t type;                 // 0: the IEC 101 engine
    int bMaintainComm;            // protocol id 9
    int bBalance;                 // protocol ids 1 and 9
    uint32_t LinkCount;
    int st101;
    int bInitCot;
    int bSendChange;
    // A general interrogation whose answer waits for the input images: its
    // QOI, while bGiHeld is set. Main loop; a link reset drops it.
    int bGiHeld;
    uint8_t gi_qoi;
    int bFirstFCV;
    int bResetProcess;
    int bSoeResume;
    int bTimeSyn;
    uint8_t FCBSave;
    uint32_t dValidTime;
    uint32_t us0_ResetProcess, us0_sendpiece;
    uint32_t us0_sec, secs;
    // Receiver (main loop, from the byte queue).
    uint8_t nTypeCounter;
    uint16_t nRecvLenth, nRecvCnt, nRecvCounter;
    int bData;
    uint8_t sum, recvsum;
    uint8_t recvbuf[IEC101_RECV_BUF];
    uint8_t extsendbuf[1024];
    // Byte queue: the transfer thread is its only producer.
    uint8_t recv_fifo_buf[IEC101_FIFO_SIZE];
    rt_fifo recv_fifo;
    uint8_t rx_hist[3];           // transfer thread: the three bytes before the newest
    std::atomic<uint32_t> us0_frame;   // transfer thread: arrival of the last 68 L L 68 head
    int btx_buf_m, btx_buf_s;
    uint8_t tx_buf_m[IEC101_FRAME_BUF];
    uint8_t tx_buf_s[IEC101_FRAME_BUF];
    int tb_index;
    iec_tbuf_t tx_buf[IEC101_QUEUES];
    iec_rbuf_t rx_buf;
    int bycsend;
    uint16_t ycno;
    long yc_save[IEC101_YC_NUM];
    uint32_t us0_yc;
    uint16_t ms_delay;
    int bMSend;
    int bMSend_encrypt;
    int bMFCB;
    int bDIR;
    int bTestFrameL;
    uint8_t msend_retries;
    uint32_t us0_msend;
    uint8_t SM2L2;
    int bSM2Data;
    uint32_t dTRecvPiece;
    int bRmtSM2;
    uint32_t us0_SM2Over;
    int bEchosecmd5;
    uint32_t lnk_yk_send_flag, us0_lnk_yk;
    uint32_t lnk_par_send_flag, us0_lnk_par;
    int bCallGprsInf;
    int bSend;
    TRANSFILE_DEF tfile;
    IEC101_TF_DEF tf;
    IEC101_TR_DEF tr;
    IEC_PAR_LOG plog;             // parameter frame log and preset window
    IEC101_TM_DEF tm;
    FAULT_PARA_BUF_DEF tfault;
    QTYPE rcd_qt;
    uint8_t rcd_qt_buf[QUEUE_RCD_NUM * QUEUE_RCD_NAME];
};

extern std::atomic<int> g_print_101;
extern std::atomic<int> g_print_lnk;

// Engine entry points (the channel manager's rows 0, 1 and 9).
// Initialises the instance; what a previous run of it still owns (a section or
// file being read, a file being written, its update session) is freed first.
// pt holds a previous instance or zeros.
void IEC101_Init(IEC101* pt, int ch);
int IEC101_Recv_Int(IEC101* pt, uint8_t byte);      // transfer thread
void IEC101_Recv_App(IEC101* pt);
void IEC101_Applay(IEC101* pt);
void IEC101_AutoTimer(IEC101* pt);
int IEC101_PH_GprsInfo(void);

// Standard file directory and section transfer (types 122 and 124).
void IEC101_FreeFile(IEC101* pt);
