// run_para.h — the running parameters RUN_PARA: the 127 stored equipment
// parameters converted once into what the telecontrol channels, the network
// servers, the remote control, the battery schedule, the signal reset and the
// panel read (times in ticks of 1600 per second where named so).
//
// Unlike the running settings, tRunPara is built in place (one copy). The
// builder compares every communication parameter with its running value and
// marks exactly the serial channels (bInit) and network blocks (bInit, changed)
// that differ, so only those are re-initialised.
//
// Writer: MakeRunPara in the main loop. Readers: the serial channel threads and
// the IEC 104 socket threads, without a lock; the builder changes a channel's
// line only together with its bInit, and the channels act on bInit through
// IEC_CommInit in the same main-loop pass.
#pragma once
#include <cstdint>

#include "set_store.h"

constexpr int RUNPARA_UART_NUM = 11;   // serial channels 0..10
constexpr int RUNPARA_NET_NUM = 5;     // network blocks 0..4

struct SERIAL_PARA {
    uint16_t wBaud;       // bit/s
    uint16_t wParity;     // 0 none, 1 even, 2 odd
    uint16_t wProtocol;   // ProtocolList value
    int bInit;            // set by the builder, cleared by the serial layer
    int b101PH;           // balanced IEC 101
};

struct NET_PARA {
    uint32_t wIp, wGate, wMask;   // IPv4, most significant byte = first number
    uint16_t wProtocol;           // network layer
    int bInit;                    // set by the builder, cleared by the network layer
    uint8_t changed;              // NET_CHG_* of this build
    uint8_t ethid;                // interface 0..3 ("网口1".."网口4")
    uint8_t index, old_ethid, old_index;   // network layer
    uint32_t wRouteNet, wRouteNetMask, wRouteGate;
};

struct RUN_PARA {
    uint16_t byAddr;
    int bDPI, bSDPI;
    int YKtype;
    int bYcBDH, bYcFloat;
    float fYcTime;
    int bAutoSendYc;
    int bDeadType;
    int bAutoCos, bEvPara;
    uint32_t dYKTime;     // ticks
    uint32_t dSM2Time;    // s
    int b101Addr2Byte, b101App2Byte, b101Cot2Byte;
    uint16_t w104Port;
    uint16_t w104AckTime, w104TestTime;   // s
    uint16_t w104K, w104W;                // stored doubled
    int b104Client;
    uint32_t ip104Master1, ip104Master2, ip104Master3, ip104Master4;
    uint32_t ip104Master[4];
    uint32_t ip104Link[8];
    uint32_t dLinkCallTime;
    SERIAL_PARA tUartPara[RUNPARA_UART_NUM];
    NET_PARA tNetPara[RUNPARA_NET_NUM];
    uint16_t GPS_Mode;
    int bGPS;
    uint32_t dTBatBegin;      // s
    uint32_t dTBatInterval;   // s
    float bat_alarm;
    int bAutoRst;
    uint32_t dTRstT;          // ticks
    uint32_t dLightTime, dMainTime;   // ticks
    uint32_t dLinkStateCh;
    uint16_t wYXFD, wFZMC, wHZMC;     // ms
    float wDC_ZERO;
    uint16_t wFAFZT, wFAHZT;          // ms
    SYSTEM_DATA sysData;
    uint16_t wPassword;
    char wPasswordstr[10];
    char wPasswordstr2[10];
    int sock_104_flag;
    int b_lb_master, b_ypar_slave;
};

extern RUN_PARA tRunPara;   // writer: MakeRunPara (main loop)

void MakeRunPara(int bFirstInit, int bUboot);
int get_ethcnt(int no, int eth_id);
int set_get_network_id_from_socket(int sock);
