// sw_do.h — logical output commands: protection, reclosing, automation, remote
// control, the programmable logic and battery activation ask for a logical output
// of a switch (sw_do, 0..13) or of the station (sw_do_pub, 0..31); the index maps
// of the switch objects name the output row of the equipment configuration, whose
// board and output number become a bit mask for the output driver (dido_do), which
// switches the relay in the 5 ms task.
//
// Command types: 0 release, 1 operate (a pulse when the row has a hold time),
// 2 release / 3 operate the board's select relay (the output bit just above the
// board's last ordinary output), when the output has one.
//
// Callers: the 5 ms protection task and the main loop. Requests only set bits in
// the driver's request words; the close/trip supervision flags (bHz_Doing,
// bTz_Doing of the switch's protection record) are relaxed atomics.
#pragma once

// Logical output `index` (0..13) of switch `sw` (0..5): -1 bad switch or index,
// -2 refused by the gas-pressure block (close and trip outputs 0..5), -3 no
// configuration row, a type above 3 or an output the board does not have; else 0.
int sw_do(int sw, int index, int type);
// Station output `index` (0..31): -1 bad index, -2 no configuration row; else as _sw_do.
int sw_do_pub(int index, int type);
