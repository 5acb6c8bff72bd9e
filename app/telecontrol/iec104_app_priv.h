// iec104_app_priv.h — what the folder's own files share of iec104_app, beside its
// contract api/iec104_app.h.
#pragma once
#include "api/iec104_app.h"

// Type identifications and causes of transmission used here.
constexpr uint8_t TI_M_SP_NA = 1, TI_M_DP_NA = 3, TI_M_ME_NA = 9, TI_M_ME_NB = 11, TI_M_ME_NC = 13;
constexpr uint8_t TI_M_SP_TB = 30, TI_M_DP_TB = 31, TI_FAULT = 42, TI_M_EI_NA = 70;
constexpr uint8_t TI_C_SC_NA = 45, TI_C_DC_NA = 46, TI_C_IC_NA = 100, TI_C_CI_NA = 101, TI_C_CS_NA = 103;
constexpr uint8_t TI_C_RP_NA = 105, TI_SIGNAL_RESET = 176, TI_RCD_NAME = 177, TI_DD_FLOAT = 206;
constexpr uint8_t COT_SPONT = 3, COT_INIT = 4, COT_REQ = 5, COT_ACT = 6, COT_ACTCON = 7, COT_DEACT = 8;
constexpr uint8_t COT_DEACTCON = 9, COT_ACTTERM = 10, COT_INROGEN = 20, COT_REQCOGEN = 37, COT_REQCO1 = 38;
constexpr uint8_t COT_NEG = 0x40, COT_UNKNOWN_TI = 108, COT_UNKNOWN_COT = 109, COT_UNKNOWN_CA = 110;
constexpr uint8_t COT_UNKNOWN_IOA = 111;

// Points per frame.
constexpr int IEC104_YX_SQ_MAX = 120, IEC104_YX_MAX = 50;
constexpr int IEC104_YC16_SQ_MAX = 71, IEC104_YC16_MAX = 36, IEC104_YCF_SQ_MAX = 41, IEC104_YCF_MAX = 26;
constexpr int IEC104_DD_MAX = 31, IEC104_CYC_MAX = 11;
constexpr int IEC104_EV_FREE_MIN = 64;   // free slots of queue 0 events and cyclic values need

// Attributes of queued frames.
constexpr uint16_t IEC104_ATTR_COS = 0x0500;
constexpr uint16_t IEC104_ATTR_SOE_FRAME = 0x0600;

void IEC104_StartUp(IEC104_DEF* p);
// General or group interrogation `req` (its APDU: the received one or a held copy).
void IEC104_CallAll(IEC104_DEF* p, const uint8_t* req);
// Answers the held interrogation (gi_held) once the input images are set or the
// hold has ended, while the link transfers data. Each engine step.
void IEC104_CallAll_Held(IEC104_DEF* p);
void IEC104_SendYC(IEC104_DEF* p);
void IEC104_lnk_yk(IEC104_DEF* p);
void IEC104_ChnlFault(IEC104_DEF* p);
void IEC104_Echo_I(IEC104_DEF* p, uint8_t cot);
void IEC104_Echo_YK(IEC104_DEF* p, uint16_t addr, uint8_t ti, uint8_t cot, uint8_t value);
int  IEC104_AddFrame(IEC104_DEF* p, const uint8_t* data, int length, uint8_t vsq, uint8_t cot, uint8_t ti);
int  IEC104_RmtSet_Echo(IEC104_DEF* p, const uint8_t* req, uint8_t cot, int length);
// The channel-fault event of an instance (0 when it has none).
uint16_t iec104_chnl_fault_code(const IEC104_DEF* p);
