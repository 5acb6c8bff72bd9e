// sw_mea.h — the measurement getters: telecontrol, the history files, the panel and
// the programmable logic read the published analogue, energy and digital values of
// the switch records only through these. They apply the zero-drift suppression
// (values below their unit's zero threshold read 0 under the setting
// bTT_RET_ZERO), the quality bytes of forwarded values and the telemetry test
// override, and give the panel its values with angles and calculated marks.
//
// Callers: the main loop (telecontrol, panel, history) and the 5 ms logic. The
// records are read without a lock (relaxed loads); the test override records are
// written by the telemetry test functions in the main loop.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int MEA_PANEL_NUM = 84;

// Telemetry test override of one value (Q16) while a test mode is on.
struct RMTYCTEST {
    uint8_t owner;
    uint8_t indexno;      // 1-based
    long val;             // Q16
    int bRmt;
};
extern RMTYCTEST g_rmt_set_yc;
extern RMTYCTEST g_rmt_set_dd;

// Panel buffers handed to FreshMeaPub / FreshMeaSw.
extern long lMeaVal[MEA_PANEL_NUM];
extern long lMeaAng[MEA_PANEL_NUM];
extern int lMeaCal[MEA_PANEL_NUM];

// Raised by the change filter when a telecontrol value moved beyond its dead
// band; read by the measured-value senders.
extern std::atomic<int> byc_filter;

// Analogue value (Q16) of `owner` (0 station, 1..31 switch), 0-based `index`;
// `link_qds` (may be null) receives a switch value's quality byte.
long GetRmtMeaVal(int owner, int index, uint8_t* link_qds);
float GetRmtDdVal(int owner, int index);
// Digital state (1 off, 2 on) of 1-based point `index`: 0 for index 0, for a
// point beyond the owner's table (99 station, 223 switch) and for owners above 31.
uint8_t GetRmtYxVal(int sw, int index);
// Panel values: 39 station entries, 45 for switch `sw` (1..6).
void FreshMeaPub(long* pVal, long* pAng, int* pCal);
void FreshMeaSw(long* pVal, long* pAng, int* pCal, int sw);
