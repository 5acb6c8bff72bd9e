// gps.cpp — NMEA framing, "$PCAS" set-up steps, RMC and GSV parsing (see header).
#include "gps_priv.h"
#include "iec_comm.h"
#include "sw_obj.h"
#include "plat_clock.h"
#include "rt_printf.h"
#include "run_para.h"
#include "sys_time.h"
#include "uart.h"
#include "ustimer.h"

#include <cstdio>
#include <cstring>

// Turns bytes from the receiver's port into checked sentences and steers the receiver through its
// set-up. GPS_Recv frames on the receive thread and raises bData; GPS_Comm_App then runs one
// set-up step if due, has the sentence handled and lowers bData again. The two halves depend on
// each other: the baud scan keeps trying rates until the handler sees a valid checksum and moves
// the step on. Parsed RMC and GSV fields collect in g_gps_rmc, which is common to the channels,
// and position and satellite count go on to the station values.
const char* const GpsNmeaCmdData[GPS_CMD_NUM] = {
    "$PCAS01,0*1C\r\n", "$PCAS01,1*1D\r\n", "$PCAS01,2*1E\r\n", "$PCAS01,3*1F\r\n",
    "$PCAS01,4*18\r\n", "$PCAS01,5*19\r\n", "$PCAS03,0,0,0,4,1,0,0,0*07\r\n", "$PCAS04,3*1A\r\n",
    "$PCAS02,1000*2E\r\n", "$PCAS10,3*1F\r\n", "$PCAS04,2*1B\r\n", "$PCAS04,1*18\r\n",
};
// The index is the rate code used throughout: baud_index walks this table, and the same number
// picks the matching rate command from GpsNmeaCmdData. Code 4, for example, is 57600 here and
// "$PCAS01,4" there, so the two tables must keep the same order.
const int GpsCommBuadrateTbl[6] = {4800, 9600, 19200, 38400, 57600, 115200};

// Written by the sentence handlers and the set-up step GPS_MODULE_SYS_STEP. A sentence without a
// fix leaves the last position and data_vaild as they were.
GpsNmeaRmcData g_gps_rmc;
std::atomic<uint32_t> g_gps_bad_checksum{0};

namespace {

uint32_t g_step_time = 0;    // the 2 s step timer shared by all GPS channels
// Lets the very first step run at once; without it g_step_time = 0 would be taken for the time of
// a real step.
bool g_step_started = false;

void send_cmd(gps_comm* p, int cmd) { GPS_Comm_Send(p, GpsNmeaCmdData[cmd], static_cast<int>(std::strlen(GpsNmeaCmdData[cmd]))); }

int baud_code(int baud)
{
    for (int i = 0; i < 5; ++i)
        if (GpsCommBuadrateTbl[i] == baud) return i;
    return -1;
}

int hexval(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Signed Q16 keeps 16 fraction bits: 116.5 becomes 7634944. The 64-bit result leaves room for
// whole parts that would not fit 32 bits.
int64_t to_q16(double v) { return static_cast<int64_t>(v * 65536.0); }

// Position and satellite count are station measured values (signed Q16).
void station(int index, int64_t q16)
{
    if (index >= 0 && index < PUB_AC_NUM) g_sw_pub.ac_in[index] = q16;
}

bool chnl_ok(int chnl) { return chnl >= 0 && chnl < RUNPARA_UART_NUM; }
int configured_baud(int chnl) { return chnl_ok(chnl) ? tRunPara.tUartPara[chnl].wBaud : 0; }
int configured_parity(int chnl) { return chnl_ok(chnl) ? tRunPara.tUartPara[chnl].wParity : 0; }

int port_reopen(int chnl, int baud, int parity)
{
    const int port = gps_port_of(chnl);
    return port < 0 ? -1 : uart_open(port, baud, parity);
}

// A command waits in the channel's send buffer only until the next transfer
// cycle; what a reset must drop is the receiver's
// half sentence (done by the callers) and the unread input, which uart_open
// discards when it sets the line.
void port_reset(int) {}

// Index of the comma after field k (k = 0 is the sentence name), or -1.
int comma(const char* s, int len, int k)
{
    int n = 0;
    for (int i = 0; i < len; ++i) {
        if (s[i] == '*') return -1;
        // n counts the commas passed so far, so with k = 0 the first comma matches: in
        // "$GNRMC,08..." that is index 6. A '*' ends the search, as no field lies beyond it.
        if (s[i] == ',' && n++ == k) return i;
    }
    return -1;
}

int handle_rmc(const char* s, int len)
{
    GpsNmeaRmcData& r = g_gps_rmc;
    // The two talker letters are stored before the fix status is looked at, so they follow the
    // receiver even without a fix. handle_gsv reads them to decide whose satellite count reaches
    // the station.
    r.SingleType[0] = s[1], r.SingleType[1] = s[2], r.SingleType[2] = 0;
    int pos = comma(s, len, 0);
    if (pos < 0) return 0;
    // Each reader returns the index of the separator that ends its field, which is the start for
    // the next call. The calls must therefore stay in the sentence's field order: time, status,
    // latitude, its letter, longitude, its letter, speed, course, date.
    pos = GetParamDataChar(s, len, pos, r.UtcTime, sizeof r.UtcTime - 1);
    char status[2];
    pos = GetParamDataChar(s, len, pos, status, 1);
    // An empty or overlong status field leaves status[0] at 0 and so counts as no fix. Nothing of
    // the position has been touched yet at this point.
    if (status[0] != 'A') return 0;
    r.DataValidFlag = 'A';
    // Only the first fix sets the time stamp; later ones find data_vaild already 1.
    if (!r.data_vaild) r.data_vaild_time = ustimer_get_origin();
    r.data_vaild = 1;
    char dir[2];
    float lat = 0, lon = 0, spd = 0, cog = 0;
    pos = GetParamDataValue(s, len, pos, &lat);
    pos = GetParamDataChar(s, len, pos, dir, 1);
    r.LatitudeDir = dir[0];
    pos = GetParamDataValue(s, len, pos, &lon);
    pos = GetParamDataChar(s, len, pos, dir, 1);
    r.LongtitudeDir = dir[0];
    pos = GetParamDataValue(s, len, pos, &spd);
    pos = GetParamDataValue(s, len, pos, &cog);
    GetParamDataChar(s, len, pos, r.Date, sizeof r.Date - 1);
    r.Latitude = lat, r.Longtitude = lon, r.Spd = spd, r.cog = cog;
    r.pluse_count = 0;
    r.wait_sync = 1;
    rtc_time_t t{};
    // ts changes only when date and time are plausible; otherwise the earlier value stays while
    // the position is still taken. The parsed year has two digits, hence the 2000, and t.ms
    // carries the seconds as well, so 36000 gives second 36.
    if (UtcTimeToSysTime(&t, &r, 0) == 0) {
        r.ts.tv_sec = static_cast<time_t>(_mktime(t.year + 2000u, t.month, t.day, t.hour, t.min, t.ms / 1000)) +
                      GPS_LOCAL_OFFSET_S;
        r.ts.tv_nsec = 0;
    }
    r.DataValidFlag = 'Y';
    // A position is degrees and minutes (ddmm.mmmm / dddmm.mmmm): outside 90 and
    // 180 degrees it is a corrupted field, and neither it nor its degrees and
    // minutes are passed on (the whole-degree conversion would overflow).
    if (lat >= 0 && lat <= 9000 && lon >= 0 && lon <= 18000) {
        gps_dms_calc(lat, &r.Latitude_dd, &r.Latitude_mm, &r.Latitude_ss);
        gps_dms_calc(lon, &r.Longtitude_dd, &r.Longtitude_mm, &r.Longtitude_ss);
        station(GPS_STATION_LON, to_q16(gps_angle_calc(lon)));
        station(GPS_STATION_LAT, to_q16(gps_angle_calc(lat)));
    }
    // With the first character zero, UtcTimeToSysTime refuses both texts, so a used time cannot be
    // converted a second time.
    r.UtcTime[0] = 0;
    r.Date[0] = 0;
    return 1;
}

int handle_gsv(const char* s, int len)
{
    GpsNmeaRmcData& r = g_gps_rmc;
    int num = 0, no = 0, sv = 0;
    // Index 7 is the first character after "$GPGSV,". Three numbers follow: messages in the group,
    // this message's number, and satellites in view.
    int pos = gps_char_data_get(s, len, 7, ',', &num);
    if (pos < 0) return 0;
    pos = gps_char_data_get(s, len, pos + 1, ',', &no);
    if (pos < 0) return 0;
    int p2 = gps_char_data_get(s, len, pos + 1, ',', &sv);
    // The satellite count may be the sentence's last field, ended by '*' instead of a comma. The
    // first try fails at the '*' and this one picks the number up.
    if (p2 < 0) p2 = gps_char_data_get(s, len, pos + 1, '*', &sv);
    if (p2 < 0 || sv < 0 || sv > GPS_SV_MAX) return 0;   // bounded before it is used
    GPS_GSV_ST* table;
    uint32_t* online;
    if (s[1] == 'B' && s[2] == 'D') {
        r.bd_msg_num = num, r.bd_msg_no = no, r.bd_sv_num = sv;
        // The talker of the last RMC decides which count is passed on: the BD count when it was
        // "BD", the GP count further down when it was "GN". The shift by 16 makes the number Q16.
        if (std::strstr(r.SingleType, "BD")) station(GPS_STATION_SV, static_cast<int64_t>(sv) << 16);
        table = r.bd_gsv, online = r.bd_online_time;
    } else if (s[1] == 'G' && s[2] == 'P') {
        r.gp_msg_num = num, r.gp_msg_no = no, r.gp_sv_num = sv;
        if (std::strstr(r.SingleType, "GN")) station(GPS_STATION_SV, static_cast<int64_t>(sv) << 16);
        table = r.gp_gsv, online = r.gp_online_time;
    } else {
        return 0;
    }
    uint32_t now = ustimer_get_origin();
    r.gsv_time = now;
    // Each message fills four table rows starting at 4 * (no - 1). Number 31 ends at row 123,
    // inside the 128 rows; a larger one would run past the table. The counts stored above are kept
    // either way.
    if (no < 1 || no > 31) return 1;
    pos = p2;
    // Each round expects pos on the comma before a satellite's group of id, elevation, azimuth and
    // signal. A sentence with fewer than four satellites ends the loop at its '*'.
    for (int k = 0; k < 4 && pos < len && s[pos] == ','; ++k) {
        int v[4] = {-1, -1, -1, -1};
        for (int f = 0; f < 4; ++f) {
            // When the sentence ends inside a group, the remaining fields keep their -1.
            if (pos >= len || (s[pos] != ',' && f > 0)) break;
            int q = gps_char_data_get(s, len, pos + 1, ',', &v[f]);
            if (q < 0) q = gps_char_data_get(s, len, pos + 1, '*', &v[f]);
            // In "02,45,120,,05" the signal field is empty, so both reads fail. Stepping to the
            // next separator stores -1 for it and keeps the following satellite aligned.
            if (q < 0) {   // an empty field: skip to the next separator
                q = pos + 1;
                while (q < len && s[q] != ',' && s[q] != '*') ++q;
                v[f] = -1;
            }
            pos = q;
        }
        GPS_GSV_ST& e = table[4 * (no - 1) + k];
        e.id = v[0], e.ele = v[1], e.az = v[2], e.cn0 = v[3], e.valid = 1;
        online[4 * (no - 1) + k] = now;
        if (pos >= len || s[pos] == '*') break;
    }
    return 1;
}

// GPS_Recv's framing: byte `c` kept at position `n`, or the sentence dropped
// so that the next '$' starts one again.
void recv_keep(gps_comm* p, int n, uint8_t c)
{
    // Relaxed order is enough for the count, because the main loop reads it only after bData,
    // whose release store publishes the buffer and the count together.
    p->arrRecvBuf[n] = c;
    p->cRecvCnt.store(n + 1, std::memory_order_relaxed);
}
void recv_drop(gps_comm* p)
{
    p->cRecvCnt.store(0, std::memory_order_relaxed);
    p->cTypeCounter.store(GPS_FRAME_HEAD, std::memory_order_relaxed);
}

}  // namespace

int gps_port_of(int chnl) { return chnl_ok(chnl) ? UART_CHANNEL[chnl] : -1; }

// Loops until the port has nothing more. A negative read result is returned only if no byte came
// before it in this call; otherwise the byte total wins.
int gps_port_recv(gps_comm* p)
{
    if (!p) return -1;
    const int port = gps_port_of(p->chnl);
    if (port < 0) return -1;
    uint8_t buf[GPS_RECV_BUF];
    int total = 0;
    for (;;) {
        const int n = uart_read(port, buf, sizeof buf);
        if (n <= 0) return total > 0 ? total : n;
        for (int i = 0; i < n; ++i) GPS_Recv(p, buf[i]);
        total += n;
    }
}

// Puts the instance at the start of the set-up, with framing waiting for '$'. The 2 s step timer
// is not reset here, since it does not belong to one instance.
void GPSCommInit(gps_comm* p, int chnl)
{
    if (!p) return;
    p->cTypeCounter.store(GPS_FRAME_HEAD);
    p->cRecvCnt.store(0);
    p->bData.store(0);
    std::memset(p->arrRecvBuf, 0, sizeof p->arrRecvBuf);
    p->GpsModuleRunStep = GPS_MODULE_INIT_STEP;
    p->baud_index = 0;
    p->recv_wait_time = 0;
    p->recv_handle = 0;
    p->chnl = chnl;
    p->type = GPS_COMM_TYPE;
    p->us_valid = 0;
    p->bValidSeen = 0;
}

void GPS_Recv(gps_comm* p, uint8_t c)
{
    if (!p) return;
    // Buffer and count belong to the main loop while bData is 1, so bytes arriving now are
    // discarded and the count is left alone. Going back to GPS_FRAME_HEAD makes framing wait for
    // the next '$' instead of joining a sentence halfway.
    if (p->bData.load(std::memory_order_acquire)) {   // the main loop still holds a sentence
        p->cTypeCounter.store(GPS_FRAME_HEAD, std::memory_order_relaxed);
        return;
    }
    int n = p->cRecvCnt.load(std::memory_order_relaxed);
    switch (p->cTypeCounter.load(std::memory_order_relaxed)) {
    case GPS_FRAME_HEAD:
        if (c == '$') {
            recv_keep(p, 0, c);
            p->cTypeCounter.store(GPS_FRAME_DATA, std::memory_order_relaxed);
        } else {
            p->cRecvCnt.store(0, std::memory_order_relaxed);
        }
        break;
    // A '$' inside the data is kept like other text and does not restart the frame; a sentence
    // glued together that way is left to the checksum.
    case GPS_FRAME_DATA:
        if (c == 0) {   // NMEA text is printable: a zero byte is line noise, never a sentence
            recv_drop(p);
        } else if (c == '*') {
            recv_keep(p, n, c);
            p->cTypeCounter.store(GPS_FRAME_TAIL, std::memory_order_relaxed);
        } else if (n < GPS_DATA_MAX) {
            recv_keep(p, n, c);
        } else {
            recv_drop(p);
        }
        break;
    case GPS_FRAME_TAIL: {
        // Number of bytes already stored after the '*'. For "*1C\r\n" it is 0 at '1', 1 at 'C', 2
        // at the return and 3 at the newline, so a fourth byte other than newline drops the
        // sentence.
        int tail = n - 1 - static_cast<int>(std::strchr(reinterpret_cast<char*>(p->arrRecvBuf), '*') - reinterpret_cast<char*>(p->arrRecvBuf));
        if (c == '\n') {
            recv_keep(p, n, c);
            p->cTypeCounter.store(GPS_FRAME_HEAD, std::memory_order_relaxed);
            // Must come after the last byte and the count are stored: from here on the main loop
            // may read them.
            p->bData.store(1, std::memory_order_release);
        } else if (tail < 3) {
            recv_keep(p, n, c);
        } else {
            recv_drop(p);
        }
        break;
    }
    default:
        recv_drop(p);
        break;
    }
    // Keeps arrRecvBuf a text for the '*' search above; 160 + 1 + 4 bytes stay far below 256.
    int m = p->cRecvCnt.load(std::memory_order_relaxed);
    if (m < GPS_RECV_BUF) p->arrRecvBuf[m] = 0;
}

void GPS_Comm_App(gps_comm* p)
{
    if (!p) return;
    // Runs before the waiting sentence is looked at, so a step that changes the rate also throws
    // away what was framed at the old one.
    GpsModuleFunInit(p);
    if (p->bData.load(std::memory_order_acquire)) {
        GpsRecvDataFrameHandler(p);
        // The count is cleared before bData is released, so the receive thread finds an empty
        // buffer as soon as it may write again.
        p->cRecvCnt.store(0, std::memory_order_relaxed);
        p->bData.store(0, std::memory_order_release);
    }
}

// Used by the scan, with no parity whatever the channel's own setting; the configured parity comes
// in at GPS_MODULE_BAUD_FINISH_STEP. Clearing the framing state drops the half sentence read at
// the previous rate.
void GpsSwitchBaudrateFun(gps_comm* p, int code)
{
    if (!p || code < 0 || code > 5) return;
    port_reset(p->chnl);
    p->cTypeCounter.store(GPS_FRAME_HEAD);
    p->cRecvCnt.store(0);
    p->bData.store(0);
    port_reopen(p->chnl, GpsCommBuadrateTbl[code], UART_PARITY_NONE);
}

void GpsModuleFunInit(gps_comm* p)
{
    if (!p) return;
    uint32_t now = ustimer_get_origin();
    // Limits the machine to one step per 2 s. That also spaces out the commands, as the send
    // buffer refuses a new one while a frame still waits.
    if (g_step_started && ustimer_get_duration(g_step_time) < GPS_STEP_US) return;
    g_step_started = true;
    g_step_time = now;
    switch (p->GpsModuleRunStep) {
    case GPS_MODULE_INIT_STEP:
        // The scan starts at code 1, 9600, climbs to 115200 and then wraps to 4800, so one full
        // round takes 12 s.
        p->baud_index = 1;
        p->GpsModuleRunStep = GPS_MODULE_BAUD_CHECK_STEP;
        break;
    case GPS_MODULE_BAUD_CHECK_STEP:
        // This step repeats until GpsRecvDataFrameHandler sees a valid sentence and moves on to
        // GPS_MODULE_BAUD_SET_STEP. The port is then still at the rate that worked.
        GpsSwitchBaudrateFun(p, p->baud_index);
        p->baud_index = (p->baud_index + 1) % 6;
        break;
    case GPS_MODULE_BAUD_SET_STEP: {
        int code = baud_code(configured_baud(p->chnl));
        // The receiver still listens at the scanned rate, so the command has to go out before the
        // port changes. The reopening waits for the next step, 2 s later.
        if (code >= 0) send_cmd(p, code);
        p->GpsModuleRunStep = GPS_MODULE_BAUD_FINISH_STEP;
        break;
    }
    case GPS_MODULE_BAUD_FINISH_STEP:
        port_reset(p->chnl);
        p->cTypeCounter.store(GPS_FRAME_HEAD);
        p->cRecvCnt.store(0);
        p->bData.store(0);
        port_reopen(p->chnl, configured_baud(p->chnl), configured_parity(p->chnl));
        send_cmd(p, GPS_SEL_UPLOAD_RMC_CMD);
        p->GpsModuleRunStep = GPS_MODULE_UPDATE_FREQ_STEP;
        break;
    // Reached only from normal run, when a valid sentence that is neither RMC nor GSV shows that
    // the receiver sends something else than was selected.
    case GPS_MODULE_NEMA_SEL_STEP:
        send_cmd(p, GPS_SEL_UPLOAD_RMC_CMD);
        p->GpsModuleRunStep = GPS_MODULE_NAVI_SYS_STEP;
        break;
    case GPS_MODULE_NAVI_SYS_STEP:
        send_cmd(p, GPS_SEL_NAVI_SYS_CMD);
        p->GpsModuleRunStep = GPS_MODULE_NORMAL_RUN_STEP;
        break;
    case GPS_MODULE_UPDATE_FREQ_STEP:
        send_cmd(p, GPS_SEL_UPDATE_FREQ_CMD);
        p->GpsModuleRunStep = GPS_MODULE_SYS_STEP;
        break;
    case GPS_MODULE_SYS_STEP: {
        const int mode = tRunPara.GPS_Mode;
        if (mode == 1) {
            rt_printf("选择北斗系统.\r\n");
            send_cmd(p, GPS_SEL_BD_SYS_CMD);
        } else if (mode == 2) {
            rt_printf("选择GPS系统.\r\n");
            send_cmd(p, GPS_SEL_GPS_SYS_CMD);
        } else {
            rt_printf("选择北斗/GPS系统.\r\n");
            send_cmd(p, GPS_SEL_NAVI_SYS_CMD);
        }
        // Satellites of the former selection must not linger, so counts and rows are cleared when
        // the systems are chosen anew.
        g_gps_rmc.bd_sv_num = g_gps_rmc.gp_sv_num = 0;
        for (auto& e : g_gps_rmc.bd_gsv) e.valid = 0;
        for (auto& e : g_gps_rmc.gp_gsv) e.valid = 0;
        p->recv_wait_time = now;
        // Restarts the quiet time: for the next 3 s sentences are checked and count as a sign of
        // life, but their content is not used.
        p->recv_handle = 0;
        p->GpsModuleRunStep = GPS_MODULE_NORMAL_RUN_STEP;
        break;
    }
    default:
        break;
    }
}

// Exclusive-or over the bytes; a null pointer gives 0. For "PCAS01,0" the result is 0x1C, the two
// digits that end the first command.
uint8_t gps_crc(const uint8_t* p, int len)
{
    uint8_t x = 0;
    for (int i = 0; p && i < len; ++i) x ^= p[i];
    return x;
}

int CheckDataFrameVaild(const uint8_t* s, int len)
{
    if (!s || len < 4 || s[0] != '$') return 0;
    int star = -1;
    for (int i = 1; i < len; ++i)
        if (s[i] == '*') { star = i; break; }
    // Both hex digits must lie inside the sentence. The shortest text accepted is "$*00", whose
    // empty content has checksum 0.
    if (star < 0 || star + 2 >= len) return 0;
    int h = hexval(s[star + 1]), l = hexval(s[star + 2]);
    uint8_t tmp = gps_crc(s + 1, star - 1);
    if (h < 0 || l < 0) return 0;
    uint8_t add = static_cast<uint8_t>(h << 4 | l);
    if (tmp != add) {
        rt_printf("tmp=0x%02X,AddValue=0x%02X\r\n", tmp, add);
        return 0;
    }
    return 1;
}

// Expects the caller to hold the sentence, with bData at 1 or no receive thread running. Returns 1
// for a sentence that was used or only recognised as another type, and 0 for one that was dropped,
// held back or had no usable fields.
int GpsRecvDataFrameHandler(gps_comm* p)
{
    if (!p) return 0;
    const int len = p->cRecvCnt.load(std::memory_order_relaxed);
    if (len <= 0 || len > GPS_RECV_BUF) return 0;
    const char* s = reinterpret_cast<const char*>(p->arrRecvBuf);
    if (!CheckDataFrameVaild(p->arrRecvBuf, len)) {   // noise, or a rate that does not match
        g_gps_bad_checksum.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    // Noted before the quiet time is tested, so gps_comm_alive stays 1 while the content is still
    // being ignored.
    p->us_valid = ustimer_get_origin();
    p->bValidSeen = 1;
    if (!p->recv_handle) {
        if (ustimer_get_duration(p->recv_wait_time) < GPS_QUIET_US) return 0;
        p->recv_handle = 1;
        p->recv_wait_time = ustimer_get_origin();
    }
    // A valid checksum proves that the port's rate matches the receiver's. A scan under way ends
    // here, and a receiver that already talks before the scan began needs none.
    if (p->GpsModuleRunStep == GPS_MODULE_INIT_STEP) p->GpsModuleRunStep = GPS_MODULE_NORMAL_RUN_STEP;
    else if (p->GpsModuleRunStep == GPS_MODULE_BAUD_CHECK_STEP) p->GpsModuleRunStep = GPS_MODULE_BAUD_SET_STEP;
    // The fields are read as text up to the '*': a zero byte among them (line
    // noise the framing let through) would cut that text short, so such a
    // sentence is not used, and the '*' is searched within its own bytes.
    const void* at = std::memchr(s, '*', static_cast<size_t>(len));
    if (at == nullptr || std::memchr(s, 0, static_cast<size_t>(static_cast<const char*>(at) - s)) != nullptr)
        return 0;
    const int star = static_cast<int>(static_cast<const char*>(at) - s);
    // Looks for the three letters anywhere before the '*', so the talker in front may vary. The
    // length test of 7 at the callers covers the talker letters and the first comma.
    auto has = [&](const char* w) {
        for (int i = 0; i + 3 <= star; ++i)
            if (std::memcmp(s + i, w, 3) == 0) return true;
        return false;
    };
    if (len >= 7 && has("RMC")) return handle_rmc(s, len);
    if (len >= 7 && has("GSV")) return handle_gsv(s, len);
    if (p->GpsModuleRunStep == GPS_MODULE_NORMAL_RUN_STEP) p->GpsModuleRunStep = GPS_MODULE_NEMA_SEL_STEP;
    return 1;
}

int GPS_Comm_Send(gps_comm* p, const char* data, int len)
{
    if (!p || !data || len < 0 || len > GPS_SEND_BLOCK) return -1;
    uint8_t block[GPS_SEND_BLOCK] = {};
    std::memcpy(block, data, len);
    const int port = gps_port_of(p->chnl);
    if (port < 0) return -1;
    // Tested first so that a command is not left in the buffer of a closed port.
    if (uart_fd(port) < 0) return -2;   // nothing would carry it
    // The channel's transfer thread writes the block after its quiet gap.
    const int r = iec_sendbuf_put(p->chnl, block, GPS_SEND_BLOCK);
    // Success is reported as the text's length, not the 50 bytes queued; other results of the
    // buffer pass through unchanged.
    return r == 0 ? len : r;
}

int gps_comm_alive(const gps_comm* p)
{
    // us_valid is 0 until the first valid sentence, which could look like a recent time shortly
    // after start; bValidSeen rules that out.
    if (!p || !p->bValidSeen) return 0;
    return ustimer_get_duration(p->us_valid) <= GPS_QUIET_US ? 1 : 0;
}

// data needs room for max_len characters plus the zero. A longer field gives an empty text rather
// than a shortened one, yet the returned index still moves on. If pos is not on a comma it comes
// back unchanged, so a chain of calls that has reached the '*' yields empty fields from there on.
int GetParamDataChar(const char* s, int len, int pos, char* data, int max_len)
{
    if (!data) return pos;
    data[0] = 0;
    if (!s || pos < 0 || pos >= len || s[pos] != ',') return pos;
    int e = pos + 1;
    while (e < len && s[e] != ',' && s[e] != '*') ++e;
    int n = e - pos - 1;
    if (n >= 1 && n <= max_len) {
        std::memcpy(data, s + pos + 1, n);
        data[n] = 0;
    }
    return e;
}

// Moves on like GetParamDataChar, and leaves 0 for an empty, overlong or non-numeric field. A sign
// or a second point counts as non-numeric.
int GetParamDataValue(const char* s, int len, int pos, float* data)
{
    if (data) *data = 0;
    if (!s || pos < 0 || pos >= len || s[pos] != ',') return pos;
    int e = pos + 1;
    while (e < len && s[e] != ',' && s[e] != '*') ++e;
    int n = e - pos - 1;
    if (n < 1 || n > 15 || !data) return e;
    double v = 0, scale = 0;
    for (int i = pos + 1; i < e; ++i) {
        char c = s[i];
        if (c == '.' && scale == 0) { scale = 1; continue; }
        if (c < '0' || c > '9') return e;   // not a number: stays 0
        // Before the point, digits shift the value; after it, scale shrinks tenfold per digit.
        // "3112.5" builds 3112, then adds 5 * 0.1.
        if (scale == 0) v = v * 10 + (c - '0');
        else { scale /= 10; v += (c - '0') * scale; }
    }
    *data = static_cast<float>(v);
    return e;
}

// Here pos is the field's first character, not the comma before it. The field must end exactly
// with `end`: another separator first gives -1, which lets callers try ',' and then '*'. Success
// returns the index of that end.
int gps_char_data_get(const char* s, int len, int pos, char end, int* data)
{
    if (data) *data = -1;
    if (!s || pos < 0 || pos >= len) return -1;
    int e = pos;
    while (e < len && s[e] != end) {
        if (s[e] == ',' || s[e] == '*') return -1;   // not this field's end
        ++e;
    }
    if (e >= len) return -1;
    int n = e - pos;
    if (n < 1 || n > 15) return -1;
    long v = 0;
    int i = pos;
    bool neg = false;
    if (s[i] == '-') { neg = true; ++i; }
    if (i == e) return -1;
    for (; i < e; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        // Stops taking digits once nine significant ones are in, so the value stays at or below
        // 999999999 and fits an int.
        if (v < 100000000) v = v * 10 + (s[i] - '0');
    }
    if (data) *data = static_cast<int>(neg ? -v : v);
    return e;
}

int UtcTimeToSysTime(rtc_time_t* rtc, const GpsNmeaRmcData* rmc, int opt)
{
    if (!rtc || !rmc) return -1;
    auto two = [](const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); };
    for (int i = 0; i < 6; ++i) {
        // Six digits are required in both texts before any is converted; an emptied text fails at
        // its first character.
        if (rmc->Date[i] < '0' || rmc->Date[i] > '9' || rmc->UtcTime[i] < '0' || rmc->UtcTime[i] > '9') return -1;
    }
    rtc->day = static_cast<uint8_t>(two(rmc->Date));
    rtc->month = static_cast<uint8_t>(two(rmc->Date + 2));
    rtc->year = static_cast<uint16_t>(two(rmc->Date + 4));
    rtc->hour = static_cast<uint8_t>(two(rmc->UtcTime));
    rtc->min = static_cast<uint8_t>(two(rmc->UtcTime + 2));
    int ms = two(rmc->UtcTime + 4) * 1000;
    // With opt 1 up to three decimals are added as milliseconds and missing ones count as zero:
    // "081236.5" gives 36500, seconds included.
    if (opt == 1 && rmc->UtcTime[6] == '.') {
        int f = 0, k = 0;
        for (; k < 3 && rmc->UtcTime[7 + k] >= '0' && rmc->UtcTime[7 + k] <= '9'; ++k) f = f * 10 + (rmc->UtcTime[7 + k] - '0');
        for (; k < 3; ++k) f *= 10;
        ms += f;
    }
    rtc->ms = static_cast<uint16_t>(ms);
    return check_rtc(rtc) ? 0 : -1;
}

// Degrees and minutes to decimal degrees: 3112.5 is 31 degrees 12.5 minutes, so 31 + 12.5 / 60 =
// 31.2083.
float gps_angle_calc(float ddmm)
{
    int dd = static_cast<int>(ddmm / 100);
    return static_cast<float>(dd + (ddmm - dd * 100) / 60.0);
}

// Splits the same format into three parts: 3112.5 gives 31 degrees, 12 minutes and 30 seconds.
// Null outputs are skipped. The caller bounds the value first, as the conversion to int needs it
// in range.
void gps_dms_calc(float ddmm, int* dd, int* mm, float* ss)
{
    int d = static_cast<int>(ddmm / 100);
    float m = ddmm - d * 100;
    if (dd) *dd = d;
    if (mm) *mm = static_cast<int>(m);
    if (ss) *ss = (m - static_cast<int>(m)) * 60;
}

double _pow10(int n)
{
    double v = 1;
    for (int i = 0; i < n; ++i) v *= 10;
    for (int i = 0; i > n; --i) v /= 10;
    return v;
}

int gps_data_valid_get() { return g_gps_rmc.data_vaild; }
int is_gps_alive() { return 0; }
void gps_init_step_set(gps_comm* p, int step)
{
    // The type test keeps the step from being written into an instance that GPSCommInit has not
    // set up.
    if (p && p->type == GPS_COMM_TYPE) p->GpsModuleRunStep = step;
}

int gps_info_printf()
{
    const GpsNmeaRmcData& r = g_gps_rmc;
    rt_printf("GPS串口数据：");
    if (!r.data_vaild) {
        rt_printf("无\r\n");
        return 0;
    }
    rt_printf("\r\n系统:%s\r\n时间:%ld\r\n", r.SingleType, static_cast<long>(r.ts.tv_sec));
    rt_printf("经度:%c %d度%d分%.2f秒\r\n", r.LongtitudeDir ? r.LongtitudeDir : '-', r.Longtitude_dd, r.Longtitude_mm,
              static_cast<double>(r.Longtitude_ss));
    rt_printf("纬度:%c %d度%d分%.2f秒\r\n", r.LatitudeDir ? r.LatitudeDir : '-', r.Latitude_dd, r.Latitude_mm,
              static_cast<double>(r.Latitude_ss));
    // Missing GSV fields are stored as -1 and shown as "-". Twelve bytes hold any int with its
    // sign and closing zero.
    auto field = [](int v, char* out) {
        if (v < 0) std::snprintf(out, 12, "-");
        else std::snprintf(out, 12, "%d", v);
    };
    for (int sys = 0; sys < 2; ++sys) {
        const GPS_GSV_ST* t = sys == 0 ? r.bd_gsv : r.gp_gsv;
        for (int i = 0; i < GPS_SV_MAX; ++i) {
            if (!t[i].valid) continue;
            char a[12], b[12], c[12], d[12];
            field(t[i].id, a), field(t[i].ele, b), field(t[i].az, c), field(t[i].cn0, d);
            rt_printf("%s %s: %s %s %s\r\n", sys == 0 ? "BD" : "GP", a, b, c, d);
        }
    }
    return 0;
}
