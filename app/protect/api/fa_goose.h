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

// Keys of the received and published signals, in input / output order.
extern const char* const g_goose_recv_name[FAG_IN_NUM];
extern const char* const g_goose_send_name[FAG_OUT_NUM];

void fa_g_init(void);
void fa_g_commcheck(uint32_t dStep);
int  fa_g_app_time(int arg);
void fa_g_extinit(int num, int firstaddr);
// Panel readers: a publisher silent; the restoration charge of switch sw.
int  fa_g_commerr(void);
int  fa_g_tie_charged(int sw);
