// fa_goose.h — the distributed (intelligent) feeder automation: the switch
// terminals along a feeder exchange fault reports with their neighbours and
// decide together which switches open to cut off and isolate a faulted section
// and which tie switch closes to restore supply. This module holds the node's
// side: the peer-signal image `tFAg` (48 received and 4 published signals), the
// direction and fault-location logic, the fault-removal trips, isolation,
// loss-of-voltage trips, backup trip, restoration, charging, the trip outcome
// check and the communication check; the per-switch state is TRELAY_T::tgoc.
//
// Threads: everything runs in the 5 ms protection task, except the peer-signal
// layer (fa_gse.h) which hands received inputs and receive ticks over as single
// atomic word writes and takes the published signals when `bSend` is set.
#pragma once
#include <atomic>
#include <cstdint>

#include "time_relay.h"

struct TSET;

// A node's state as published / as reported by a peer.
union UGOOSE_STU {
    uint16_t wfFlag;
    struct {
        uint16_t blxbs : 1, bglbs : 1, btw : 1, bfx : 1, bzx : 1, blx : 1, btzsb : 1, bgzglok : 1, bgl : 1,
            bcomerr : 1, bTstgz : 1, bTstglok : 1, bTstjt : 1, bTstglbs : 1, bTstcomerr : 1;
    };
};
static_assert(sizeof(UGOOSE_STU) == 2);

constexpr int FAG_IN_NUM = 48, FAG_OUT_NUM = 4, FAG_PEER_NUM = 12, FAG_PUB_NUM = 16;
constexpr uint32_t FAG_SILENT_TICKS = 32000;   // 20 s without a frame: publisher lost

struct FA_GOOSE {
    UGOOSE_STU ug, ug_save;
    UGOOSE_STU ugside[FAG_PEER_NUM];            // peers M1..M8, N1..N4
    std::atomic<uint32_t> dTrecv[FAG_PUB_NUM];  // tick of each publisher's last frame
    std::atomic<int> recvgolbnum;
    std::atomic<int> outval[FAG_OUT_NUM];
    std::atomic<int> inval[FAG_IN_NUM];         // -1 invalid, 0 off, positive on
    std::atomic<int> bSend;                     // publish request (taken by the peer layer)
    int commstate;
    int commerr;                                // a publisher is silent
    std::atomic<int> syscomerr;                 // the peer layer cannot send
    int bComErr;
    int bNside;
    TIMERELAY tRstTime, tGooseStillTime;
};

extern FA_GOOSE tFAg;
extern int bFAgInit;
extern std::atomic<int> g_bgseEnable;       // publishing enabled (protection task writes)

// Keys of the received and published signals, in input / output order.
extern const char* const g_goose_recv_key[FAG_IN_NUM];
extern const char* const g_goose_recv_name[FAG_IN_NUM];
extern const char* const g_goose_send_key[FAG_OUT_NUM];
extern const char* const g_goose_send_name[FAG_OUT_NUM];
// Input index of a GSE_KI_* key, -1 when unknown.
int fa_g_key_index(const char* key);

// Event rows of the distributed FA (per switch) and absolute codes.
namespace fag_row {
constexpr int QC_DZ = 100, QC_OK = 101, QC_FAIL = 102, GL_DZ = 103, GL_OK = 104, GL_FAIL = 105, LL_DZ = 106,
              LL_OK = 107, LL_FAIL = 108, GL1_TZ = 109, LX_TZ = 111, SD_LOST = 112, ERR_LOST = 113,
              EXT_TZ = 114, XB = 55, IN_FIRST = 136;
}
constexpr int FAG_CODE_COMM = 1172;       // "本机goose通信异常"
constexpr int FAG_CODE_DATA = 1173;       // "goose数据异常"
constexpr int FAG_CODE_SYS = 1174;        // "goose系统通信异常"
constexpr int FAG_CODE_LIB = 1175;        // "61850平台库异常"

void fa_g_init(void);
// The hold of the received signals: dT_sendext x 100 ticks, the same rule at
// start-up and after a settings rebuild.
void fa_g_relayinit(const TSET* s);
void fag_bh(int sw, uint32_t dStep);
void fag_oc_gl(int sw, uint32_t dStep);
void fag_oc_lx(int sw, uint32_t dStep);
void XBCalc_goc(int sw);
void fa_g_packet(int bfirst);
void fa_g_commcheck(uint32_t dStep);
void fa_g_unpack(void);
int  fa_g_app_time(int arg);
void fa_g_extinit(int num, int firstaddr);
void fa_g_gocbrecvdT(int index);
void fa_g_decode(int commstate);
void fa_g_bs_fa(int sw);
int  GOC_bh_all(int sw);
int  fag_goosecheck_ll(int sw);
int  fag_goosecheck_gzqc(int sw);
int  fag_goosecheck_gzgl(int sw);
int  _XB2_Logic_Relay(int sw, uint32_t I, uint32_t Ixb2, uint32_t XBcoe, uint32_t Iset);
// Panel readers: a publisher silent; the restoration charge of switch sw.
int  fa_g_commerr(void);
int  fa_g_tie_charged(int sw);
