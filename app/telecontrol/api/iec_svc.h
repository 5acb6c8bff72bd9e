// iec_svc.h — the services the IEC 101 and IEC 104 engines share for data other
// than commands: the remote parameters and settings service (types 202 and 203
// and the single-value access of the parameter types), the private file service
// (type 210) and the program update (type 211).
//
// Every service takes the engine instance and a flag b104: 0 the instance is an
// IEC101, else an IEC104_DEF. Each instance carries its own state (`tf` file
// service, `tr` preset store, `plog` parameter frame log and window), so one
// master's preset, write or read never touches another's. The program update
// session is one for the whole device, owned by the instance (connection) that
// started it; a new connection on that instance ends it.
//
// Main loop only (engine steps).
#pragma once
#include <cstdint>

#include "iec_fixed.h"

// ---- file service state of an instance ------------------------------------
struct T_FILE {
    char dirpath[64];            // directory of the last directory request, ends with "/"
    uint32_t id;                 // id of the file being read (0)
    uint32_t filelenth;          // length of the file being read
    uint32_t offset;             // offset of the next segment to send
    uint64_t us0_file_trans;     // last read activity (us, 64 bits: idle limits reach hours)
    uint8_t* pfilebuf;           // the whole file being read (owned)
    int bTransing;               // a read segment is due
    int bdatTraned;              // a segment was sent
    char readname[64];           // name of the file being read (after its last "/")
    uint32_t wId;                // id of the file being written
    uint32_t wfilelenth;         // declared length of the file being written
    uint32_t wreceived;          // bytes received in order so far
    uint64_t us0_file_write;     // last write activity (us, 64 bits)
    uint8_t* writebuf;           // receive buffer (owned, wfilelenth bytes)
    int bdatwriting;             // a write is in progress
    uint8_t vsq;                 // VSQ of the last type-210 request
    char wfilename[72];          // "/tmp/" + the name being written
    int bUpdateStart;            // this instance started an update
    int bUpdateCancel;           // an update was cancelled
    int bUpdateReset;            // an update was installed: restart pending
    uint32_t us0_updatereset;    // when it was installed
    char updatefilename[64];     // the update candidate
};

// ---- remote-setting preset store of an instance ---------------------------
constexpr int RMT_SET_NUM = 200;
constexpr int RMT_STR_NUM = 16;
constexpr int RMT_STR_LEN = 32;
struct RMT_SET_STR {
    uint16_t di;
    char str[RMT_STR_LEN + 1];
};
struct RMT_SET_DATA {
    uint16_t di[RMT_SET_NUM];    // 0 free
    float val[RMT_SET_NUM];
    RMT_SET_STR t_str[RMT_STR_NUM];
    uint32_t us0_preset;
    int bpreset;
};

// ---- section transfer of the standard file directory (types 120..126) -----
struct TRANSFILE_DEF {
    uint16_t filename;        // file id of the selected file
    uint16_t filelenth;
    uint16_t setctionnum;     // sections N
    uint8_t* pdat;            // the section being transferred (owned)
    uint32_t InfoAddr;        // directory id of the selected file
    uint64_t us0_file_trans;  // last section or segment activity (us, 64 bits)
    int bFiletransing;
    int bSegtransing;
    uint32_t transBytes;
    uint32_t sectionlenth;
    uint8_t sectionchecksum;
    uint8_t filechecksum;
    uint8_t transsection;
};

// ---- parameter frame log and preset window of an instance -----------------
constexpr int YT_ROWS = 64;          // frames kept per window
constexpr int YT_ROW_LEN = 256;      // element bytes kept per frame
struct IEC_PAR_LOG {
    uint8_t PresetData[YT_ROWS][YT_ROW_LEN];
    uint8_t SetData[YT_ROWS][YT_ROW_LEN];
    int CountPreset, CountSet;       // rows used
    uint8_t WrongCount[YT_ROWS];     // 1: a parameter of that preset row failed
    uint32_t ctrlParTime;            // tick of the last preset, 0 after a cancel
    int bSetParaDisable;             // 1 after a cancel until the next preset
    int iec_set_section;             // section of the last settings write request
    int rmt_str_cnt;                 // texts stored by the current preset frame
    int check_ti;                    // type of the frames being compared (48/55: 8-byte elements)
    int elem_step;                   // element bytes of the compared frames; 0: by type (IEC 104)
};

// ---- remote parameters and settings ---------------------------------------
constexpr int IEC_SECTION_MAX = 4;

// The row of a parameter address: its index in tParaID (group 1 first, then
// group 0 for the single-value access; any group 0..3 with `any`), -1 none.
int iec_par_find(uint16_t parId, int any);
