// uart_priv.h — what the folder's own files share of uart, beside its contract
// api/uart.h.
#pragma once
#include "api/uart.h"

constexpr int UART_PORT_NUM = 256;

constexpr int UART_PARITY_ODD  = 2;   // "奇校验"

int uart_getchar2(int port, uint8_t* ch);
void uart_putchar2(int port, uint8_t ch);
void uart_puts(int port, const char* s);
int uart_getchar(int port);                                 // 0
void uart_putchar(int port, uint8_t ch);                    // nothing

// Open at 115200 without parity (and later close) the ports of the channel table
// other than the console port and port 1.
int uart_init();
int uart_exit();

// Console test: port 1 at 9600, even parity; echoes every third block received.
int uart_test();
