// hmi_bus.h — the panel serial bus: one serial line shared by the panel board
// (unit 1), the handheld tool (unit 2) and the maintenance board (unit 4).
//
// Frame: 68 n n 68 <n payload bytes> <8-bit payload sum> <address byte>, n 1..250,
// at most 256 bytes; address byte 0x80 | source << 3 | destination.
//
// Two threads meet here. The bound serial channel's thread runs the byte step
// `protocol_proc_task` every 5 ms (one byte in, the waiting frame out); the main
// loop takes received frames (`Uart_Comm_Recv`), dispatches them by source and
// hands queued frames from the instruction rings `ptBuf` to the layer
// (`Uart_Comm_Send`). The slot rings have one writer per index (receive head:
// thread, receive tail: main loop; transmit head: main loop, transmit tail:
// thread); the indices are atomics so each slot is handed over whole.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int BUS_FRAME_MAX = 256;        // bytes of the longest frame (n 250)
constexpr int BUS_PAYLOAD_MAX = 250;
constexpr int BUS_SLOTS = 8;              // frame slots per direction (7 usable)
constexpr int BUS_RINGS = 5;              // instruction rings 0..4 (1..4 used)
constexpr int BUS_RING_ENTRIES = 32;      // entries per instruction ring (31 usable)

// Unit addresses on the bus.
constexpr uint8_t BUS_UNIT_SELF = 0;
constexpr uint8_t BUS_UNIT_PDA = 2;

// The byte channel the layer runs on: `fd` is the port number N of
// "/dev/ttyAS%d", not a descriptor. The channel set-up (main loop) gives it the
// port while the bus thread may be stepping: an atomic.
struct channel_obj {
    int no;
    std::atomic<int> fd;
    int halfduplex;                        // 1 on ports 4, 5, 8
    int (*write)(channel_obj* ch, const uint8_t* buf, int count);
    int (*read)(channel_obj* ch, uint8_t* buf, int count);
};
typedef channel_obj T_channel;
extern channel_obj g_h_boj;

// One frame in either direction. Receive: cLenth = n + 4 (bytes before the
// checksum), cCnt = bytes stored. Transmit: cLenth = frame length, cCnt = bytes
// written. 16-bit counts so that a 256-byte frame goes out whole.
struct protocol_buf {
    uint8_t cTypeCounter;
    uint16_t cLenth;
    uint16_t cCnt;
    uint8_t src_addr, dst_addr;            // present, not used
    uint8_t sum;
    uint8_t arrBuf[BUS_FRAME_MAX];
};

struct protocol_info {
    protocol_buf txbuf[BUS_SLOTS];
    std::atomic<uint8_t> tx_head;          // writer: main loop
    std::atomic<uint8_t> tx_tail;          // writer: bus thread
    protocol_buf rxbuf[BUS_SLOTS];
    std::atomic<uint8_t> rx_head;          // writer: bus thread
    std::atomic<uint8_t> rx_tail;          // writer: main loop
    uint32_t tm;                           // bus thread: last byte or receiver reset (us)
    std::atomic<channel_obj*> p_chan;      // writer: main loop (bind)
    int recvOK;                            // bus thread: line free for a half-duplex send
};
extern protocol_info g_info;

// Instruction ring entry: a complete frame built with protocol_packet.
struct UART_INST_DEF {
    uint8_t flag;                          // not used
    uint16_t len;                          // frame length, 1..256
    uint8_t para[BUS_FRAME_MAX];
};
struct UART_INST_BUF_DEF {
    uint8_t tail;                          // next frame to hand over
    uint8_t head;                          // next free entry
    UART_INST_DEF tInst[BUS_RING_ENTRIES];
};
extern UART_INST_BUF_DEF ptBuf[BUS_RINGS];  // main loop only
extern int s_cnt[BUS_RINGS];               // frames handed over since the ring was last passed over

// Panel link status: 1 while panel frames arrive, 0 after 10 s without one.
// Writer: main loop; read by the channel supervision.
extern std::atomic<int> hmi_status;

// The panel channel's protocol record, kept in the channel's engine storage:
// the receive queue of panel frames (8 frames; one stays free).
constexpr int HMI_RX_FRAMES = 8;
struct UART_COMM {
    uint8_t type;                          // 6 once set up for the panel bus
    uint8_t r_state;                       // receive state (not used by the bus layer)
    uint16_t r_cnt;                        // receive count
    uint8_t r_head, r_tail;                // modulo 8, equal means empty
    uint8_t r_buf[HMI_RX_FRAMES][BUS_FRAME_MAX];   // whole frames; length = byte 1 + 6
};

// Frame layer.
int  protocol_packet(const uint8_t* payload, int n, int src, int dst, uint8_t* out);  // n + 6, -1 bad n
int  protocol_put_oneframe(channel_obj* ch, const uint8_t* frame, int count);  // 0, -1, -2 full
int  protocol_get_oneframe(channel_obj* ch, uint8_t* out);   // 0, -1 no out, -2 none
void protocol_proc_task(int chnl);          // 5 ms step of the bound channel's thread
void user_conf_init(void);                  // binds g_h_boj (its fd set by the caller)
// Port of the bound channel, -1 while none is bound: the channel thread of that
// port is the one that runs protocol_proc_task.
int  hmi_bus_bound_port(void);

// Instruction rings.
void uart_comm_init(UART_COMM* rec, int chnl);
void Uart_Comm_Send(void);
void Uart_Comm_Recv(void);
