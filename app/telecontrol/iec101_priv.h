// iec101_priv.h — what the folder's own files share of iec101, beside its
// contract api/iec101.h.
#pragma once
#include "api/iec101.h"

constexpr int IEC101_L_MAX = 250;               // longest L of a variable frame
constexpr int IEC101_SM2_OFFSET = 257;          // a signature frame is stored from here
constexpr int IEC101_MODEM_COUNT = 49;          // user bytes of a modem report (control 5 and 48)

// frm_attr of a queued frame.
constexpr uint16_t IEC101_ATTR_Q0 = 0x0400;      // queue 0: command replies
constexpr uint16_t IEC101_ATTR_Q2 = 0x0800;      // queue 2: background data
constexpr uint16_t IEC101_ATTR_POINT = 0x0100;   // with 0x0800: point values refreshed when sent
constexpr uint16_t IEC101_ATTR_SOE = 0x0200;     // acknowledgement acknowledges the channel's events
constexpr uint16_t IEC101_ATTR_ENCRYPT = 0x1000;
constexpr uint16_t IEC101_ATTR_DELAY = 0x2000;   // delay answer: time corrected when sent

// Link states.
constexpr int IEC101_ST_NONE = 0, IEC101_ST_REQ_STATUS = 1, IEC101_ST_WAIT_CONFIRM = 2, IEC101_ST_CONNECTED = 3;

constexpr int IEC101_MAINT_CHNL = 9;             // the maintenance serial line

// Private file transfer (137) and maintenance requests (138): the answer is
// built as the link answer in tx_buf_s (its length byte 0 when there is none).
void _file_echo(IEC101* pt, const uint8_t* answer, int n);
int IEC101_TransFile(IEC101* pt, const uint8_t* asdu, int len);
int IEC101_Maintain(IEC101* pt, const uint8_t* asdu, int len);

// Frees what the instance owns and ends its sessions (before its storage is
// cleared or reused).
void IEC101_Release(IEC101* pt);
// Queues one ASDU (head from the settings, then len bytes of objects): 0, -1
// refused (full queue, or the frame would not fit its 256-byte slot).
int IEC101_Asdu_Add(IEC101* pt, const uint8_t* data, int len, uint8_t vsq, uint8_t cot, uint8_t type,
                    uint16_t frm_attr);
int IEC101_SendOneBuf(IEC101* pt);
void IEC101_AckOneBuf(IEC101* pt);
void IEC101_FrameEcho(IEC101* pt, uint8_t fc);
void IEC101_SSend(IEC101* pt);
void IEC101_Reset(IEC101* pt);
void IEC101_State(IEC101* pt, int state);
// Engine entry points (the channel manager's rows 0, 1 and 9).
// Initialises the instance; what a previous run of it still owns (a section or
// file being read, a file being written, its update session) is freed first.
// pt holds a previous instance or zeros.
void IEC101_Info_Printf_One(IEC101* pt);
void IEC101_Info_Printf(void);
int IEC101_InfoAddr(void);
int IEC101_SendEvent(IEC101* pt, int is_send_cos);
int IEC101_GetYc(IEC101* pt);

// Appends one record name (64 bytes) to the record-name queue of the IEC 101
// instance of serial channel ch in overwrite mode: 0 (also when the channel
// runs no IEC 101 instance: the name is dropped), -1 for a channel outside 0..10.
int iec101_rcd_qt_add(int ch, const uint8_t* rec);

// Standard file directory and section transfer (types 122 and 124).
void IEC101_File_Echo(IEC101* pt, const uint8_t* asdu, int len);
void IEC101_File_Sure(IEC101* pt, const uint8_t* asdu, int len);
void IEC101_Direct_Echo(IEC101* pt, uint16_t dir_id);
void IEC101_EchoSectionReady(IEC101* pt, uint16_t dir_id, uint16_t file_id, uint8_t section);
void IEC101_SegmentContinue(IEC101* pt);
// Directory of a directory id of the standard file transfer; " " for none.
const char* IEC_Getdir(uint32_t di);
// The directory listing both protocols answer a directory call with: the files
// of directory id `dir_id` as entries of IEC_DIR_ENTRY bytes (name, size, status,
// file time as CP56Time2a without day of week), at most IEC_DIR_PER_FRAME to a
// frame. `frame` holds `head` bytes the caller wrote (the directory's address)
// and room for a frame's entries after them; `send(ctx, frame, len, vsq)` gets
// each frame. The number of files listed (0: none, nothing sent).
constexpr int IEC_DIR_ENTRY = 13, IEC_DIR_PER_FRAME = 15;
using IEC_DirSend = void (*)(void* ctx, const uint8_t* frame, int len, uint8_t vsq);
int IEC_DirList(uint32_t dir_id, uint8_t* frame, int head, IEC_DirSend send, void* ctx);

// The section transfer both protocols run on a TRANSFILE_DEF (the caller
// stamps us0_file_trans on its own clock).
constexpr int IEC_SEG_MAX = 200;   // bytes of a segment at most
// Opens section `section` of the selected file for a request naming directory
// `dir_id` and file `file_id`: 1 ready (its length in *len, the section held,
// no segment sent yet); 0 refused, the section freed (*len: the length found,
// 0 where the request does not match the selection).
int IEC_SectionOpen(TRANSFILE_DEF& t, uint32_t dir_id, uint16_t file_id, uint8_t section, uint32_t* len);
// The next segment of the open section into `out` (IEC_SEG_MAX bytes of
// room), counted into the section's checksum: its length.
uint32_t IEC_SegmentNext(TRANSFILE_DEF& t, uint8_t* out);
// The master acknowledged section `section`: the section is freed by
// `free_file(...)`, its checksum counts into the file's when it was being
// transferred. 1 when the next section is to be offered, 2 when the file's
// last frame is due, 0 when nothing follows.
template <class Free>
int IEC_SectionAcked(TRANSFILE_DEF& t, uint8_t section, Free free_file)
{
    const bool running = t.bFiletransing != 0;
    const uint8_t sent = t.transsection;
    const uint8_t sum = t.sectionchecksum;
    free_file();
    if (running) t.filechecksum = uint8_t(t.filechecksum + sum);
    if (sent < t.setctionnum) return 1;
    return section >= t.setctionnum ? 2 : 0;
}

// The instance of serial channel ch when it runs protocol 0, 1 or 9, else null.
IEC101* iec101_instance(int ch);
