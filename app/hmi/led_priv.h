// led_priv.h — what the folder's own files share of led, beside its contract
// api/led.h.
#pragma once
#include "api/led.h"

constexpr const char* LED_FILE = "/app/data/file_led.bin";
constexpr uint32_t LED_FILE_SIG = 0x11785431;
constexpr uint32_t LED_FILE_VER = 0x01010101;
constexpr int LED_TABLE_BYTES = LED_STU_OWNERS * LED_STU_NUM;   // 203
constexpr int LED_FILE_SIZE = 226;
constexpr int LED_FILE_CRC_AT = 224;
constexpr uint32_t LED_RULE_US = 1000000;       // rules period
constexpr uint32_t LED_RULE_TEST_US = 250000;   // while an LED test flag is set
constexpr uint32_t LED_SAVE_DELAY_US = 5000000;

// Public LEDs (row 0) with rules or pulses.
constexpr int LED_PUB_POWER = 0, LED_PUB_RUN = 1, LED_PUB_COMM_DATA = 2, LED_PUB_COMM = 3;
constexpr int LED_PUB_BAT = 4, LED_PUB_ERR = 5, LED_PUB_ALARM = 6, LED_PUB_ACT = 7;
constexpr int LED_PUB_REMOTE = 8, LED_PUB_LOCAL = 9, LED_PUB_PULSE_FIRST = 10;
constexpr int LED_PUB_NET1 = 22, LED_PUB_NET2 = 23;
constexpr int LED_PUB_BAT_LOW = 24, LED_PUB_BAT_ACT = 25, LED_PUB_CASCADE = 26;
// Pulse requests of g_run_stu.led: request k flashes public LED 10 + k.
constexpr int LED_REQ_NUM = 24;
constexpr int LED_REQ_NET1 = 12, LED_REQ_NET2 = 13;   // "网口1", "网口2"

// Saved state of the table (for the LED file).
extern uint8_t g_led_save[LED_STU_OWNERS][LED_STU_NUM];
// Set while a latched LED differs from the saved table and its save is waiting
// (main loop). Set from outside (the factory reset), a latched LED that differs
// is saved at the next save step without the 5 s wait; with nothing differing
// the step clears it.
extern int led_save_flag;
extern uint32_t g_dw_ledsave[2];
// LED test flags of the board test page and the maintenance protocol.
extern std::atomic<int> g_led_aux_test_st;
extern std::atomic<int> g_led_kz_test_st;

// Main-page status texts (GBK), rewritten for every switch of a rules pass.
extern const char* m_Ledbh;
extern const char* m_Ledfa;
extern const char* m_Ledgoose;
extern const char* m_Ledjzs;
extern const char* m_Bh_chr;
extern const char* m_Fa_sl;
extern const char* m_Fa_chr;
extern const char* m_Goose_chr;
extern const char* m_Tqhz_chr;
extern const char* m_Zdjl_chr;
extern const char* m_StopFun_chr;
extern const char* m_Yftr_chr;
extern const char* m_Mode_chr;

void led_init_hmi(void);
void led_set_pub(int no, int state);
uint8_t led_get(int row, int no);
// One flash of public LED 10 + req (req 0..23) requested from any thread; the
// network threads post LED_REQ_NET1 / LED_REQ_NET2 for their two ports.
void led_comm_request(int req);
void led_info_printf(void);
void _led_status_save(void);
