// maintain.h — the maintenance protocol: the service interface of the device for the
// maintenance tool. Requests are FT1.2 frames that arrive over the maintenance port
// 6008 (bytes fed by the port thread to Maintain_Recv), over the panel bus from the
// maintenance board (whole frames through Maintain_Board_Recv) or over a serial
// channel (the IEC 101 engine hands type 138 to Maintain_Manage itself). One command
// interpreter, Maintain_Manage, runs them all in the main loop.
//
// Every transport has a buffer of its own, so a network request and a bus request
// never share bytes; the port thread stores nothing while its frame waits for the
// main loop (it holds back its further bytes until the frame is taken).
//
// Access: command 1 opens the session; command 52 with the maintenance password
// logs in the transport the request came over (the 6008 connection, the panel bus,
// or one serial channel). Commands that change something need that login (and some
// the session as well); reads stay open. A login ends 100 s after the transport's
// last command, with command 2, or when the 6008 client leaves. Every command
// that compares a password (52, 51, 19) counts its wrong ones in one count per
// transport, and each goes to the operation log with the transport (on the
// network the peer's address); five in a row block them all on that transport
// for 60 s, during which nothing is compared (error 0x17).
//
// Threads: Maintain_Recv runs in the maintenance-port thread; everything else in
// the main loop. The hand-over is `bData` of the network buffer (release/acquire).
#pragma once
#include <atomic>
#include <cstdint>

constexpr int MT_BUF_SIZE = 512;
constexpr int MT_REPLY_SIZE = 256;
constexpr int MT_L_MAX = 250;
constexpr int MT_L_MIN = 3;                              // C, A and the request type
constexpr uint32_t MT_SESSION_US = 100000000u;           // session and login: 100 s after the last command
constexpr uint32_t MT_RMTTEST_US = 600000000u;           // tool remote test: 600 s
constexpr uint32_t MT_LOGIN_BLOCK_US = 60000000u;        // five wrong passwords: 60 s
constexpr int MT_LOGIN_TRIES = 5;
constexpr uint32_t MT_RESET_DELAY_US = 1000000u;         // command 35: restart 1 s after the reply
constexpr const char* MT_PWD_FILE = "/app/data/mt_pwd.bin";
constexpr int MT_PWD_FILE_LEN = 34;
constexpr int MT_PWD_LEN = 16;
constexpr uint8_t MT_END_NET = 0x16;
constexpr uint8_t MT_END_BUS = 0x84;                     // bus address byte: unit 0 to the maintenance board
constexpr uint8_t MT_BUS_FORWARD_ADDR = 0x90;             // bus address byte of a frame passed on to the bus
constexpr uint32_t MT_RESEND_TICKS = 16000u;             // 10 s of dTCounter
constexpr int MT_RESEND_MAX = 3;                         // offers of a reply that found no client
constexpr uint8_t MT_TYPE_FILE = 0x89;
constexpr uint8_t MT_TYPE_CMD = 0x8A;

// Transports, each with a login of its own.
constexpr int MT_TR_NET = 0;
constexpr int MT_TR_BUS = 1;
constexpr int MT_TR_SERIAL0 = 2;                         // + serial channel number
constexpr int MT_TR_SERIAL_NUM = 16;
constexpr int MT_TR_NUM = MT_TR_SERIAL0 + MT_TR_SERIAL_NUM;

// Command 56, item 4: the installer's permission for remote program updates
// (text "1" allows, "0" refuses; upd_allow.h). Like every item of 56 it needs the login.
constexpr uint8_t MT_SETUP_REMOTE_UPDATE = 4;

// Error bytes of the replies.
constexpr uint8_t MT_E_FILE = 0x01, MT_E_CHECK = 0x06, MT_E_SESSION = 0x08, MT_E_PWD = 0x0B,
                  MT_E_NEWPWD = 0x0C, MT_E_SLOT = 0x0D, MT_E_TIME = 0x0E, MT_E_REFUSED = 0x17,
                  MT_E_UNKNOWN = 0x18, MT_E_ENV = 0x19, MT_E_OTHER = 0xFF;

struct maintain_def {
    uint8_t nTypeCounter;     // receiver state 0..8
    uint16_t nRecvLenth;      // L (2 for a fixed frame); whole length of a bus frame
    uint16_t nRecvCnt;        // user-data bytes received after C and A
    uint16_t nRecvCounter;    // write index into recvbuf
    uint8_t sum, recvsum;
    uint8_t bSend;            // a reply waits for its transport (main loop)
    uint8_t recvbuf[MT_BUF_SIZE];
    std::atomic<int> bData;   // 1: recvbuf holds a checked frame (writer: receiver sets, main loop clears)
    uint8_t sendbuf[MT_BUF_SIZE];   // [0] frame length, then the frame
    uint32_t dValidTime;
    uint8_t byRetryTimes;
    uint8_t hmi_mode;         // 1: the frame came over the panel bus
};
extern maintain_def g_mtbuf;       // network: port thread receives, main loop executes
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

struct maintain {
    int state;            // mState
    int32_t file_index;   // row chosen by command 3
    uint16_t file_type;   // kind given with command 3
};
extern maintain g_maintain;   // main loop

extern int g_mt_rs232;        // 1 while a serial channel's request runs (main loop)
extern int g_mt_transport;    // transport of the request being executed (MT_TR_*)
extern int bMaintain_test;    // owned by the application frame
extern uint32_t alive_us0, alive_us1, rmttest_us0, rmttest_us1;

void MainTain_Init(void);
// The main-loop step. A network reply that found no client is offered again
// every 10 s, at most MT_RESEND_MAX times, then dropped; a new request replaces
// it at once.
void Maintain_Applay(void);
void Maintain_Recv(uint8_t byRevData);
// 1 while the network frame waits for the main loop (the port thread then holds its bytes).
int  Maintain_Recv_busy(void);
void Maintain_Board_Recv(int len, uint8_t* para);
// One command request (first byte 0x8A) of `len` bytes; `cmd_buf` 256 cleared bytes.
// Returns the reply length 0..255.
int  Maintain_Manage(const uint8_t* buf, int len, uint8_t* cmd_buf);
int  printf_maintian(void);
// Passes the network frame last received (a waiting one is taken) to ring 2 of
// the panel bus: its bytes up to the checksum followed by the bus address byte
// 0x90. Returns the bytes queued, 0 when there is no frame or the ring is full.
int  Maintain_uart_send(void);
// Writes "/tmp/file_list.bin", the list of transferable files present: 0, -1 no
// memory, -2 the file cannot be written.
int  filelist_createfile(void);
constexpr const char* MT_FILE_LIST = "/tmp/file_list.bin";

// The login of transport `tr` is in force (refreshed by every command of it).
int  maintain_login_ok(int tr);
// Ends the login of transport `tr` (command 2, the 6008 client left).
void maintain_login_drop(int tr);
// 1 when the 6008 connection is logged in from the address `ip` (first octet most significant).
int  maintain_net_login_from(uint32_t ip);
// A file-transfer request (type 137/0x89) over transport `tr`: 1 allowed (the
// login is refreshed), 0 refused; a refused request's answer is written to
// `answer` (R0 type, R1 command | 0x40, R2 0x08) and its length returned in *n.
int  maintain_file_request(int tr, const uint8_t* req, int len, uint8_t* answer, int* n);

// Loads the maintenance password (the file, or the default): 0, or the file's error code.
int  maintain_pwd_load(void);
