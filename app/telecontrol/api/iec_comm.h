// iec_comm.h — the serial channel manager: the eleven logical serial channels
// (0..10, each on a fixed port of UART_CHANNEL), their protocol engines, their
// transfer threads "uart_isr_%d", the main-loop step IECCommTask with the channel
// fault events, the status-indicator board (protocol 6) and the RS-232/485 line test.
//
// Model. IEC_CommInit (main loop, from MakeRunPara) initialises every channel
// whose bInit is set: its engine instance in g_tRsIEC, its port, its thread. The
// thread hands every received byte to the engine's byte receiver (g_IEC_Recv),
// and writes the one frame an engine leaves in the channel's send buffer after a
// quiet gap of 5 ms since the last byte in and out. IECCommTask runs each
// engine's main-loop step every 100 ms and keeps events 1195..1200.
//
// Threads and hand-over (per channel, SERIAL_COMM): the engine (main loop) fills
// `sendbuf` / `extsendbuf`, then sets bSend / bextsend (release); the thread
// reads the frame after the flag (acquire) and clears the flag only after the
// frame's last write. The protocol id the thread serves is the channel's copy
// taken at initialisation (g_iec_chnl[].wProtocol), never tRunPara itself. A
// re-initialisation holds the channel's lock while it clears the record and the
// engine instance, so the thread neither dispatches a byte into a half-built
// instance nor sends from a buffer being cleared.
//
// Engines. g_iec_engine has one row per protocol id 0..12 (IEC_ENGINE_T below).
// A row whose fields are null has no engine yet: the channel's port is opened and
// its thread runs, received bytes are dropped, and its state is the row's
// `idle_state`. Filling a row (say IEC 104 over a serial line, id 2) is a
// one-line change: give the row its init, recv and app functions, e.g.
//     /*  2 IEC 104 serial */ {iec104_rs_init, iec104_rs_recv, iec104_rs_app, nullptr, nullptr, 1},
// where the three take the channel's storage (u_RsIEC::as<IEC104_DEF>()) and the
// app step returns 0 while the link is started, 1 otherwise. The GPS receiver
// (protocol 10) builds on the channels, so its row is plugged in by the start-up
// (g_iec_engine_hooks below).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

constexpr int IEC_UART_NUM = 11;          // serial channels 0..10
constexpr uint16_t EV_COMM_FIRST = 1195;  // channel fault events "串口1通信异常" .. "串口6通信异常": channels 0..5
constexpr int IEC_SENDBUF = 256;
constexpr int IEC_EXTSENDBUF = 1024;

// Protocol ids (the value of ProtocolList).
enum : uint16_t {
    IEC_PROTO_101 = 0, IEC_PROTO_101_PH = 1, IEC_PROTO_104 = 2, IEC_PROTO_LNK101 = 3, IEC_PROTO_LNK101_PH = 4,
    IEC_PROTO_MODBUS = 5, IEC_PROTO_STATUS_BOARD = 6, IEC_PROTO_PANEL = 7, IEC_PROTO_METER = 8,
    IEC_PROTO_MAINTAIN = 9, IEC_PROTO_GPS = 10, IEC_PROTO_OTHER = 11, IEC_PROTO_NONE = 12,
};

// ---- status-indicator board (protocol 6) ---------------------------------------
constexpr int FAULT_BOARD_TYPE = 64;          // board type of the status board
constexpr int FAULT_L_MIN = 2, FAULT_L_MAX = 250;

struct FAULT_COMM {
    int chnl;
    int type;                       // FAULT_COMM_TYPE
    // Receiver (transfer thread) state; the buffer is the receiver's until bFrame is set.
    int state;
    int index;
    int len;                        // L of the frame being received
    int ucount;                     // user bytes received
    uint8_t sum;
    uint8_t rbuf[IEC_SENDBUF];      // 68 L L 68 user bytes CS 16
    std::atomic<int> bFrame;        // 1: receiver -> main loop; 0: main loop, buffer free again
    // Main-loop state.
    int bWait;                      // a frame is unanswered
    uint8_t noAck;                  // unanswered frames (held at 255)
    uint32_t us0_send;              // time of the last LED frame
};

// The engine storage of one channel: large enough for the largest engine record
// (the IEC 101 instance with its three send queues of 256 x 256 bytes is the
// largest planned). An engine's init clears it and builds its record in place.
constexpr size_t IEC_RS_INST_SIZE = 256 * 1024;
struct u_RsIEC {
    alignas(16) uint8_t raw[IEC_RS_INST_SIZE];
    template <class T> T* as() { static_assert(sizeof(T) <= IEC_RS_INST_SIZE); return reinterpret_cast<T*>(raw); }
};

// The channel's transfer record.
struct SERIAL_COMM {
    u_RsIEC* ptBuf;                         // the channel's engine instance (g_tRsIEC[chnl])
    uint8_t sendbuf[IEC_SENDBUF];           // [0] length L (1..255), frame bytes from [nSendCnt]
    uint8_t nSendCnt;                       // engines set 1; 2 or more also skips the quiet gap
    std::atomic<int> bSend;                 // engine sets (last), thread clears (after the last write)
    uint32_t us0_send;                      // thread: end of the last transmission
    uint8_t extsendbuf[IEC_EXTSENDBUF];
    uint16_t extsendcnt;                    // first byte to send; 0 also applies the quiet gap
    uint16_t extsendlen;
    std::atomic<int> bextsend;              // priority over sendbuf
    std::atomic<int> b_recv_reset;          // thread sets after us_recv_timeout of silence; the IEC 101 receiver clears
    uint32_t us0_recv;                      // thread: time of the last received byte
    std::atomic<uint32_t> us_recv_timeout;  // set by the engine's init
};

// One row of the engine table. Null fields: nothing to run.
struct IEC_ENGINE_T {
    void (*init)(u_RsIEC* inst, int chnl);  // main loop, with the channel's lock held
    void (*recv)(u_RsIEC* inst, uint8_t byte);   // transfer thread; never blocks
    int (*app)(u_RsIEC* inst, int chnl);    // main-loop step; the channel state: 0 healthy, 1 fault
    void (*thread_task)(int chnl);          // set: the thread runs this instead of its own port I/O (panel bus)
    void (*bind)(int chnl, int port);       // after the port set-up (panel channel object, user_conf_init)
    uint8_t idle_state;                     // channel state when `app` is null: 0 healthy, 1 fault
    void (*release)(u_RsIEC* inst) = nullptr;   // main loop, lock held: frees what the instance owns before it is cleared
};
// Engines of modules that build on the channel manager (they send through a
// channel's buffer and read its port), so the manager names none of their
// headers: the start-up (app/main), which knows every subsystem, fills these rows
// with a constant initialiser, as it fills the frame's notification table, so a
// row is in place before any channel starts. The channel manager serves such a
// protocol from its row here; the protocol's row in g_iec_engine stays empty.
// Tests may replace a row; a null field is skipped as in g_iec_engine.
struct iec_engine_hooks_t {
    IEC_ENGINE_T gps;   // protocol 10 (IEC_PROTO_GPS): the satellite receiver
};
extern iec_engine_hooks_t g_iec_engine_hooks;   // filled by app/main

// Private run state of a channel (beside SERIAL_COMM).
struct IEC_CHNL_RUN {
    std::atomic<uint16_t> wProtocol;        // protocol served, copied at initialisation
    std::atomic<int> running;               // 1 while the channel's thread is alive
    std::mutex lock;                        // thread: dispatch and send; init: clear and start of the engine
    int wdt_id;
};

extern SERIAL_COMM g_tRsComm[IEC_UART_NUM];
extern u_RsIEC g_tRsIEC[IEC_UART_NUM];
extern IEC_CHNL_RUN g_iec_chnl[IEC_UART_NUM];
extern std::atomic<void (*)(uint8_t, int)> g_IEC_Recv;   // null until the first IEC_CommInit ends
extern std::atomic<int> g_bCommStatus;    // main loop: any serial IEC 101 channel connected
extern std::atomic<uint8_t> uart_test_begin;   // set by the maintenance protocol
// Trace switches of the debug monitor read here: raw serial bytes, and the mask
// of channels traced (one bit per channel, all ones at start).
extern std::atomic<int> g_print_comm_raw;
extern std::atomic<uint32_t> g_print_port;
extern std::atomic<uint8_t> uart_test_flag[IEC_UART_NUM][2];

int IEC_CommInit(void);
// Stops and joins every transfer thread (tests, and a clean shutdown): 0.
int IEC_CommExit(void);
int uart_isr_thread_create(int chnl);
void IECCommTask(void);
// One send step of the transfer thread for channel `chnl` (its lock held by the
// caller): 1 when a frame went out or was dropped, 0 when nothing was sent.
int iec_chnl_send(int chnl);
// Queues `len` bytes as the channel's next normal frame (engines that send
// short frames): 0, -1 bad arguments, -3 a frame still waits.
int iec_sendbuf_put(int chnl, const uint8_t* data, int len);

// Status board.
void FaultComm_Init(FAULT_COMM* pt, int chnl);
void FaultComm_Recv(FAULT_COMM* pt, uint8_t byRevData);
void FaultComm_Applay(FAULT_COMM* pt);

void uart_232_485_test(const uint8_t* buf);
int getIecLink101Status(void);
