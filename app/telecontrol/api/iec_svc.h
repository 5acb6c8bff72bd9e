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

// ---- the frame sink of IEC 101 instances ---------------------------------
struct IEC101;
struct IEC104_DEF;
// Queues one ASDU of an IEC 101 instance (information objects `data`, `len`
// bytes): 0 queued. Points at the IEC 101 engine's queue; replaceable so a
// test can capture the frames.
extern int (*g_iec101_svc_sink)(IEC101* pt, const uint8_t* data, int len, uint8_t vsq, uint8_t cot, uint8_t ti);

// The state of an instance (pt is an IEC101 when b104 is 0).
T_FILE* iec_svc_tf(void* pt, int b104);
RMT_SET_DATA* iec_svc_tr(void* pt, int b104);
IEC_PAR_LOG* iec_svc_plog(void* pt, int b104);
// Queues a reply of the instance through its engine: 0, else refused.
int iec_svc_send(void* pt, int b104, const uint8_t* data, int len, uint8_t vsq, uint8_t cot, uint8_t ti);

// ---- remote parameters and settings ---------------------------------------
constexpr int IEC_SECTION_MAX = 4;
constexpr uint16_t IEC_PAR_FIRST = 0x5001;   // first remote-parameter address

// Type 202: pdat at the section number, `len` bytes of request from there.
// 0 after the reply frames; -1 section above 4 or a malformed request.
int iec_setread(void* pt, const uint8_t* pdat, int len, uint8_t vsq, int b104);
// Type 203: pdat at the section number. 0, the result of iec_saveset for a
// solidify, -1 section above 4, -2 any other combination or a refused preset.
int iec_setwrite(void* pt, const uint8_t* pdat, int len, uint8_t cot, uint8_t vsq, int b104);
// Stores one telegram entry (at most `avail` bytes) into the preset store: the
// entry's value length, or -1 when the entry does not fit.
int iec_rmtset2set(void* pt, RMT_SET_DATA* rsd, const uint8_t* pdat, int avail, int b104);
// Solidifies the preset store into section plog->iec_set_section: 0 stored;
// -1 nothing matched or the remote-setting strap is off; -5 a save failed.
int iec_saveset(void* pt, int b104);
void iec_set2rmtset(RMT_SET_VAL* rmtset, uint8_t tag, int group, int setno, float fv);
int iec_get_equi_ip(const char* ip, int* p_out);
int iec_add2frame(uint8_t* buf, const RMT_SET_VAL* e, int b104);
int iec_add2frame_dz(uint8_t* pbuf, const RMT_SET_VAL* pset, int b104);

// Single-value access (1 success, 0 failure). The value buffer holds a 4-byte
// float, low byte first. wirteRunParId compares the solidify frame with its
// preset frame in the log of the instance named by iec_par_context.
int selectRunParId(int sw, uint16_t parId, const uint8_t* pbuf);
int readRunParId(int sw, uint16_t parId, uint8_t* pbuf);
int wirteRunParId(int sw, uint16_t parId, const uint8_t* pbuf, uint8_t ti);
void iec_par_context(IEC_PAR_LOG* plog);
// 1 when a tParaID row of this address is read-only.
int iec_par_rd_only(uint16_t parId);
// The row of a parameter address: its index in tParaID (group 1 first, then
// group 0 for the single-value access; any group 0..3 with `any`), -1 none.
int iec_par_find(uint16_t parId, int any);

// ---- file service and program update --------------------------------------
constexpr uint32_t IEC_FILE_SEG = 220;            // bytes of a read segment
constexpr uint32_t IEC_WRITE_MAX = 0x200000;      // a written file is below this
constexpr const char* IEC_PROG_NAME = "plenwick";
constexpr const char* IEC_PROG_PATH = "/app/plenwick";

// Type 210: buf at the packet type, n bytes from there. 0, or -1 for an unknown
// packet type or operation (the engine answers cause 47).
int iec_file_app(void* pt, const uint8_t* buf, uint8_t cot, int n, int b104);
void iec_readfile_send(void* pt, int b104);
void iec_freefile(T_FILE* tf);
// Type 211: ctype the command qualifier. 0.
int iec_pro_update(void* pt, uint8_t cot, uint8_t ctype, int b104);
// Ends everything the instance's connection held: read, write, preset, its
// update session. Called by the engines on a new connection or link reset.
void iec_svc_reset(void* pt, int b104);
// 1 while `pt` owns the device's update session.
int iec_update_owner(void* pt, int b104);



// ---- the IEC 104 engine's side ----------------------------------------------
// Parameter types, setting groups, settings, files, program update and the
// standard file transfer of the ASDU in arrRecvBuf: 1 when served, 0 when the
// type is not one of them (the request is then answered as an unknown type).
int  IEC104_Para_App(IEC104_DEF* p, uint16_t asdu_len);
// Engine step 15: segments, idle file services, update restart, preset time-out.
void IEC104_Supervise(IEC104_DEF* p);
// Queues the file-read segments the k window takes now (engine step 15 and the
// engine's wait for acknowledgements).
void IEC104_ReadSegments(IEC104_DEF* p);
// The restart after an installed update (2 s after it); also while the link is
// down, so a master that leaves after the installation still gets its restart.
void IEC104_UpdateRestart(IEC104_DEF* p);
// Link reset or new connection: the connection's read, write, preset, update
// session and prepared section end.
void IEC104_Reset_File(IEC104_DEF* p);
int  IEC104_SectionWrite(IEC104_DEF* p, const uint8_t* group);
int  IEC104_SectionRead(IEC104_DEF* p);
void IEC104_File_Echo(IEC104_DEF* p, const uint8_t* asdu);
void IEC104_File_Sure(IEC104_DEF* p, const uint8_t* asdu);
void IEC104_Direct_Echo(IEC104_DEF* p, uint32_t dir_id);
void IEC104_EchoSectionReady(IEC104_DEF* p, uint32_t dir_id, uint16_t file_id, uint8_t section);
void IEC104_SegmentContinue(IEC104_DEF* p);
void IEC104_FreeFile(IEC104_DEF* p);
void IEC104_File_Respone(IEC104_DEF* p, const uint8_t* asdu, uint8_t cot, uint8_t q);
// The area switch of the panel and of the masters: the new running area is
// m_dstsection. 2 switched; 5 above 4 or already running; 6 not stored.
extern uint16_t m_dstsection;
int mmd_changesection(void);
