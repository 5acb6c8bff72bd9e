// set_table.h — the setting description tables: one constant row per value the
// operator can set (public settings, line settings, internal settings, equipment
// parameters, the clock fields, the password prompts), the selection lists those
// rows choose from, the display groups and the unit texts.
//
// A row's position in its table is the value's index everywhere: in the stored
// block (one 32-bit slot per row, headings included), in the files for the tools
// and in the builders of the running settings and parameters. Changing the order
// of rows changes the meaning of stored data.
//
// Everything here is constant data, read by any thread; the only state is the
// panel's display index and the flag gb_yx_ac, both written by the main loop.
#pragma once
#include <cstddef>
#include <cstdint>

// wType: kind of value.
constexpr uint16_t SET_KIND_LIST  = 1;    // index into a selection list
constexpr uint16_t SET_KIND_FLOAT = 2;    // real number
constexpr uint16_t SET_KIND_COUNT = 3;    // whole number: small counts and indices
constexpr uint16_t SET_KIND_ADDR  = 4;    // whole number: addresses, ports, seconds
constexpr uint16_t SET_KIND_MS    = 5;    // whole number: milliseconds
constexpr uint16_t SET_KIND_IP    = 6;    // IPv4 address, raw word, MSB = first octet
constexpr uint16_t SET_KIND_DATE  = 7;    // date as a count of seconds, raw word
constexpr uint16_t SET_KIND_TIME  = 8;    // time of day, raw word (in no table)
constexpr uint16_t SET_KIND_PASS  = 9;    // password
constexpr uint16_t SET_KIND_HEAD  = 10;   // group heading, no value (slot holds 0)

// Kinds 6 to 8 are stored as raw 32-bit words and never range-tested as floats.
inline bool set_kind_is_raw(uint16_t wType) { return wType >= SET_KIND_IP && wType <= SET_KIND_TIME; }

struct SET_LIST {
    const char* str;    // GBK text as shown, blanks included
    uint32_t dat;       // what the entry means: a baud rate, a channel, a protocol number
};

struct TSETTABLE {
    uint16_t wType;      // SET_KIND_*
    uint16_t wUnit;      // index into SetUints
    char szName[32];     // GBK, NUL-terminated
    float fMin;
    float fMax;
    float fDef;          // factory default (not read for kinds 6 to 8)
    union {
        const SET_LIST* list;   // kind 1: the selection list
        uintptr_t list_raw;     // kinds 6 to 8: the raw 32-bit factory default
    };
    int listnum;         // entries of list, 0 when none
    uint32_t group;      // index into SetGroups
    uint32_t ParId;      // remote parameter address, 0 when not offered remotely
    uint8_t data_type;   // type tag of the remote parameter service
};

struct BH_SET_GROUP {
    uint8_t group;       // 0 protection, 1 public, 2 equipment parameters, 3 internal,
                         // 4 synchro-check and islanding pages, 5 spare
    uint8_t defval;
    uint8_t set_yb;
    uint8_t group_sub;   // own index
    const char* group_name;
    const char* item_name;
};

constexpr int PUB_SET_NUM    = 41;
constexpr int SW_SET_NUM     = 165;
constexpr int CST_SET_NUM    = 78;
constexpr int EQUIP_PARA_NUM = 127;
constexpr int SET_GROUP_NUM  = 31;
constexpr int SET_UNIT_NUM   = 18;

extern const char* const SetUints[SET_UNIT_NUM];
extern const BH_SET_GROUP SetGroups[SET_GROUP_NUM];

extern const SET_LIST TTList[2], TZList[2], FSXList[3], CHZList[3], CHJSList[2], WCNList[2],
    TA0List[4], TAList[2], TVList[2], AIList[2], BaudList[8], ParityList[3], ProtocolList[13],
    DeadList[5], LightList[6], MainList[6], EvtParaList[2], KGFunList[3], RemoteList[2],
    GprsList[3], TimeList[5], YXTypeList[3], YKTypeList[3], YCTypeList[3], IEC101AddrList[2],
    TZCKList[3], TZGJList[4], DLList[4], HHFunList[3], Net_Eth_List[4], FA_List[3], WFList[2],
    JMList[3], JDTYPE[4], XDLQDList[2], PQILIST[2], KGFun1List[2], T104ServerList[2],
    TVolSelList[12], HZList[2], TGooseKG[4], TGooseFA[2], THHTYPE[2], TFA_Type[3], TPT_Type[4],
    EQUList[2], YCTypeDead[2], PUList[3], LinkList[8], YcIdTypeList[2], DISPMODEList[2],
    GOOSE_NET_List[3], HMI_KEY_List[2], TGooseKGWZTYPE[2], UYY_List[2], HisFileFormatList[2],
    ALLQUIT_List[2], BHorFA_List[4], DI_POW_List[2], VOLTYPEList[3];

extern const TSETTABLE tPubSetTable[PUB_SET_NUM];
extern const TSETTABLE tSwSetTable[SW_SET_NUM];
extern const TSETTABLE tCstSetTable[CST_SET_NUM];
extern const TSETTABLE tEquipParaTable[EQUIP_PARA_NUM];
// The user password prompt; its default is the factory password that a stored
// password falls back to when its check fails.
extern const TSETTABLE tCodeTable[1];

// Position of `list` in g_list_all, -1 when it is not there.
int set_get_list_index(const SET_LIST* list);

