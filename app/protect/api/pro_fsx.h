// pro_fsx.h — the inverse-time phase overcurrent element of a switch. Its
// operating time falls with the current along one of three curves (0 standard,
// 1 very, 2 extremely inverse): the element integrates (I/Ip)^n - 1 over time in
// fixed point (n = 0.02, 1, 2) and operates when the integral reaches the time
// setting dTglfsx (curve constant times multiplier, in ticks):
//   integral of ((I/Ip)^n - 1) dt >= dTglfsx / 1600 s.
// Runs in the 5 ms protection cycle while the switch is started; its state is
// the switch's FsxcsGL and uGLFSX in g_tRelay.
#pragma once
#include <cstdint>

struct FSXCS;

// One pass of switch sw's element with dTemp elapsed ticks: enables, picks up,
// integrates, and records the operate event (with the three fault currents)
// and one fault recording on operation.
void fsxGL(int sw, uint32_t dTemp);
// The integrator: current dIfz (amplitude units of the setting dIglfsx), start
// condition bOCStart, dTStep elapsed ticks.
void FSXCalc(int sw, FSXCS* pFsxcs, uint32_t dIfz, int bOCStart, uint32_t dTStep);
