// lnk.h — the cascade master: subordinate devices polled over IEC 101 (serial
// channels with protocol 3 unbalanced / 4 balanced) and over IEC 104 (eight TCP
// client links), their points forwarded as this terminal's own, commands and
// parameter requests of the master stations relayed down to them, and their new
// fault recordings fetched into "/app/COMTRADE/".
//
// Link identifier of a forwarded point (`link_ch` of its row): 1..8 the IEC 104
// links 0..7; (serial channel + 2) << 5 | the slave's link address 1..31 for
// serial channels 0..5.
//
// Threads. lnk_101_recv runs in the serial channel's transfer thread and
// lnk_104_recv in the link's socket thread; each assembles a frame in its own
// buffer and hands it to the main loop through `bData` (release), never
// touching a frame the main loop holds. Everything else — polling, handlers,
// relay records — runs in the main loop.
#pragma once
#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "iec_queue.h"
#include "rt_fifo.h"
#include "tbl.h"
#include "tbl_link.h"

constexpr int LNK_SLAVE_MAX = 32;
constexpr int LNK_SLOT_NUM = 32;             // relay slots (the DO row's owner)
constexpr int LNK104_NUM = 8;
constexpr int LNK_BUF = 256;
constexpr int LNK_RCD_NUM = 64;

struct LNK_STATUS {
    uint8_t byRetryTimes;
    int bLinkOK, bMSend, bMRecvOK, bMFCB, bMFCV, bUsed, bRetryErr;
    int bCallLnk, bCallRst, bCallAll, bCallDD, bCallOne, bSetTime, brst;
    int bDdValid, bEchoLnk, bEchoApp;
    uint32_t dTInteral, dTMWait, dTCallAllTime, dTSendTime;   // ticks
    uint32_t us0_set_time, dTRcdTime;                         // us marks
    int bRcd, bRcding;
    uint32_t dRcdingTime;
};

struct IEC_SLAVE {
    uint16_t addr;
    int bDdValid;
    LNK_STATUS tlnksave;
};

struct FILETEST {
    int bDir, bFile, bFileok, b104ack;
    uint8_t fnamelen;
    char filename[64];
    uint32_t filelenth, fileid, offset;
    int handle = -1;            // open target file, -1 none
    uint8_t* filebuf;
    uint16_t addr;
    uint8_t bTransing;
    uint32_t us0_file_trans;
    int bwFile, bwTrans, bUpdateStart, bUpdateEnd;
    uint32_t woffset, wfilelenth, wId;
    uint8_t* wbuf;
    int bUpdateWait;            // the update test awaits this link's type-211 answer
    uint32_t received;          // bytes of the file written so far
};

struct IECLINK {
    uint8_t chnl;
    uint8_t type;               // 0 serial IEC 101, 2 IEC 104
    uint8_t nSendCnt, sum;
    uint8_t* sendbuf;           // serial: [0] length then the frame; IEC 104: the frame
    uint8_t recvbuf[LNK_BUF];   // the frame the main loop holds while bData is set
    LNK_STATUS tlnk;
    std::atomic<int> bData;     // receiver sets (release) after filling recvbuf; main loop clears
    uint8_t nTypeCounter;
    uint16_t nRecvCounter, nRecvLenth, nRecvCnt;
    uint8_t rxbuf[LNK_BUF];     // receiver's own assembly buffer
    uint32_t rx_dropped;        // frames completed while the previous one was held
    uint32_t LinkCount;
    uint16_t SendNum, RecvNum, AckNum, AckRecvNum;
    int bStartTest, bSendS, bTestAck;
    uint32_t us0_test_wait, us0_test;
    int bPH101;
    uint32_t dtpartime[LNK_SLOT_NUM];
    uint32_t yk_send_flag, par_send_flag;
    FILETEST tft;
    QTYPE rcd_m;
    uint8_t rcd_m_buf[LNK_RCD_NUM * sizeof(newrcd_m_struct)];
    int b_lb_master;
    IEC_SLAVE tsla[LNK_SLAVE_MAX];
    uint8_t slave_num, slave_current;
    uint16_t slave_addr;
    int bcfg;
    int b101Addr2Byte, b101App2Byte, b101Cot2Byte;
    uint32_t retrytime, sendinteraltime, callalltime;
    uint16_t asduaddr;          // IEC 104: the device's common address ("asduaddr")
    int bRecvAny;               // IEC 104: an APDU arrived on this connection
};

// ---- relay records ----------------------------------------------------------------
struct LINK_YKDATA {
    uint8_t ti, cot, v, rev;
};
struct LINKYK {
    uint16_t cp_m, cp_s, chnl;
    int flag[3];
    LINK_YKDATA data[3];
    int busy;                   // in use from the relay until answered, released or timed out
    uint32_t us0_start;
};
struct LINK_PARDATA {
    uint8_t ti, cot, vsq, len, ti_m;
    uint8_t buf[LNK_BUF];
};
struct LINKPAR {
    uint16_t cp_m, cp_s, chnl, parNum;
    int flag[3];
    LINK_PARDATA data[3];
    int busy;
    uint32_t us0_start;
};
extern LINKYK g_lnk_yk[LNK_SLOT_NUM];
extern LINKPAR g_link_par[LNK_SLOT_NUM];

// The IEC 104 links and their send buffers.
extern IECLINK g_link_104[LNK104_NUM];
extern std::atomic<int> g_link104_init_ok[LNK104_NUM];

// Relay starters (main loop). The slot is the DO row's owner: -1 when no cascade
// link serves the row's identifier, when the owner is 32 or more, or when the
// slot still serves another point's relay (it is never overwritten then).
int lnk_master_yk(int row, uint8_t ti, uint8_t cot, uint8_t value);
// The outstation consumed a slot's answers or gave the relay up: the slot is free.
void lnk_yk_release(int slot);

// Station-wide requests to every cascaded device. lnk_rst_set (signal reset,
// any thread: the 5 ms task's signal reset calls it) only raises a request; the
// next pass of a cascade engine (lnk_101_app, lnk_104_app, main loop) flags
// every link, so the link records stay the main loop's own.
void lnk_rst_set(void);

// Receive handlers: `ps` the first information object, `len` the bytes from `ps`
// to the end of the ASDU (nothing is read past it), `al` the address size (2 or 3).
void lnk_slave_yx(int ch, uint8_t ti, uint8_t vsq, uint8_t cot, int al, const uint8_t* ps, int len);
void lnk_slave_yk(int ch, uint8_t ti, uint8_t cot, int al, const uint8_t* ps, int len);

// Relaying one command / parameter request down a link (the polling steps):
// builds the frames with `call`; 1 when something was sent.
int lnk_send_yk(IECLINK* pt, int serial);

// ---- IEC 101 polling (serial channels, protocol 3 / 4) -----------------------------------
void lnk_101_init(IECLINK* pt, int chnl, int bPH);
void lnk_101_recv(IECLINK* pt, uint8_t byte);
void lnk_101_app(IECLINK* pt);
// Link state of cascaded serial device d (1..10) as last seen: -1 unknown, 0 up, 1 down.
void lnk101_dev_state_reset(void);

// ---- IEC 104 client --------------------------------------------------------------------
int net_104link_init(void);
int net_104link_exit(void);
// 1 once the link's device answered on this connection.
int lnk_104_frame_ready(int net);
void lnk_104_app(int net);
void lnk_104_init(int net);
void lnk_104_recv(int net, uint8_t byte);

// ---- record-file fetch and test transfer ----------------------------------------------
int lnk_read_test_file(void);
int lnk_write_test_file(void);
