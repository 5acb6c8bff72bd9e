// soe_def.h — what every event code means: the 304 event definitions tAllSOE
// (options, three argument formats, name), the argument names ev_para, the
// return texts ev_back and the unit table g_unit shared with the measured
// values and the point table.
//
// Code space: rows 0..190 exist once per switch (code = switch * 191 + row,
// switches 0..5, codes 0..1145); rows 191..303 are station events
// (code = row + 955, codes 1146..1258). Constant tables, read by every thread;
// only the zero thresholds of g_unit are rewritten, by the running-parameter
// build in the main loop.
#pragma once
#include <cstdint>

constexpr int SOENumber = 304;          // rows of tAllSOE
constexpr int SOE_SW_ROWS = 191;        // rows that exist per switch
constexpr int SOE_SW_NUM = 6;           // switches with their own event rows
constexpr int EV_PUB_START = 1146;      // first station code
constexpr int EV_NUMBER = 1259;         // codes 0..1258 are defined
constexpr int SOE_PUB_ROW_OFFSET = 955; // station code - row

// Options bits of SOE_DEF.soe_def.
constexpr uint8_t SOE_DEF_BACK_MASK = 0x03;   // return text ev_back[] for value 0
constexpr uint8_t SOE_DEF_ALLARG = 0x10;      // records the eight measured values
constexpr uint8_t SOE_DEF_EXTARG = 0x80;      // records the extended arguments

// Argument bytes SOE_DEF.Attrib[i]: bits 0-4 row of ev_para (0 none),
// bits 5-7 the format.
constexpr uint8_t SOE_ATTR_PARA_MASK = 0x1F;
enum {
    SOE_ATTR_FMT_Q16 = 0,     // value with 16 fraction bits and the unit
    SOE_ATTR_FMT_INT = 1,     // integer with the unit
    SOE_ATTR_FMT_YK = 2,      // remote-control source (first argument only)
    SOE_ATTR_FMT_ON = 3,      // shown as "投入"
};

struct SOE_DEF {
    uint8_t soe_def;          // options
    uint8_t Attrib[3];        // one per argument
    const char* strName;      // GBK name
};

struct NAME_DEF {
    uint8_t byNo;             // unit index into g_unit
    uint8_t byIndex;          // value index of the panel and handheld-tool event views
    const char* strName;
};

struct unit {
    const char* name;         // unit text
    int16_t normal;           // nominal value in that unit
    int32_t zero;             // zero threshold, Q16
};

constexpr int EV_PARA_NUM = 23;
constexpr int UNIT_NUM = 26;

extern const SOE_DEF tAllSOE[SOENumber];
extern const NAME_DEF ev_para[EV_PARA_NUM];
extern const char* const ev_back[4];
extern unit g_unit[UNIT_NUM];     // writer of the zero thresholds: the running-parameter build

// Argument names (rows of ev_para).
enum {
    EV_PARA_Ia = 1, EV_PARA_Ib, EV_PARA_Ic, EV_PARA_3I0, EV_PARA_XBa, EV_PARA_XBb, EV_PARA_XBc,
    EV_PARA_Uab, EV_PARA_Ubc, EV_PARA_Uca, EV_PARA_Us1, EV_PARA_Us2, EV_PARA_3U0, EV_PARA_Ux,
    EV_PARA_P, EV_PARA_Q, EV_PARA_COS, EV_PARA_f, EV_PARA_PZ, EV_PARA_TD, EV_PARA_YK, EV_PARA_HOUR,
};

// Event rows and codes: switch rows carry their row number (add switch * 191),
// station events their code.
enum SOE_EV_CODE : int {
    EV_BH_FAULT = 0,
    EV_ALL_FAULT = 1,
    EV_GL_FAULT = 2,
    EV_LX_FAULT = 3,
    EV_IA_GL = 4,
    EV_IB_GL = 5,
    EV_IC_GL = 6,
    EV_IAB_GL = 7,
    EV_IBC_GL = 8,
    EV_ICA_GL = 9,
    EV_IABC_GL = 10,
    EV_TYPE_S = 11,
    EV_TYPE_L = 12,
    EV_GL1TZ = 13,
    EV_GL1GJ = 14,
    EV_GL1_IA = 15,
    EV_GL1_IB = 16,
    EV_GL1_IC = 17,
    EV_GL2TZ = 18,
    EV_GL2GJ = 19,
    EV_GL2_IA = 20,
    EV_GL2_IB = 21,
    EV_GL2_IC = 22,
    EV_GL3TZ = 23,
    EV_GL3GJ = 24,
    EV_GL3_IA = 25,
    EV_GL3_IB = 26,
    EV_GL3_IC = 27,
    EV_LX1TZ = 28,
    EV_LX1GJ = 29,
    EV_LX2TZ = 30,
    EV_LX2GJ = 31,
    EV_ZUZE_U01GJ = 32,
    EV_ZUZE_U02GJ = 33,
    EV_ZUZE_QD = 34,
    EV_ZUZE_GJ = 35,
    EV_ZUZE_TZ = 36,
    EV_ZUZE_JWGZ = 37,
    EV_GLJS = 38,
    EV_LXJS = 39,
    EV_FSXGL = 40,
    EV_FA_GL_TZ = 41,
    EV_FA_GL_TZ2 = 42,
    EV_FA_LX_TZ = 43,
    EV_FA_GL_GJ = 44,
    EV_FA_LX_GJ = 45,
    EV_AR_START = 46,
    EV_AR1 = 47,
    EV_AR2 = 48,
    EV_AR3 = 49,
    EV_ARBS = 50,
    EV_ARCD = 51,
    EV_ARFG = 52,
    EV_U0TZ = 53,
    EV_U0GJ = 54,
    EV_XBBS = 55,
    EV_BS_ALL = 56,
    EV_YY_P = 57,
    EV_YY_L = 58,
    EV_Z_TIME = 59,
    EV_BS_X_P = 60,
    EV_BS_X_L = 61,
    EV_BS_Y_P = 62,
    EV_BS_Y_L = 63,
    EV_BS_UF_P = 64,
    EV_BS_UF_L = 65,
    EV_BS_U0 = 66,
    EV_BSBE_U0 = 67,
    EV_BE_UO = 68,
    EV_BS_HA = 69,
    EV_SH_BSFZ = 70,
    EV_BS_DB = 71,
    EV_HHGZ = 72,
    EV_HHGZ_P = 73,
    EV_HHGZ_L = 74,
    EV_BSTZ_FA = 75,
    EV_JS_HZ = 76,
    EV_JS_HA = 77,
    EV_JS_POWER = 78,
    EV_JS_L = 79,
    EV_L_LST_T = 80,
    EV_FA_HZ = 81,
    EV_FA_LL_HZ = 82,
    EV_FA_FZ = 83,
    EV_HA_HZ = 84,
    EV_HA_FZ = 85,
    EV_DL_HZ = 86,
    EV_DL_FZ = 87,
    EV_YK_HZ = 88,
    EV_YK_FZ = 89,
    EV_BS_FZMORE = 90,
    EV_X_SWFAIL = 91,
    EV_TQHZ = 92,
    EV_GGDY_TZ = 93,
    EV_GDDY_TZ = 94,
    EV_GDY_TZ = 95,
    EV_DDY_TZ = 96,
    EV_LOWPL_TZ = 97,
    EV_GPL_TZ = 98,
    EV_DPL_TZ = 99,
    EV_GOOSE_QC_QD = 100,
    EV_GOOSE_QC_OK = 101,
    EV_GOOSE_QC_FAIL = 102,
    EV_GOOSE_GL_QD = 103,
    EV_GOOSE_GL_OK = 104,
    EV_GOOSE_GL_FAIL = 105,
    EV_GOOSE_HZ_QD = 106,
    EV_GOOSE_HZ_OK = 107,
    EV_GOOSE_HZ_FAIL = 108,
    EV_GOOSE_GL_TZ = 109,
    EV_GOOSE_GL2_TZ = 110,
    EV_GOOSE_LX_TZ = 111,
    EV_GOOSE_SDLOST_TZ = 112,
    EV_GOOSE_ERRLOST_TZ = 113,
    EV_GOOSE_EXT_TZ = 114,
    EV_BSTZ = 115,
    EV_DLYX = 116,
    EV_IAYX = 117,
    EV_IBYX = 118,
    EV_ICYX = 119,
    EV_I0YX = 120,
    EV_TZFAIL = 121,
    EV_HZFAIL = 122,
    EV_SWFAIL = 123,
    EV_TWYL = 124,
    EV_BH_YB = 125,
    EV_CHZ_YB = 126,
    EV_KZ_YB = 127,
    EV_EDIT_YB = 128,
    EV_TQ_YBTT = 129,
    EV_JL_YBTT = 130,
    EV_GOOSE_YBTT = 131,
    EV_FA_YBTT = 132,
    EV_BH_YBTT = 133,
    EV_TH_WCN = 134,
    EV_KZHL = 135,
    EV_GOOSE_BGN = 136,
    EV_GOOSE_END = 183,
    EV_CTYC = 184,
    EV_CTXXYC = 185,
    EV_FA_LL_EN = 186,
    EV_GOOSE_LL_UNOK = 187,
    EV_GOOSE_GZBS_FA = 188,
    EV_GOOSE_TZBS_FA = 189,
    EV_FA_U0GJ = 190,
    EV_UAB1GDY = 1146,
    EV_UBC1GDY = 1147,
    EV_UCA1GDY = 1148,
    EV_UAB1DDY = 1149,
    EV_UBC1DDY = 1150,
    EV_UCA1DDY = 1151,
    EV_UAB2GDY = 1152,
    EV_UBC2GDY = 1153,
    EV_UCA2GDY = 1154,
    EV_UAB2DDY = 1155,
    EV_UBC2DDY = 1156,
    EV_UCA2DDY = 1157,
    EV_DYSTATUS = 1158,
    EV_PT1ERR = 1159,
    EV_PT2ERR = 1160,
    EV_PT1XXYC = 1161,
    EV_PT2XXYC = 1162,
    EV_BATERR = 1163,
    EV_BAT_OVER = 1164,
    EV_DC1DDY = 1165,
    EV_DC2DDY = 1166,
    EV_BOARDERR = 1167,
    EV_BOARDCOMM = 1168,
    EV_HMIERR = 1169,
    EV_EQU_ERR_HW = 1170,
    EV_EQU_ERR_SW = 1171,
    EV_GOOSE_ERR = 1172,
    EV_GOOSE_DECODE = 1173,
    EV_SYS_GOOSE_ERR = 1174,
    EV_61850_ERR = 1175,
    FAULT_ALL = 1176,
    EV_TT_BAT = 1177,
    EV_BAT_ON = 1178,
    EV_FDL1_TZ = 1179,
    EV_FDL2_TZ = 1180,
    EV_FDL3_TZ = 1181,
    EV_FDL4_TZ = 1182,
    EV_FDL5_TZ = 1183,
    EV_FDL6_TZ = 1184,
    EV_FDL7_TZ = 1185,
    EV_FDL8_TZ = 1186,
    EV_FDL1_GJ = 1187,
    EV_FDL2_GJ = 1188,
    EV_FDL3_GJ = 1189,
    EV_FDL4_GJ = 1190,
    EV_FDL5_GJ = 1191,
    EV_FDL6_GJ = 1192,
    EV_FDL7_GJ = 1193,
    EV_FDL8_GJ = 1194,
    EV_COMM1_ERR = 1195,
    EV_COMM2_ERR = 1196,
    EV_COMM3_ERR = 1197,
    EV_COMM4_ERR = 1198,
    EV_COMM5_ERR = 1199,
    EV_COMM6_ERR = 1200,
    EX_NET1_ERR = 1201,
    EX_NET2_ERR = 1202,
    EV_LINK_EQU1 = 1203,
    EV_LINK_EQU2 = 1204,
    EV_LINK_EQU3 = 1205,
    EV_LINK_EQU4 = 1206,
    EV_LINK_EQU5 = 1207,
    EV_LINK_EQU6 = 1208,
    EV_LINK_EQU7 = 1209,
    EV_LINK_EQU8 = 1210,
    EV_LINK_EQU9 = 1211,
    EV_LINK_EQU10 = 1212,
    EV_MB_HZ = 1213,
    EV_MB_TZ = 1214,
    EV_POWER = 1215,
    EV_TEST = 1216,
    EV_RUN = 1217,
    EV_CHNSJS = 1218,
    EV_ANGSJS = 1219,
    EV_CHNZJS = 1220,
    EV_YH_SELECT = 1221,
    EV_YH_SELTOUT = 1222,
    EV_YH_EXECT = 1223,
    EV_YH_EXFAIL = 1224,
    EV_YT_SELECT = 1225,
    EV_YT_SELTOUT = 1226,
    EV_YT_EXECT = 1227,
    EV_YT_EXFAIL = 1228,
    EV_PLC_HZ = 1229,
    EV_PLC_TZ = 1230,
    EV_HAND_HZ = 1231,
    EV_HAND_TZ = 1232,
    EV_433M_HZ = 1233,
    EV_433M_TZ = 1234,
    EV_PDA_HZ = 1235,
    EV_PDA_TZ = 1236,
    EV_MSG_HZ = 1237,
    EV_MSG_TZ = 1238,
    EV_BAT_AUTOACTIVE = 1239,
    EV_BAT_HANDACTIVE = 1240,
    EV_BAT_HANDACTOFF = 1241,
    EV_BAT_HANDOFF = 1242,
    EV_SET_OK = 1243,
    EV_SET_FAIL = 1244,
    EV_PUBSET_OK = 1245,
    EV_PUBSET_FAIL = 1246,
    EV_YBSET_OK = 1247,
    EV_YBSET_FAIL = 1248,
    EV_CSTSET_OK = 1249,
    EV_CSTSET_FAIL = 1250,
    EV_RTC_INIT = 1251,
    EV_EQUPARA_OK = 1252,
    EV_EQUPARA_FAIL = 1253,
    EV_SIG_RESET = 1254,
    EV_CLEAR_SOE = 1255,
    EV_CLEAR_OPE = 1256,
    EV_INIT_EQUIP = 1257,
    EV_WAVE_OV = 1258,
};
