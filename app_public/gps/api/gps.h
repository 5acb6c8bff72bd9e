// gps.h — the satellite receiver (GPS and BeiDou, NMEA output, CASIC "$PCAS" set-up)
// on a serial channel whose protocol setting is 10.
//
// GPS_Recv frames bytes into one sentence on the channel's receive thread and
// hands it over with bData; GPS_Comm_App (100 ms main loop) runs the set-up step
// machine (baud scan, baud command, sentence selection, fix rate, satellite
// systems; one step at most every 2 s) and handles the waiting sentence: RMC
// gives the fix and the station values longitude and latitude, GSV the
// satellite tables and the station value number of satellites. Every sentence's
// checksum is verified: a sentence with a wrong one is dropped and counted in
// g_gps_bad_checksum. Every field count and number is bounded before use.
//
// The receiver's channel is a serial channel (iec_comm.h): its transfer thread
// feeds GPS_Recv, the set-up reconfigures the port at the scanned or configured
// rate and leaves each command in the channel's send buffer as a 50-byte block
// (the text, then zero bytes). The station values go to the station side's
// measured values (g_sw_pub.ac_in). The system clock is never set from the receiver.
//
// The door of app_public/gps: this header is the folder's whole contract.
// Who calls what, from which thread:
//  - GPSCommInit: IEC_CommInit (app/telecontrol iec_comm, main loop, from the
//    parameter rebuild) builds the channel's engine instance.
//  - GPS_Recv: the channel's transfer thread "uart_isr_%d", byte by byte; it hands a
//    framed sentence to the main loop through bData (release / acquire).
//  - GPS_Comm_App and gps_comm_alive: the channel's main-loop step (IECCommTask,
//    100 ms main loop); the set-up step machine and the sentence handling run there.
//  - GpsRecvDataFrameHandler handles one waiting sentence (main loop; the NMEA fuzz
//    harness calls it directly); GPS_DATA_MAX and GPS_RECV_BUF size its input.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>

constexpr int GPS_COMM_TYPE = 7;           // the receiver instance's type
constexpr int GPS_RECV_BUF = 256;
constexpr int GPS_DATA_MAX = 160;         // bytes before "*"

struct gps_comm {
    int chnl;
    int type;
    std::atomic<int> cTypeCounter;   // writer: receive thread
    std::atomic<int> cRecvCnt;       // writers: receive thread, main loop once handled
    uint8_t arrRecvBuf[GPS_RECV_BUF];
    std::atomic<int> bData;          // 1 receive thread -> main loop; 0 main loop
    int GpsModuleRunStep;
    int baud_index;                  // baud scan position
    uint32_t recv_wait_time;
    int recv_handle;
    uint32_t us_valid;               // main loop: time of the last sentence with a valid checksum
    int bValidSeen;
};


void GPSCommInit(gps_comm* p, int chnl);
void GPS_Recv(gps_comm* p, uint8_t byte);
void GPS_Comm_App(gps_comm* p);
int GpsRecvDataFrameHandler(gps_comm* p);
// 1 while a sentence with a valid checksum arrived within the last 3 s.
int gps_comm_alive(const gps_comm* p);
