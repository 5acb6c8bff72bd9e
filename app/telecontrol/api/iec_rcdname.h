// iec_rcdname.h — the record-name notice: the fault recorder announces each new
// recording's two file names to every master station. Each unbalanced IEC 101
// outstation channel (protocol id 0) and each of the five IEC 104 server
// instances gets the name in its record-name queue (overwrite mode), from which
// the masters fetch new names. Caller: the recorder's writer thread.
#pragma once
#include <cstdint>

// Appends the first 64 bytes of `filename` (NUL-padded, not terminated when it
// has 64 or more) to each such queue.
void iec_commadd_rcd(const char* filename);

// Appends one 64-byte record to the record-name queue of channel `ch` in
// overwrite mode: 0..10 the IEC 101 instance of that serial channel, 11..15 the
// IEC 104 server instances. 0; -1 for a channel outside 0..15.
int iec_rcd_qt_add(int ch, const uint8_t* rec);

// Where the notice puts a name: channel 0..15 and the 64-byte record. Points at
// iec_rcd_qt_add (the instances' queues); replaceable so a test can watch it.
extern int (*g_iec_rcd_sink)(int ch, const uint8_t* rec);
