// sxyb.h — the digital meter frame (protocol 8 of the serial channels) and the
// AT-command helpers for a modem on a serial device.
//
// The meter frame carries the station's three line voltages and the first three
// currents of each of the six switches, as 32-bit integers, with a
// CRC-16/MODBUS; the channel's main-loop step rebuilds it once a second and
// sends it. Main loop only.
#pragma once
#include <cstdint>

// Sends `cmd` (its string length) to the device and waits for "OK" or ">"
// (0), at most 1 s per piece of answer; -1 open failure or silence, else the
// failed write's result.
int at_cmd_send(const char* serialname, const char* cmd, int len);
// The same with 500 ms per piece; the answer is also copied into `result`
// (capacity `size`): at most size - 1 bytes, always ended by a zero byte.
int at_cmd_send_and_ret(const char* serialname, const char* cmd, int len, char* result, int size);
