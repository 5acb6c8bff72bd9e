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
constexpr uint16_t LNK104_PORT = 2404;
constexpr uint32_t LNK_TICKS_PER_S = 1600;
constexpr uint32_t LNK_RETRY_DEFAULT = 8000;        // 5 s
constexpr uint32_t LNK_CALLALL_DEFAULT = 24000;     // 15 s
constexpr uint32_t LNK_SENDINT_DEFAULT = 160;       // 100 ms
constexpr int LNK_RCD_DIR_MAX = 256;                 // recordings kept in "/app/COMTRADE/"
constexpr uint32_t LNK_FILE_MAX = 64u * 1024 * 1024; // largest recording file fetched

// Relay record entries.
constexpr int IECLINK_YK_SND = 0, IECLINK_YK_ACK = 1, IECLINK_YK_END = 2;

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
    int handle;                 // open target file, -1 none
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
extern uint8_t g_link104_buf[LNK104_NUM][LNK_BUF];
extern std::atomic<int> g_net_104link_data[LNK104_NUM];
extern std::atomic<int> g_link104_init_ok[LNK104_NUM];

// Relay starters (main loop). The slot is the DO row's owner: -1 when no cascade
// link serves the row's identifier, when the owner is 32 or more, or when the
// slot still serves another point's relay (it is never overwritten then).
int lnk_master_yk(int row, uint8_t ti, uint8_t cot, uint8_t value);
int lnk_master_par(int row, uint8_t ti, uint8_t cot, uint8_t len, const uint8_t* datBuf, uint8_t vsq);
// The command word (one bit per slot) of link identifier `link_ch`: an IEC 104
// link for identifiers below 64, a serial cascade channel for (id >> 5) - 2 with
// protocol 3 or 4 (the Modbus master's word for protocol 5); null when none.
uint32_t* lnk_get_ch_head(int link_ch);
uint32_t* lnk_get_ch_par_head(int link_ch);
// The outstation consumed a slot's answers or gave the relay up: the slot is free.
void lnk_yk_release(int slot);
void lnk_par_release(int slot);

// The outstations' forwarding of a relay's answers (confirmation, termination)
// up to their master, and the give-up after the security time.
struct IEC101;
struct IEC104_DEF;
void IEC101_lnk_yk(IEC101* pt);
void IEC101_link_par(IEC101* pt);
void IEC104_lnk_yk(IEC104_DEF* p);

// More than the master stations' security time (dSM2Time, s) has passed.
bool lnk_relay_expired(uint32_t elapsed_us);
// A parameter relay given up by an outstation: logged, its request no longer outstanding.
void lnk_par_expired(LINKPAR& s);

// The forwarding all four share: for each relay marked in `send_flag`, the
// outstation's answers go up in order (confirmation, then termination) through
// `emit(slot, entry)`; the termination, or the security time passing since `us0`
// on the clock `now`, ends the relay: its bit is cleared and `release` frees the
// slot (after `expire(slot)` on a give-up).
template <class Slot, class Emit, class Expire>
void lnk_forward_answers(Slot (&slots)[LNK_SLOT_NUM], uint32_t& send_flag, uint32_t (*now)(void), uint32_t us0,
                         void (*release)(int), Emit emit, Expire expire)
{
    for (int i = 0; i < LNK_SLOT_NUM; ++i) {
        const uint32_t bit = 1u << i;
        if (!(send_flag & bit)) continue;
        Slot& s = slots[i];
        for (int k = IECLINK_YK_ACK; k <= IECLINK_YK_END; ++k) {
            if (!s.flag[k]) continue;
            emit(s, k);
            s.flag[k] = 0;
            if (k == IECLINK_YK_END) {
                send_flag &= ~bit;
                release(i);
            }
        }
        if ((send_flag & bit) && lnk_relay_expired(now() - us0)) {
            expire(s);
            send_flag &= ~bit;
            release(i);
        }
    }
}

// Station-wide requests to every cascaded device.
void lnk_call_all(void);
void lnk_rst_set(void);
void lnk_update_time_all(void);
int lnk_info_printf(void);

// Receive handlers: `ps` the first information object, `len` the bytes from `ps`
// to the end of the ASDU (nothing is read past it), `al` the address size (2 or 3).
void lnk_slave_yx(int ch, uint8_t ti, uint8_t vsq, uint8_t cot, int al, const uint8_t* ps, int len);
void lnk_slave_yc(int ch, uint8_t ti, uint8_t vsq, int al, const uint8_t* ps, int len);
void lnk_slave_dd(int ch, uint8_t ti, uint8_t vsq, uint8_t cot, int al, const uint8_t* ps, int len);
void lnk_slave_soe(IECLINK* pt, int ch, uint8_t ti, uint8_t vsq, int al, const uint8_t* ps, int len);
void lnk_slave_fault(int ch, int len, const uint8_t* ps, int b104);
void lnk_slave_yk(int ch, uint8_t ti, uint8_t cot, int al, const uint8_t* ps, int len);
void lnk_slave_par(int ch, uint8_t ti, uint8_t cot, int al, const uint8_t* ps, uint8_t vsq, int len);
// The types both link kinds receive alike, handed to the handlers above with the
// address size `al` (2 serial, 3 IEC 104) of link `pt`; others are ignored.
void lnk_slave_asdu(IECLINK* pt, int ch, uint8_t ti, uint8_t vsq, uint8_t cot, int al, const uint8_t* ps, int len);

// Relaying one command / parameter request down a link (the polling steps):
// builds the frames with `call`; 1 when something was sent.
int lnk_send_yk(IECLINK* pt, int serial);
int lnk_send_par(IECLINK* pt, int serial);
// A parameter request of this serial link sent more than 10 s ago and still
// unanswered is dropped ("--------遥参超时!!!"); the polling does not run it.
void lnk_101_par_timer(IECLINK* pt);

// ---- options ---------------------------------------------------------------------------
void lnk_init_cfg(IECLINK* pt, const char* keystr);

// ---- IEC 101 polling (serial channels, protocol 3 / 4) -----------------------------------
struct u_RsIEC;
void lnk_101_init(IECLINK* pt, int chnl, int bPH);
void lnk_count_slaveaddr(IECLINK* pt, int chnl, const link_table* lt, int num);
void lnk_101_recv(IECLINK* pt, uint8_t byte);
void lnk_101_app(IECLINK* pt);
void lnk_101_send(IECLINK* pt);
void lnk_101_call_fixed(IECLINK* pt, uint8_t zone, int bFCV);
void lnk_101_call(IECLINK* pt, uint8_t type, uint8_t ngd, uint8_t cot, const uint8_t* pdat, int len);
void lnk_101_change_slave(IECLINK* pt);
void lnk_101_salve_restore(IECLINK* pt, int pre, int m_current);
// Engine-table rows 3 and 4 of the channel manager.
void lnk101_row_init(u_RsIEC* inst, int chnl);
void lnk101_row_init_ph(u_RsIEC* inst, int chnl);
void lnk101_row_recv(u_RsIEC* inst, uint8_t byte);
int lnk101_row_app(u_RsIEC* inst, int chnl);
// Link state of cascaded serial device d (1..10) as last seen: -1 unknown, 0 up, 1 down.
int lnk101_dev_state(int d);
void lnk101_dev_state_reset(void);

// ---- IEC 104 client --------------------------------------------------------------------
int net_104link_init(void);
int net_104link_exit(void);
long net_104link_send(int net, const uint8_t* bytes, int length);
void net_104link_close(int net);
int net_104link_is_connect(int net);
// 1 once the link's device answered on this connection.
int lnk_104_frame_ready(int net);
void lnk_104_app(int net);
void lnk_104_init(int net);
void lnk_104_recv(int net, uint8_t byte);
void lnk_104_send(IECLINK* pt, int num);
void lnk_104_call(IECLINK* pt, uint8_t type, uint8_t ngd, uint8_t cot, const uint8_t* pdat, int len);
void lnk_104_sAck(IECLINK* pt);
// Microseconds a connect attempt may wait at most (tests shorten it).
extern std::atomic<int> g_lnk104_connect_wait_us;

// ---- record-file fetch and test transfer ----------------------------------------------
void lnk_rcdfile(IECLINK* pt, const uint8_t* buf, int len, uint16_t addr);
void lnk_rcdfile_check(IECLINK* pt);
void lnk_rcdfile_check_104(IECLINK* pt);
int lnk_test_file_trans(IECLINK* pt);
void lnk_test_file_frame(IECLINK* pt, const uint8_t* pdat, int framelen);
void lnk_fetch_abort(IECLINK* pt, const char* why);
int lnk_read_test_file(void);
int lnk_write_test_file(void);
// 1 when `name` is a recording name a cascaded device may hand over.
int lnk_rcd_name_ok(const char* name);

// Shared tick / microsecond sources.
uint32_t lnk_ticks(void);
uint32_t lnk_us(void);

// What both polling kinds share: the frames of link `pt` are printed (switch
// g_print_lnk and its channel's bit of g_print_port); the answer time-out in
// ticks; local time as CP56Time2a without day of week (7 bytes at `d`).
bool lnk_traced(const IECLINK* pt);
uint32_t lnk_retry_ticks(const IECLINK* pt);
void lnk_local_cp56(uint8_t* d);
