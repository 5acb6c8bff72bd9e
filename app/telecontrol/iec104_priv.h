// iec104_priv.h — what the folder's own files share of iec104, beside its
// contract api/iec104.h.
#pragma once
#include "api/iec104.h"

constexpr uint8_t IEC104_NET_CHNL0 = 11;        // channel of network instance 0
constexpr uint8_t IEC104_TYPE_NET = 0;
constexpr uint8_t IEC104_TYPE_SERIAL = 1;
constexpr uint16_t IEC104_PROTOCOL_ID = 2;      // protocol id of the channel counters

constexpr uint8_t IEC104_START = 0x68;
constexpr uint8_t IEC104_SM2_START = 0x16;      // signature frame
constexpr int IEC104_APCI_LEN = 6;
constexpr uint8_t IEC104_L_MIN = 4;             // length octet of a frame without ASDU
constexpr uint8_t IEC104_L_MAX = 253;           // IEC 60870-5-104: APDU at most 255 octets

// First control octet of the U frames and the S frame.
constexpr uint8_t IEC104_S_FRAME = 0x01;
constexpr uint8_t IEC104_STARTDT_ACT = 0x07;
constexpr uint8_t IEC104_STARTDT_CON = 0x0B;
constexpr uint8_t IEC104_STOPDT_ACT = 0x13;
constexpr uint8_t IEC104_STOPDT_CON = 0x23;
constexpr uint8_t IEC104_TESTFR_ACT = 0x43;
constexpr uint8_t IEC104_TESTFR_CON = 0x83;
// Octets 2-4 of the U frame that asks for the maintenance network port.
constexpr uint8_t IEC104_MAINT_TRIGGER[3] = {0xC3, 0x69, 0x1E};

// Link states.
constexpr int IEC104_ST_RESET = 0;      // no link
constexpr int IEC104_ST_STOPPED = 1;    // connected, data transfer stopped
constexpr int IEC104_ST_STOPPING = 3;   // STOPDT act with unacknowledged I frames

// frm_attr of a queued frame.
constexpr uint16_t IEC104_ATTR_US_MASK = 0x00FF;    // serial U/S frame: its first control octet
constexpr uint16_t IEC104_ATTR_QUEUE1 = 0x0800;     // queue 1 instead of queue 0
constexpr uint16_t IEC104_ATTR_SOE = 0x0200;        // acknowledgement moves the event acknowledge tail
constexpr uint16_t IEC104_ATTR_REFRESH = 0x0900;    // point values refreshed when sent

constexpr int IEC104_SM2_OFFSET = 256;              // a signature frame is stored from here

constexpr uint32_t IEC104_T2_MAX_US = 10000000;     // t2 at most 10 s (and at most t1 / 2)
constexpr uint32_t IEC104_SM2_HOLD_US = 60000000;   // a signed command is awaited at most 60 s
// Received frames one engine step handles at most: it takes the next as soon as
// one is handled, so a master that acknowledges every I frame (w = 1) is never
// held to one frame per 100 ms pass; the bound keeps a flooding master from
// holding the main loop.
constexpr int IEC104_FRAMES_PER_STEP = 64;
// When the k window holds queued I frames back, a network instance's step waits
// for the master's acknowledgement (it comes within a millisecond or two from
// an attentive master) and sends on, instead of leaving the rest to the next
// 100 ms pass: an interrogation or a file of a hundred frames then goes out in
// one or two passes with k = 12. The wait is shared by the five instances and
// bounded per main-loop pass; it polls in small steps.
constexpr uint32_t IEC104_ACK_WAIT_US = 20000;
constexpr uint32_t IEC104_ACK_POLL_US = 100;

// The serial channel's transmitter, installed by the channel manager: busy is 1
// while the channel's one frame waits to be written; send copies the APDU into
// the channel's send buffer and raises its send flag (under the chip's security
// wrapped into a security frame); reply hands a security receiver's reply, as
// it stands, to the channel's reply buffer: 1 done, 0 the channel still sends
// (asked again later). Neutral (never busy, nothing sent) until installed.
struct IEC104_SERIAL_TX {
    int (*busy)(uint8_t chnl);
    void (*send)(uint8_t chnl, const uint8_t* apdu, uint16_t len);
    int (*reply)(uint8_t chnl, const uint8_t* frame, uint16_t len) = nullptr;
};
extern IEC104_SERIAL_TX g_iec104_serial_tx;

// Telecontrol link-status flags of network indexes 0 and 1 (set when a general
// interrogation is answered). Main loop.
extern int g_104_comm_status[2];
void set_104_link_status(int net);
void cls_104_link_status(int net);
int get_104_link_status(int net);

int IEC104_Init_RS(IEC104_DEF* p, uint8_t chnl);
// The serial receive thread's byte receiver: queues the byte with the time it
// arrived; the engine step feeds the queue to the receiver.
void IEC104_Recv_Int(IEC104_DEF* p, uint8_t c);
void IEC104_Recv_App(IEC104_DEF* p);
// The receiver for a byte that arrived at `us0` (IEC104_Now) and waited in a
// queue; IEC104_Recv takes a byte as arriving now.
int IEC104_Recv_At(IEC104_DEF* p, uint8_t c, uint32_t us0);

// A receive queue whose bytes carry their arrival times: `stamps` holds one
// time per byte slot of `q` (q->size entries). The producer stamps the slots
// before the bytes are published and the consumer reads a byte's stamp before
// it frees the slot, so the queue's own counters hand each stamp over with its
// byte. Put: the bytes that fit, all stamped `us0`; their count. Get: one byte
// and its arrival; false when the queue is empty.
uint32_t IEC104_Queue_Put(rt_fifo* q, uint32_t* stamps, const uint8_t* bytes, uint32_t n, uint32_t us0);
bool IEC104_Queue_Get(rt_fifo* q, const uint32_t* stamps, uint8_t* c, uint32_t* us0);
void IEC104_Send_Polling(IEC104_DEF* p);
// The slot at tb_head, head advanced; -1 (nothing taken) when the queue is full.
int IEC104_GetOneBuf(iec_tbuf_t* t);
int IEC104_Ack(IEC104_DEF* p);
void IEC104_Echo_US(IEC104_DEF* p, uint8_t frametype);
void IEC104_Reset(IEC104_DEF* p);
int IEC104_IsCurFrame(IEC104_DEF* p);
void IEC104_SM2Send(IEC104_DEF* p);
void IEC104_UnPackFrame(IEC104_DEF* p, const uint8_t* frame, int kind);
void IEC104_Info_Printf(void);
void IEC104_Info_Printf_One(IEC104_DEF* p);

// Free slots of a send queue (255 when empty).
int IEC104_TxFree(const iec_tbuf_t* t);
// I frames the k window would still let out now, beyond those already queued
// and not yet sent (both queues); `most` when the window is off (k = 0). A
// producer of many frames (file segments) queues this many in one step.
int IEC104_WindowFree(const IEC104_DEF* p, int most);
// Microseconds of the engine's clock (platform monotonic clock, wrapping).
uint32_t IEC104_Now(void);
