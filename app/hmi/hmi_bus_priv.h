// hmi_bus_priv.h — what the folder's own files share of hmi_bus, beside its contract
// api/hmi_bus.h.
#pragma once
#include "api/hmi_bus.h"

constexpr uint32_t BUS_RX_SILENCE_US = 1000000;   // receiver restart after 1 s without a byte
constexpr uint32_t HMI_STATUS_TIMEOUT_US = 10000000;  // panel link status drops after 10 s

constexpr uint8_t BUS_UNIT_PANEL = 1;
constexpr uint8_t BUS_UNIT_MAINTAIN = 4;

// Instruction rings.
constexpr int BUS_RING_HMI = 1;           // panel link and panel program download
constexpr int BUS_RING_TOOL = 2;          // handheld-tool and maintenance replies

extern int g_info_chan_num;                // bound channels, 0 or 1

extern int hmi_chnl;                       // serial channel last set up with protocol 7

// Frame layer.
void protocol_init(void);
int  protocol_add_chan(channel_obj* ch);   // 0, -1 already bound
int  channel_write(channel_obj* ch, const uint8_t* buf, int count);
int  channel_read(channel_obj* ch, uint8_t* buf, int count);
int  myuart_init(void);
int  myuart_write(channel_obj* ch, const uint8_t* buf, int count);
int  myuart_read(channel_obj* ch, uint8_t* buf, int count);

int  Add_Uart_Frame(int ring, int len, const uint8_t* frame);   // 0, -1 bad args, -2 ring full
void Sub_Uart_Frame(int ring);
void Reset_Uart_Link(UART_COMM* rec);
// Frames held in instruction ring `ring` (0 for a ring outside 1..4).
int  uart_ring_count(int ring);

// Trace of a bus frame as "RX_HMI:" / "TX_HMI:" with the password bytes of the
// maintenance password commands (51, 52: requests and their echoes) and the
// handheld password check (104) shown as 0x2A; copies at most len bytes.
void hmi_trace_frame(const char* name, const uint8_t* frame, int len);
