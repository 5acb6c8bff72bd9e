// led.h — the LED logic: the rules that compute the LED table `g_led_stu` once a
// second from the run status, protection and automation state, the one-step
// pulses of the communication LEDs, the set operations other modules use, the
// packing of the table into the panel's two LED words through the panel board's
// LED map, the main-page status texts derived from the same state, and the
// persistent copy of the latched LEDs in "/app/data/file_led.bin".
//
// Threads: the rules, pulses and packing run in the main loop. led_set_sw is also
// called by the 5 ms protection; pulse requests are posted by the network threads
// (led_comm_request). Every entry is a single atomic byte.
#pragma once
#include <cstdint>

#include "led_stu.h"

// Panel LED map (the panel board's slot), null without a panel board.
struct led_config;
extern const led_config* g_led_hmi;
// Panel LED words and the words last sent (main loop).
extern uint32_t g_dw_led[2];
// Telecontrol traffic asks for one flash of LED 2 (writers: channel engines).
extern std::atomic<int> g_bCommLed;

void led_init(void);
void led_polling_app(void);
void led_set_sw(int sw, int no, int state);
void led_to_hmi(void);
void _led_update_status(void);
// Pulse step of the panel link: requests light their LEDs (state 1) before the
// packing; led_pulse_clear switches the pulse LEDs off after the words went out.
void led_pulse_step(void);
void led_pulse_clear(void);
int  _led_readfile(void);   // 0, -1 open, -11 empty, -2 memory, -3 short, -4 CRC, -5 signature, -6 size
int  led_exit(void);
// The network receive threads flash "网口1" / "网口2" for port 0 / 1.
void led_net_pulse(int port);
