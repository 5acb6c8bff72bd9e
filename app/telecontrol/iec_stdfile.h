// iec_stdfile.h — the frames of the standard file transfer (types 120 to 126)
// that the IEC 101 service (iec101_file.cpp) and the IEC 104 service
// (iec104_para.cpp) both send. Each service keeps its own handling of the
// master's calls and acknowledgements; these build and queue the answers.
//
// Every object opens with the directory id, the information object address of
// two bytes on IEC 101 and three on IEC 104, then the file name (two bytes);
// an IEC_FilePort carries that width and the service's way of queueing a frame.
//
// Thread: main loop (the outstation engines run there). The section state is
// the caller's TRANSFILE_DEF; the stamps are on the 64-bit microsecond clock.
#pragma once
#include <cstdint>

#include "iec_svc.h"

// Queues one frame of the service: the objects `obj` (`len` bytes) under
// type `ti`, `vsq` and cause `cot`.
using IEC_FileSend = void (*)(void* ctx, const uint8_t* obj, int len, uint8_t vsq, uint8_t cot, uint8_t ti);

struct IEC_FilePort {
    int ioa;             // bytes of the directory id: 2 (IEC 101) or 3 (IEC 104)
    IEC_FileSend send;
    void* ctx;           // the service's engine instance
};

// Directory call (type 126, cause 5): the listing of `dir_id`, or one empty
// frame where it holds no file; `empty_names_dir`: that frame carries the
// directory id (IEC 104) or no object at all (IEC 101).
void IEC_FileDirEcho(const IEC_FilePort& port, uint32_t dir_id, bool empty_names_dir);

// Select (type 120): the file's length and readiness (0x80 where it is not
// there), the selection held in `t` with its sections and a fresh file checksum.
void IEC_FileSelect(const IEC_FilePort& port, TRANSFILE_DEF& t, uint32_t dir_id, uint16_t file_id);

// Section ready (type 121): section `section` of the selection opened and its
// length offered, or refused (length 0, 0x80). The caller frees what was open.
void IEC_FileSectionReady(const IEC_FilePort& port, TRANSFILE_DEF& t, uint32_t dir_id, uint16_t file_id,
                          uint8_t section);

// The next segment of the open section (type 125, at most IEC_SEG_MAX bytes,
// none where all of it went), counted into the section checksum; stamped.
void IEC_FileSegment(const IEC_FilePort& port, TRANSFILE_DEF& t);

// A running section's next step: its next segment (type 125), or, all of it
// sent, its last-section frame (type 123, LSQ 3, the section checksum) and the
// end of the segment run.
void IEC_FileSegmentStep(const IEC_FilePort& port, TRANSFILE_DEF& t);

// Segment call of a section that is not open (type 125, cause 77, no data).
void IEC_FileSegmentRefused(const IEC_FilePort& port, uint32_t dir_id, uint16_t file_id, uint8_t section);

// Last section or segment (type 123): LSQ `lsq` and checksum `sum`.
void IEC_FileLast(const IEC_FilePort& port, uint32_t dir_id, uint16_t file_id, uint8_t section, uint8_t lsq,
                  uint8_t sum);

// Ends the transfer of `t`: its section buffer freed, the end shown on the
// console under the protocol's name `proto` ("IEC101", "IEC104").
void IEC_FileSectionFree(TRANSFILE_DEF& t, const char* proto);
