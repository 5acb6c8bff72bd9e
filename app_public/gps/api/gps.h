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
#pragma once
#include "rt_time.h"

#include <atomic>
#include <cstdint>
#include <ctime>

constexpr int GPS_COMM_TYPE = 7;
constexpr int GPS_PROTOCOL = 10;          // the channel's protocol setting
constexpr int GPS_RECV_BUF = 256;
constexpr int GPS_DATA_MAX = 160;         // bytes before "*"
constexpr int GPS_SV_MAX = 128;
constexpr int GPS_SEND_BLOCK = 50;        // a command's block in the send buffer
constexpr uint32_t GPS_STEP_US = 2000000;
constexpr uint32_t GPS_QUIET_US = 3000000;
constexpr int GPS_STATION_LON = 24;       // station measured values
constexpr int GPS_STATION_LAT = 25;
constexpr int GPS_STATION_SV = 26;

enum GpsFrameState { GPS_FRAME_HEAD = 0, GPS_FRAME_DATA = 1, GPS_FRAME_CHECK = 2, GPS_FRAME_TAIL = 3 };

enum GpsCtrlCmdEnum_ {
    GPS_SET_BUADRATE0_CMD = 0, GPS_SET_BUADRATE1_CMD, GPS_SET_BUADRATE2_CMD, GPS_SET_BUADRATE3_CMD,
    GPS_SET_BUADRATE4_CMD, GPS_SET_BUADRATE5_CMD, GPS_SEL_UPLOAD_RMC_CMD, GPS_SEL_NAVI_SYS_CMD,
    GPS_SEL_UPDATE_FREQ_CMD, GPS_SEL_FACTOR_SET_CMD, GPS_SEL_BD_SYS_CMD, GPS_SEL_GPS_SYS_CMD, GPS_CMD_NUM
};

enum GpsModuleRunStep_ {
    GPS_MODULE_INIT_STEP = 0, GPS_MODULE_BAUD_CHECK_STEP, GPS_MODULE_BAUD_SET_STEP, GPS_MODULE_BAUD_FINISH_STEP,
    GPS_MODULE_NEMA_SEL_STEP, GPS_MODULE_NAVI_SYS_STEP, GPS_MODULE_UPDATE_FREQ_STEP, GPS_MODULE_SYS_STEP,
    GPS_MODULE_NORMAL_RUN_STEP
};

extern const char* const GpsNmeaCmdData[GPS_CMD_NUM];
extern const int GpsCommBuadrateTbl[6];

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

struct GPS_GSV_ST {
    int id, ele, az, cn0;            // -1 for a missing field
    int valid;
};

struct GpsNmeaRmcData {
    char SingleType[3];
    char UtcTime[11];
    char Date[7];
    char DataValidFlag;
    int data_vaild;
    uint32_t data_vaild_time;
    float Latitude, Longtitude;
    char LatitudeDir, LongtitudeDir;
    int Latitude_dd, Latitude_mm;
    float Latitude_ss;
    int Longtitude_dd, Longtitude_mm;
    float Longtitude_ss;
    float Spd, cog;
    struct timespec ts;
    int pluse_count, wait_sync, slave_vaild;
    int bd_sv_num, bd_msg_num, bd_msg_no;
    int gp_sv_num, gp_msg_num, gp_msg_no;
    uint32_t gsv_time;
    GPS_GSV_ST bd_gsv[GPS_SV_MAX], gp_gsv[GPS_SV_MAX];
    uint32_t bd_online_time[GPS_SV_MAX], gp_online_time[GPS_SV_MAX];
};

// The receiver's serial port: the channel's port of the channel table (UART_CHANNEL).
// Rates and parity come from the channel's running parameters (tRunPara.tUartPara),
// the satellite systems from tRunPara.GPS_Mode. -1 for a channel outside 0..10.
int gps_port_of(int chnl);
// Reads what is waiting on the channel's port and frames it byte by byte
// (GPS_Recv): the receive step of the channel's thread. Bytes read, 0 none,
// negative the port's read result (-2 closed).
int gps_port_recv(gps_comm* p);

extern GpsNmeaRmcData g_gps_rmc;
extern std::atomic<uint32_t> g_gps_bad_checksum;   // sentences dropped; writer: main loop

void GPSCommInit(gps_comm* p, int chnl);
void GPS_Recv(gps_comm* p, uint8_t byte);
void GPS_Comm_App(gps_comm* p);
void GpsModuleFunInit(gps_comm* p);
void GpsSwitchBaudrateFun(gps_comm* p, int code);
int GpsRecvDataFrameHandler(gps_comm* p);
// Queues a command as a 50-byte block (the text, then zero bytes) in the
// channel's send buffer: len, -1 bad arguments, -2 the port is not open, -3 a
// frame still waits.
int GPS_Comm_Send(gps_comm* p, const char* data, int len);
// 1 while a sentence with a valid checksum arrived within the last 3 s.
int gps_comm_alive(const gps_comm* p);
// 1 when the exclusive-or between "$" and "*" equals the two hex digits after "*".
int CheckDataFrameVaild(const uint8_t* s, int len);
uint8_t gps_crc(const uint8_t* p, int len);

// Field helpers on one sentence s[0..len): pos is the index of a comma.
int GetParamDataChar(const char* s, int len, int pos, char* data, int max_len);
int GetParamDataValue(const char* s, int len, int pos, float* data);
int gps_char_data_get(const char* s, int len, int pos, char end, int* data);
int UtcTimeToSysTime(rtc_time_t* rtc, const GpsNmeaRmcData* rmc, int opt);
float gps_angle_calc(float ddmm);
void gps_dms_calc(float ddmm, int* dd, int* mm, float* ss);
double _pow10(int n);

int gps_data_valid_get();
int is_gps_alive();
void gps_init_step_set(gps_comm* p, int step);
int gps_info_printf();
