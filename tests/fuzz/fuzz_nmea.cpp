// NMEA sentences from the GPS receiver: the byte framing, then the sentence
// parser (RMC time and position, GSV satellites). The input is fed twice: as it
// came, and as the body of one sentence with its checksum made right, so the
// parser behind the checksum is reached.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz_support.h"
#include "gps.h"
#include "ustimer.h"

namespace {

gps_comm g_comm;

void feed(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        GPS_Recv(&g_comm, data[i]);
        if (g_comm.bData.load()) {
            GpsRecvDataFrameHandler(&g_comm);
            g_comm.cRecvCnt.store(0);
            g_comm.bData.store(0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_setup();
    static bool once = [] {
        ustimer_test_set_ticks(100000);   // past the quiet time after start
        ustimer_tick();
        return true;
    }();
    (void)once;
    GPSCommInit(&g_comm, 2);
    g_comm.recv_handle = 1;
    feed(data, size);

    uint8_t line[GPS_RECV_BUF];
    size_t n = 0;
    uint8_t x = 0;
    line[n++] = '$';
    for (size_t i = 0; i < size && n < GPS_DATA_MAX; ++i) {
        if (data[i] == '*' || data[i] == '\n' || data[i] == '$') continue;
        line[n++] = data[i];
        x ^= data[i];
    }
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", x);
    for (const char* t = tail; *t; ++t) line[n++] = static_cast<uint8_t>(*t);
    GPSCommInit(&g_comm, 2);
    g_comm.recv_handle = 1;
    feed(line, n);
    fuzz_drain_console();
    return 0;
}
