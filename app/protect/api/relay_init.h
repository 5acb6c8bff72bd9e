// relay_init.h — the thresholds of every time relay of the protection state.
// ProtectRelayInit runs once at system start (main thread) after the running
// settings and the run status exist: every relay of switches 0 to g_sw_num - 1
// gets its thresholds and is left idle, then the soft-strap status points take
// their start states (no event), then the earth-fault relays are set.
// ProtectRelayInit1 runs in the first protection cycle after each settings
// rebuild (5 ms task): relays that depend on settings take the new thresholds
// with their running counts kept, a few fixed relays restart, the others are
// left alone.
//
// Times are ticks (1600 per second); settings are read through the active
// running copy.
#pragma once

void ProtectRelayInit(void);
void ProtectRelayInit1(void);
