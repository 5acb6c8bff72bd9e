// can_drv.h — the two CAN controllers of the sub-board bus and its framing layer.
//
// can_init (board init table) maps the register page of each controller through
// "/dev/mem" and brings up the Linux CAN interfaces can0 and can1 at 1000000 bit/s
// with "ip link" commands (through the command layer: recorded off the board);
// can_exit releases the pages.
//
// Framing: a long frame (can_frame_head + up to 252 data bytes) travels as 1 to 32
// short frames, 29-bit extended identifiers with 0 to 8 data bytes:
//   bits 16..23 type, 12..15 destination, 8..11 source, 6..7 segment
//   (0 only frame, 3 first, 2 middle, 1 last), 0..5 sequence number (mod 64).
// Each controller has four transmit queues, four receive queues of short frames and
// four queues of reassembled long frames; the queue class is type / 64, and the
// lowest class always goes first.
//
// Transport: on the board the controllers' events would drive _can_isr; here a
// descriptor speaking SocketCAN's classic frame (struct can_frame, 16 bytes per
// message) is attached to a controller with can_bus_attach — a raw CAN socket
// (can_bus_open) or one end of a datagram socket pair standing in for it.
// _can_isr(no) then moves received frames into the receive queues and queued
// frames onto the wire. Nothing in the running system attaches one, so after start
// the interfaces stay up and idle.
//
// Threads: can_send, can_recv, the handlers and can_stat run on one thread, the
// sub-board bus task; nothing here takes a lock.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int CAN_DEV_NUM = 2;

constexpr int CAN_QUEUE_CLASSES = 4;           // type / 64
constexpr int CAN_BUF_SLOTS = 256;             // short frames per queue (255 usable)
constexpr int CAN_LONGFRAME_SLOTS = 16;        // long frames per queue (15 usable)
constexpr int CAN_LONGFRAME_SIZE = 256;
constexpr int CAN_FRAME_HEAD_SIZE = 4;
constexpr int CAN_ADDR_MAIN = 0;
constexpr int CAN_ADDR_ALL = 15;

struct can_dev_stats {
    uint32_t rx_shortframes;
    uint32_t tx_shortframes;
    uint32_t rx_longframes;
    uint32_t tx_longframes;
    uint32_t rx_dropped;
    uint32_t tx_dropped;
    uint32_t hw_bus_errors;
    uint32_t overrun;
    uint32_t max_mbcnt;
    uint32_t max_proctime;
};

// One short frame in a queue: control word (CAN_SLOT_USED | data length), the
// 29-bit identifier, the data bytes.
struct can_short_frame {
    uint32_t ctrl;
    uint32_t id;
    uint8_t data[8];
};
static_assert(sizeof(can_short_frame) == 16, "short-frame slot is 16 bytes");

struct can_buf {
    uint32_t head;      // next slot written
    uint32_t tail;      // next slot read (transmit queues)
    uint32_t frameno;   // long frames sent through this queue
    can_short_frame buf[CAN_BUF_SLOTS];
};

struct can_longframe_buf {
    uint32_t head;
    uint32_t tail;
    uint8_t buf[CAN_LONGFRAME_SLOTS][CAN_LONGFRAME_SIZE];
};

// A long frame: this head, then `len` data bytes.
struct can_frame_head {
    uint8_t type;
    uint8_t dst;
    uint8_t src;
    uint8_t len;
};
static_assert(sizeof(can_frame_head) == CAN_FRAME_HEAD_SIZE, "long-frame head is 4 bytes");

struct can_dev {
    int no;
    volatile uint32_t* base_addr;   // the controller's registers in the mapping; nullptr when unmapped
    can_dev_stats stats;
    uint32_t timestamp[16];
    can_buf tx_buf[CAN_QUEUE_CLASSES];
    can_buf rx_buf[CAN_QUEUE_CLASSES];
    can_longframe_buf longframe_buf_rx[CAN_QUEUE_CLASSES];
};

extern can_dev g_can_dev[CAN_DEV_NUM];
// CAN trace (debug port): dumps every sent and reassembled long frame. Writer: console.
extern std::atomic<int> g_print_can;

// Offered every reassembled long frame; returns 1 when it consumed it.
typedef int (*can_recv_callback_t)(int no, can_frame_head* frame);

int can_init();
int can_exit();
void can_regester_recv_callback(can_recv_callback_t fn);   // nullptr removes it
uint8_t* can_request_tx_buf(int type);                     // scratch buffer of the type's class

// Queues a long frame (head + frame->len data bytes): length + 4, or -1 controller
// above 1, -2 null frame, -5 address above 15, -6 length above 252, -7 not enough
// free slots in the class's queue (nothing queued, counted in tx_dropped).
int can_send(int no, const can_frame_head* frame);
// The oldest long frame of the lowest non-empty class into buf: its size; 0 none;
// -1 controller above 1; -2 null buffer; -3 it does not fit (it stays queued).
int can_recv(int no, uint8_t* buf, int len);

int can_stat();
int can_stat_reset();

// Controller handlers. _can_isr services receive and transmit events of one
// controller (all received frames, then as many queued frames as the transport
// takes); _can_isr_err counts a bus error. The _0/_1 forms are per controller.
void _can_isr(int no);
// One short frame into the receive path (what a receive event delivers):
// data length above 8 is dropped and counted.
void _can_rx_short(int no, uint32_t id, int dlc, const uint8_t* data);

// Transport (see top): attaches an open descriptor (-1 detaches, without closing).
int can_bus_attach(int no, int fd);
