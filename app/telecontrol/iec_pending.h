// iec_pending.h — the telecontrol steps that the application frame calls, in
// their neutral form until the telecontrol engines exist: set-up succeeds,
// main-loop steps do nothing, no thread runs so the exits have nothing to stop.
#pragma once

void IECCommTask(void);        // serial channel engines, then the cascade links
void sec_app(void);            // security-extension session time-outs
int  IEC_CommInit(void);      // applies serial channels whose bInit is set
int  net_104link_init(void);
int  net_104link_exit(void);
void s_stat_reset(int all);   // clears the 16 serial channels' counters (none kept yet)
// Receive error-frame counter of telecontrol channel chnl (0..15): until the channel
// counters exist, the value kept in g_rx_errframe_pending (0; set by tests).
#include <cstdint>
extern uint32_t g_rx_errframe_pending[16];
uint32_t s_stat_rx_errframe_rc(int chnl);


// The transferable-file table: which files the tools may read and write, and
// where each lives. Until the file services exist its rows are empty (no file).
#include <cstddef>
#include <cstdint>
constexpr int FILE_LIST_NUM = 66;
struct file_item {
    const char* file_name;   // "" none
    const char* file_dir;    // ends in "/"
    uint32_t file_attr;      // bit 0 may be read, bit 1 may be written
    uint16_t file_type;
};
extern file_item g_file_item[FILE_LIST_NUM];
// Directory + name of row `index`: 0, or -1 for a row outside the table, an
// empty row or a path longer than `size` - 1.
int file_item_path(int index, char* path, size_t size);

// Appends one record name (64 bytes, not necessarily terminated) to the
// record-name queue of channel `ch` in overwrite mode: 0..10 the IEC 101
// instance of that serial channel, 11..15 the five IEC 104 server instances.
// Until the engine instances and their queues exist the name is dropped: 0
// (-1 for a channel outside 0..15). Writer thread of the recorder.
int iec_rcd_qt_add(int ch, const uint8_t* rec);

// ---- IEC 104 link layer: its neighbours, neutral until they exist ----------
#include <atomic>
struct IEC104_DEF;

// Application services of an IEC 104 instance (interrogation, events,
// commands, parameters, files). Neutral: nothing is answered or sent.
// The ASDU of the I frame in arrRecvBuf (asdu_len bytes from offset 6);
// returns 1 when it reset the link (the engine step then ends), else 0.
int  IEC104_Asdu_App(IEC104_DEF* p, uint16_t asdu_len);
void IEC104_StartUp(IEC104_DEF* p);             // end of initialisation, first events
int  IEC104_SendEvent(IEC104_DEF* p, int bCos); // events queued
void IEC104_SendYC(IEC104_DEF* p);              // cyclic measured values
void IEC104_lnk_yk(IEC104_DEF* p);              // answers of relayed commands
void IEC104_link_par(IEC104_DEF* p);            // answers of relayed parameters
void IEC104_Supervise(IEC104_DEF* p);           // file and parameter time-outs
void IEC104_Reset_File(IEC104_DEF* p);          // link reset: file-service state released
void IEC104_ChnlFault(IEC104_DEF* p);           // the connection was found down

// Security extension. Neutral while it is off; with it on nothing passes:
// the receiver completes no frame and the wrapper drops every frame.
struct iec_rbuf_t {
    uint8_t chn;
    uint8_t* buf;
};
int sec_recv(iec_rbuf_t* pt, uint8_t c, uint8_t* out, int b101);   // 0 frame incomplete
int iec_GetMsgInfo(const uint8_t* msg, int len, uint8_t* ti, uint8_t* cot, uint8_t* se, int b101);
int sec_encrpt_iec(uint8_t ti, uint8_t cot, uint8_t se, const uint8_t* in, int in_len, uint8_t** out);   // 0 dropped

// Channel counters of the 16 telecontrol channels; not kept yet.
void s_stat_protocol(uint8_t chnl, uint32_t protocol);
void s_stat_tx(uint8_t chnl, uint32_t bytes);
void s_stat_rx(uint8_t chnl, uint32_t bytes);
void s_stat_rx_err(uint8_t chnl, uint32_t bytes);
void s_stat_tx_frame(uint8_t chnl);
void s_stat_rx_frame(uint8_t chnl);
void s_stat_rx_errframe(uint8_t chnl);

// Telecontrol status words: a bit per channel whose master link is up; the
// communication LED request; "a telecontrol link is active" of this pass.
extern std::atomic<uint32_t> g_comm_link_status;   // main loop

// Trace switches of the debug monitor (off until it exists): IEC 104 frames,
// raw received bytes, and the channel mask (bit per channel, all ones).
extern std::atomic<int> g_print_104;
extern std::atomic<int> g_print_comm_raw;
extern std::atomic<uint32_t> g_print_port;

// Channel-manager state the panel and LEDs read, neutral until it exists: no
// channel connected, no cascade link fault; no transfer thread to start.
extern std::atomic<int> g_bCommStatus;
int getIecLink101Status(void);
int uart_isr_thread_create(int ch);
