// pda.h — the handheld tool's link on the panel bus (bus unit 2): discovery, the
// setting groups, stored events as text, measurements and inputs, signal reset,
// close and open requests, the clock, restart, the password check, and the file
// transfer of command 103.
//
// Requests: bus frames from unit 2; payload P0..P1 station address (most
// significant byte first, 0xFFFF broadcast), P2 command, P3 sub-command, P4..
// arguments. Replies go from unit 0 to unit 2 (address byte 0x82) with the
// command + 0x80, one frame per main-loop pass on bus ring 2.
//
// Access: requests carry no tool id, so the link keeps one login: a true answer
// to the password check (104, sub 1 or 2) given since the last discovery logs
// the tool in for 100 s after its last request; a new discovery ends it. The
// requests that change something (99/3, 99/4, 102/1-3, 102/5, 102/6 and the
// download steps 3, 5, 7 of 103) are ignored without a reply while no login is
// in force (a console line says so). Reads stay open.
//
// Threads: everything runs in the main loop (bus dispatch and the channel step);
// the protection cycle reads and clears the single-byte close/open flags of g_tPDA.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int PDA_ITEM_LEN = 60;

struct PDA_APP_DEF {
    uint8_t bSearch;      // a discovery answer is due
    uint8_t bySendNo;     // next item to stream
    uint8_t byItemNo;     // end of the streamed range
    uint8_t bySetType;    // 0 protection, 1 internal, 2 device parameters, 3 measurements, 4 inputs
    uint8_t bySendMode;   // not used
    uint8_t bySetNum;     // items of the streamed kind
    uint8_t bPDAHz, bPDATz;   // close, open by the handheld tool (taken by the protection cycle)
    uint8_t bMsgHz, bMsgTz;   // close, open by message
    uint32_t dEchoT;      // tick of the discovery answer
};
typedef PDA_APP_DEF PDA_DEF;
extern PDA_APP_DEF g_tPDA;

// The 60-byte item record (little-endian).
struct __attribute__((packed)) pda_set_item {
    uint16_t wType;
    uint16_t wUnit;
    uint16_t wList;
    char szName[32];
    uint16_t reserved;
    float fMin, fMax, fDef, fDev, fNew;
};
static_assert(sizeof(pda_set_item) == PDA_ITEM_LEN, "item record is 60 bytes");

void PDA_Comm_Init(void);
void PDA_Board_Recv(int len, uint8_t* para);
void PDA_app(void);

// ---- file transfer (command 103) ----
// States: fState of the file services (FS_IDLE .. FS_RESULT_UP).
#include "iec_transfile.h"

// Frees the buffer and returns to FS_IDLE (start-up, tests).
void pda_file_reset(void);
