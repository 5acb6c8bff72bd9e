// lnk_priv.h — what the folder's own files share of lnk, beside its
// contract api/lnk.h.
#pragma once
#include "api/lnk.h"

constexpr uint16_t LNK104_PORT = 2404;
constexpr uint32_t LNK_TICKS_PER_S = 1600;
constexpr uint32_t LNK_RETRY_DEFAULT = 8000;        // 5 s
constexpr uint32_t LNK_CALLALL_DEFAULT = 24000;     // 15 s
constexpr uint32_t LNK_SENDINT_DEFAULT = 160;       // 100 ms
constexpr int LNK_RCD_DIR_MAX = 256;                 // recordings kept in "/app/COMTRADE/"
constexpr uint32_t LNK_FILE_MAX = 64u * 1024 * 1024; // largest recording file fetched

// The rename that takes a fetched record from its temporary file into
// "/app/COMTRADE/" without replacing a record standing there (renameat2 with
// RENAME_NOREPLACE). A test points it at one that fails with EXDEV to take the
// copy between file systems on one file system. Null (the default): the system's.
extern int (*lnk_place_rename)(const char* from, const char* to);

// Cause of transmission of an activation's termination (positive, no test bit).
constexpr uint8_t LNK_COT_ACTTERM = 10;

// Relay record entries.
constexpr int IECLINK_YK_SND = 0, IECLINK_YK_ACK = 1, IECLINK_YK_END = 2;

// The IEC 104 links and their send buffers.
extern uint8_t g_link104_buf[LNK104_NUM][LNK_BUF];
extern std::atomic<int> g_net_104link_data[LNK104_NUM];

// Relay starters (main loop). The slot is the DO row's owner: -1 when no cascade
// link serves the row's identifier, when the owner is 32 or more, or when the
// slot still serves another point's relay (it is never overwritten then).
int lnk_master_par(int row, uint8_t ti, uint8_t cot, uint8_t len, const uint8_t* datBuf, uint8_t vsq);
// The command word (one bit per slot) of link identifier `link_ch`: an IEC 104
// link for identifiers below 64, a serial cascade channel for (id >> 5) - 2 with
// protocol 3 or 4 (the Modbus master's word for protocol 5); null when none.
uint32_t* lnk_get_ch_head(int link_ch);
uint32_t* lnk_get_ch_par_head(int link_ch);
// The outstation consumed a slot's answers or gave the relay up: the slot is free.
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
// Turns a pending lnk_rst_set into every link's signal-reset flag (main loop,
// at the start of each cascade engine's pass).
void lnk_rst_take(void);
void lnk_update_time_all(void);
int lnk_info_printf(void);

// Receive handlers: `ps` the first information object, `len` the bytes from `ps`
// to the end of the ASDU (nothing is read past it), `al` the address size (2 or 3).
void lnk_slave_yc(int ch, uint8_t ti, uint8_t vsq, int al, const uint8_t* ps, int len);
void lnk_slave_dd(int ch, uint8_t ti, uint8_t vsq, uint8_t cot, int al, const uint8_t* ps, int len);
void lnk_slave_soe(IECLINK* pt, int ch, uint8_t ti, uint8_t vsq, int al, const uint8_t* ps, int len);
void lnk_slave_fault(int ch, int len, const uint8_t* ps, int b104);
void lnk_slave_par(int ch, uint8_t ti, uint8_t cot, int al, const uint8_t* ps, uint8_t vsq, int len);
// The types both link kinds receive alike, handed to the handlers above with the
// address size `al` (2 serial, 3 IEC 104) of link `pt`; others are ignored.
void lnk_slave_asdu(IECLINK* pt, int ch, uint8_t ti, uint8_t vsq, uint8_t cot, int al, const uint8_t* ps, int len);

// Relaying one command / parameter request down a link (the polling steps):
// builds the frames with `call`; 1 when something was sent.
int lnk_send_par(IECLINK* pt, int serial);
// A parameter request of this serial link sent more than 10 s ago and still
// unanswered is dropped ("--------遥参超时!!!"); the polling does not run it.
void lnk_101_par_timer(IECLINK* pt);

// ---- options ---------------------------------------------------------------------------
void lnk_init_cfg(IECLINK* pt, const char* keystr);

// ---- IEC 101 polling (serial channels, protocol 3 / 4) -----------------------------------
struct u_RsIEC;
void lnk_count_slaveaddr(IECLINK* pt, int chnl, const link_table* lt, int num);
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

// ---- IEC 104 client --------------------------------------------------------------------
long net_104link_send(int net, const uint8_t* bytes, int length);
void net_104link_close(int net);
int net_104link_is_connect(int net);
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
