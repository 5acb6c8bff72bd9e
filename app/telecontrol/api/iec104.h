// iec104.h — the controlled-station side of IEC 60870-5-104 below the
// application services: the instance IEC104_DEF, the byte-by-byte APDU
// receiver, the link states (STARTDT, STOPDT, TESTFR), the send and receive
// numbers with the k and w window, t1/t2/t3 supervision, the two send queues
// with their acknowledgement, the link reset and what is logged about it.
//
// Instances: the five network instances g_t104 (channels 11..15, one per
// network parameter set, fed by the server threads of net_104.h) and one per
// serial channel running protocol id 2 (IEC104_Init_RS, fed by the channel's
// receive thread, frames out through the channel's send buffer).
//
// Threads: the receiver (IEC104_Recv) runs in the socket thread (network) or,
// for the bytes the serial receive thread queues (IEC104_Recv_Int), in the
// main loop; the engine step (IEC104_App) and everything that sends run in the
// main loop. One frame at a time crosses: the receiver raises bRecvOk (or
// bSM2Data) once a frame is complete and is fed no further byte until the
// engine has cleared it. Every byte carries the time it arrived in its
// receiving thread, and a frame the time of its last byte (us0_frame), so the
// engine knows how long the frame waited for it (a clock synchronisation adds
// that wait to the master's time). Sequence numbers are held as the control
// octets carry them (N shifted left by one), so they step by 2; w104K and w104W
// are stored doubled to match. Timers use the platform's monotonic clock in
// microseconds (32-bit, compared by unsigned difference).
#pragma once
#include <atomic>
#include <cstdint>

#include "lnk.h"
#include "iec_transfile.h"
#include "iec_msginfo.h"
#include "sec_iec.h"
#include "iec_comm.h"
#include "net_maintain.h"
#include "iec_svc.h"
#include "rt_fifo.h"

constexpr int IEC104_NET_NUM = 5;               // network instances

// Link states.
constexpr int IEC104_ST_STARTED = 2;    // data transfer

constexpr int IEC104_TBUF_SLOTS = 256;              // 8-bit indices: 255 frames at most
constexpr int IEC104_TBUF_SLOT_SIZE = 256;          // byte 0: length of the APDU after it
constexpr int IEC104_RECV_BUF = 1024;
constexpr int IEC104_SEND_BUF = 256;
constexpr int IEC104_EXT_BUF = 1024;
constexpr int IEC104_FIFO_SIZE = 1024;
constexpr int IEC104_YC_NUM = 1024;
constexpr int IEC104_GI_APDU = 16;              // APDU of a general interrogation

union Byte2WORD {
    uint16_t ss;
    uint8_t tt[2];
};

struct iec_tbuf_head_t {
    uint16_t frm_attr;
    uint16_t soe_tail_send;   // the channel's event send tail when the frame was queued
    uint16_t tb_SendNum;      // SendNum after the frame was numbered
    uint32_t us0;             // when it was sent
};

// Send queue: empty when tb_tail_send == tb_head; tb_tail_ack <= tb_tail_send <= tb_head
// in ring order. Main loop only.
struct iec_tbuf_t {
    uint8_t tb_head;          // next slot to fill
    uint8_t tb_tail_send;     // next slot to send
    uint8_t tb_tail_ack;      // oldest slot not yet acknowledged
    iec_tbuf_head_t tb_info[IEC104_TBUF_SLOTS];
    uint8_t tb_data[IEC104_TBUF_SLOTS][IEC104_TBUF_SLOT_SIZE];
};

// The fault-event ring of an outstation instance: the cascade master writes
// the fault reports of cascaded devices into it, the outstation sends them
// (type 42). Empty when head equals tail; a write onto the tail drops the oldest.
struct FAULT_PARA_BUF_DEF {
    uint8_t head, tail;           // 3 bits each
    uint8_t buf[8][107];          // [0] length of the type 42 information part
};

struct IEC104_DEF {
    uint8_t type;             // 0 network, 1 serial
    uint8_t chnl;             // channel number (11..15 network)
    uint8_t cNetIndex;        // network index 0..4
    uint8_t ip[4];            // master of the connection the engine serves, first octet first
    std::atomic<uint32_t> ipNet;          // writer: server thread: master of the newest connection
    std::atomic<uint32_t> LinkCountNet;   // writer: server thread (one per accepted connection)
    uint32_t LinkCountApp;                // writer: engine
    uint32_t LinkCountRecv;               // writer: receiver (read by the engine after bRecvOk)
    int state;
    int bSendChange;
    uint32_t DTSendChange;
    int bfirst_call;
    int bEchosecmd5;
    Byte2WORD SendNum, RecvNum, AckNum;
    uint16_t AckRecvNum;      // receive number last sent in an I or S frame
    uint32_t us0_recv_unack;  // when the oldest I frame not yet acknowledged to the master arrived (t2)
    uint32_t us0_yc;
    uint32_t us0_sec, secs;
    uint32_t us0_client;
    int bStartTest;
    uint32_t us0_test_wait;
    uint32_t us0_test;
    int bClientStart;
    std::atomic<int> bRecvOk;             // writer: receiver sets, engine clears
    uint8_t cTypeCounter;                 // receiver state
    uint16_t cRecvLenth;
    uint16_t cRecvCnt;
    // Arrival (IEC104_Now) of the last byte of the frame in arrRecvBuf: written
    // by the receiver with the frame, before bRecvOk or bSM2Data is raised.
    uint32_t us0_frame;
    std::atomic<int> bSM2Data;            // writer: receiver sets, engine clears
    uint8_t SM2L2;
    uint16_t csm2RecvCnt;
    std::atomic<uint32_t> us0_SM2Over;    // writer: receiver
    uint32_t lnk_yk_send_flag, us0_lnk_yk;
    uint32_t lnk_par_send_flag, us0_lnk_par;
    std::atomic<int> bRmtSM2;             // writers: receiver (set), engine and services (clear)
    int bInitCOI;
    // A general interrogation whose answer waits for the input images
    // (IEC104_CallAll_Held): the request's APDU; gi_held[1], its length octet,
    // 0 when none waits. Engine only; a link reset drops it.
    uint8_t gi_held[IEC104_GI_APDU];
    long yc_save[IEC104_YC_NUM];
    uint8_t arrRecvBuf[IEC104_RECV_BUF];
    uint8_t arrSendBuf[IEC104_SEND_BUF];  // APCI at 0..5, ASDU from 6
    uint8_t extSendBuf[IEC104_EXT_BUF];   // security reply: length high, length low, frame
    iec_tbuf_t TxBuf[2];
    iec_rbuf_t RxBuf;
    T_FILE tf;                            // file service and program update
    RMT_SET_DATA tr;                      // settings preset store
    TRANSFILE_DEF tfile;                  // standard file transfer
    IEC_PAR_LOG plog;                     // parameter frame log and preset window
    FAULT_PARA_BUF_DEF tfault;            // fault reports of cascaded devices (main loop)
    uint8_t recv_fifo_buf[IEC104_FIFO_SIZE];
    uint32_t recv_fifo_us[IEC104_FIFO_SIZE];   // arrival of the byte in each slot (IEC104_Queue_Put)
    rt_fifo recv_fifo;                    // filled by IEC104_Recv_Int only
};

extern IEC104_DEF g_t104[IEC104_NET_NUM];

// Trace switch of the debug monitor (net_maintain.cpp sets it): IEC 104 frames.
extern std::atomic<int> g_print_104;

void IEC104_Init(void);
int IEC104_Recv(IEC104_DEF* p, uint8_t c);
int IEC104_Recv_Normal(IEC104_DEF* p, uint8_t c);
void IEC104_Recv_Reset(IEC104_DEF* p);
void IEC104_App(IEC104_DEF* p);
int IEC104_Ether_App(void);
// Queues the frame in arrSendBuf whose ASDU has asdu_len bytes: 0, -1 too long,
// -2 the queue is full (nothing is overwritten).
int IEC104_Send_sts(IEC104_DEF* p, uint16_t frm_attr, uint16_t asdu_len);
