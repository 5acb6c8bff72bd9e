// modbus.h — the Modbus RTU master of a serial channel (protocol 5): it polls
// the digital inputs, measured values and counters of the slaves on the line
// and stores them as this terminal's own points (through the link maps of the
// point table), and executes the commands the cascade relay hands down as
// Modbus writes, with the select-before-operate kept here.
//
// Link id of a forwarded point: (channel + 2) * 32 + the slave's address
// (1..31); its map key carries the id in bits 16..23 and the slave's address of
// the point in bits 0..15. The point table's `link_ch` has 8 bits, so only
// channels 0..5 can carry forwarded points.
//
// Options: "/app/data/pcolcfg.ini", sections "[COM%d_MODBUS]" (one channel) and
// "[MODBUS_ALL]" (every Modbus channel); a key applies when its line contains it.
//
// Threads. modbus_Recv runs in the channel's transfer thread: it assembles one
// answer in `recvbuf` and publishes it by setting `bData` (release), after which
// it drops every byte until the main loop has handled the answer and cleared
// `bData`. Everything else runs in the main loop. The main loop never touches
// the receiver's counters while the thread may use them: a new request asks the
// thread to restart its frame (`rx_restart`), which it does at the next byte.
#pragma once
#include <atomic>
#include <cstdint>

#include "tbl.h"        // REMOTEYKSTATUS: the local selection state
#include "tbl_link.h"

constexpr int MODBUS_CMD_MAX = 120;
constexpr int MODBUS_INF_MAX = 200;
constexpr int MODBUS_RECV_BUF = 512;

struct MODBUS_CMD_DEF {
    uint16_t slaveaddr;
    uint16_t sendaddr;       // address the request goes to
    uint8_t cmd;             // function code
    uint8_t type;            // point kind
    uint16_t di;             // first address
    uint16_t num;            // quantity
    uint8_t bitbytes;
    uint8_t readbit;
    int byxfirst;            // answered once
    int bAnswered;           // answered since its slave's link was last lost
};

struct MODBUS_EXT_INF {
    uint16_t slaveaddr;
    uint8_t type;            // kind << 4 | option
    uint32_t val;
};

struct MODBUS {
    uint8_t chnl;
    uint8_t type;
    uint8_t nTypeCounter;                 // receiver state 0..3 (thread)
    uint16_t nRecvLenth, nRecvCnt, nRecvCounter;   // thread
    std::atomic<uint16_t> slaveaddr;      // first byte of the expected answer
    std::atomic<int> bData;               // thread sets (release) after filling recvbuf
    int bRecvOk;
    uint8_t nSendCnt;
    uint8_t recvbuf[MODBUS_RECV_BUF];
    uint8_t* sendbuf;                     // the channel's send buffer: [0] length, then the frame
    uint16_t readdi;
    uint32_t retrytime, sendinteraltime;  // ticks
    uint8_t yxcmd, yccmd, ykcmd, ddcmd;
    uint8_t yxbitbytes, ycbitbytes, ykbitbytes, ddbitbytes;
    uint8_t yksendindex;
    uint8_t readbit;
    uint16_t coiladdr;
    uint16_t yc_rate;
    uint16_t ykval_h, ykval_f;
    int bcfg;
    uint8_t cmd_dinum, cmd_datnum;
    uint8_t dat_dir;
    uint8_t cmdnum;
    uint8_t bCurrent;
    MODBUS_CMD_DEF tcmd[MODBUS_CMD_MAX];
    uint8_t infnum;
    MODBUS_EXT_INF tinf[MODBUS_INF_MAX];
    uint32_t yk_send_flag;                // relay slots waiting (set by the cascade relay)
    std::atomic<uint32_t> dWaitTime;      // thread: tick of the receiver's last reset (main loop reads it)
    uint32_t dsendtime;                   // tick of the last request or answer
    REMOTEYKSTATUS tyk;                   // `no` type id, `val` value, `wMaster` the selected point
    // Beside the documented state:
    std::atomic<int> rx_restart;          // main loop asks the thread to restart its frame
    std::atomic<int> bWaitWrite;          // a write awaits its echo (the receiver keeps its exception answer)
    int bWaitAns;                         // a request awaits its answer
    uint8_t wr_req[8];                    // address and first data bytes of the write awaited
    uint8_t wr_req_len;
    uint32_t dOkTime;                     // tick of the last valid answer (held just past the fault's limit)
    uint32_t dQuietStamp;                 // main loop: the last dWaitTime found quiet
    uint8_t slave_missed[32];             // polls of each slave address left unanswered in a row
};

// Channel initialisation for protocol 5 (the channel's lock held).
void modbus_Init(MODBUS* pt, int ch);
// Byte receiver (transfer thread).
void modbus_Recv(MODBUS* pt, uint8_t byte);
// Main-loop steps: the answer waiting, then the poll cycle.
void modbus_Applay(MODBUS* pt);
void modbus_AutoTimer(MODBUS* pt);
