// maintain_priv.h — what the folder's own files share of maintain, beside its contract
// api/maintain.h.
#pragma once
#include "api/maintain.h"

constexpr int MT_REPLY_SIZE = 256;
constexpr int MT_L_MAX = 250;
constexpr int MT_L_MIN = 3;                              // C, A and the request type
constexpr uint32_t MT_SESSION_US = 100000000u;           // session and login: 100 s after the last command
constexpr uint32_t MT_RMTTEST_US = 600000000u;           // tool remote test: 600 s
constexpr uint32_t MT_LOGIN_BLOCK_US = 60000000u;        // five wrong passwords: 60 s
constexpr int MT_LOGIN_TRIES = 5;
constexpr uint32_t MT_RESET_DELAY_US = 1000000u;         // command 35: restart 1 s after the reply
constexpr int MT_PWD_FILE_LEN = 34;
constexpr int MT_PWD_LEN = 16;
constexpr uint8_t MT_END_NET = 0x16;
constexpr uint8_t MT_END_BUS = 0x84;                     // bus address byte: unit 0 to the maintenance board
constexpr uint8_t MT_BUS_FORWARD_ADDR = 0x90;             // bus address byte of a frame passed on to the bus
constexpr uint32_t MT_RESEND_TICKS = 16000u;             // 10 s of dTCounter
constexpr int MT_RESEND_MAX = 3;                         // offers of a reply that found no client
constexpr uint8_t MT_TYPE_FILE = 0x89;
constexpr uint8_t MT_TYPE_CMD = 0x8A;

constexpr int MT_TR_BUS = 1;
constexpr int MT_TR_SERIAL_NUM = 16;
constexpr int MT_TR_NUM = MT_TR_SERIAL0 + MT_TR_SERIAL_NUM;

// Command 56, item 4: the installer's permission for remote program updates
// (text "1" allows, "0" refuses; upd_allow.h). Like every item of 56 it needs the login.
constexpr uint8_t MT_SETUP_REMOTE_UPDATE = 4;

// Error bytes of the replies.
constexpr uint8_t MT_E_FILE = 0x01, MT_E_CHECK = 0x06, MT_E_SESSION = 0x08, MT_E_PWD = 0x0B,
                  MT_E_NEWPWD = 0x0C, MT_E_SLOT = 0x0D, MT_E_TIME = 0x0E, MT_E_REFUSED = 0x17,
                  MT_E_UNKNOWN = 0x18, MT_E_ENV = 0x19, MT_E_OTHER = 0xFF;

extern maintain_def g_mtbuf_bus;   // panel bus: main loop only

enum mState {
    MS_IDLE = 0, MS_REQUEST = 1, MS_END = 2, MS_UPDATE = 3, MS_EQUINF, MS_BOARDINF, MS_TEST_DO, MS_TEST_DI,
    MS_TEST_LED, MS_SAMPLE, MS_ADJUST, MS_TEST_REMOTE, MS_RECORD, MS_MEASURE, MS_TIME_DIS, MS_TIME_SET,
    MS_FLAG_DIS, MS_BAT_MANAGE, MS_CLEAR_SOE, MS_SET_CODE, MS_KEEP_ALIVE, MS_BOARD_VERSION,
    MS_DIDO_AUTO_TEST, MS_BOARD_DI, MS_RESOURCE_THAN, MS_BOARD_MEASURE, MS_BOARD_CALIBRATION,
    MS_DEFAULT_CALIBRATION, MS_SAMPLE_CALIBRATION, MS_DEFAULT, MS_UZTEMP_MEASURE, MS_ADJUST_UZL,
    MS_SAMPLE_TEST, MS_KRKC_TEST, MS_LCD_TEST, MS_RESET_TEST, MS_CFGINF, MS_ERRINF, MS_GETIP,
    MS_GET_GPRS_INFO, MS_FZXS_UD, MS_AC_CFG, MS_DC_FACTOR, MS_WAVE_OK, MS_FILE_ISUPDATE, MS_COMM_TEST,
    MS_PASSWORD, MS_INSTU, MS_RCD_NAME, MS_RMT_PAIR, MS_BOARDINF2, MS_SET_MTPWD, MS_MT_PWD,
    MS_CLOSE_PORT, MS_CODE_54, MS_YD_REFRESH, MS_FACTORY_SETUP
};
static_assert(MS_FACTORY_SETUP == 56, "command codes");

extern maintain g_maintain;   // main loop

extern uint32_t alive_us0, alive_us1, rmttest_us0, rmttest_us1;

int  printf_maintian(void);
// Passes the network frame last received (a waiting one is taken) to ring 2 of
// the panel bus: its bytes up to the checksum followed by the bus address byte
// 0x90. Returns the bytes queued, 0 when there is no frame or the ring is full.
int  Maintain_uart_send(void);
constexpr const char* MT_FILE_LIST = "/tmp/file_list.bin";

// The login of transport `tr` is in force (refreshed by every command of it).
int  maintain_login_ok(int tr);
