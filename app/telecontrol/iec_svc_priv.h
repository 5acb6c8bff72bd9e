// iec_svc_priv.h — what the folder's own files share of iec_svc, beside its
// contract api/iec_svc.h.
#pragma once
#include "api/iec_svc.h"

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
