// gps_priv.h — what the folder's own files share of gps, beside its contract
// api/gps.h.
#pragma once
#include "api/gps.h"
#include "rt_time.h"

constexpr int GPS_PROTOCOL = 10;          // the channel's protocol setting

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

void GpsModuleFunInit(gps_comm* p);
void GpsSwitchBaudrateFun(gps_comm* p, int code);

// Queues a command as a 50-byte block (the text, then zero bytes) in the
// channel's send buffer: len, -1 bad arguments, -2 the port is not open, -3 a
// frame still waits.
int GPS_Comm_Send(gps_comm* p, const char* data, int len);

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

void gps_init_step_set(gps_comm* p, int step);
int gps_info_printf();

int gps_data_valid_get();
int is_gps_alive();
