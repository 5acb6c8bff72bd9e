// fa_goose_priv.h — what the folder's own files share of fa_goose, beside its contract
// api/fa_goose.h.
#pragma once
#include "api/fa_goose.h"

constexpr uint32_t FAG_SILENT_TICKS = 32000;   // 20 s without a frame: publisher lost

extern int bFAgInit;
extern std::atomic<int> g_bgseEnable;       // publishing enabled (protection task writes)

// Keys of the received and published signals, in input / output order.
extern const char* const g_goose_recv_key[FAG_IN_NUM];

extern const char* const g_goose_send_key[FAG_OUT_NUM];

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

// The hold of the received signals: dT_sendext x 100 ticks, the same rule at
// start-up and after a settings rebuild.
void fa_g_relayinit(const TSET* s);
void fag_bh(int sw, uint32_t dStep);
void fag_oc_gl(int sw, uint32_t dStep);
void fag_oc_lx(int sw, uint32_t dStep);
void XBCalc_goc(int sw);
void fa_g_packet(int bfirst);

void fa_g_unpack(void);

void fa_g_gocbrecvdT(int index);
void fa_g_decode(int commstate);
void fa_g_bs_fa(int sw);
int  GOC_bh_all(int sw);
int  fag_goosecheck_ll(int sw);
int  fag_goosecheck_gzqc(int sw);
int  fag_goosecheck_gzgl(int sw);
int  _XB2_Logic_Relay(int sw, uint32_t I, uint32_t Ixb2, uint32_t XBcoe, uint32_t Iset);
