// lcd_comm.h — the panel link: the unit's side of the conversation with the panel
// board (bus unit 1). It keeps a shadow of the 20 x 40 text cells the panel shows
// and sends only changed characters, queues bitmaps and commands, sends the LED
// words, polls when nothing else is due, turns key frames into the key queue the
// menu engine reads, resends on a missing answer and re-initialises the panel
// after a lost link. One frame is outstanding at a time.
//
// Thread: main loop only (HMI_Comm_App once per pass of the panel channel). It
// meets the bus thread only through the frame layer (hmi_bus.h).
#pragma once
#include <cstdint>

#include "hmi_bus.h"

// Unit-to-panel commands (payload byte 0; every command ends with four zero bytes).
constexpr uint8_t LCD_CMD_POLL = 0;
constexpr uint8_t LCD_CMD_INIT = 1;
constexpr uint8_t LCD_CMD_CLEAR = 2;
constexpr uint8_t LCD_CMD_TEXT = 4;
constexpr uint8_t LCD_CMD_DOT = 5;
constexpr uint8_t LCD_CMD_LIGHT = 8;
constexpr uint8_t LCD_CMD_LED = 9;
constexpr uint8_t LCD_CMD_LCD_TEST = 10;
constexpr uint8_t LCD_CMD_TELE = 11;
constexpr uint8_t LCD_CMD_LED_TEST = 12;
constexpr uint8_t LCD_CMD_FIELD = 16;
constexpr uint8_t LCD_CMD_KEY_ACK = 32;
// Panel-to-unit frame types (payload byte 0 modulo 32).
constexpr uint8_t LCD_TYPE_KEY = 0x1A;
constexpr uint8_t LCD_TYPE_RMT_KEY = 0x1D;
constexpr uint8_t LCD_TYPE_REQUEST = 0x19;

constexpr int LCD_COLS = 20;
constexpr int LCD_PIXELS = 160;
constexpr int LCD_SHADOW = 800;                 // (160 / 4) rows x 20 columns
constexpr int LCD_TEXT_MAX = 24;                // bytes of one text request
constexpr int LCD_TEXT_FRAME_FILL = 200;        // records are added until this is exceeded
constexpr int LCD_DOT_DATA = 230;               // bitmap bytes of one record / one frame
constexpr uint32_t LCD_ANSWER_US = 500000;      // answer time-out
constexpr uint32_t LCD_LINK_LOST_US = 5000000;  // no panel frame: link lost
constexpr uint32_t LCD_POLL_US = 200000;
constexpr uint32_t LCD_MENU_US = 100000;
constexpr uint32_t LCD_LED_US = 125000;
constexpr uint32_t LCD_LED_TEST_US = 4000000;
constexpr uint32_t LCD_LCD_TEST_US = 3000000;
constexpr int LCD_RESEND_MAX = 4;

constexpr const char* MAIN_IMAGE_FILE = "/app/data/mainImage.lcd";
constexpr const char* HZK_FILE = "/app/data/hzk.bin";

struct INST_DEF {
    uint8_t cmd;
    uint16_t len;                     // frame length
    uint8_t para[BUS_FRAME_MAX];      // the complete bus frame
};
struct LCD_INST_BUF_DEF {
    uint8_t tail, head;               // modulo 8
    INST_DEF tInst[8];
};
struct CONTINUE_DATA_DEF {
    uint8_t x;                        // column
    uint8_t y;                        // pixel row
    uint8_t attrib;                   // bit 7 reverse, bit 6 second highlight, bits 0..5 count
    uint8_t dat[LCD_TEXT_MAX];
};
struct CONTINUE_DATA_BUF_DEF {
    uint8_t tail, head, index;        // modulo 128; index not used
    CONTINUE_DATA_DEF tBuf[128];
};
struct LCD_KEY_DEF {
    uint8_t tail, head;               // modulo 8
    uint8_t keybuf[8];
};
struct PARA_DEF {
    int flag;
    uint8_t para[32];                 // pulse times of the panel board's outputs 0..31
};
struct LIGHT_DEF {
    int flag;
    int light;
};
struct TELE_DEF {
    uint8_t cmd;
};

struct LCD_COMM_DEF {
    int bRecv;
    uint8_t ReSend;
    int bClrScreen;
    int b_init_OK;
    int bTestLed, bTestLcd;
    int bTeleMatch, bTeleClrMatch;
    int bLcdUpdate, bLedUpdate;
    int bLock;
    int bFreshLed;
    int bCall;
    int bRefresh;                     // the panel lost its screen: the menu engine redraws the form
    PARA_DEF tInit;
    LIGHT_DEF tLight;
    int tLcdIntrust;                  // present, not used
    LCD_INST_BUF_DEF tInstBuf;
    CONTINUE_DATA_BUF_DEF tContinue;
    LCD_KEY_DEF tKey;
    TELE_DEF tTele;
    uint8_t lcdbuf[LCD_SHADOW];
    uint8_t lcdattrib[LCD_SHADOW];    // 0, 2 or 3
};
extern LCD_COMM_DEF g_tLcdComm;

// Bitmap records of the bitmap ring.
struct DOT_DATA_DEF {
    int16_t x, y, w, ex;
    uint8_t num, mode;
    uint8_t dat[LCD_DOT_DATA];
};
struct DOT_DATA_BUF_DEF {
    uint8_t tail, head;               // modulo 64
    DOT_DATA_DEF dot[64];
};
extern DOT_DATA_BUF_DEF tDot;

// The main single-line image.
constexpr int MAIN_IMAGE_UNITS = 80;
struct D_UNIT_DEF {
    uint16_t sx, sy, yx_di;
    uint8_t yx_attrib, yx_value;
    uint32_t addr_close, addr_open, addr_third;   // file offsets of the bitmaps, 0 none
};
struct YC_UNIT_DEF {
    uint16_t sx, sy, yc_di;
    char fmtstr[34];
};
struct MAIN_IMAGE_DEF {
    uint8_t* pBuf;                    // the whole file, null without an image
    uint32_t size;
    uint16_t sImageX, sImageY;
    uint32_t lnImageAddr;             // offset of the background bitmap, 0 none
    uint16_t sYxNum, sYcNum;
    D_UNIT_DEF tYxUnits[MAIN_IMAGE_UNITS];
    YC_UNIT_DEF tYcUnits[MAIN_IMAGE_UNITS];
};
extern MAIN_IMAGE_DEF tImage;

// Receive queue of panel frames.
extern UART_COMM g_tUartHMI;

// Timers (software microsecond clock).
extern uint32_t lcd_comm_delay;       // last panel frame, or a running test

void lcdcomm_init(void);
void HMI_Comm_App(void);
int  HMI_Board_Recv(int len, const uint8_t* frame);   // 0, -1 bad frame, -2 queue full
int  _add_inst_frame(uint8_t cmd, const uint8_t* para, int len);   // 0, -1
int  HMI_add_inst_frame(uint8_t cmd, const uint8_t* para, int len);
int  Add_Continue_Data(int x, int y, const char* text, int length, int mode);   // 0, -1
void Add_Clear_Screen(void);
int  lcd_DrawImage(int x, int y, const uint8_t* bitmap, int mode);   // 0, -1 refused
void add_led_test(int n);
void add_rmt_pair(int n);
uint8_t Get_Key(void);                // 255 when none
int  mainImage_Init(void);            // 0 image loaded, -1 none, -2 memory, -3 read, -4 bad header
int  mainimage_exit(void);

// Font file of a panel whose glyphs the unit supplies.
int  hzk_read_file(void);             // 0, -1 open, -2 memory, -3 read, -4 CRC, -11 empty
void _hmi_changehzk(int kind);
int  hzk_exit(void);
extern uint8_t* g_hzk_buf;
extern int g_hzk_num;                 // glyphs (32 bytes each)
extern int g_hzk_kind;                // 1 row format, 3 converted to column format

// The panel board's slot: the first of type 65, else 68, else 70; -1 none.
int  hmi_panel_slot(void);
// Times the panel link re-opened its channels after a lost link (at most once),
// and the channel threads it asked for then (one per protocol-7 channel).
extern int g_lcd_reopen_count;
extern int g_lcd_reopen_threads;
