// iec_rcdname_priv.h — what the folder's own files share of iec_rcdname, beside its
// contract api/iec_rcdname.h.
#pragma once
#include "api/iec_rcdname.h"

constexpr int IEC_RCD_NAME_LEN = 64;      // record of a record-name queue
constexpr int IEC_RCD_SERIAL_NUM = 11;    // serial channels 0..10
constexpr int IEC_RCD_NET_FIRST = 11;     // IEC 104 servers: channels 11..15
constexpr int IEC_RCD_NET_NUM = 5;

// The record-name queues of the five IEC 104 server instances (64 names each,
// overwrite). They outlive link resets: a name waits until a master fetches it.
struct QTYPE;
QTYPE* iec104_rcd_qt(int net);   // net 0..4; null outside
