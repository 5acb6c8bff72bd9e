// uart.h — the serial port driver: the board's ports "/dev/ttyAS%d" (port 0 to
// 255), one descriptor per port, line set to 8 data bits, the chosen parity,
// 1 stop bit, raw mode, reads that return at once with what is waiting.
//
// Callers name a port by its device number. The telecontrol channels reach their
// ports through UART_CHANNEL (logical channel 0..10 -> port). Off the board the
// device path is mapped under PLENWICK_ROOT, where a pseudo-terminal stands in.
//
// Threads: no lock. Each open port is served by one thread (its serial channel
// thread, or the panel and GPS code of the main loop); opening, reconfiguring
// and closing happen in the main loop or at start-up. The descriptor table is
// atomic only so that a serving thread's look-up never races a reopen.
#pragma once
#include <cstdint>

struct termios;

constexpr int UART_CHANNEL_NUM = 11;

// Logical serial channel -> device port number.
constexpr int UART_CHANNEL[UART_CHANNEL_NUM] = {6, 4, 13, 11, 8, 3, 14, 9, 5, 1, 15};

// Parity codes of the serial channel settings.
constexpr int UART_PARITY_NONE = 0;   // "无校验"
constexpr int UART_PARITY_EVEN = 1;   // "偶校验"

// Opens (once) and configures a port. 0; the negative open result when the
// device cannot be opened; -2 when the line cannot be read or set (the port is
// then closed); -1 for a port number above 255. An open port keeps its
// descriptor and is only reconfigured.
int uart_open(int port, int baudRate, int setting);
void uart_close(int port);
int uart_read(int port, uint8_t* data, int count);          // -1 null, -2 closed, else read()
int uart_write(int port, const uint8_t* data, int count);   // -1 null, -2 closed, else write()
int uart_select(int port);                                  // 1 data, 0 none in 10 ms, -1 error, -2 closed

// The line configuration uart_open applies, built from scratch for a rate and
// parity code (a pseudo-terminal keeps everything of it but the parity bits).
void uart_line_config(int baudRate, int setting, struct termios* out);

// The descriptor of an open port, -1 when closed or out of range.
int uart_fd(int port);

// Open at 115200 without parity (and later close) the ports of the channel table
// other than the console port and port 1.
// The console's port, which uart_init and the serial channels never take (-1:
// none; set at start-up, read by the channel threads).
void uart_set_console_port(int port);
int uart_get_console_port();
