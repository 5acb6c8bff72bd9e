// iec101.h — the IEC 60870-5-101 controlled station of the serial channels with
// protocol id 0 (unbalanced), 1 (balanced) and 9 (the maintenance line, run
// balanced): FT1.2 frames, the byte receiver, the link states, the frame count
// bit and repetition, the access-demand bit, the three send queues, the time
// supervision, and the application services (interrogations, events, clock,
// commands, test, reset of process, delay, record names, point directory).
//
// One instance per channel, built in the channel's storage (g_tRsIEC). Threads:
// the channel's transfer thread only calls IEC101_Recv_Int (it queues the byte
// in recv_fifo, lock-free, one producer); everything else runs in the main loop.
// The recorder's writer thread appends record names to rcd_qt (iec101_rcd_qt_add)
// under the channel's lock, so a re-initialisation never clears a queue in use.
#pragma once
#include <atomic>
#include <cstdint>

#include "iec104.h"
#include "iec_queue.h"
#include "iec_svc.h"
#include "rt_fifo.h"

constexpr int IEC101_L_MAX = 250;               // longest L of a variable frame
constexpr int IEC101_RECV_BUF = 1024;
constexpr int IEC101_FIFO_SIZE = 1024;
constexpr int IEC101_FRAME_BUF = 256;           // [0] frame length, the frame after it
constexpr int IEC101_QUEUES = 3;
constexpr int IEC101_YC_NUM = 1024;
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

struct GPRS_INF_DEF {
    int bInf;
    uint8_t data[64];
};
extern GPRS_INF_DEF tGprsInf;

struct IEC101_TM_DEF {
    int bAppEcho;
    uint32_t us0_callall;
};

// File-service state, preset store and section transfer: the shared services'
// records (iec_svc.h).
using IEC101_TF_DEF = T_FILE;
using IEC101_TR_DEF = RMT_SET_DATA;

struct IEC101 {
    uint8_t chnl;
    uint8_t type;                 // 0: the IEC 101 engine
    int bMaintainComm;            // protocol id 9
    int bBalance;                 // protocol ids 1 and 9
    uint32_t LinkCount;
    int st101;
    int bInitCot;
    int bSendChange;
    int bFirstFCV;
    int bResetProcess;
    int bSoeResume;
    int bTimeSyn;
    uint8_t FCBSave;
    uint32_t dValidTime;
    uint32_t us0_ResetProcess, us0_sendpiece;
    uint32_t us0_sec, secs;
    // Receiver (main loop, from the byte queue).
    uint8_t nTypeCounter;
    uint16_t nRecvLenth, nRecvCnt, nRecvCounter;
    int bData;
    uint8_t sum, recvsum;
    uint8_t recvbuf[IEC101_RECV_BUF];
    uint8_t extsendbuf[1024];
    // Byte queue: the transfer thread is its only producer.
    uint8_t recv_fifo_buf[IEC101_FIFO_SIZE];
    rt_fifo recv_fifo;
    uint8_t rx_hist[3];           // transfer thread: the three bytes before the newest
    std::atomic<uint32_t> us0_frame;   // transfer thread: arrival of the last 68 L L 68 head
    int btx_buf_m, btx_buf_s;
    uint8_t tx_buf_m[IEC101_FRAME_BUF];
    uint8_t tx_buf_s[IEC101_FRAME_BUF];
    int tb_index;
    iec_tbuf_t tx_buf[IEC101_QUEUES];
    iec_rbuf_t rx_buf;
    int bycsend;
    uint16_t ycno;
    long yc_save[IEC101_YC_NUM];
    uint32_t us0_yc;
    uint16_t ms_delay;
    int bMSend;
    int bMSend_encrypt;
    int bMFCB;
    int bDIR;
    int bTestFrameL;
    uint8_t msend_retries;
    uint32_t us0_msend;
    uint8_t SM2L2;
    int bSM2Data;
    uint32_t dTRecvPiece;
    int bRmtSM2;
    uint32_t us0_SM2Over;
    int bEchosecmd5;
    uint32_t lnk_yk_send_flag, us0_lnk_yk;
    uint32_t lnk_par_send_flag, us0_lnk_par;
    int bCallGprsInf;
    int bSend;
    TRANSFILE_DEF tfile;
    IEC101_TF_DEF tf;
    IEC101_TR_DEF tr;
    IEC_PAR_LOG plog;             // parameter frame log and preset window
    IEC101_TM_DEF tm;
    FAULT_PARA_BUF_DEF tfault;
    QTYPE rcd_qt;
    uint8_t rcd_qt_buf[QUEUE_RCD_NUM * QUEUE_RCD_NAME];
};

extern std::atomic<int> g_print_101;
extern std::atomic<int> g_print_lnk;

constexpr int IEC101_MAINT_CHNL = 9;             // the maintenance serial line

// Private file transfer (137) and maintenance requests (138): the answer is
// built as the link answer in tx_buf_s (its length byte 0 when there is none).
void _file_echo(IEC101* pt, const uint8_t* answer, int n);
int IEC101_TransFile(IEC101* pt, const uint8_t* asdu, int len);
int IEC101_Maintain(IEC101* pt, const uint8_t* asdu, int len);

// Engine entry points (the channel manager's rows 0, 1 and 9).
// Initialises the instance; what a previous run of it still owns (a section or
// file being read, a file being written, its update session) is freed first.
// pt holds a previous instance or zeros.
void IEC101_Init(IEC101* pt, int ch);
// Frees what the instance owns and ends its sessions (before its storage is
// cleared or reused).
void IEC101_Release(IEC101* pt);
int IEC101_Recv_Int(IEC101* pt, uint8_t byte);      // transfer thread
void IEC101_Recv_App(IEC101* pt);
void IEC101_Applay(IEC101* pt);
void IEC101_AutoTimer(IEC101* pt);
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
int IEC101_PH_GprsInfo(void);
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
void IEC101_FreeFile(IEC101* pt);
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
